// End to end against the private Dovecot: an IMAP account of the registry is scanned, and the
// attachments of one message are filed into a temporary cabinet through the real fetch and
// LibreOffice; the mailbox keeps every flag.

#include "tracking/tracking_fixture.h"
#include "filing/single_attachment_filing.h"
#include "filing_entry_fixture.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "pdf_factory.h"
#include "test_support.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"

#include "dovecot_server.h"
#include "mime_parts.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using attachment_records::ScannedAttachment;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using test_support::DovecotServer;

namespace {

// The provider and the email joined by a colon. The registry entry saved in initTestCase holds
// these two parts separately, and the password is stored under the whole string, so they must
// change together.
const QString ACCOUNT_ID = QStringLiteral("orange:avocat@example.test");
// The message added through extra_messages follows the seeded ones, so message_items looks for it
// as number 11.
const int SEEDED = 10;
const QString LONG_STEM = QString(300, QLatin1Char('n'));

using mime_parts::attachment_part;
using mime_parts::crlf;

// One message of the greffe carrying a PDF, a Word document, a ZIP archive and a PNG image.
QByteArray filing_message(const QByteArray& pdf, const QByteArray& docx) {
  const QByteArray zip = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
  const QByteArray png = QByteArray::fromBase64(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
  // The closing --P-- must match the boundary declared in the header. The last part sends the PDF
  // bytes again under the 300-character name, so the scan is expected to find five attachments.
  return crlf("From: Greffe <greffe@example.test>\nTo: avocat@example.test\nSubject: Pièces du dossier\n"
              "Date: Tue, 01 Dec 2026 10:00:00 +0100\nMIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=\"P\"\n\n--P\nContent-Type: text/plain\n\nBonjour.\n" +
              attachment_part("application/pdf", "acte.pdf", pdf) +
              attachment_part("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "texte.docx",
                              docx) +
              attachment_part("application/zip", "archive.zip", zip) + attachment_part("image/png", "photo.png", png) +
              attachment_part("application/pdf", LONG_STEM.toLatin1() + ".pdf", pdf) + "--P--\n");
}

QString full_name(const ReadonlyScannedAttachment& item) { return item.filename + QLatin1Char('.') + item.file_ext; }


}  // namespace

// The two tests share one server, one registry account and one PDF fixture, all prepared by
// initTestCase. Each scans the mailbox afresh through message_items; the first then sends its
// pieces through the filing step and checks files, tracking state and flags, while the second
// fetches directly and checks the names and bytes of the preview files.
class TestFilingDovecot : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void files_the_pieces_of_one_message();
  void long_names_are_fetched_within_the_name_limit();

 private:
  // Built anew for each scan or fetch, so it picks up the certificates that initTestCase loads. It
  // lends a pointer to store_, which must live as long as the environment is in use.
  mail_scan_readonly_adapter::ConnectorEnvironment environment() {
    return {.store = &store_, .engine = {.ca_certificates = ca_, .socket_timeout_ms = 10000}};
  }
  QList<ReadonlyScannedAttachment> message_items();

  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;
  mail_secrets_store::InMemoryMailSecretsStore store_;
  QTemporaryDir fixtures_;
};

void TestFilingDovecot::initTestCase() {
  QVERIFY(pdf_factory::write_text_pdf(fixtures_.filePath("acte.pdf"), {"Acte de vente Dupont"}));
  const QByteArray pdf = test_support::read_file(fixtures_.filePath("acte.pdf"));
  const QByteArray docx = test_support::read_file(test_support::source_dir() + "/tests/documents/fixtures/texte.docx");
  // Stops here on a missing fixture, since an empty attachment would still build a message and
  // fail later with a less clear cause.
  QVERIFY(!pdf.isEmpty() && !docx.isEmpty());
  // The message embeds both fixtures, so they are read first; the certificate path and the TLS
  // port used below are asked of the server once it has started.
  QVERIFY2(dovecot_.start({.message_count = SEEDED, .extra_messages = {filing_message(pdf, docx)}}),
           qPrintable(dovecot_.error()));
  ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  boost::json::array accounts;
  accounts.push_back({{"provider", "orange"}, {"email", "avocat@example.test"}, {"imap_host", DovecotServer::HOST},
                      {"imap_port", dovecot_.tls_port()}, {"imap_ssl", true}});
  mail_accounts_registry::save_registry(
      boost::json::object{{"version", 1}, {"active_account_id", ACCOUNT_ID.toStdString()}, {"accounts", accounts}});
  store_.set_mail_password(ACCOUNT_ID, QString::fromUtf8(DovecotServer::PASSWORD));
  tracking_fixture::reset_state();
  account_scopes::set_active_account_scope_v0(QStringLiteral("orange|avocat@example.test"));
}

// The scanned attachments of the message the suite added.
QList<ReadonlyScannedAttachment> TestFilingDovecot::message_items() {
  const mail_accounts_registry::MailAccount account =
      mail_accounts_registry::get_account_by_id(ACCOUNT_ID).value_or(mail_accounts_registry::MailAccount{});
  const auto result = mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(
      account, {.max_messages = 200, .environment = environment()});
  QList<ReadonlyScannedAttachment> items;
  for (const ReadonlyScannedAttachment& item : result.items) {
    if (item.message_id == QString::number(SEEDED + 1)) items.append(item);
  }
  return items;
}

void TestFilingDovecot::files_the_pieces_of_one_message() {
  const QList<ReadonlyScannedAttachment> items = message_items();
  QCOMPARE(items.size(), 5);
  const mail_accounts_registry::MailAccount account =
      mail_accounts_registry::get_account_by_id(ACCOUNT_ID).value_or(mail_accounts_registry::MailAccount{});
  const auto identity = mail_account_identity::resolve_scan_account_identity_from_account(account);
  // Taken after the scan and before the first fetch, so the comparison at the end covers the
  // fetches and filings in between.
  const QByteArray flags = dovecot_.flags_snapshot();

  QTemporaryDir cabinet;
  QVERIFY(QDir(cabinet.path()).mkpath("Dupont/Pièces"));
  const QString destination = cabinet.filePath("Dupont/Pièces");
  filing_entry_fixture::NoQuestions prompter;
  single_attachment_filing::FilingCollaborators collaborators;
  collaborators.fetch = [this](const ReadonlyScannedAttachment& item) {
    return mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment());
  };
  // Filing starts from the displayed attachment and uses this lookup to get back to the scanned
  // one. The lambda captures items and identity by reference, so both must outlive the filing
  // object.
  single_attachment_filing::SingleAttachmentFiling filing(
      [&items, &identity](const attachment_records::Attachment& shown) -> std::optional<attachment_records::ScannedAttachment> {
        for (const ReadonlyScannedAttachment& item : items) {
          // The items all belong to message 11, so the attachment id is what tells them apart.
          if (item.message_id == shown.message_id && item.attachment_id == shown.attachment_id) {
            return attachment_records::readonly_item_to_scanned_attachment(item, {.scan_identity = identity});
          }
        }
        return std::nullopt;
      },
      prompter, collaborators);

  // The first name is the expected pdf_name and target file, even for the ZIP, which is kept as it
  // is; a second name is the Office original filed next to its PDF.
  const QMap<QString, QStringList> expected{{"acte.pdf", {"acte.pdf"}},
                                            {"texte.docx", {"texte.pdf", "texte.docx"}},
                                            {"archive.zip", {"archive.zip"}},
                                            {"photo.png", {"photo.pdf"}}};
  for (const ReadonlyScannedAttachment& item : items) {
    if (!expected.contains(full_name(item))) continue;
    const ScannedAttachment scan = attachment_records::readonly_item_to_scanned_attachment(item, {.scan_identity = identity});
    // Without this entry, the later check that nothing is pending would pass whatever the filing
    // did.
    QVERIFY(pending_queue::register_attachment_pending_v0(scan));
    filing_records::FilingEntry entry = filing_entry_fixture::dialog_entry(
        attachment_records::scanned_attachment_to_attachment(scan), cabinet.path(), "Dupont", destination);
    entry.sender_email = scan.mail.from_email;
    entry.sender_name = scan.mail.from_name;

    const filing_records::FilingOutcome outcome = filing.range_single_attachment_entry(entry);
    QVERIFY2(outcome.ok, qPrintable(outcome.error));
    const QStringList files = expected.value(full_name(item));
    QCOMPARE(outcome.pdf_name, files.first());
    QCOMPARE(outcome.target_pdf_path, QDir(destination).filePath(files.first()));
    // For texte.docx the list has two names and texte.docx is expected; for the pieces with one
    // name the field must be empty.
    QCOMPARE(outcome.final_office_name, files.size() > 1 ? files.last() : QString());
    const auto ranged = ranged_state::lookup_ranged_state_entry_v0(attachment_records::fields_of(scan));
    QVERIFY(ranged.has_value());
    QCOMPARE(tracked_record::entry_text(*ranged, "target_pdf_path"), outcome.target_pdf_path);
    QVERIFY(!pending_state::lookup_pending_state_entry_v0(attachment_records::fields_of(scan)).has_value());
  }
  // Four pieces give five files, as the Word document leaves both its PDF and its original.
  QStringList written = QDir(destination).entryList(QDir::Files);
  written.sort();
  QCOMPARE(written, (QStringList{"acte.pdf", "archive.zip", "photo.pdf", "texte.docx", "texte.pdf"}));
  QCOMPARE(test_support::read_file(QDir(destination).filePath("texte.docx")),
           test_support::read_file(test_support::source_dir() + "/tests/documents/fixtures/texte.docx"));
  // The previews written by the fetches must be gone once their pieces are filed.
  QCOMPARE(QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).entryList(QDir::Files), QStringList());
  QCOMPARE(dovecot_.flags_snapshot(), flags);
}

// The preview file of a 300-character name stays within 255 bytes with its extension; a
// short name keeps the digest, time stamp and safe name form.
void TestFilingDovecot::long_names_are_fetched_within_the_name_limit() {
  const QList<ReadonlyScannedAttachment> items = message_items();
  // For example, 0123456789_20261201093000_acte.pdf matches: ten hexadecimal digits, fourteen
  // decimal digits and two underscores make a 26-character prefix before the name.
  const QRegularExpression former(QStringLiteral("^[0-9a-f]{10}_[0-9]{14}_acte\\.pdf$"));
  int checked = 0;
  for (const ReadonlyScannedAttachment& item : items) {
    const bool is_long = item.filename == LONG_STEM;
    if (!is_long && full_name(item) != QLatin1String("acte.pdf")) continue;
    const QString path = mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment());
    const QString name = QFileInfo(path).fileName();
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(test_support::read_file(path), test_support::read_file(fixtures_.filePath("acte.pdf")));
    if (is_long) {
      QVERIFY2(name.toUtf8().size() <= 255 && name.endsWith(".pdf"), qPrintable(name));
      // Shortening must keep most of the stem: with a 26-character prefix and 4 characters for
      // .pdf, 225 of the 255 bytes remain, above the 200 asked here.
      QVERIFY(name.contains(QString(200, QLatin1Char('n'))));
    } else {
      QVERIFY2(former.match(name).hasMatch(), qPrintable(name));
    }
    // No filing step follows to clean up, so the test removes the preview itself.
    QFile::remove(path);
    ++checked;
  }
  // Guards against a loop that matches nothing and so passes without checking a name.
  QCOMPARE(checked, 2);
}

QTEST_MAIN(TestFilingDovecot)
#include "test_filing_dovecot.moc"
