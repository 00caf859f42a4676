// The window's execution of an advanced filing plan against the private Dovecot: the real fetch
// and conversions into a temporary cabinet, the state files and the refreshed cards, a piece
// marked by hand that was filed meanwhile, a mark whose save is refused, and the whole road from
// the action panel's button through the real plan dialog and its report.

#include "filing_window_fixture.h"
#include "test_support.h"

#include "dovecot_server.h"
#include "mime_parts.h"

#include "filing/plan_rangement_avance_model.h"
#include "filing/widgets/plan_rangement_avance_dialog.h"
#include "foundation/mail_secrets_store.h"
#include "tracking/account_scopes.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace filing_window_fixture;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using plan_rangement_execute_v0::PlanExecuteRequest;
using plan_rangement_execute_v0::PlanExecuteResult;
using test_support::DovecotServer;

namespace {

// The address is both the scan filter and the key of every state lookup below, so it must stay
// equal to the From address written by durand_message.
const QString SENDER = QStringLiteral("durand@cabinet.test");
const int SEEDED = 4;
// Kept as raw bytes because the original filed beside its PDF is compared with them byte for byte.
const QByteArray PNG = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");

QByteArray durand_message(const QByteArray& pdf) {
  using mime_parts::attachment_part;
  return mime_parts::crlf(
      "From: Jean Durand <durand@cabinet.test>\nTo: avocat@example.test\nSubject: Dossier Dupont\n"
      "Date: Tue, 01 Dec 2026 10:00:00 +0100\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"P\"\n\n--P\nContent-Type: text/plain\n\nBonjour.\n" +
      attachment_part("application/pdf", "acte.pdf", pdf) + attachment_part("image/png", "photo.png", PNG) +
      attachment_part("application/pdf", "publicite.pdf", pdf + "%pub") +
      attachment_part("application/pdf", "courrier.pdf", pdf + "%courrier") +
      attachment_part("application/pdf", "relance.pdf", pdf + "%relance") + "--P--\n");
}

// Folds one result into a comparable string: a success reads "Ranger:acte.pdf=ranged", a failure
// "Ignorer:courrier.pdf=erreur statut incompatible". The detail is read only on success and the
// error only on failure.
QString result_line(const plan_rangement_execute_v0::PlanPieceResult& result) {
  return result.action + ":" + result.filename + "=" + (result.ok ? result.detail : "erreur " + result.error);
}

}  // namespace

// One server and one mailbox serve all the tests, while init gives each test its own cabinet,
// recorder and window. A test may therefore change the local state freely, but it must leave the
// mailbox as it found it for the next one.
class TestDashboardPlanExecution : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void init();
  // The window goes before init replaces the temporary cabinet, so no window is left displaying a
  // deleted folder.
  void cleanup() { window_.reset(); }
  void a_plan_of_the_four_actions_files_ignores_and_marks();
  void a_refused_mark_leaves_the_piece_to_file();
  void the_button_opens_the_plan_that_runs_and_reports();

 private:
  // Returns a copy, so its status stays as it was at the call. Tests call it again after a plan to
  // see the new status, or keep an old copy on purpose.
  Attachment shown(const QString& full_name) const { return shown_piece(*window_, full_name); }
  // A plan into the new client "Dupont" with one action per piece.
  PlanExecuteRequest plan(const std::vector<std::pair<QString, QString>>& actions) const;
  // Built afresh on each call from the current certificates, so ca_ must be filled first. It only
  // points to store_, which has to outlive whatever uses the environment.
  mail_scan_readonly_adapter::ConnectorEnvironment environment() {
    return {.store = &store_, .engine = {.ca_certificates = ca_, .socket_timeout_ms = 10000}};
  }

  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;
  mail_secrets_store::InMemoryMailSecretsStore store_;
  QByteArray pdf_;
  Recorder recorder_;
  std::unique_ptr<QTemporaryDir> cabinet_;
  // Declared last so that it is destroyed first, while the store, recorder and cabinet its
  // collaborators use still exist.
  std::unique_ptr<PJDashboardWindow> window_;
};

void TestDashboardPlanExecution::initTestCase() {
  // The PDF comes first because the mail is built from it; a failed check here ends the set-up and
  // Qt Test then runs none of the tests.
  pdf_ = text_pdf("Acte de vente Dupont");
  QVERIFY(!pdf_.isEmpty());
  QVERIFY2(dovecot_.start({.message_count = SEEDED, .extra_messages = {durand_message(pdf_)}}),
           qPrintable(dovecot_.error()));
  // Read only once the server has started, and needed by every later connection, since
  // environment() hands these certificates to the engine.
  ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  store_.set_mail_password(ACCOUNT_ID, QString::fromUtf8(DovecotServer::PASSWORD));
}

void TestDashboardPlanExecution::init() {
  // The port is known only after the server's start, and the settings must be in place before the
  // window is built on them.
  reset_for_dovecot(dovecot_.tls_port());
  recorder_ = {};
  // Replacing the pointer deletes the previous test's folder, so each test begins with no client
  // folder at all.
  cabinet_ = std::make_unique<QTemporaryDir>();

  DashboardWindowCollaborators made = collaborators(recorder_);
  // Swaps the fixture's fetch for the real one, so filing a piece downloads it from the mailbox
  // again.
  made.attachment_fetch = [this](const ReadonlyScannedAttachment& item) {
    return mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment());
  };
  window_ = window_showing(made, scan_as_a_refresh(environment(), SENDER), SENDER, cabinet_->path());
}

// Pairs pieces and actions by position: it relies on build_plan_pieces giving one state per piece
// in the order received. The window must have an active sender, since its name is read without a
// check.
PlanExecuteRequest TestDashboardPlanExecution::plan(const std::vector<std::pair<QString, QString>>& actions) const {
  PlanExecuteRequest request{.cabinet_root = cabinet_->path(),
                             .client_name = QStringLiteral("Dupont"),
                             .create_client = !QFileInfo(cabinet_->filePath("Dupont")).isDir(),
                             .sender_name = window_->active_sender()->name,
                             .sender_email = SENDER};
  std::vector<Attachment> pieces;
  for (const auto& [name, action] : actions) pieces.push_back(shown(name));
  std::vector<plan_rangement_avance_dialog::PlanPieceState> states = plan_rangement_avance_dialog::build_plan_pieces(pieces);
  for (size_t index = 0; index < states.size(); ++index) {
    // The action is set before the conversion, so that the execute piece is made from the chosen
    // action and not from the state's initial one.
    states[index].action = actions[index].second;
    request.pieces.push_back(states[index].to_execute_piece());
  }
  return request;
}

void TestDashboardPlanExecution::a_plan_of_the_four_actions_files_ignores_and_marks() {
  const QByteArray flags = dovecot_.flags_snapshot();
  // These copies are taken before anything is filed and serve again at the end as the pieces of an
  // outdated plan.
  const Attachment acte = shown("acte.pdf");
  const Attachment photo = shown("photo.png");
  const PlanExecuteRequest request = plan({{"acte.pdf", plan_rangement_execute_v0::ACTION_RANGER},
                                           {"photo.png", plan_rangement_execute_v0::ACTION_CONVERT_PDF},
                                           {"publicite.pdf", plan_rangement_execute_v0::ACTION_IGNORE},
                                           {"courrier.pdf", plan_rangement_execute_v0::ACTION_DEJA_RANGEE}});
  const PlanExecuteResult result = window_->execute_plan_rangement_avance_v0(request);

  // The results do not follow the order of the request: courrier.pdf, asked last, comes first,
  // then the ignored piece, then the two that produce files.
  QStringList lines;
  for (const auto& piece : result.results) lines << result_line(piece);
  QCOMPARE(lines, (QStringList{"Déjà rangée:courrier.pdf=already_ranged", "Ignorer:publicite.pdf=ignored",
                               "Ranger:acte.pdf=ranged", "Convertir en PDF + conserver original:photo.png=converted"}));
  QVERIFY(result.ok && result.executed && result.created_client);
  QCOMPARE(result.errors, 0);
  const QString dupont = cabinet_->filePath("Dupont");
  QStringList files = QDir(dupont).entryList(QDir::Files);
  files.sort();
  // photo.png accounts for two files, the conversion and the kept original. The ignored piece and
  // the one marked by hand add none to the folder.
  QCOMPARE(files, (QStringList{"acte.pdf", "photo.pdf", "photo.png"}));
  QCOMPARE(test_support::read_file(dupont + "/acte.pdf"), pdf_);
  QCOMPARE(test_support::read_file(dupont + "/photo.png"), PNG);

  // relance.pdf was not in the plan and acts as the control: it must still be waiting.
  const QHash<QString, PieceStatus> expected{{"acte.pdf", PieceStatus::DEJA_RANGEE},
                                             {"photo.png", PieceStatus::DEJA_RANGEE},
                                             {"publicite.pdf", PieceStatus::IGNOREE},
                                             {"courrier.pdf", PieceStatus::DEJA_RANGEE},
                                             {"relance.pdf", PieceStatus::A_RANGER}};
  // The displayed status and the three state stores must agree, with each piece in exactly one
  // store. For relance.pdf, filed and ignored are both false, so only a pending entry is expected.
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    const Attachment piece = shown(it.key());
    const auto fields = attachment_records::fields_of(piece);
    QCOMPARE(piece.status, it.value());
    const bool filed = it.value() == PieceStatus::DEJA_RANGEE;
    const bool ignored = it.value() == PieceStatus::IGNOREE;
    QCOMPARE(ranged_state::lookup_ranged_state_entry_v0(fields, SENDER).has_value(), filed);
    QCOMPARE(ignored_state::is_attachment_known_ignored_v0(fields, SENDER), ignored);
    QCOMPARE(pending_state::lookup_pending_state_entry_v0(fields, SENDER).has_value(), !filed && !ignored);
  }
  const Attachment courrier = shown("courrier.pdf");
  const auto marked = ranged_state::lookup_ranged_state_entry_v0(attachment_records::fields_of(courrier), SENDER);
  // The entry can be dereferenced because the loop has already required one for courrier.pdf. The
  // manual flag is what tells this mark from a piece the plan really filed.
  QVERIFY(ranged_state::is_ranged_entry_manual_mark_v0(*marked));
  // Three counts acte.pdf, photo.png and the hand-marked courrier.pdf.
  QCOMPARE(counter(*window_, "deja_rangees"), QString("3"));
  QCOMPARE(counter(*window_, "ignorees"), QString("1"));

  // Pieces of a plan opened before acte.pdf and photo.png were filed: their live status is read.
  PlanExecuteRequest again = plan({{"relance.pdf", plan_rangement_execute_v0::ACTION_DEJA_RANGEE},
                                   {"courrier.pdf", plan_rangement_execute_v0::ACTION_IGNORE}});
  // Only the attachment is swapped, so the results still carry the names relance.pdf and
  // courrier.pdf while the status check concerns acte.pdf and photo.png. The old copies predate
  // the filing, so the refusal has to come from the window's current status.
  again.pieces[0].attachment = acte;
  again.pieces[1].attachment = photo;
  const PlanExecuteResult late = window_->execute_plan_rangement_avance_v0(again);
  QCOMPARE(late.errors, 2);
  lines.clear();
  for (const auto& piece : late.results) lines << result_line(piece);
  QCOMPARE(lines, (QStringList{"Déjà rangée:relance.pdf=erreur statut incompatible",
                               "Ignorer:courrier.pdf=erreur statut incompatible"}));
  // The refused "Ignorer" must not have turned the filed photo into an ignored one.
  QCOMPARE(shown("photo.png").status, PieceStatus::DEJA_RANGEE);
  QCOMPARE(dovecot_.flags_snapshot(), flags);
}

void TestDashboardPlanExecution::a_refused_mark_leaves_the_piece_to_file() {
  const Attachment relance = shown("relance.pdf");
  const auto fields = attachment_records::fields_of(relance);
  // Another process rewrites the filed state after this one loaded it.
  tracking_fixture::write_document(tracking_fixture::FILED_FILE, {{"version", 1}, {"items", boost::json::object{}}});
  // The mark is attempted over a file that no longer matches what this process loaded, so its save
  // fails and the piece is reported as an error.
  const PlanExecuteResult result =
      window_->execute_plan_rangement_avance_v0(plan({{"relance.pdf", plan_rangement_execute_v0::ACTION_DEJA_RANGEE}}));
  QCOMPARE(result.errors, 1);
  QCOMPARE(result.results.front().error, QString("le suivi n'a pas pu être enregistré"));
  // A failed save must leave no half-made mark: the card, the filed state and the pending queue
  // all have to show the piece as still to file, or it would vanish from the work list without a
  // record.
  QCOMPARE(shown("relance.pdf").status, PieceStatus::A_RANGER);
  QVERIFY(!ranged_state::lookup_ranged_state_entry_v0(fields, SENDER).has_value());
  QVERIFY(pending_state::lookup_pending_state_entry_v0(fields, SENDER).has_value());
}

void TestDashboardPlanExecution::the_button_opens_the_plan_that_runs_and_reports() {
  using plan_rangement_avance_dialog::PlanBilanDialog;
  using plan_rangement_avance_dialog::PlanRangementAvanceDialog;
  const QByteArray flags = dovecot_.flags_snapshot();
  const QStringList ticked{"acte.pdf", "photo.png", "publicite.pdf"};
  // Every piece is set explicitly, so courrier.pdf and relance.pdf are unticked whatever the
  // window chose by default.
  for (Attachment& attachment : find_sender_by_email(window_->senders(), SENDER)->attachments) {
    attachment.selected = ticked.contains(attachment.full_name());
  }
  // Parallel to ticked: photo.png is at index 1 in that list and so receives the conversion
  // action.
  const QStringList actions{plan_rangement_execute_v0::ACTION_RANGER, plan_rangement_execute_v0::ACTION_CONVERT_PDF,
                            plan_rangement_execute_v0::ACTION_IGNORE};
  QStringList rows;
  QString report;
  // The handler is armed before the click that opens the dialog, because that click returns only
  // once the dialog has closed.
  when_shown<PlanRangementAvanceDialog>([&](PlanRangementAvanceDialog& dialog) {
    // The new client keeps the name proposed for the sender.
    QCOMPARE(dialog.findChild<QLineEdit*>("planNewClientName")->text(), QString("Jean Durand"));
    const QList<QFrame*> frames = dialog.findChildren<QFrame*>("planRow");
    for (QFrame* row : frames) {
      const QString name = row->findChild<QLabel*>("planPieceName")->text();
      // Names are collected in display order, and the later comparison with ticked checks both the
      // selection and its order.
      rows << name;
      auto* action = row->findChild<QComboBox*>("planAction");
      action->setCurrentIndex(action->findText(actions.value(ticked.indexOf(name))));
    }
    save_shot(dialog, "filing", "plan_from_window");
    // Armed before the validation click for the same reason; accepting the report lets the plan
    // dialog finish.
    when_shown<PlanBilanDialog>([&](PlanBilanDialog& bilan) {
      report = bilan.findChild<QLabel*>("planBilanLines")->text();
      save_shot(bilan, "filing", "plan_report_from_window");
      bilan.accept();
    });
    QTest::mouseClick(dialog.findChild<QPushButton*>("planValidate"), Qt::LeftButton);
  });
  QPushButton* button = nullptr;
  // The button is recognised by its visible label, so a change of wording makes the check below
  // fail before any click.
  for (QPushButton* candidate : window_->action_panel()->findChildren<QPushButton*>()) {
    if (candidate->text() == QStringLiteral("Ranger les pièces sélectionnées")) button = candidate;
  }
  QVERIFY(button != nullptr);
  QTest::mouseClick(button, Qt::LeftButton);

  QCOMPARE(rows, ticked);
  QVERIFY2(report.startsWith("3 pièces traitées"), qPrintable(report));
  QVERIFY(recorder_.warnings.isEmpty());
  QStringList files = QDir(cabinet_->filePath("Jean Durand")).entryList(QDir::Files);
  files.sort();
  QCOMPARE(files, (QStringList{"acte.pdf", "photo.pdf", "photo.png"}));
  QCOMPARE(shown("acte.pdf").status, PieceStatus::DEJA_RANGEE);
  QCOMPARE(shown("photo.png").status, PieceStatus::DEJA_RANGEE);
  QCOMPARE(shown("publicite.pdf").status, PieceStatus::IGNOREE);
  // An unticked piece must be untouched by the plan.
  QCOMPARE(shown("courrier.pdf").status, PieceStatus::A_RANGER);
  const Attachment publicite = shown("publicite.pdf");
  const auto ignored = attachment_records::fields_of(publicite);
  QVERIFY(ignored_state::is_attachment_known_ignored_v0(ignored, SENDER));
  QVERIFY(!pending_state::lookup_pending_state_entry_v0(ignored, SENDER).has_value());
  QVERIFY(ranged_state::lookup_ranged_state_entry_v0(attachment_records::fields_of(shown("photo.png")), SENDER).has_value());
  // Ignoring a piece can leave a job running after the dialogs close. The flags are compared only
  // once it has ended, so that any change it made would be seen.
  QTRY_VERIFY(!window_->ignore_v2_job_running());
  QCOMPARE(dovecot_.flags_snapshot(), flags);
}

QTEST_MAIN(TestDashboardPlanExecution)
#include "test_dashboard_plan_execution.moc"
