#pragma once
// Filing from the pieces view end to end: the window shows an IMAP account of the private
// Dovecot with one mail of Jean Durand (a Word document and a PDF), the status pill's entry point
// opens the real filing dialog, the real fetch and LibreOffice write into a temporary cabinet.

#include "filing_window_fixture.h"
#include "test_support.h"

#include "dovecot_server.h"
#include "mime_parts.h"

#include "foundation/mail_secrets_store.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

namespace dovecot_filing_fixture {

using namespace filing_window_fixture;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using test_support::DovecotServer;

inline const QString SENDER = QStringLiteral("durand@cabinet.test");
inline constexpr int SEEDED = 6;

using mime_parts::attachment_part;
using mime_parts::crlf;

// One mail of Jean Durand with a Word document and a PDF.
inline QByteArray durand_message(const QByteArray& docx, const QByteArray& pdf) {
  return crlf("From: Jean Durand <durand@cabinet.test>\nTo: avocat@example.test\nSubject: Pièces Dupont\n"
              "Date: Tue, 01 Dec 2026 10:00:00 +0100\nMIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=\"P\"\n\n--P\nContent-Type: text/plain\n\nBonjour.\n" +
              attachment_part("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "x.docx", docx) +
              attachment_part("application/pdf", "acte.pdf", pdf) + "--P--\n");
}

inline QAbstractButton* button_named(QMessageBox& box, const QString& text) {
  for (QAbstractButton* button : box.buttons()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

// The suites' state: the server, the account's password, the window and what its stand-ins saw.
class DovecotFilingFixture {
 protected:
  // Starts the server with its mails; the mail's PDF is kept for comparisons.
  void start_dovecot();
  // A fresh state, cabinet and window showing the scan of the account, as a refresh gives it.
  void open_window();
  Attachment shown(const QString& full_name) const { return shown_piece(*window_, full_name); }
  // Presses the status pill of the piece's row, as the user does.
  void press_pill(const QString& full_name);
  // Runs the filing dialog: the client (new or existing) chosen, "Ranger la sélection" pressed.
  void file_into(const QString& client, bool new_client);
  mail_scan_readonly_adapter::ConnectorEnvironment environment() {
    return {.store = &store_, .engine = {.ca_certificates = ca_, .socket_timeout_ms = 10000}};
  }

  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;
  mail_secrets_store::InMemoryMailSecretsStore store_;
  QByteArray pdf_;
  Recorder recorder_;
  std::function<void()> on_fetch_;
  std::function<int(QDialog&)> run_dialog_;
  QString success_text_;
  int refreshes_during_filing_ = -1;
  std::unique_ptr<QTemporaryDir> cabinet_;
  std::unique_ptr<PJDashboardWindow> window_;
};

inline void DovecotFilingFixture::start_dovecot() {
  pdf_ = text_pdf("Acte de vente Dupont");
  const QByteArray docx = test_support::read_file(test_support::source_dir() + "/tests/documents/fixtures/texte.docx");
  QVERIFY(!pdf_.isEmpty() && !docx.isEmpty());
  QVERIFY2(dovecot_.start({.message_count = SEEDED, .extra_messages = {durand_message(docx, pdf_)}}),
           qPrintable(dovecot_.error()));
  ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  store_.set_mail_password(ACCOUNT_ID, QString::fromUtf8(DovecotServer::PASSWORD));
}

inline void DovecotFilingFixture::open_window() {
  reset_for_dovecot(dovecot_.tls_port());
  recorder_ = {};
  on_fetch_ = {};
  success_text_.clear();
  cabinet_ = std::make_unique<QTemporaryDir>();

  DashboardWindowCollaborators made = collaborators(recorder_);
  made.attachment_fetch = [this](const ReadonlyScannedAttachment& item) {
    if (on_fetch_) on_fetch_();
    return mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment());
  };
  made.filing.run_filing_dialog = [this](QDialog& dialog) { return run_dialog_(dialog); };
  window_ = window_showing(made, scan_as_a_refresh(environment(), SENDER), SENDER, cabinet_->path());
}

inline void DovecotFilingFixture::press_pill(const QString& full_name) {
  for (AttachmentRow* row : shown_rows(*window_)) {
    if (row->full_name() != full_name) continue;
    QTest::mouseClick(row->findChild<QPushButton*>("attachmentStatusPill"), Qt::LeftButton);
    return;
  }
  QFAIL(qPrintable("no row " + full_name));
}

inline void DovecotFilingFixture::file_into(const QString& client, bool new_client) {
  run_dialog_ = [this, client, new_client](QDialog& dialog) {
    auto* combo = dialog.findChild<QComboBox*>("rangingClientCombo");
    if (new_client) {
      combo->setCurrentIndex(0);
      dialog.findChild<QLineEdit*>("rangingNewClientEdit")->setText(client);
    } else {
      combo->setCurrentIndex(combo->findText(client));
    }
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) qWarning("the filing dialog was not exposed");
    if (new_client) {
      save_shot(dialog, "filing", "ranging_dialog_new_client");
      // The busy state as it stands while the attachment is fetched and filed.
      on_fetch_ = [this, &dialog] { save_shot(dialog, "filing", "ranging_dialog_busy"); };
    }
    when_shown<QMessageBox>([this, new_client](QMessageBox& box) {
      success_text_ = box.text();
      refreshes_during_filing_ = recorder_.refreshes.count();
      if (new_client) save_shot(box, "filing", "ranging_success_box");
      box.button(QMessageBox::Ok)->click();
    }, "Rangement réussi");
    QTest::mouseClick(dialog.findChild<QPushButton*>("rangingPlanValidateButton"), Qt::LeftButton);
    if (new_client) on_fetch_ = {};
    return dialog.result();
  };
}

}  // namespace dovecot_filing_fixture
