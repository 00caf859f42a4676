// Reactivation of ignored pieces from the history, over state files in the data folder.

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/history_model.h"
#include "tracking/ignored_reactivation.h"

#include "output_capture.h"
#include "tracking/state/state_store.h"
#include "tracking_fixture.h"

#include <QTest>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

using attachment_records::ScannedAttachment;
using ignored_reactivation::can_reactivate_ignored_history_entry_v0;
using piece_status::PieceStatus;

namespace {

const QString history_scope = QStringLiteral("gmail:me@firm.fr");

// Malformed JSON makes the parser throw, so a typing mistake in a literal fails the test instead
// of giving an empty entry.
boost::json::object entry_of(const char* json) { return boost::json::parse(json).as_object(); }

// The fingerprint and match key in the tests depend on these fields. Changing the sender, name,
// date or size here breaks the match key written out in refusals_data. The piece starts as IGNOREE
// so that a return to A_RANGER is visible.
ScannedAttachment scanned_logo() {
  return sample_records::scanned_in(history_scope, {.message_id = QStringLiteral("m3"),
                                                    .attachment_id = QStringLiteral("a3"),
                                                    .from_name = QStringLiteral("Alice"),
                                                    .from_email = QStringLiteral("alice@client.fr"),
                                                    .received_at = QDateTime(QDate(2024, 5, 20), QTime(8, 0)),
                                                    .filename = QStringLiteral("logo"),
                                                    .file_ext = QStringLiteral("png"),
                                                    .size_kb = 4},
                                    PieceStatus::IGNOREE);
}

// An ignored entry of the firm's account that has no source block.
const char* without_source = R"({"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr",
                                  "original_filename": "logo.png", "fingerprint": "nothing-like-it"})";

// Built from a letter, not a digit, so that 64 times 'D' is the same digest in another case; the
// entry k2 below uses that.
const std::string digest(64, 'd');
const std::string other_digest(64, 'e');

// The caches are dropped after the write; state read earlier would otherwise hide the new file.
void write_ignored(const std::string& json) {
  tracking_fixture::write_document(tracking_fixture::IGNORED_FILE, boost::json::parse(json).as_object());
  history_model::reset_all_attachment_state_caches_v0();
}

// Keys of one map of a state document as it is on disk.
QStringList keys_on_disk(state_store::StateFile file, std::string_view map) {
  QStringList keys;
  for (const auto& member : tracking_fixture::stored_map(state_store::state_file_name(file), map)) {
    keys << QString::fromUtf8(member.key().data(), static_cast<qsizetype>(member.key().size()));
  }
  return keys;
}

// Throws if the key is absent. The entry is returned by value, so a test can go on using it after
// reactivation has removed it from the file.
boost::json::object ignored_entry_on_disk(const QString& key) {
  return tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "items").at(key.toStdString()).as_object();
}

// Keeps only the lines with the reactivation tag, so other output captured meanwhile does not
// disturb the comparison.
QStringList reactivation_lines(const QByteArray& output) {
  return test_support::lines_starting_with(output, "[6H-2-FIX4]");
}

}  // namespace

// The tests follow the steps of a reactivation: rebuilding a piece from a stored entry, deciding
// whether that is allowed, and moving the entry from the ignored file to the pending one. The last
// two tests write an ignored file, read the entry back from it and pass it on with its key, then
// check both files on disk.
class TestIgnoredReactivation : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Every test starts without state and with the firm's account active, in the spelling with the
  // bar.
  void init() {
    tracking_fixture::reset_state();
    account_scopes::set_active_account_scope_v0(QStringLiteral("gmail|me@firm.fr"));
  }

  // The entry holds misleading values on purpose: the status "error" must not reach the piece, the
  // size is text and has to become the number 4, and first_seen_at must not stand in for the empty
  // mail date.
  void scan_item_of_an_ignored_entry() {
    const auto item = ignored_reactivation::scan_item_from_ignored_entry_v0(entry_of(R"({
      "account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "mail_date": "", "size": "4",
      "first_seen_at": "2024-05-20T08:00:00", "status": "error",
      "source": {"provider": "gmail", "mailbox": "me@firm.fr", "message_id": "m3", "attachment_id": "a3",
                 "subject": "Logo", "filename": "logo", "file_ext": "png", "mime_type": "image/png",
                 "folder": "INBOX", "uidvalidity": "7"}})"));
    QVERIFY(item);
    QCOMPARE(item->status, PieceStatus::IGNOREE);
    QVERIFY(!item->pending_carryover);
    QVERIFY(item->pending_note.isEmpty());
    QVERIFY(!item->received_at().isValid());  // an empty stored date is no date, never now
    QCOMPARE(item->mail.message_id, QStringLiteral("m3"));
    QCOMPARE(item->mail.from_email, QStringLiteral("alice@client.fr"));
    QCOMPARE(item->mail.subject, QStringLiteral("Logo"));
    QCOMPARE(item->mail.size_kb, 4);
    // The entry spells the account with a bar; the piece carries it with a colon.
    QCOMPARE(item->account_scope, history_scope);
    // The source block does hold these three values, yet the rebuilt piece leaves them empty.
    QVERIFY(item->mail.mime_type.isEmpty());
    QVERIFY(item->mail.folder.isEmpty());
    QVERIFY(item->mail.uidvalidity.isEmpty());

    // Two cases without a piece: no source block at all, and a source whose attachment id is only
    // a blank, which counts as missing.
    QVERIFY(!ignored_reactivation::scan_item_from_ignored_entry_v0(entry_of(without_source)));
    QVERIFY(!ignored_reactivation::scan_item_from_ignored_entry_v0(
        entry_of(R"({"source": {"message_id": "m3", "attachment_id": " "}})")));
  }

  // The reason column also gives the verdict: an empty reason means allowed. The account is judged
  // first, then the means of finding the piece, which is either the entry's own source block or a
  // matching scan result.
  void refusals_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<bool>("with_scan");
    QTest::addColumn<QString>("reason");
    const QString no_id = QStringLiteral("Réactivation impossible : compte non identifié.");
    const QString other = QStringLiteral("Réactivation impossible : compte différent.");
    const QString thin = QStringLiteral("Réactivation impossible : informations de pièce jointe insuffisantes.");
    // The account is given here by provider and mailbox instead of account_scope, and must be
    // recognised from them.
    const QString source_entry = QStringLiteral(R"({"provider": "gmail", "mailbox": "me@firm.fr", "sender": "alice@client.fr",
        "source": {"message_id": "m3", "attachment_id": "a3", "filename": "logo", "file_ext": "png"}})");
    QTest::newRow("no account") << source_entry << QString() << false << no_id;
    // The text is not empty, but the mailbox part only repeats the provider, so it identifies no
    // account and is refused like an empty scope.
    QTest::newRow("unreliable account") << source_entry << QStringLiteral("gmail|gmail") << false << no_id;
    QTest::newRow("another account") << source_entry << QStringLiteral("imap:box@firm.fr") << false << other;
    QTest::newRow("own source block") << source_entry << history_scope << false << QString();
    QTest::newRow("no source, no scan result") << QString::fromUtf8(without_source) << history_scope << false << thin;
    // The fingerprint is computed from scanned_logo rather than written out, so this row keeps
    // working when the fields of that piece change.
    QTest::newRow("no source, scan result by fingerprint")
        << QStringLiteral(R"({"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "fingerprint": "%1"})")
               .arg(attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(scanned_logo())))
        << history_scope << true << QString();
    QTest::newRow("no source, scan result by match key")
        << QStringLiteral(R"({"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr",
                              "match_key": "alice@client.fr|logo.png|2024-05-20t08:00:00|4"})")
        << history_scope << true << QString();
    // This entry has the sender and file name of the scanned logo, but neither its fingerprint nor
    // its match key. Sender and name alone must not be enough.
    QTest::newRow("no source, scan result of another piece") << QString::fromUtf8(without_source) << history_scope << true
                                                             << thin;
  }

  void refusals() {
    QFETCH(QString, entry);
    QFETCH(QString, scope);
    QFETCH(bool, with_scan);
    QFETCH(QString, reason);
    const std::vector<ScannedAttachment> scan =
        with_scan ? std::vector<ScannedAttachment>{scanned_logo()} : std::vector<ScannedAttachment>{};
    const auto check =
        can_reactivate_ignored_history_entry_v0(boost::json::parse(entry.toStdString()).as_object(), scope, scan);
    QCOMPARE(check.reason, reason);
    // Verdict and reason have to agree: a refusal without a text, or a text on an allowed entry,
    // fails.
    QCOMPARE(check.allowed, reason.isEmpty());
  }

  // Reactivating k1 must take k2 along: same account, name and digest, with only the letter case
  // and display name differing. k3 has another digest and k4 another account, so both stay. Of the
  // two rules only the one for logo.png goes; the one for logo.gif has the same digest but another
  // name.
  void reactivation_restores_every_identical_copy_and_clears_the_rule() {
    const std::string source = R"("provider": "gmail", "mailbox": "me@firm.fr", "filename": "logo", "file_ext": "png")";
    write_ignored(R"({"version": 1, "items": {
      "k1": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "logo.png",
             "fingerprint": "fp1", "content_sha256": ")" + digest + R"(", "mail_date": "2024-05-20T08:00:00",
             "source": {"message_id": "m1", "attachment_id": "a1", )" + source + R"(}},
      "k2": {"account_scope": "gmail|me@firm.fr", "sender": "Alice <ALICE@client.fr>", "original_filename": "logo.png",
             "fingerprint": "fp2", "content_sha256": ")" + std::string(64, 'D') + R"(", "mail_date": "2024-05-21T08:00:00",
             "source": {"message_id": "m2", "attachment_id": "a2", )" + source + R"(}},
      "k3": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "logo.png",
             "fingerprint": "fp3", "content_sha256": ")" + other_digest + R"(",
             "source": {"message_id": "m3", "attachment_id": "a3", )" + source + R"(}},
      "k4": {"account_scope": "imap|other@firm.fr", "sender": "alice@client.fr", "original_filename": "logo.png",
             "fingerprint": "fp4", "content_sha256": ")" + digest + R"(",
             "source": {"message_id": "m4", "attachment_id": "a4", )" + source + R"(}}},
      "content_rules": {
        "rule-same": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "logo.png",
                      "content_sha256": ")" + digest + R"("},
        "rule-other-name": {"account_scope": "gmail|me@firm.fr", "sender": "alice@client.fr", "original_filename": "logo.gif",
                            "content_sha256": ")" + digest + R"("}},
      "occurrence_content_sha": {}})");
    const boost::json::object entry = ignored_entry_on_disk(QStringLiteral("k1"));

    test_support::OutputCapture capture;
    // The scan list is empty: the source block of k1 is enough to rebuild the piece.
    const auto piece = ignored_reactivation::reactivate_ignored_history_entry_v0(QStringLiteral("k1"), entry,
                                                                                  history_scope, {}).reactivated;
    const QByteArray output = capture.finish();
    QVERIFY(piece);
    QCOMPARE(piece->status, PieceStatus::A_RANGER);
    QCOMPARE(piece->mail.message_id, QStringLiteral("m1"));
    QCOMPARE(piece->content_sha256, QString::fromStdString(digest));
    // Two keys for k1 and k2, two pending entries, and the rule removed. The line is compared in
    // full, so a change to the log format has to be repeated here.
    QCOMPARE(reactivation_lines(output),
             QStringList{QStringLiteral("[6H-2-FIX4] reactivate ignored keys=2 pending_added=2 content_rule_cleared=True")});

    // The identical copy went with it; another digest and another account stay ignored.
    QCOMPARE(keys_on_disk(state_store::StateFile::IGNORED, "items"), (QStringList{"k3", "k4"}));
    QCOMPARE(keys_on_disk(state_store::StateFile::IGNORED, "content_rules"), QStringList{"rule-other-name"});
    // Pending entries are filed under the fingerprints stored in the ignored entries, not under k1
    // and k2.
    QCOMPARE(keys_on_disk(state_store::StateFile::PENDING, "items"), (QStringList{"fp1", "fp2"}));
    // This map was written empty above, so what it holds now was added by the reactivation.
    QVERIFY(!keys_on_disk(state_store::StateFile::IGNORED, "occurrence_content_sha").isEmpty());

    // Both results share sender, name and date with the reactivated piece; only the first is given
    // its ids, m1 and a1. The second keeps m3 and a3 and has to stay ignored, which shows that the
    // update does not spread to lookalikes.
    std::vector<ScannedAttachment> scan{scanned_logo(), scanned_logo()};
    scan[0].mail.message_id = QStringLiteral("m1");
    scan[0].mail.attachment_id = QStringLiteral("a1");
    QVERIFY(ignored_reactivation::upgrade_scan_results_for_reactivation_v0(scan, *piece, entry));
    QCOMPARE(scan[0].status, PieceStatus::A_RANGER);
    QCOMPARE(scan[1].status, PieceStatus::IGNOREE);
  }

  // The same entry is tried twice: first with nothing to rebuild the piece from, then with a scan
  // result whose fingerprint it shares.
  void entry_without_source_needs_its_scan_result() {
    write_ignored(R"({"version": 1, "items": {"k1": )" + std::string(without_source) +
                  R"(}, "content_rules": {}, "occurrence_content_sha": {}})");
    const boost::json::object entry = ignored_entry_on_disk(QStringLiteral("k1"));
    QVERIFY(!ignored_reactivation::reactivate_ignored_history_entry_v0(QStringLiteral("k1"), entry, history_scope, {})
                 .reactivated);
    // A refused reactivation leaves the entry where it was.
    QCOMPARE(keys_on_disk(state_store::StateFile::IGNORED, "items"), QStringList{"k1"});

    boost::json::object matched = entry;
    matched["fingerprint"] =
        attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(scanned_logo())).toStdString();
    // Rewriting through write_ignored also drops the caches, so the second attempt works on the
    // entry with the new fingerprint.
    write_ignored(R"({"version": 1, "items": {"k1": )" + boost::json::serialize(matched) +
                  R"(}, "content_rules": {}, "occurrence_content_sha": {}})");
    test_support::OutputCapture capture;
    const auto piece = ignored_reactivation::reactivate_ignored_history_entry_v0(QStringLiteral("k1"), matched,
                                                                                  history_scope, {scanned_logo()})
                           .reactivated;
    const QByteArray output = capture.finish();
    QVERIFY(piece);
    QCOMPARE(piece->status, PieceStatus::A_RANGER);
    // The rule is reported as not cleared because this file holds none; the reactivation succeeds
    // all the same.
    QCOMPARE(reactivation_lines(output),
             QStringList{QStringLiteral("[6H-2-FIX4] reactivate ignored keys=1 pending_added=1 content_rule_cleared=False")});
    QVERIFY(keys_on_disk(state_store::StateFile::IGNORED, "items").isEmpty());
    // The pending entry takes the fingerprint that linked the entry to its scan result.
    QCOMPARE(keys_on_disk(state_store::StateFile::PENDING, "items"),
             QStringList{QString::fromStdString(matched.at("fingerprint").as_string().c_str())});
  }
};

QTEST_GUILESS_MAIN(TestIgnoredReactivation)
#include "test_ignored_reactivation.moc"
