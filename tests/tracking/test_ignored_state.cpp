// Ignored entries: a registration whose digest is already known writes entry, rule and
// occurrence in one save; the exact-document key; removal keeps the rule; the user reset.

#include "tracking/content_digests.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/ignored_state_document.h"
#include "tracking_fixture.h"

#include <QTest>

using attachment_records::Attachment;
using attachment_records::ScannedAttachment;
using piece_status::PieceStatus;
using tracking_fixture::IGNORED_FILE;
using tracking_fixture::scan_item;

namespace {

// 64 hex digits in lower case, given to the tests as an already known digest; no file is hashed
// here. It contains letters, so its upper-case form is a different text.
const QString LOGO_SHA = QStringLiteral("6a1f0c3b9d2e4f5a6b7c8d9e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c");

}  // namespace

// Three maps of one file work together here: entries for single pieces, content rules for a
// sender, name and digest, and the digests remembered for occurrences. The tests register a piece,
// then look at the maps on disk and at what the status functions answer, to show which map decides
// in which case.
class TestIgnoredState : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs before each test and each data row, so the map sizes count only what that test wrote.
  void init() { tracking_fixture::reset_state(); }
  void known_digest_writes_entry_rule_and_occurrence_in_one_save();
  void rule_key_data();
  void rule_key();
  void unregister_keeps_the_rule();
  void reset_empties_the_three_maps();
  void entry_with_digest_ignores_only_that_content();
};

void TestIgnoredState::known_digest_writes_entry_rule_and_occurrence_in_one_save() {
  ScannedAttachment item = scan_item(QStringLiteral("7"), QStringLiteral("logo"), QStringLiteral("png"));
  // The digest is remembered for the occurrence and then cleared from the piece, so the
  // registration can find it only through the remembered map.
  content_digests::remember_occurrence_content_sha_v0(item, LOGO_SHA);
  item.content_sha256.clear();
  // Read after the digest was remembered, so a save made by that step is not counted as one of the
  // registration's.
  const int saves = tracking_fixture::save_count(IGNORED_FILE);

  Attachment displayed = attachment_records::scanned_attachment_to_attachment(item);
  const QString sha = ignored_state::register_attachment_ignored_v0(displayed, {.sender = item.mail.from_email});

  QCOMPARE(sha, LOGO_SHA);
  // Exactly one save for the entry, the rule and the occurrence: a reader of the file never meets
  // an entry whose rule is still to come.
  QCOMPARE(tracking_fixture::save_count(IGNORED_FILE), saves + 1);
  const boost::json::object items = tracking_fixture::stored_map(IGNORED_FILE, "items");
  QCOMPARE(items.size(), std::size_t(1));
  const boost::json::object& entry = items.begin()->value().as_object();
  QCOMPARE(QString::fromStdString(std::string(entry.at("content_sha256").as_string())), LOGO_SHA);
  QCOMPARE(QString::fromStdString(std::string(entry.at("original_filename").as_string())), QString("logo.png"));
  QVERIFY(entry.contains("source"));
  const boost::json::object rules = tracking_fixture::stored_map(IGNORED_FILE, "content_rules");
  QCOMPARE(rules.size(), std::size_t(1));
  const boost::json::object& rule = rules.begin()->value().as_object();
  QCOMPARE(QString::fromStdString(std::string(rule.at("sender").as_string())), QString("logo@cabinet.test"));
  QCOMPARE(QString::fromStdString(std::string(rule.at("account_scope").as_string())), tracking_fixture::ACCOUNT_SCOPE);
  // The occurrence of the scan form and that of the displayed form, found by its ids.
  QCOMPARE(tracking_fixture::stored_map(IGNORED_FILE, "occurrence_content_sha").size(), std::size_t(2));
}

// The column same_key tells whether the row must give the reference key. Sender and digest are
// brought to one form first, whereas the file name counts exactly as written.
void TestIgnoredState::rule_key_data() {
  QTest::addColumn<QString>("sender");
  QTest::addColumn<QString>("filename");
  QTest::addColumn<QString>("sha");
  QTest::addColumn<bool>("same_key");
  QTest::newRow("address and digest in upper case")
      << "Cabinet Logo <LOGO@Cabinet.TEST>" << "logo.png" << LOGO_SHA.toUpper() << true;
  QTest::newRow("file name in another letter case") << "logo@cabinet.test" << "Logo.png" << LOGO_SHA << false;
  // The name is not trimmed: one blank at the end makes another document.
  QTest::newRow("file name with a trailing blank") << "logo@cabinet.test" << "logo.png " << LOGO_SHA << false;
}

void TestIgnoredState::rule_key() {
  QFETCH(QString, sender);
  QFETCH(QString, filename);
  QFETCH(QString, sha);
  QFETCH(bool, same_key);
  const QString scope = tracking_fixture::ACCOUNT_SCOPE;
  const QString reference = ignored_state_document::persistent_ignore_content_rule_key_v0(
      scope, QStringLiteral("logo@cabinet.test"), QStringLiteral("logo.png"), LOGO_SHA);
  // The outcome of the comparison is itself compared, so the rows with different keys are checked
  // as strictly as the one with the same key.
  QCOMPARE(ignored_state_document::persistent_ignore_content_rule_key_v0(scope, sender, filename, sha) == reference,
           same_key);
}

// Removing an entry and removing a rule are separate acts: the entry goes, the rule stays and
// continues to act on scans.
void TestIgnoredState::unregister_keeps_the_rule() {
  ScannedAttachment item = scan_item(QStringLiteral("7"), QStringLiteral("logo"), QStringLiteral("png"));
  item.content_sha256 = LOGO_SHA;
  Attachment displayed = attachment_records::scanned_attachment_to_attachment(item);
  QCOMPARE(ignored_state::register_attachment_ignored_v0(displayed, {.sender = item.mail.from_email}), LOGO_SHA);

  ignored_state::unregister_attachment_ignored_v0(attachment_records::fields_of(displayed), item.mail.from_email);
  // The answer is no although the rule is still stored, so this question is settled by the
  // entries. Rules take effect when statuses are applied to scan results.
  QVERIFY(!ignored_state::is_attachment_known_ignored_v0(attachment_records::fields_of(displayed), item.mail.from_email));
  QCOMPARE(tracking_fixture::stored_map(IGNORED_FILE, "items").size(), std::size_t(0));
  QCOMPARE(tracking_fixture::stored_map(IGNORED_FILE, "content_rules").size(), std::size_t(1));

  // An identical copy received later is still hidden by the rule.
  std::vector<ScannedAttachment> later{scan_item(QStringLiteral("9"), QStringLiteral("logo"), QStringLiteral("png"))};
  // The rule needs a digest to compare. Message 9 has no entry of its own, so the rule is what
  // makes it IGNOREE.
  later.front().content_sha256 = LOGO_SHA;
  ignored_state::apply_persistent_ignored_status_to_scan_results(later);
  QCOMPARE(later.front().status, PieceStatus::IGNOREE);
}

// The reset leaves a valid document with version 1 and three empty maps, not a missing file.
void TestIgnoredState::reset_empties_the_three_maps() {
  ScannedAttachment item = scan_item(QStringLiteral("7"), QStringLiteral("logo"), QStringLiteral("png"));
  item.content_sha256 = LOGO_SHA;
  ignored_state::register_attachment_ignored_v0(item, {.sender = item.mail.from_email});
  QCOMPARE(tracking_fixture::stored_map(IGNORED_FILE, "content_rules").size(), std::size_t(1));

  ignored_state::reset_ignored_files_user_v0();
  const boost::json::object document = tracking_fixture::stored_document(IGNORED_FILE);
  QCOMPARE(document.at("version").as_int64(), std::int64_t(1));
  for (const char* name : {"items", "content_rules", "occurrence_content_sha"}) {
    // The map's name is the failure message, which tells which of the three was not emptied.
    QVERIFY2(document.at(name).as_object().empty(), name);
  }
  // The same piece, digest included, is to be filed again: neither an entry nor a rule is left to
  // hide it.
  std::vector<ScannedAttachment> scan{item};
  ignored_state::apply_persistent_ignored_status_to_scan_results(scan);
  QCOMPARE(scan.front().status, PieceStatus::A_RANGER);
}

void TestIgnoredState::entry_with_digest_ignores_only_that_content() {
  ScannedAttachment item = scan_item(QStringLiteral("7"), QStringLiteral("logo"), QStringLiteral("png"));
  item.content_sha256 = LOGO_SHA;
  ignored_state::register_attachment_ignored_v0(item, {.sender = item.mail.from_email});
  // The same match key (same sender, name, date and size) on a part without ids.
  Attachment twin = attachment_records::scanned_attachment_to_attachment(item);
  // Without ids the twin can be found only by its match key, and no remembered digest can be
  // looked up for it.
  twin.message_id.clear();
  twin.attachment_id.clear();
  // An unknown digest does not count as a match: the entry has one, so the twin stays visible
  // until its content is known to be the same. Next come a different digest, also refused, and the
  // right one, accepted.
  twin.content_sha256.clear();
  QVERIFY(!ignored_state::is_attachment_known_ignored_v0(attachment_records::fields_of(twin), item.mail.from_email));
  twin.content_sha256 = QString(64, QLatin1Char('e'));
  QVERIFY(!ignored_state::is_attachment_known_ignored_v0(attachment_records::fields_of(twin), item.mail.from_email));
  twin.content_sha256 = LOGO_SHA;
  QVERIFY(ignored_state::is_attachment_known_ignored_v0(attachment_records::fields_of(twin), item.mail.from_email));
}

QTEST_GUILESS_MAIN(TestIgnoredState)
#include "test_ignored_state.moc"
