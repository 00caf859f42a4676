// The refresh controller on its own, over header and status widgets of the test's and the real
// refresh worker whose scan the test answers: a result shown only while its generation is the
// current one, a failure told by a box or kept as the resting text, and a second manual run of
// the same account refused while the first runs.

#include "pieces_fixture.h"

#include "dashboard/refresh_controller.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace pieces_fixture;

namespace {

// The controls of one run and what the controller asked of the rest of the window.
struct Run {
  // The widgets are children of the frame, which deletes them. The controller is declared last and
  // therefore destroyed before the frame, the lists and the recorder that its hooks use.
  QFrame frame;
  QPushButton* refresh_btn = new QPushButton(&frame);
  QComboBox* account_combo = new QComboBox(&frame);
  // Read through a hook each time the controller asks, so a test can move it on while a scan is
  // running.
  int generation = 1;
  QStringList statuses;
  QStringList warnings;
  std::vector<std::vector<ScannedAttachment>> shown;
  RefreshRecorder refreshes;
  std::unique_ptr<RefreshController> controller;

  Run() {
    // The hook that updates the button dereferences the controller, which is still null until
    // make_unique returns, so it can be called only after construction.
    RefreshHooks hooks{.scan_request_generation = [this] { return generation; },
                       .closing = [] { return false; },
                       .tracking_start_date = [] { return QString(); },
                       .cancel_pending_auto_refresh = [] {},
                       .open_setup_wizard = [] {},
                       .queue_refresh = [](const QString&) {},
                       .maybe_run_queued_refresh = [] {},
                       .update_refresh_button_state = [this] { refresh_btn->setEnabled(!controller->mail_refresh_running()); },
                       .update_analysis_status_text = [] {},
                       .show_status_text = [this](const QString& text) { statuses << text; },
                       .show_scan_results =
                           [this](const std::vector<ScannedAttachment>& scan_results) { shown.push_back(scan_results); },
                       .run_guarded = [](const std::function<void()>& operation) { operation(); },
                       .prompts = {},
                       .worker_factory = refreshes.factory(),
                       .owner = &frame,
                       .dialog_parent = &frame};
    hooks.prompts.warning = [this](QWidget*, const QString& title, const QString&) { warnings << title; };
    controller = std::make_unique<RefreshController>(
        RefreshWidgets{.refresh_btn = refresh_btn,
                       .account_combo = account_combo,
                       .mail_limit_combo = new QComboBox(&frame),
                       .analysis_strip = new QFrame(&frame),
                       .analysis_status_label = new QLabel(&frame),
                       .analysis_progress = new QProgressBar(&frame)},
        std::move(hooks));
  }
  // Stops the worker while the hooks' targets still exist, so a test that fails before its scan
  // has ended does not leave a thread reporting to destroyed members.
  ~Run() { controller->stop_mail_refresh_worker_v0(3000); }

  bool ended() const {
    // Waits with the event loop turning, which the worker's results need in order to be delivered.
    // It gives up with false after 30000 ms.
    return QTest::qWaitFor([&] { return !controller->mail_refresh_running(); }, 30000);
  }
};

}  // namespace

// Each test starts a run, checks the state while the scan is held back, answers it through the
// recorder, and waits for the end before reading what was shown.
class TestRefreshController : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { reset_pieces_state(); }

  void result_shown_while_its_generation_is_current_data() {
    QTest::addColumn<bool>("generation_moved");
    QTest::newRow("current") << false;
    QTest::newRow("moved on") << true;
  }

  void result_shown_while_its_generation_is_current() {
    QFETCH(bool, generation_moved);
    Run run;
    run.controller->run_real_readonly_test();
    QCOMPARE(run.refreshes.count(), 1);
    // The scan has not been answered yet, so the run is still under way here and both the button
    // and the account list must be locked.
    QVERIFY(run.controller->mail_refresh_running());
    QVERIFY(!run.refresh_btn->isEnabled());
    QVERIFY(!run.account_combo->isEnabled());
    // Moved from 1 to 2 after the start and before the answer, so the result arrives for a
    // generation that is no longer current.
    if (generation_moved) run.generation = 2;
    run.refreshes.answer({.pieces = {piece("11", "facture", "pdf"), piece("12", "devis", "pdf")}});
    QVERIFY(run.ended());
    // The controls are released in both rows: a result that is not shown still ends the run.
    QVERIFY(run.refresh_btn->isEnabled());
    QVERIFY(run.account_combo->isEnabled());
    if (generation_moved) {
      QVERIFY(run.shown.empty());
      // An outdated result leaves no trace in the status line either, as announcing 2 pieces that
      // are not displayed would mislead.
      QVERIFY(!run.statuses.contains("Actualisation terminée : 2 PJ détectées."));
    } else {
      QCOMPARE(run.shown.size(), size_t{1});
      QCOMPARE(run.shown.front().size(), size_t{2});
      QVERIFY(run.statuses.contains("Actualisation terminée : 2 PJ détectées."));
    }
  }

  void failure_told_by_a_box_or_kept_as_the_resting_text_data() {
    QTest::addColumn<bool>("automatic");
    QTest::newRow("manual") << false;
    QTest::newRow("automatic") << true;
  }

  void failure_told_by_a_box_or_kept_as_the_resting_text() {
    QFETCH(bool, automatic);
    Run run;
    // The same failure is told differently depending on this flag: an automatic run opens no box,
    // and a manual one does.
    run.controller->run_mail_refresh_v0(automatic);
    run.refreshes.answer({.error = QStringLiteral("Connexion refusée")});
    QVERIFY(run.ended());
    QVERIFY(run.shown.empty());
    if (automatic) {
      QVERIFY(run.warnings.isEmpty());
      QVERIFY(run.controller->auto_refresh_failure_text().startsWith("Impossible d'actualiser "));
      // The failure text is the last status shown, so nothing written at the end of the run covers
      // it.
      QCOMPARE(run.statuses.last(), run.controller->auto_refresh_failure_text());
    } else {
      QCOMPARE(run.warnings, QStringList{"Analyse impossible"});
      // A manual failure was already told by the box, so no resting text is kept for it.
      QVERIFY(run.controller->auto_refresh_failure_text().isEmpty());
    }
  }

  void second_manual_run_of_the_account_is_refused() {
    Run run;
    run.controller->run_real_readonly_test();
    run.controller->run_real_readonly_test();
    // One worker for two requests: the second is turned away before a scan is created, with a line
    // in the status text.
    QCOMPARE(run.refreshes.count(), 1);
    QCOMPARE(run.statuses.last(), QStringLiteral("Une actualisation de ce compte est déjà en cours."));
    // The first run is still waiting, and an empty answer lets it finish; without one, ended()
    // would run into its time limit.
    run.refreshes.answer({});
    QVERIFY(run.ended());
  }
};

// Provides main() with the application object that the widgets and the waiting event loop need.
QTEST_MAIN(TestRefreshController)
#include "test_refresh_controller.moc"
