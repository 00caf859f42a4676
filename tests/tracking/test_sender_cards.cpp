// Records of the sender cards: status conversions, the exact-document collapse, the display
// identity, relative dates and the card order.

#include "tracking/attachment_identity.h"
#include "tracking/attachment_records.h"
#include "tracking/content_digests.h"
#include "tracking/state/pending_state.h"
#include "tracking_fixture.h"

#include <QTest>

using attachment_records::Attachment;
using attachment_records::ScannedAttachment;
using attachment_records::Sender;
using piece_status::PieceStatus;

// Lets the data tables carry this type through addColumn and QFETCH. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(PieceStatus)

namespace {

// Rows differ in id, digest, minute and status alone, so a test controls what tells them apart.
// The minute sets the age within 9 o'clock and must stay below 60 for a valid time. The message id
// is the part before the bar: "2|2" gives "2". An empty sha stands for a digest not known.
Attachment row(const QString& attachment_id, const QString& sha, int minute, PieceStatus status = PieceStatus::A_RANGER) {
  Attachment attachment;
  attachment.filename = QStringLiteral("logo");
  attachment.extension = QStringLiteral("png");
  attachment.status = status;
  attachment.received_at = QDateTime(QDate(2026, 12, 1), QTime(9, minute));
  attachment.mailbox = QStringLiteral("avocat@example.test");
  attachment.provider = QStringLiteral("imap");
  attachment.account_scope = QStringLiteral("imap:avocat@example.test");
  attachment.message_id = attachment_id.section(QLatin1Char('|'), 0, 0);
  attachment.attachment_id = attachment_id;
  attachment.content_sha256 = sha;
  return attachment;
}

// Built with the same function as the tracked state uses, so the handwritten pending entries below
// match the item for real.
QString attachment_identity_match_key(const ScannedAttachment& item) {
  return attachment_identity::build_attachment_match_key_v0(attachment_records::fields_of(item), item.mail.from_email);
}

Sender card(const QString& name, std::vector<Attachment> attachments) {
  return {name, name.toLower() + QStringLiteral("@example.test"), std::move(attachments)};
}

}  // namespace

class TestSenderCards : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { tracking_fixture::reset_state(); }
  void readonly_status_data();
  void readonly_status();
  void scan_status_to_readonly_data();
  void scan_status_to_readonly();
  void scan_record_keeps_the_connector_record();
  void provider_word_as_mailbox_takes_the_account_address();
  void same_digest_collapses_to_the_later_one();
  void cards_of_a_scan();
  void display_identity_data();
  void display_identity();
  void relative_date_data();
  void relative_date();
  void card_order();
  void full_name_keeps_the_dot();
  void pending_entry_gives_the_name_and_is_removed();
};

void TestSenderCards::readonly_status_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<PieceStatus>("status");
  // The blanks around the text are dropped before it is compared.
  QTest::newRow("to file, with blanks") << " À ranger " << PieceStatus::A_RANGER;
  QTest::newRow("filed") << "Déjà rangée" << PieceStatus::DEJA_RANGEE;
  QTest::newRow("error") << "Erreur" << PieceStatus::ERREUR;
  // A text outside the known scan statuses becomes an error and not a piece to file, so an
  // unexpected word stays visible. The empty text goes the same way.
  QTest::newRow("ignored is no scan status") << "Ignorée" << PieceStatus::ERREUR;
  QTest::newRow("empty") << "" << PieceStatus::ERREUR;
}

void TestSenderCards::readonly_status() {
  QFETCH(QString, text);
  QFETCH(PieceStatus, status);
  QCOMPARE(attachment_records::readonly_status_to_piece_status(text), status);
}

void TestSenderCards::scan_status_to_readonly_data() {
  QTest::addColumn<PieceStatus>("status");
  QTest::addColumn<QString>("text");
  QTest::newRow("to file") << PieceStatus::A_RANGER << "À ranger";
  // The scan has no word for ignored, so such a piece is reported as still to file. Converting
  // there and back is therefore not neutral: an ignored piece returns as A_RANGER.
  QTest::newRow("ignored") << PieceStatus::IGNOREE << "À ranger";
  QTest::newRow("filed") << PieceStatus::DEJA_RANGEE << "Déjà rangée";
  QTest::newRow("error") << PieceStatus::ERREUR << "Erreur";
}

void TestSenderCards::scan_status_to_readonly() {
  QFETCH(PieceStatus, status);
  QFETCH(QString, text);
  ScannedAttachment item = tracking_fixture::scan_item(QStringLiteral("1"), QStringLiteral("acte"), QStringLiteral("pdf"));
  item.status = status;
  QCOMPARE(attachment_records::scanned_attachment_to_readonly_item(item).status, text);
}

void TestSenderCards::scan_record_keeps_the_connector_record() {
  // The fields are filled with values that an empty record would not have, so one lost in the
  // conversion shows up below. Provider and mailbox are in mixed case to test that they are
  // brought to lower case.
  mail_scan_readonly_adapter::ReadonlyScannedAttachment mail{.provider = "IMAP",
                                                             .mailbox = "Avocat@Example.test",
                                                             .message_id = "7",
                                                             .attachment_id = "7|2",
                                                             .from_name = "Maître Durand",
                                                             .from_email = "durand@cabinet.test",
                                                             .received_at = QDateTime(QDate(2026, 12, 1), QTime(9, 30)),
                                                             .subject = "Contrat",
                                                             .filename = "contrat",
                                                             .file_ext = "pdf",
                                                             .size_kb = 12,
                                                             .status = "Déjà rangée",
                                                             .mime_type = "application/pdf",
                                                             .declared_size_bytes = 12288,
                                                             .content_id = "<c1@cabinet.test>",
                                                             .content_location = "contrat.pdf",
                                                             .disposition = "inline",
                                                             .uidvalidity = "1700000000",
                                                             .folder = "INBOX"};
  const ScannedAttachment item = attachment_records::readonly_item_to_scanned_attachment(mail);
  QCOMPARE(item.status, PieceStatus::DEJA_RANGEE);
  QCOMPARE(item.mail.provider, QString("imap"));
  QCOMPARE(item.mail.mailbox, QString("avocat@example.test"));
  // Made from the normalised provider and mailbox. With the original capitals the same account
  // would get a second scope and its state would not be found.
  QCOMPARE(item.account_scope, QString("imap:avocat@example.test"));
  // Every other field is the scan's own, as the fetch takes it.
  mail.provider = item.mail.provider;
  // Provider and mailbox are the two fields meant to change. Taking over their new values lets the
  // visitor compare the rest without exceptions.
  mail.mailbox = item.mail.mailbox;
  // A failed check leaves the lambda only, so the visit goes on. The field's name is the message,
  // which tells which one differs.
  mail_scan_readonly_adapter::visit_shared_scan_fields(mail, item.mail, [](const char* name, const auto& given, const auto& kept) {
    QVERIFY2(given == kept, name);
  });
  // Date and status are compared by hand in addition to the visited fields. The status stays the
  // scan's text here, while item.status holds the converted value.
  QCOMPARE(item.mail.received_at, mail.received_at);
  QCOMPARE(item.mail.status, mail.status);
}

void TestSenderCards::provider_word_as_mailbox_takes_the_account_address() {
  mail_scan_readonly_adapter::ReadonlyScannedAttachment item;
  item.provider = QStringLiteral("gmail");
  // The provider's name stands where an address belongs, so the mailbox alone cannot say which
  // account the piece came from.
  item.mailbox = QStringLiteral("gmail");
  item.status = QStringLiteral("Déjà rangée");
  // Positional values: provider, address, two scopes with a colon and last the older form with a
  // bar. The address replaces the mailbox and the last value becomes the legacy scope.
  const mail_account_identity::ScanAccountIdentityV0 identity{
      "gmail", "maitre.dupont@gmail.test", "gmail:maitre.dupont@gmail.test", "gmail:maitre.dupont@gmail.test",
      "gmail|maitre.dupont@gmail.test"};
  const ScannedAttachment scanned = attachment_records::readonly_item_to_scanned_attachment(item, {.scan_identity = identity});
  QCOMPARE(scanned.mail.mailbox, QString("maitre.dupont@gmail.test"));
  QCOMPARE(scanned.legacy_scope, QString("gmail|maitre.dupont@gmail.test"));
  QCOMPARE(scanned.status, PieceStatus::DEJA_RANGEE);
}

void TestSenderCards::same_digest_collapses_to_the_later_one() {
  // As long as a real SHA-256 digest in hexadecimal.
  const QString sha(64, QLatin1Char('a'));
  // The first two rows share a digest and arrived at 9:10 and 9:40; the third has none. Three rows
  // thus become two: one group of two and one row on its own.
  Sender with_digest = card(QStringLiteral("Logo"), {row("1|2", sha, 10), row("2|2", sha, 40), row("3|2", "", 20)});
  attachment_records::collapse_sender_exact_documents_v0(with_digest);
  QCOMPARE(with_digest.attachments.size(), std::size_t(2));
  const Attachment& group = with_digest.attachments.front();
  QCOMPARE(group.exact_group_count, 2);
  // The group takes the identity of its latest copy, here the one of 9:40, and not of the first in
  // the list.
  QCOMPARE(group.attachment_id, QString("2|2"));
  // The earlier copy is hidden but not lost: the group still gives access to both members, for
  // actions that must reach each copy.
  QCOMPARE(attachment_records::exact_group_members_for_attachment_v0(group).size(), std::size_t(2));
  QCOMPARE(with_digest.attachments.back().exact_group_count, 1);

  // Name, extension and sender are equal, yet both rows stay: without a digest nothing proves that
  // the documents are the same.
  Sender without_digest = card(QStringLiteral("Logo"), {row("1|2", "", 10), row("2|2", "", 40)});
  attachment_records::collapse_sender_exact_documents_v0(without_digest);
  QCOMPARE(without_digest.attachments.size(), std::size_t(2));
}

void TestSenderCards::cards_of_a_scan() {
  const QString sha(64, QLatin1Char('b'));
  ScannedAttachment first = tracking_fixture::scan_item(QStringLiteral("1"), QStringLiteral("logo"), QStringLiteral("png"));
  first.content_sha256 = sha;
  // The later copy's digest is known only from the occurrence cache.
  ScannedAttachment second = tracking_fixture::scan_item(QStringLiteral("2"), QStringLiteral("logo"), QStringLiteral("png"));
  content_digests::remember_occurrence_content_sha_v0(second, sha);
  // Emptied so that the digest has to come from the cache. If it stayed in the record, the test
  // would pass without the cache being asked.
  second.content_sha256.clear();
  ScannedAttachment ignored = tracking_fixture::scan_item(QStringLiteral("3"), QStringLiteral("acte"), QStringLiteral("pdf"));
  ignored.status = PieceStatus::IGNOREE;
  ScannedAttachment other = tracking_fixture::scan_item(QStringLiteral("4"), QStringLiteral("acte"), QStringLiteral("pdf"),
                                                        QStringLiteral("greffe@tribunal.test"));
  other.status = PieceStatus::ERREUR;
  // One selected piece is ignored and the other can still be filed. The first must lose its
  // selection on the card.
  const QHash<QString, bool> selected{{ignored.mail.attachment_id, true}, {first.mail.attachment_id, true}};

  const std::vector<Sender> cards =
      attachment_records::build_senders_from_scan_results({first, second, ignored, other, first}, selected);
  QCOMPARE(cards.size(), std::size_t(2));
  const Sender& logo = cards.front();
  QCOMPARE(logo.email, QString("logo@cabinet.test"));
  QCOMPARE(logo.name, QString("Cabinet Logo"));
  // Four records of this sender become two rows: the ignored piece and the logo group.
  QCOMPARE(logo.attachments.size(), std::size_t(2));
  QCOMPARE(logo.attachments[0].attachment_id, ignored.mail.attachment_id);
  // Ignored pieces stay on the card but are never preselected, even when the given selection names
  // them.
  QVERIFY(!logo.attachments[0].selected);
  // Two and not three: the repeated record is the same occurrence and is counted once, next to the
  // later copy.
  QCOMPARE(logo.attachments[1].exact_group_count, 2);
  QCOMPARE(logo.attachments[1].attachment_id, second.mail.attachment_id);
  // The representative is the copy that came without a digest, so the value found in the cache is
  // carried onto the row.
  QCOMPARE(logo.attachments[1].content_sha256, sha);
  QCOMPARE(cards.back().email, QString("greffe@tribunal.test"));
}

void TestSenderCards::display_identity_data() {
  QTest::addColumn<QString>("from_name");
  QTest::addColumn<QString>("from_email");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("email");
  // The address is taken out of the angle brackets and put in lower case, while the name stays as
  // written.
  QTest::newRow("real name") << "Maître Durand" << "Durand <DURAND@avocats.test>" << "Maître Durand" << "durand@avocats.test";
  // The quotes are ignored when the name is compared with the known placeholders. The address then
  // serves as the name.
  QTest::newRow("placeholder name") << "\"Inconnu\"" << "greffe@tribunal.test" << "greffe@tribunal.test"
                                    << "greffe@tribunal.test";
  QTest::newRow("address as name") << "greffe@tribunal.test" << "greffe@tribunal.test" << "greffe@tribunal.test"
                                   << "greffe@tribunal.test";
  // A text without an address gives two fixed labels, so a card always has something to show on
  // both lines.
  QTest::newRow("nothing usable") << "unknown" << "sans adresse" << "Expéditeur inconnu" << "Adresse non disponible";
}

void TestSenderCards::display_identity() {
  QFETCH(QString, from_name);
  QFETCH(QString, from_email);
  QFETCH(QString, name);
  QFETCH(QString, email);
  ScannedAttachment item = tracking_fixture::scan_item(QStringLiteral("1"), QStringLiteral("acte"), QStringLiteral("pdf"));
  item.mail.from_name = from_name;
  item.mail.from_email = from_email;
  const attachment_records::DisplayIdentity identity = attachment_records::get_sender_display_identity_v0(item);
  QCOMPARE(identity.name, name);
  QCOMPARE(identity.email, email);
}

void TestSenderCards::relative_date_data() {
  QTest::addColumn<QDateTime>("received");
  QTest::addColumn<QString>("text");
  QTest::newRow("today") << QDateTime(QDate(2026, 3, 12), QTime(8, 5)) << "Aujourd'hui 08:05";
  // 17:30 on the day before lies 24 and a half hours back from the reference of 18:00. It still
  // counts as yesterday, so calendar days decide and not elapsed hours.
  QTest::newRow("yesterday") << QDateTime(QDate(2026, 3, 11), QTime(17, 30)) << "Hier 17:30";
  QTest::newRow("earlier week") << QDateTime(QDate(2026, 3, 3), QTime(9, 0)) << "03/03 09:00";
}

void TestSenderCards::relative_date() {
  QFETCH(QDateTime, received);
  QFETCH(QString, text);
  // The reference time is passed in, which keeps the result independent of the day the test runs.
  QCOMPARE(attachment_records::format_relative_datetime(received, QDateTime(QDate(2026, 3, 12), QTime(18, 0))), text);
}

void TestSenderCards::card_order() {
  // Given in exactly the reverse of the expected order. Status comes first: "Filed" has the latest
  // piece, at 9:50, and still ends last, and "Error" at 9:10 stays behind older pieces to file.
  // Among the latter the later date leads, so "Recent" at 9:30 comes first.
  const std::vector<Sender> sorted = attachment_records::sort_senders({
      card("Filed", {row("1|1", "", 50, PieceStatus::DEJA_RANGEE)}),
      card("Error", {row("2|1", "", 10, PieceStatus::ERREUR)}),
      card("Bravo", {row("3|1", "", 5)}),
      card("alpha", {row("4|1", "", 5)}),
      card("Recent", {row("5|1", "", 30)}),
  });
  QStringList names;
  for (const Sender& sender : sorted) names << sender.name;
  // "alpha" and "Bravo" have the same time, so the name decides, without regard to case. A plain
  // comparison of characters would put the capital B first.
  QCOMPARE(names, (QStringList{"Recent", "alpha", "Bravo", "Error", "Filed"}));
}

void TestSenderCards::full_name_keeps_the_dot() {
  Attachment attachment = row("1|1", "", 1);
  attachment.extension.clear();
  // The dot is added even when the extension is empty, so a name built elsewhere for comparison
  // has to keep it too.
  QCOMPARE(attachment.full_name(), QString("logo."));
}

void TestSenderCards::pending_entry_gives_the_name_and_is_removed() {
  const ScannedAttachment item = tracking_fixture::scan_item(QStringLiteral("8"), QStringLiteral("acte"), QStringLiteral("pdf"),
                                                             QStringLiteral("greffe@tribunal.test"));
  const auto fields = attachment_records::fields_of(item);
  // The three entries share the match key and the sender and differ in scope and name. The
  // fingerprint is a dummy, so a match can come only from the match key.
  const auto pending_entry = [&](const QString& scope, const QString& name) {
    return boost::json::object{{"fingerprint", "x"},
                               {"match_key", attachment_identity_match_key(item).toStdString()},
                               {"sender", "Greffe <GREFFE@tribunal.test>"},
                               {"from_name", name.toStdString()},
                               {"account_scope", scope.toStdString()}};
  };
  // The order matters: the entry of the other account comes first and the one with a useful name
  // last, so a search that stops too early gives a wrong answer.
  tracking_fixture::write_document(
      tracking_fixture::PENDING_FILE,
      {{"version", 1},
       {"items",
        {{"other-account", pending_entry(QStringLiteral("imap|associe@example.test"), QStringLiteral("Autre greffe"))},
         {"address-only", pending_entry(tracking_fixture::ACCOUNT_SCOPE, QStringLiteral("greffe@tribunal.test"))},
         {"named", pending_entry(tracking_fixture::ACCOUNT_SCOPE, QStringLiteral("Greffe du tribunal"))}}}});

  // A placeholder name and no attachments, so the name can come only from the pending entries.
  Sender sender{QStringLiteral("Inconnu"), QStringLiteral("greffe@tribunal.test"), {}};
  const auto identity =
      attachment_records::get_sender_display_identity_v0(sender, {}, QStringLiteral("imap:avocat@example.test"));
  // "Autre greffe" is passed over because of its account, and the second entry because its name
  // merely repeats the address.
  QCOMPARE(identity.name, QString("Greffe du tribunal"));

  // The first pending entry of the active account with that match key is the attachment's.
  QCOMPARE(pending_state::find_pending_state_item_key_v0(fields, item.mail.from_email), std::optional<QString>("address-only"));
  // Removes the one entry that the lookup found, not each entry with the same match key. The next
  // lookup therefore finds "named".
  pending_state::unregister_attachment_pending_v0(fields, item.mail.from_email);
  QCOMPARE(pending_state::find_pending_state_item_key_v0(fields, item.mail.from_email), std::optional<QString>("named"));
  // What remains is "named" and the other account's entry, which the removal must not touch
  // although its match key is the same.
  QCOMPARE(tracking_fixture::stored_map(tracking_fixture::PENDING_FILE, "items").size(), std::size_t(2));
}

QTEST_GUILESS_MAIN(TestSenderCards)
#include "test_sender_cards.moc"
