// The whole road on the real components: the window starts on a fresh data folder with one
// IMAP account of the private Dovecot and runs its own start-up refresh; the user picks the
// sender's card, files a Word document and an image through the filing dialog (real fetch,
// LibreOffice and image conversion) and a PDF through the advanced plan. The client folder,
// the state files, the history and the mailbox (every message and flag) are then checked.

#include "filing_window_fixture.h"
#include "mailbox_refresh.h"

#include "dovecot_server.h"
#include "mime_parts.h"
#include "test_support.h"

#include "filing/widgets/plan_rangement_avance_dialog.h"
#include "filing/widgets/ranging_plan_dialog.h"
#include "foundation/mail_secrets_store.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"
#include "tracking/tracked_record.h"
#include "tracking/tracking_settings.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDateTime>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

using namespace filing_window_fixture;
using test_support::DovecotServer;

namespace {

const QString SENDER = QStringLiteral("durand@cabinet.test");
const QString WORD_TEXT = QStringLiteral("Conclusions définitives du cabinet");

QByteArray word_document() {
  return test_support::read_file(test_support::source_dir() + QStringLiteral("/tests/documents/fixtures/texte.docx"));
}

// A photo of a document as a phone sends it: a page with a dark title band.
QByteArray photo_png() {
  QImage image(480, 640, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.fillRect(40, 40, 400, 80, QColor(0x07, 0x1B, 0x35));
  painter.fillRect(40, 160, 300, 20, Qt::gray);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

QByteArray durand_message(const QByteArray& docx, const QByteArray& png, const QByteArray& pdf) {
  using mime_parts::attachment_part;
  return mime_parts::crlf(
      "From: Jean Durand <durand@cabinet.test>\nTo: avocat@example.test\nSubject: Dossier Dupont\n"
      "Date: " + QDateTime::currentDateTime().addDays(-2).toString(Qt::RFC2822Date).toLatin1() +
      "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"P\"\n\n--P\nContent-Type: text/plain\n\n"
      "Bonjour.\n" +
      attachment_part("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "conclusions.docx",
                      docx) +
      attachment_part("image/png", "photo.png", png) + attachment_part("application/pdf", "acte.pdf", pdf) + "--P--\n");
}

// Every message of the mailbox with its flags, read without IMAP.
QByteArray mailbox_contents(const DovecotServer& dovecot) {
  return dovecot.doveadm({QStringLiteral("fetch"), QStringLiteral("-u"), QString::fromUtf8(DovecotServer::USER),
                          QStringLiteral("uid flags text"), QStringLiteral("mailbox"), QStringLiteral("INBOX"),
                          QStringLiteral("all")});
}

QString pdf_text(const QString& path) {
  QByteArray text;
  test_support::run_program(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &text);
  return QString::fromUtf8(text).simplified();
}

QString pdf_pages(const QString& path) {
  QByteArray info;
  test_support::run_program(QStringLiteral("pdfinfo"), {path}, &info);
  for (const QString& line : QString::fromUtf8(info).split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1String("Pages:"))) return line.section(QLatin1Char(':'), 1).trimmed();
  }
  return {};
}

template <typename Widget>
Widget* child_named(QWidget& parent, const char* name) {
  auto* found = parent.findChild<Widget*>(QString::fromLatin1(name));
  if (found == nullptr) qFatal("missing child %s", name);
  return found;
}

}  // namespace

class TestDashboardRealRoad : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void from_the_mailbox_to_the_client_folder();

 private:
  // The fresh data folder as the first run leaves it: one IMAP account ready to scan, the
  // tracking start 30 days ago, the firm's root folder chosen.
  void first_run_settings();
  // Clicks the sender's card, as the user picks it.
  void pick_card(const QString& email);
  // Presses the piece's status pill; the filing dialog that opens files it into the client
  // (created when new) and the success box is closed. Returns the success box's text.
  QString file_with_the_dialog(const QString& full_name, const QString& client, bool new_client);
  // Ticks the piece, presses the action panel's button and runs the plan into the client
  // with the action "Ranger". Returns the report's lines.
  QString file_with_the_plan(const QString& full_name, const QString& client);
  AttachmentRow* row_of(const QString& full_name) const;

  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;
  mail_secrets_store::InMemoryMailSecretsStore store_;
  QByteArray pdf_;
  QTemporaryDir cabinet_;
  Recorder recorder_;
  std::unique_ptr<PJDashboardWindow> window_;
};

void TestDashboardRealRoad::initTestCase() {
  pdf_ = text_pdf("Acte de vente Dupont");
  QVERIFY(!pdf_.isEmpty() && !word_document().isEmpty());
  QVERIFY2(dovecot_.start({.message_count = 8, .extra_messages = {durand_message(word_document(), photo_png(), pdf_)}}),
           qPrintable(dovecot_.error()));
  ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  store_.set_mail_password(ACCOUNT_ID, QString::fromUtf8(DovecotServer::PASSWORD));
}

void TestDashboardRealRoad::first_run_settings() {
  write_registry(Registry::READY, DovecotServer::HOST, dovecot_.tls_port(), true);
  boost::json::object tracking = tracking_settings::load_tracking_settings_v0();
  tracking["tracking_start_date"] = tracking_settings::iso_date_days_ago_v0(30).toStdString();
  QVERIFY(tracking_settings::save_tracking_settings_v0(tracking));
  QSettings(SETTINGS_ORG, SETTINGS_APP).setValue(QStringLiteral("cabinet_root_folder"), cabinet_.path());
}

void TestDashboardRealRoad::pick_card(const QString& email) {
  for (SenderCard* card : window_->sender_cards()) {
    for (const QLabel* label : card->findChildren<QLabel*>()) {
      if (label->text() != email) continue;
      QTest::mouseClick(card, Qt::LeftButton);
      return;
    }
  }
  QFAIL(qPrintable("no card of " + email));
}

AttachmentRow* TestDashboardRealRoad::row_of(const QString& full_name) const {
  for (AttachmentRow* row : shown_rows(*window_)) {
    if (row->full_name() == full_name) return row;
  }
  qFatal("no row %s", qPrintable(full_name));
}

QString TestDashboardRealRoad::file_with_the_dialog(const QString& full_name, const QString& client, bool new_client) {
  QString success;
  when_shown<ranging_plan_dialog::RangingPlanDialog>([&](ranging_plan_dialog::RangingPlanDialog& dialog) {
    auto* clients = child_named<QComboBox>(dialog, "rangingClientCombo");
    if (new_client) {
      clients->setCurrentIndex(0);
      child_named<QLineEdit>(dialog, "rangingNewClientEdit")->setText(client);
    } else {
      clients->setCurrentIndex(clients->findText(client));
    }
    when_shown<QMessageBox>(
        [&](QMessageBox& box) {
          success = box.text();
          box.button(QMessageBox::Ok)->click();
        },
        QStringLiteral("Rangement réussi"));
    QTest::mouseClick(child_named<QPushButton>(dialog, "rangingPlanValidateButton"), Qt::LeftButton);
  });
  QTest::mouseClick(row_of(full_name)->findChild<QPushButton*>(QStringLiteral("attachmentStatusPill")), Qt::LeftButton);
  return success;
}

QString TestDashboardRealRoad::file_with_the_plan(const QString& full_name, const QString& client) {
  using plan_rangement_avance_dialog::PlanBilanDialog;
  using plan_rangement_avance_dialog::PlanRangementAvanceDialog;
  row_of(full_name)->findChild<QCheckBox*>()->click();
  QString report;
  when_shown<PlanRangementAvanceDialog>([&](PlanRangementAvanceDialog& dialog) {
    auto* clients = child_named<QComboBox>(dialog, "planClientList");
    clients->setCurrentIndex(clients->findData(client));
    for (QFrame* row : dialog.findChildren<QFrame*>(QStringLiteral("planRow"))) {
      auto* action = child_named<QComboBox>(*row, "planAction");
      action->setCurrentIndex(action->findText(plan_rangement_execute_v0::ACTION_RANGER));
    }
    save_shot(dialog, "road", "plan_dialog");
    when_shown<PlanBilanDialog>([&](PlanBilanDialog& bilan) {
      report = child_named<QLabel>(bilan, "planBilanLines")->text();
      bilan.accept();
    });
    QTest::mouseClick(child_named<QPushButton>(dialog, "planValidate"), Qt::LeftButton);
  });
  for (QPushButton* button : window_->action_panel()->findChildren<QPushButton*>()) {
    if (button->text() == QStringLiteral("Ranger les pièces sélectionnées")) QTest::mouseClick(button, Qt::LeftButton);
  }
  return report;
}

void TestDashboardRealRoad::from_the_mailbox_to_the_client_folder() {
  first_run_settings();
  const QByteArray mailbox_before = mailbox_contents(dovecot_);
  QVERIFY(mailbox_before.contains("conclusions.docx"));
  const mail_scan_readonly_adapter::ConnectorEnvironment environment{
      .store = &store_, .engine = {.ca_certificates = ca_, .socket_timeout_ms = 10000}};
  DashboardWindowCollaborators made = collaborators(recorder_);
  made.refresh_worker_factory = mailbox_refresh::refresh_factory(environment);
  made.attachment_fetch = [environment](const mail_scan_readonly_adapter::ReadonlyScannedAttachment& item) {
    return mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment);
  };
  window_ = std::make_unique<PJDashboardWindow>(DashboardWindowOptions{.collaborators = std::move(made)});
  window_->resize(1300, 820);
  window_->show();

  // The start-up refresh runs by itself.
  QTRY_VERIFY_WITH_TIMEOUT(window_->analysis_status_label()->text().startsWith("Actualisation terminée"), 60000);
  QTRY_VERIFY(!window_->mail_refresh_running());
  QVERIFY(find_sender_by_email(window_->senders(), SENDER) != nullptr);
  pick_card(SENDER);
  QCOMPARE(window_->active_sender()->email, SENDER);
  QStringList rows = shown_row_names(*window_);
  rows.sort();
  QCOMPARE(rows, (QStringList{"acte.pdf", "conclusions.docx", "photo.png"}));

  const QString dupont = QDir(cabinet_.path()).filePath(QStringLiteral("Dupont"));
  QCOMPARE(file_with_the_dialog("conclusions.docx", "Dupont", true), "Rangement réussi : 1 PDF créé dans\n" + dupont);
  QCOMPARE(file_with_the_dialog("photo.png", "Dupont", false), "Rangement réussi : 1 PDF créé dans\n" + dupont);
  const QString report = file_with_the_plan("acte.pdf", "Dupont");
  QVERIFY2(report.startsWith("1 pièce traitée"), qPrintable(report + recorder_.warnings.join(" / ")));
  save_shot(*window_, "road", "pieces_after_filing");

  // The client folder: each piece once, the Word original beside its PDF.
  QStringList files = QDir(dupont).entryList(QDir::Files);
  files.sort();
  QCOMPARE(files, (QStringList{"acte.pdf", "conclusions.docx", "conclusions.pdf", "photo.pdf"}));
  QCOMPARE(test_support::read_file(dupont + "/conclusions.docx"), word_document());
  QVERIFY2(pdf_text(dupont + "/conclusions.pdf").contains(WORD_TEXT), qPrintable(pdf_text(dupont + "/conclusions.pdf")));
  QCOMPARE(pdf_pages(dupont + "/photo.pdf"), QStringLiteral("1"));
  QCOMPARE(test_support::read_file(dupont + "/acte.pdf"), pdf_);

  // The state files: the sender's three pieces filed with their files and out of the pending
  // queue; the other senders' pieces still pending.
  const QHash<QString, QString> filed{{"conclusions.docx", dupont + "/conclusions.pdf"},
                                      {"photo.png", dupont + "/photo.pdf"},
                                      {"acte.pdf", dupont + "/acte.pdf"}};
  int others_pending = 0;
  for (const ScannedAttachment& item : window_->scan_results()) {
    const auto fields = attachment_records::fields_of(item);
    const QString sender = item.mail.from_email.trimmed().toLower();
    const bool mine = sender == SENDER;
    const auto entry = ranged_state::lookup_ranged_state_entry_v0(fields, sender);
    const bool pending = pending_state::lookup_pending_state_entry_v0(fields, sender).has_value();
    QCOMPARE(entry.has_value(), mine);
    if (mine) {
      QCOMPARE(item.status, PieceStatus::DEJA_RANGEE);
      QVERIFY(!pending);
      QCOMPARE(tracked_record::entry_text(*entry, "target_pdf_path"), filed.value(item.display_name()));
    } else if (item.status == PieceStatus::A_RANGER) {
      QVERIFY2(pending, qPrintable(item.display_name()));
      ++others_pending;
    }
  }
  QVERIFY(others_pending > 0);

  // The history shows the three pieces under the sender.
  window_->nav_button(QStringLiteral("historique"))->click();
  QTRY_COMPARE(window_->history_counter_cards().at(QStringLiteral("ranged"))->value(), QStringLiteral("3"));
  QStringList history;
  for (const auto& group : window_->filtered_history_groups()) {
    for (const auto& item : group.items) history << group.email + ":" + item.original_filename;
  }
  history.sort();
  QCOMPARE(history, (QStringList{SENDER + ":acte.pdf", SENDER + ":conclusions.docx", SENDER + ":photo.png"}));
  save_shot(*window_, "road", "history_after_filing");

  QCOMPARE(recorder_.warnings, QStringList());
  QCOMPARE(QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).entryList(QDir::Files), QStringList());
  QCOMPARE(mailbox_contents(dovecot_), mailbox_before);
}

QTEST_MAIN(TestDashboardRealRoad)
#include "test_dashboard_real_road.moc"
