// Digests known locally: the occurrence cache and ignored entries of the ignored state, and
// the recognition of a filed entry by content SHA.

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/attachment_records.h"
#include "tracking/content_digests.h"
#include "tracking/state/state_store.h"
#include "sample_records.h"
#include "foundation/zorva_storage_runtime.h"

#include <QFile>
#include <QTest>

#include <boost/json/parse.hpp>

using namespace content_digests;
using attachment_records::Attachment;
using attachment_records::ScannedAttachment;
using boost::json::object;
using state_store::StateAccess;
using state_store::StateFile;
using state_store::with_state;

namespace {

// Each test puts records into the ignored state through with_state, then asks a lookup which
// digest belongs to an attachment. The attachment comes in two forms: scan_item gives the scanned
// one, and shown_item copies its ids into the displayed one. occurrence writes records carrying
// those same ids, so tests only vary the account scope, the key and the digest. init has to empty
// the state before each test, since records outlive a single access. The three digests differ so
// that a result tells which record was chosen.
const QString sha_a = QString(64, QLatin1Char('a'));
const QString sha_b = QString(64, QLatin1Char('b'));
const QString sha_c = QString(64, QLatin1Char('c'));

ScannedAttachment scan_item() {
  return sample_records::scanned_in(QStringLiteral("imap:a@cabinet.fr"),
                                    {.message_id = QStringLiteral("42"),
                                     .attachment_id = QStringLiteral("42|1"),
                                     .from_email = QStringLiteral("client@exemple.fr"),
                                     .received_at = QDateTime(QDate(2024, 5, 2), QTime(10, 0), Qt::LocalTime),
                                     .filename = QStringLiteral("Contrat"),
                                     .file_ext = QStringLiteral("pdf"),
                                     .size_kb = 48});
}

// The display form of the same attachment: another fingerprint, the same ids.
Attachment shown_item() {
  // The fields are copied one by one from the scan form, so a change in scan_item carries over
  // here. No content digest is set, which forces the lookups to find it in the state.
  const ScannedAttachment scan = scan_item();
  Attachment shown;
  shown.filename = scan.mail.filename;
  shown.extension = scan.mail.file_ext;
  shown.received_at = scan.received_at();
  shown.provider = scan.mail.provider;
  shown.mailbox = scan.mail.mailbox;
  shown.account_scope = scan.account_scope;
  shown.message_id = scan.mail.message_id;
  shown.attachment_id = scan.mail.attachment_id;
  shown.size_kb = scan.mail.size_kb;
  return shown;
}

// The ids are fixed to the ones in scan_item, "42" and "42|1". If one side changes without the
// other, the lookups by ids no longer find these records.
object occurrence(const QString& scope, const QString& sha) {
  return object{{"account_scope", scope.toStdString()}, {"message_id", "42"}, {"attachment_id", "42|1"},
                {"content_sha256", sha.toStdString()}};
}

QString occurrence_lookup(const std::vector<std::pair<QString, object>>& occurrences, const Attachment& shown) {
  // Records are put in the order of the list, which is the stored order some rows depend on, and
  // the lookup runs in the same access. With an empty list it searches what earlier calls left in
  // the state.
  return with_state([&](StateAccess& access) {
    for (const auto& [key, record] : occurrences) access.put_item(StateFile::IGNORED, "occurrence_content_sha", key, record);
    return lookup_occurrence_content_sha_v0(access, attachment_records::fields_of(shown));
  });
}

}  // namespace

class TestLocalContentDigests : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The active scope is cleared because it stands in for a missing scope in the lookups; one left
  // by an earlier test would change their results.
  void init() {
    account_scopes::set_active_account_scope_v0(std::nullopt);
    // Both steps are needed: the stored file goes first, then the state held in memory, so that no
    // record of the preceding test reaches the next one.
    QFile::remove(zorva_storage_runtime::production_path_for(state_store::state_file_name(StateFile::IGNORED)));
    with_state([](StateAccess& access) { access.reset_ignored_state_cache_v0(); });
  }

  void occurrence_under_the_fingerprint() {
    const ScannedAttachment scan = scan_item();
    const QString fingerprint = attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(scan));
    const QString found = with_state([&](StateAccess& access) {
      // The record has no scope and an upper-case digest. It is still found, because its key is
      // the attachment's own fingerprint, and the digest comes back in lower case. Found by ids
      // alone, a record without scope is refused, as a row of the next test shows.
      access.put_item(StateFile::IGNORED, "occurrence_content_sha", fingerprint, occurrence(QString(), sha_a.toUpper()));
      return lookup_occurrence_content_sha_v0(access, attachment_records::fields_of(scan));
    });
    QCOMPARE(found, sha_a);
    ScannedAttachment without_id = scan;
    // An attachment id made of a single space counts as missing: the lookup gives an empty string
    // although the record put above is still stored.
    without_id.mail.attachment_id = QStringLiteral(" ");
    QVERIFY(with_state([&](StateAccess& access) {
              return lookup_occurrence_content_sha_v0(access, attachment_records::fields_of(without_id));
            }).isEmpty());
  }

  void occurrence_by_ids_must_be_of_the_same_account_data() {
    QTest::addColumn<QStringList>("scopes");  // of the occurrence records with the same ids, stored order
    QTest::addColumn<QString>("expected");
    QTest::newRow("same account, other scope form") << QStringList{"IMAP|A@cabinet.fr"} << sha_a;
    QTest::newRow("another account with the same ids") << QStringList{"imap|b@cabinet.fr"} << QString();
    QTest::newRow("record without scope") << QStringList{""} << QString();
    // The records get sha_a, sha_b and sha_c in turn. The first belongs to another account and is
    // passed over; the second matches and wins, although the third spells the scope exactly as the
    // attachment does.
    QTest::newRow("first of the same account in stored order")
        << QStringList{"imap|b@cabinet.fr", "imap|a@cabinet.fr", "imap:a@cabinet.fr"} << sha_b;
  }
  void occurrence_by_ids_must_be_of_the_same_account() {
    QFETCH(QStringList, scopes);
    QFETCH(QString, expected);
    const QStringList shas{sha_a, sha_b, sha_c};
    std::vector<std::pair<QString, object>> occurrences;
    // The scope at position i takes the digest at position i, so a row can hold at most three
    // scopes. Keys such as "fp0" are not the attachment's fingerprint, so a hit has to come from
    // the ids.
    for (int i = 0; i < scopes.size(); ++i) {
      occurrences.emplace_back(QStringLiteral("fp%1").arg(i), occurrence(scopes[i], shas[i]));
    }
    QCOMPARE(occurrence_lookup(occurrences, shown_item()), expected);
  }

  void record_without_scope_uses_the_active_one() {
    // Scope, provider and mailbox are all emptied, so that nothing in the attachment names its
    // account.
    Attachment shown = shown_item();
    shown.account_scope.clear();
    shown.provider.clear();
    shown.mailbox.clear();
    // The ids agree, but init left no active scope, so there is no account to compare with and
    // nothing is returned.
    QCOMPARE(occurrence_lookup({{"fp", occurrence("imap|a@cabinet.fr", sha_a)}}, shown), QString());
    // The list passed next is empty on purpose: the record stored by the previous call is still
    // there, and only the active scope has changed.
    account_scopes::set_active_account_scope_v0(QStringLiteral("imap:a@cabinet.fr"));
    QCOMPARE(occurrence_lookup({}, shown), sha_a);
  }

  void digest_stored_on_an_ignored_entry() {
    const ScannedAttachment scan = scan_item();
    const auto fields = attachment_records::fields_of(scan);
    const QString fingerprint = attachment_identity::build_attachment_fingerprint_v0(fields);
    with_state([&](StateAccess& access) {
      // The lookup comes before the records so that the later ones test an index already in use:
      // it has to follow each put and erase made through the same access.
      QVERIFY(lookup_legacy_item_content_sha_v0(access, fields).isEmpty());  // builds the index
      // All three entries carry the right fingerprint. k1 is skipped because its text is not a
      // digest, so k2 answers with sha_b ahead of k3.
      access.put_item(StateFile::IGNORED, "items", "k1",
                      object{{"fingerprint", fingerprint.toStdString()}, {"content_sha256", "pas un condensat"}});
      access.put_item(StateFile::IGNORED, "items", "k2",
                      object{{"fingerprint", fingerprint.toStdString()}, {"content_sha256", sha_b.toStdString()}});
      access.put_item(StateFile::IGNORED, "items", "k3",
                      object{{"fingerprint", fingerprint.toStdString()}, {"content_sha256", sha_c.toStdString()}});
      QCOMPARE(lookup_legacy_item_content_sha_v0(access, fields), sha_b);
      // With k2 gone, the next usable entry is k3, hence sha_c.
      access.erase_item(StateFile::IGNORED, "items", "k2");
      QCOMPARE(lookup_legacy_item_content_sha_v0(access, fields), sha_c);
      // This entry has no fingerprint field; its key is the fingerprint. It takes precedence over
      // k3, which was stored earlier, so the answer becomes sha_a.
      access.put_item(StateFile::IGNORED, "items", fingerprint, object{{"content_sha256", sha_a.toStdString()}});
      QCOMPARE(lookup_legacy_item_content_sha_v0(access, fields), sha_a);
      // The record's own digest comes first.
      ScannedAttachment own = scan;
      // The upper-case form checks that the attachment's own digest is brought to lower case too.
      // Without one, the match falls back on the state, which gives sha_a.
      own.content_sha256 = sha_c.toUpper();
      QCOMPARE(attachment_content_sha_for_ranged_match_v0(access, attachment_records::fields_of(own)), sha_c);
      QCOMPARE(attachment_content_sha_for_ranged_match_v0(access, fields), sha_a);
    });
  }

  void filed_entry_recognised_by_content_data() {
    QTest::addColumn<QString>("entry_sha");
    QTest::addColumn<QString>("entry_sender");
    QTest::addColumn<QString>("entry_filename");
    QTest::addColumn<bool>("matches");
    // The sender is compared by address, without display name or letter case, and the name without
    // regard to case or the space before the extension. Each row below changes one of the three
    // criteria, and that alone refuses the match.
    QTest::newRow("same digest, sender and name") << sha_a << "Client <CLIENT@exemple.fr>" << "contrat .PDF" << true;
    QTest::newRow("other digest") << sha_b << "client@exemple.fr" << "Contrat.pdf" << false;
    // A digest cut to 63 characters does not match, even though it agrees with sha_a as far as it
    // goes.
    QTest::newRow("entry digest not canonical") << sha_a.left(63) << "client@exemple.fr" << "Contrat.pdf" << false;
    QTest::newRow("other sender") << sha_a << "autre@exemple.fr" << "Contrat.pdf" << false;
    QTest::newRow("other name") << sha_a << "client@exemple.fr" << "Contrat (2).pdf" << false;
  }
  void filed_entry_recognised_by_content() {
    QFETCH(QString, entry_sha);
    QFETCH(QString, entry_sender);
    QFETCH(QString, entry_filename);
    QFETCH(bool, matches);
    const object entry{{"content_sha256", entry_sha.toStdString()},
                       {"sender", entry_sender.toStdString()},
                       {"original_filename", entry_filename.toStdString()}};
    // The display form knows its digest only through the occurrence learnt for its scan form.
    const bool matched = with_state([&](StateAccess& access) {
      access.put_item(StateFile::IGNORED, "occurrence_content_sha", "fp", occurrence("imap|a@cabinet.fr", sha_a));
      return attachment_identity::ranged_entry_matches_by_content_sha_v0(access, entry,
                                                                          attachment_records::fields_of(shown_item()),
                                                                          QStringLiteral("client@exemple.fr"));
    });
    QCOMPARE(matched, matches);
  }
};

QTEST_GUILESS_MAIN(TestLocalContentDigests)
#include "test_local_content_digests.moc"
