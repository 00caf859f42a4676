// The preview of attachments against the private Dovecot: scan results from the real scan, the
// real fetch into the preview cache behind a counting stand-in, a recording opener; the mailbox
// is never changed by a preview.

#include "pieces_fixture.h"

#include "dovecot_server.h"
#include "test_support.h"

#include "foundation/mail_secrets_store.h"
#include "tracking/state/ranged_state.h"

#include <QDir>
#include <QSettings>
#include <QSslCertificate>
#include <QTest>

using namespace pieces_fixture;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using test_support::DovecotServer;

namespace {

// 27 bytes repeated 40 times make 1080 bytes, which the first test compares in full with the
// cached file.
const QByteArray PDF_BYTES = QByteArray("%PDF-1.4 rapport du greffe ").repeated(40);

// Existing CRLF pairs are first reduced to LF, so that the second replacement cannot produce
// "\r\r\n". For example "a\r\nb\n" becomes "a\nb\n", then "a\r\nb\r\n".
QByteArray crlf(QByteArray text) { return text.replace("\r\n", "\n").replace("\n", "\r\n"); }

// One mail from the registry's clerk with one attachment.
QByteArray mail_with(const QByteArray& subject, const QByteArray& type, const QByteArray& name, const QByteArray& content) {
  // The content travels as base64, so the line-ending conversion cannot alter it and it cannot
  // contain the "--P" boundary. The name is put between the quotes as given, which lets a final
  // dot or an inner space reach the scan; a name containing a quote would break the header.
  return crlf("From: Greffe <greffe@example.test>\nTo: avocat@example.test\nSubject: " + subject +
              "\nDate: Tue, 05 Mar 2024 14:03:00 +0100\nMIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=\"P\"\n\n--P\nContent-Type: text/plain\n\nBonjour.\n--P\n"
              "Content-Type: " + type + "; name=\"" + name + "\"\nContent-Disposition: attachment; filename=\"" + name +
              "\"\nContent-Transfer-Encoding: base64\n\n" + content.toBase64() + "\n--P--\n");
}

// A directory that does not exist gives an empty list, so this also works right after init() has
// removed the cache.
QStringList preview_files() {
  return QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).entryList(QDir::Files);
}

}  // namespace

// The server, the mailbox and the scan are shared by all the tests, while the window, the recorder
// and the counters are renewed for each one. A change made to the mailbox therefore remains for
// the tests that follow.
class TestPiecesPreview : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void init();
  // cleanup() runs after a failed test too, so the window is gone before init() resets the
  // recorder and the counters its callbacks write to.
  void cleanup() { window_.reset(); }
  void double_click_on_a_pdf_fetches_and_opens_it();
  void cancelled_question_and_dangerous_name_fetch_nothing();
  void filed_piece_opens_its_pdf_until_it_is_moved();
  void names_that_change_on_disk_are_refused_after_the_fetch();
  // Qt Test runs the slots in declaration order. This one deletes the rapport.pdf mail from the
  // shared mailbox, so it has to stay after the tests that fetch it.
  void expunged_mail_leaves_no_file();

 private:
  // The reference points into the active sender's attachments. Look the piece up again after a
  // refresh instead of keeping it.
  const Attachment& attachment_named(const QString& full_name);

  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;
  // The scan and each fetch receive the address of this store, so it has to outlive the window
  // that triggers the fetches.
  mail_secrets_store::InMemoryMailSecretsStore store_;
  QList<ReadonlyScannedAttachment> scanned_;
  Recorder recorder_;
  QStringList questions_;
  bool answer_ = true;
  int fetches_ = 0;
  std::unique_ptr<PJDashboardWindow> window_;
};

void TestPiecesPreview::initTestCase() {
  // Five mails are added to the eight ordinary ones, one for each case: a plain PDF, an archive, a
  // script, and two names that only resemble an .exe, one ending with a dot and one with a space
  // inside its extension.
  QVERIFY2(dovecot_.start({.message_count = 8,
                           .extra_messages = {mail_with("Rapport", "application/pdf", "rapport.pdf", PDF_BYTES),
                                              mail_with("Archive", "application/zip", "archive.zip", "PK archive"),
                                              mail_with("Script", "text/x-sh", "installe.sh", "#!/bin/sh"),
                                              mail_with("Point final", "application/octet-stream", "setup.exe.", "MZ un"),
                                              mail_with("Espace", "application/octet-stream", "outil.ex e", "MZ deux")}}),
           qPrintable(dovecot_.error()));
  ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  QVERIFY(!ca_.isEmpty());
  // The password and the registry entry have to exist before the scan, which gets the account from
  // the registry and the store through its environment.
  store_.set_mail_password(ACCOUNT_ID, QString::fromUtf8(DovecotServer::PASSWORD));
  write_registry(Registry::READY, DovecotServer::HOST, dovecot_.tls_port(), true);
  const std::optional<mail_accounts_registry::MailAccount> entry = mail_accounts_registry::get_account_by_id(ACCOUNT_ID);
  QVERIFY(entry.has_value());
  scanned_ = mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(
                 *entry, {.max_messages = 200, .environment = {.store = &store_, .engine = {.ca_certificates = ca_}}})
                 .items;
  QVERIFY(scanned_.size() >= 5);
}

void TestPiecesPreview::init() {
  tracking_fixture::reset_state();
  // With the cache emptied first, a file seen by preview_files() can only come from the test that
  // is running.
  QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).removeRecursively();
  recorder_ = {};
  questions_.clear();
  answer_ = true;
  fetches_ = 0;
  DashboardWindowCollaborators made = collaborators(recorder_);
  // The title, the text and the button label are joined with "|", so one comparison covers the
  // whole question. answer_ is read when the question is asked, so a test can still change it
  // after init().
  made.prompts.labeled_question = [this](QWidget*, const QString& title, const QString& text, const QString& accept) {
    questions_ << title + QLatin1Char('|') + text + QLatin1Char('|') + accept;
    return answer_;
  };
  made.attachment_fetch = [this](const ReadonlyScannedAttachment& item) {
    // The call is counted before the real fetch runs, so an attempt that fails counts as well; the
    // expunged mail test expects 1.
    ++fetches_;
    return mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(
        item, {.store = &store_, .engine = {.ca_certificates = ca_}});
  };
  window_ = std::make_unique<PJDashboardWindow>(DashboardWindowOptions{.collaborators = made});
  window_->resize(1300, 800);
  window_->show();
  // The scan made once in initTestCase() is converted again for each window, and the mailbox is
  // not read anew. A mail deleted later therefore still has its piece in the window.
  std::vector<ScannedAttachment> scan;
  for (const ReadonlyScannedAttachment& item : scanned_) scan.push_back(attachment_records::readonly_item_to_scanned_attachment(item));
  window_->pieces_model().set_displaying_real_data(true);
  window_->reload_senders_from_scan_results(scan);
  window_->refresh_all();
  // attachment_named() dereferences active_sender() without a check, so this selection has to be
  // made before a test looks up a piece.
  window_->on_sender_selected(*find_sender_by_email(window_->senders(), "greffe@example.test"));
}

const Attachment& TestPiecesPreview::attachment_named(const QString& full_name) {
  for (const Attachment& attachment : window_->active_sender()->attachments) {
    if (attachment.full_name() == full_name) return attachment;
  }
  // qFatal() ends the program, which is why no return value is needed after the loop.
  qFatal("no attachment %s", qPrintable(full_name));
}

void TestPiecesPreview::double_click_on_a_pdf_fetches_and_opens_it() {
  // Reading a body over IMAP can mark the mail as seen. Comparing the flags before and after shows
  // that the preview left them as they were.
  const QByteArray flags = dovecot_.flags_snapshot();
  AttachmentRow* row = nullptr;
  for (AttachmentRow* shown : shown_rows(*window_)) {
    if (shown->full_name() == QLatin1String("rapport.pdf")) row = shown;
  }
  QVERIFY(row != nullptr);
  // This test goes through a real mouse event on the drawn row; the others call
  // on_attachment_double_click() directly.
  QTest::mouseDClick(row, Qt::LeftButton);
  QTRY_COMPARE(recorder_.calls.filter("open:").size(), 1);
  // mid(5) removes the five characters of "open:" and leaves the path.
  const QString path = recorder_.calls.filter("open:").front().mid(5);
  QVERIFY(path.startsWith(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR() + QLatin1Char('/')));
  QCOMPARE(test_support::read_file(path), PDF_BYTES);  // the file stays for the application showing it
  QVERIFY(questions_.isEmpty());
  QVERIFY(recorder_.warnings.isEmpty());
  QCOMPARE(dovecot_.flags_snapshot(), flags);
}

void TestPiecesPreview::cancelled_question_and_dangerous_name_fetch_nothing() {
  answer_ = false;
  // An archive raises the question, and the answer No ends the preview before the fetch. The
  // script below is refused by its name with a warning. As the warnings hold only that one entry,
  // declining the question adds none.
  window_->on_attachment_double_click(attachment_named("archive.zip"));
  QCOMPARE(questions_, QStringList{"Aperçu à risque|Cette pièce jointe peut contenir des éléments actifs ou compressés.\n\n"
                                   "Voulez-vous vraiment l'ouvrir en aperçu temporaire ?\n\narchive.zip|Ouvrir"});
  window_->on_attachment_double_click(attachment_named("installe.sh"));
  QCOMPARE(recorder_.warnings,
           QStringList{"Aperçu bloqué|Ce type de fichier n'est pas ouvert automatiquement par sécurité."});
  QCOMPARE(fetches_, 0);
  QVERIFY(recorder_.calls.filter("open:").isEmpty());
  QVERIFY(preview_files().isEmpty());
}

void TestPiecesPreview::filed_piece_opens_its_pdf_until_it_is_moved() {
  const QString filed = QDir::temp().filePath(QStringLiteral("Rapport greffe.pdf"));
  QVERIFY(test_support::write_file(filed, "%PDF-1.4 classé"));
  const Attachment& piece = attachment_named("rapport.pdf");
  // The piece is registered as filed before the refresh, which then gives it the status
  // DEJA_RANGEE. The PDF lies outside the preview cache, so the path that is opened shows which of
  // the two files was used.
  QVERIFY(ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(piece),
                                                      {.target_pdf_path = filed, .sender = "greffe@example.test"}));
  window_->refresh_all();
  QCOMPARE(attachment_named("rapport.pdf").status, PieceStatus::DEJA_RANGEE);
  window_->on_attachment_double_click(attachment_named("rapport.pdf"));
  QCOMPARE(recorder_.calls.filter("open:"), QStringList{"open:" + filed});
  QCOMPARE(fetches_, 0);

  // Once renamed, the recorded path no longer leads to a file, and the preview falls back on the
  // mail: the first fetch, and a second opening whose path is in the cache.
  QVERIFY(QFile::rename(filed, filed + QStringLiteral(".moved")));
  window_->on_attachment_double_click(attachment_named("rapport.pdf"));
  QCOMPARE(fetches_, 1);
  QCOMPARE(recorder_.calls.filter("open:").size(), 2);
  QVERIFY(recorder_.calls.filter("open:").back().startsWith("open:" + mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()));
  QFile::remove(filed + QStringLiteral(".moved"));
}

void TestPiecesPreview::names_that_change_on_disk_are_refused_after_the_fetch() {
  const QByteArray flags = dovecot_.flags_snapshot();
  // answer_ is true here, so both names get past the question and are fetched. The refusal comes
  // afterwards, with the same warning as for the script, and the empty cache shows that the
  // fetched file was not left behind.
  for (const char* name : {"setup.exe.", "outil.ex e"}) {
    window_->on_attachment_double_click(attachment_named(QString::fromUtf8(name)));
  }
  QCOMPARE(questions_.size(), 2);
  QVERIFY(questions_.front().contains("setup.exe."));
  QVERIFY(questions_.back().contains("outil.ex e"));
  QCOMPARE(fetches_, 2);
  QCOMPARE(recorder_.warnings, QStringList(2, "Aperçu bloqué|Ce type de fichier n'est pas ouvert automatiquement par sécurité."));
  QVERIFY(recorder_.calls.filter("open:").isEmpty());
  QVERIFY(preview_files().isEmpty());
  QCOMPARE(dovecot_.flags_snapshot(), flags);
}

void TestPiecesPreview::expunged_mail_leaves_no_file() {
  const Attachment& piece = attachment_named("rapport.pdf");
  // message_id serves as the IMAP UID, so exactly this mail is removed. The window is not told and
  // still offers the piece, which sends the double click to a mail that is gone.
  dovecot_.doveadm({"expunge", "-u", DovecotServer::USER, "mailbox", "INBOX", "uid", piece.message_id});
  window_->on_attachment_double_click(piece);
  QCOMPARE(fetches_, 1);
  QCOMPARE(recorder_.warnings, QStringList{"Ouverture impossible|Le mail source n'est plus disponible dans votre messagerie. "
                                           "Cette pièce jointe ne peut plus être récupérée."});
  QVERIFY(recorder_.calls.filter("open:").isEmpty());
  QVERIFY(preview_files().isEmpty());
}

QTEST_MAIN(TestPiecesPreview)
#include "test_pieces_preview.moc"
