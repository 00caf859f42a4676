// Filing from the pieces view end to end: the window shows an IMAP account of the private
// Dovecot, the status pill's entry point opens the real filing dialog, the real fetch and
// LibreOffice write into a temporary cabinet, the success box and the collision box are the
// real ones; the mailbox keeps every flag.

#include "filing_window_fixture.h"
#include "test_support.h"

#include "dovecot_server.h"
#include "mime_parts.h"

#include "filing/widgets/ranging_plan_dialog.h"
#include "foundation/mail_secrets_store.h"
#include "tracking/account_scopes.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"
#include "tracking/tracked_record.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace filing_window_fixture;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using test_support::DovecotServer;

namespace {

const QString SENDER = QStringLiteral("durand@cabinet.test");
const int SEEDED = 6;

using mime_parts::attachment_part;
using mime_parts::crlf;

// One mail of Jean Durand with a Word document and a PDF.
QByteArray durand_message(const QByteArray& docx, const QByteArray& pdf) {
  return crlf("From: Jean Durand <durand@cabinet.test>\nTo: avocat@example.test\nSubject: Pièces Dupont\n"
              "Date: Tue, 01 Dec 2026 10:00:00 +0100\nMIME-Version: 1.0\n"
              "Content-Type: multipart/mixed; boundary=\"P\"\n\n--P\nContent-Type: text/plain\n\nBonjour.\n" +
              attachment_part("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "x.docx", docx) +
              attachment_part("application/pdf", "acte.pdf", pdf) + "--P--\n");
}

QAbstractButton* button_named(QMessageBox& box, const QString& text) {
  for (QAbstractButton* button : box.buttons()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

}  // namespace

class TestDashboardFilingDovecot : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void init();
  void cleanup() { window_.reset(); }
  void files_a_word_file_then_a_pdf_and_opens_its_folder();
  void collision_box_gets_the_normal_cursor_while_the_dialog_stays_busy();

 private:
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

void TestDashboardFilingDovecot::initTestCase() {
  pdf_ = text_pdf("Acte de vente Dupont");
  const QByteArray docx = test_support::read_file(test_support::source_dir() + "/tests/documents/fixtures/texte.docx");
  QVERIFY(!pdf_.isEmpty() && !docx.isEmpty());
  QVERIFY2(dovecot_.start({.message_count = SEEDED, .extra_messages = {durand_message(docx, pdf_)}}),
           qPrintable(dovecot_.error()));
  ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  store_.set_mail_password(ACCOUNT_ID, QString::fromUtf8(DovecotServer::PASSWORD));
}

void TestDashboardFilingDovecot::init() {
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

void TestDashboardFilingDovecot::press_pill(const QString& full_name) {
  for (AttachmentRow* row : shown_rows(*window_)) {
    if (row->full_name() != full_name) continue;
    QTest::mouseClick(row->findChild<QPushButton*>("attachmentStatusPill"), Qt::LeftButton);
    return;
  }
  QFAIL(qPrintable("no row " + full_name));
}

void TestDashboardFilingDovecot::file_into(const QString& client, bool new_client) {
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

void TestDashboardFilingDovecot::files_a_word_file_then_a_pdf_and_opens_its_folder() {
  const QByteArray flags = dovecot_.flags_snapshot();
  const QString dupont = QDir(cabinet_->path()).filePath("Dupont");

  // The start-up refresh is armed: it falls due during the filing, and waits for the dialog.
  QTRY_COMPARE(window_->pending_auto_refresh_account_id(), ACCOUNT_ID);
  file_into("Dupont", true);
  const Attachment docx = shown("x.docx");
  press_pill("x.docx");
  QCOMPARE(success_text_, "Rangement réussi : 1 PDF créé dans\n" + dupont);
  QCOMPARE(refreshes_during_filing_, 0);
  QTRY_COMPARE(recorder_.refreshes.count(), 1);
  QVERIFY(QFileInfo(dupont + "/x.pdf").isFile());
  QCOMPARE(test_support::read_file(dupont + "/x.docx"),
           test_support::read_file(test_support::source_dir() + "/tests/documents/fixtures/texte.docx"));
  QCOMPARE(shown("x.docx").status, PieceStatus::DEJA_RANGEE);
  QCOMPARE(shown("acte.pdf").status, PieceStatus::A_RANGER);
  QStringList pills;
  for (AttachmentRow* row : shown_rows(*window_)) {
    pills << row->full_name() + "=" + row->findChild<QPushButton*>("attachmentStatusPill")->text();
  }
  QVERIFY2(pills.contains("x.docx=Déjà rangée"), qPrintable(pills.join(", ")));
  const auto filed = ranged_state::lookup_ranged_state_entry_v0(attachment_records::fields_of(docx), SENDER);
  QVERIFY(filed.has_value());
  QCOMPARE(tracked_record::entry_text(*filed, "target_pdf_path"), dupont + "/x.pdf");
  QVERIFY(!pending_state::lookup_pending_state_entry_v0(attachment_records::fields_of(docx), SENDER).has_value());

  // The PDF into the client folder that now exists; its pill then opens that folder.
  file_into("Dupont", false);
  press_pill("acte.pdf");
  QCOMPARE(success_text_, "Rangement réussi : 1 PDF créé dans\n" + dupont);
  QCOMPARE(test_support::read_file(dupont + "/acte.pdf"), pdf_);
  QCOMPARE(shown("acte.pdf").status, PieceStatus::DEJA_RANGEE);
  press_pill("acte.pdf");
  QCOMPARE(recorder_.calls.filter("open:"), QStringList{"open:" + dupont});
  QVERIFY(recorder_.warnings.isEmpty());
  QCOMPARE(QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).entryList(QDir::Files), QStringList());
  QCOMPARE(dovecot_.flags_snapshot(), flags);
}

// The kit's walk reaches the modal dialog: no wait cursor over the question, the wait cursor
// back for the next piece, the dialog busy throughout.
void TestDashboardFilingDovecot::collision_box_gets_the_normal_cursor_while_the_dialog_stays_busy() {
  const QString dupont = QDir(cabinet_->path()).filePath("Dupont");
  QVERIFY(QDir().mkpath(dupont));
  QFile other(dupont + "/acte.pdf");
  QVERIFY(other.open(QIODevice::WriteOnly) && other.write("%PDF-1.4 une autre pièce") > 0);
  other.close();

  QStringList seen;
  QPushButton* validate = nullptr;
  const auto cursor = [] {
    const QCursor* shown_cursor = QGuiApplication::overrideCursor();
    return shown_cursor == nullptr ? QStringLiteral("normal")
                                   : shown_cursor->shape() == Qt::WaitCursor ? QStringLiteral("wait")
                                                                             : QStringLiteral("other");
  };
  on_fetch_ = [&] { seen << "fetch:" + cursor() + ":" + validate->text(); };
  when_shown<QMessageBox>(
      [&](QMessageBox& box) {
        seen << "question:" + cursor() + ":" + validate->text();
        button_named(box, "Ranger quand même")->click();
      },
      "Document déjà présent");
  file_into("Dupont", false);
  const auto drive = run_dialog_;
  run_dialog_ = [&](QDialog& dialog) {
    validate = dialog.findChild<QPushButton*>("rangingPlanValidateButton");
    return drive(dialog);
  };
  const Sender durand = *window_->active_sender();
  window_->prepare_real_attachment_batch(durand, {shown("acte.pdf"), shown("x.docx")});

  const QString busy = ranging_plan_dialog::RANGING_IN_PROGRESS_BUTTON_TEXT;
  QCOMPARE(seen, (QStringList{"fetch:wait:" + busy, "question:normal:" + busy, "fetch:wait:" + busy}));
  QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
  QVERIFY2(success_text_.startsWith("Rangement réussi : 2 PDF créés dans"), qPrintable(success_text_));
  QCOMPARE(test_support::read_file(dupont + "/acte_2.pdf"), pdf_);
  QCOMPARE(shown("acte.pdf").status, PieceStatus::DEJA_RANGEE);
  QCOMPARE(shown("x.docx").status, PieceStatus::DEJA_RANGEE);
}

QTEST_MAIN(TestDashboardFilingDovecot)
#include "test_dashboard_filing_dovecot.moc"
