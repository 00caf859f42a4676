// The main window under the offscreen platform: the frame built with no account, navigation
// over the five pages, the status strip's resting rule, the guard around Qt handlers, the
// search page's view of the state changes, the timers of the first show and the close.

#include "frame_fixture.h"
#include "receiver_count.h"
#include "test_support.h"
#include "dashboard/widgets/dashboard_constants.h"
#include "foundation/widgets/dashboard_labels.h"
#include "foundation/zorva_storage_runtime.h"
#include "tracking/state/state_store.h"
#include "queued_turns.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSplitter>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>
#include <QDir>
#include <QFileInfo>

#include <stdexcept>

using namespace frame_fixture;

namespace {

// Only the start of the style sheet is compared, so the rest of the button's style may change, but
// not these two colours or their spelling.
const QString ACTIVE_NAV = QStringLiteral("QPushButton { background: #071B35; color: #FFFFFF;");


QStringList sidebar_texts(PJDashboardWindow& window) {
  QStringList texts;
  for (const QString key : {"pieces", "recherche", "dossiers", "historique", "outils", "parametres"}) {
    texts << window.nav_button(key)->text();
  }
  return texts;
}

// Deleting the folder goes around the store, which lives on in this process from one test to the
// next. Each of the four state files is therefore also reset through the store, after the
// deletion.
void reset_state_files() {
  QDir(QFileInfo(zorva_storage_runtime::production_path_for("tracking_settings.json")).path()).removeRecursively();
  state_store::with_state([](state_store::StateAccess& access) {
    for (const auto file : {state_store::StateFile::FILED, state_store::StateFile::IGNORED,
                            state_store::StateFile::PENDING, state_store::StateFile::TRACKING}) {
      access.reset(file);
    }
  });
}

}  // namespace

// Each test declares its recorder before its window, so the recorder is destroyed last and the
// window's callbacks can write to it until the end. Where updater hooks are used, they are shared
// with the window, which lets a test choose an error after the window is built.
class TestFrameWindow : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    reset_state_files();
    // A closing window writes its geometry and panel keys here, so without the clearing a later
    // test would find the values of an earlier one.
    QSettings(SETTINGS_ORG, SETTINGS_APP).clear();
  }

  void built_window_without_account() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    // Wide enough for the full header forms (the default screen is narrower).
    window.resize(1250, 820);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The full text may come only once the new width has been handled, so it is polled first; the
    // header checks below can then read settled texts.
    QTRY_COMPARE(window.search_input()->placeholderText(), QString("Filtrer expéditeurs ou fichiers…"));
    QCOMPARE(window.windowTitle(), QString("Zorva Juvane — Pièces à ranger"));
    QCOMPARE(window.minimumWidth(), 980);
    QCOMPARE(sidebar_texts(window), (QStringList{"📎  Pièces à ranger", "🔍  Recherche", "📁  Dossiers clients",
                                                 "🕘  Historique", "🧰  Boîte à outils", "⚙️  Paramètres"}));
    QVERIFY(window.nav_button("pieces")->styleSheet().startsWith(ACTIVE_NAV));
    QVERIFY(!window.nav_button("recherche")->styleSheet().startsWith(ACTIVE_NAV));
    QCOMPARE(window.header_title_label()->full_text(), QString("Pièces à ranger"));
    QCOMPARE(window.search_input()->placeholderText(), QString("Filtrer expéditeurs ou fichiers…"));
    QCOMPARE(window.refresh_button()->text(), QString("⟳  Actualiser"));
    QCOMPARE(window.mail_limit_combo()->currentText(), QString("100 mails"));
    QCOMPARE(window.mail_limit_combo()->count(), 4);
    // The hidden panel must also leave no empty space: its pane in the splitter has no width.
    QCOMPARE(window.body_splitter()->sizes().value(1), 0);
    QVERIFY(!window.action_panel()->isVisible());
    QVERIFY(!window.analysis_strip()->isVisible());
    QCOMPARE(window.counters_strip()->findChildren<CounterCard*>().size(), 5);
  }

  void navigation_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("mail_controls");
    QTest::newRow("pieces") << "pieces" << "Pièces à ranger" << true;
    QTest::newRow("historique") << "historique" << "Historique" << true;
    QTest::newRow("outils") << "outils" << "Boîte à outils" << false;
    QTest::newRow("dossiers") << "dossiers" << "Dossiers clients" << false;
    QTest::newRow("recherche") << "recherche" << "Recherche" << false;
  }
  void navigation() {
    QFETCH(QString, key);
    QFETCH(QString, title);
    QFETCH(bool, mail_controls);
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.go_to_history_view();  // the panel is shown there
    // Starting with the panel open gives the later checks their meaning: a page without mail
    // controls must have closed it, and not just found it closed.
    QVERIFY(window.panel_visible());
    window.nav_button(key)->click();
    QCOMPARE(window.nav_view(), key);
    QCOMPARE(window.windowTitle(), "Zorva Juvane — " + title);
    QCOMPARE(window.header_title_label()->full_text(), title);
    for (QWidget* control : window.mail_header_widgets()) QCOMPARE(control->isVisible(), mail_controls);
    // Counting over all five pages catches a previous page left visible beside the new one, which
    // checking the target page alone would miss.
    int visible_pages = 0;
    for (const QString page : {"pieces", "historique", "outils", "dossiers", "recherche"}) {
      if (window.page(page)->isVisible()) ++visible_pages;
    }
    QCOMPARE(visible_pages, 1);
    QVERIFY(window.page(key)->isVisible());
    QVERIFY(window.nav_button(key)->styleSheet().startsWith(ACTIVE_NAV));
    if (!mail_controls) {
      QVERIFY(!window.panel_visible());
      QVERIFY(!window.action_panel()->isVisible());
      QVERIFY(!window.analysis_strip()->isVisible());
    }
    const int shown = static_cast<int>(recorder.calls.count("shown:" + key));
    // Only the client folders and search pages are told when they are shown; the other three must
    // leave no such call.
    QCOMPARE(shown, key == "dossiers" || key == "recherche" ? 1 : 0);
    // A click on the entry already active must tell the page again: one call becomes two, and zero
    // stays zero.
    window.nav_button(key)->click();
    QCOMPARE(static_cast<int>(recorder.calls.count("shown:" + key)), shown * 2);
  }

  void settings_entry_keeps_the_page() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.go_to_history_view();
    // The entry opens the settings dialog modally; it is closed as soon as it shows.
    QTimer::singleShot(0, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    // The click returns only when the dialog's own event loop has ended, so the timer that rejects
    // it has to be armed beforehand.
    window.nav_button("parametres")->click();
    QCOMPARE(window.nav_view(), QString("historique"));
    QVERIFY(window.nav_button("historique")->styleSheet().startsWith(ACTIVE_NAV));
  }

  void one_filter_handler_at_a_time() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    QStringList first, second;
    window.switch_search_filter_handler_v0([&first](const QString& text) { first << text; });
    window.switch_search_filter_handler_v0([&second](const QString& text) { second << text; });
    // A single receiver shows that the first handler was disconnected and not merely left without
    // effect.
    QCOMPARE(test_support::ReceiverCount::of(window.search_input(), SIGNAL(textChanged(QString))), 1);
    window.search_input()->setText("durand");
    QCOMPARE(first, QStringList{});
    QCOMPARE(second, QStringList{"durand"});
    window.go_to_main_view();
    QCOMPARE(test_support::ReceiverCount::of(window.search_input(), SIGNAL(textChanged(QString))), 1);
    QCOMPARE(window.search_input()->text(), QString());
    // Going back to the main view empties the field. The second handler must be detached before
    // that, or it would have received an empty text after "durand".
    QCOMPARE(second, QStringList{"durand"});
  }

  void resting_rule_data() {
    QTest::addColumn<QString>("key");
    for (const QString key : {"historique", "outils", "dossiers", "recherche", "pieces"}) {
      QTest::newRow(qPrintable(key)) << key;
    }
  }
  // With no analysis started, the status strip must stay hidden on each page and at each width,
  // even when its text is explicitly updated.
  void resting_rule() {
    QFETCH(QString, key);
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.on_nav_click(key);
    // Goes from narrow to wide and back to a middle width, so that both growing and shrinking are
    // covered.
    for (const int width : {1000, 1300, 1100}) {
      window.resize(width, 784);
      // Lets the resize and the work it queues run first, so the text is updated against the new
      // width.
      QVERIFY(test_support::run_queued_turns(3));
      window.update_analysis_status_text();
      QVERIFY(!window.analysis_strip()->isVisible());
    }
  }

  void guard_reports_and_the_loop_goes_on() {
    Recorder recorder;
    std::shared_ptr<RecordingUpdaterHooks> hooks;
    PJDashboardWindow window({.collaborators = collaborators(recorder, &hooks)});
    const QString pending = zorva_storage_runtime::production_path_for("pending_attachments_state.json");
    // Written after the window is built, so the constructor does not meet the broken file; only
    // the page callback called below is meant to read it.
    QVERIFY(test_support::write_file(pending, "{ pas du JSON"));
    // Set before show(), because the first show is what arms the update check that will raise this
    // error.
    hooks->check_error = [] { throw std::runtime_error("serveur injoignable"); };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A page callback reading an unreadable state file answers empty and warns once.
    auto* search = static_cast<StandInSearch*>(window.search_view());
    QCOMPARE(search->callbacks().load_pending_items(), boost::json::object{});
    // The first warning comes from the callback just called, the second from the update check.
    // That check waits for the default 1500 ms, hence the longer limit of 5 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.warnings.size(), 2, 5000);
    QVERIFY2(recorder.warnings[0].startsWith("Zorva Juvane|Un fichier de données de Zorva est illisible :\n" + pending),
             qPrintable(recorder.warnings[0]));
    QVERIFY(recorder.warnings[0].endsWith("Réparez-le ou supprimez-le. L'action demandée n'a pas été effectuée."));
    QCOMPARE(recorder.warnings[1], QString("Zorva Juvane|Erreur inattendue : serveur injoignable"));
    // The loop runs on: a later timer still fires.
    bool later = false;
    // Queued after both errors were reported, so it can fire only if neither of them stopped the
    // event loop.
    QTimer::singleShot(0, &window, [&later] { later = true; });
    QTRY_VERIFY(later);
  }

  void page_open_file_passes_its_error_back() {
    Recorder recorder;
    DashboardWindowCollaborators given = collaborators(recorder);
    // Replaces the fixture's recording opener with the real one, so that the absent path really
    // fails.
    given.opener = system_opener::open_with_default_application;
    PJDashboardWindow window({.collaborators = given});
    auto* folders = static_cast<StandInClientFolders*>(window.client_folders_view());
    // Stays false if nothing is thrown or if the message differs, so the check below covers both.
    bool raised = false;
    try {
      folders->callbacks().open_file("/absent/acte.pdf");
    } catch (const std::runtime_error& error) {
      raised = QString::fromUtf8(error.what()).startsWith("Fichier introuvable : /absent/acte.pdf");
    }
    QVERIFY(raised);
    // The error belongs to the page that asked for the opening; a warning from the window as well
    // would report it twice.
    QVERIFY(recorder.warnings.isEmpty());
  }

  // The search page is told of every change of the pending, filed and ignored documents, and of
  // nothing else: its counts move with each of them and stay while none changes.
  void search_page_sees_each_state_change() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    const auto counts = static_cast<StandInSearch*>(window.search_view())->callbacks().state_change_counts;
    // The callback may be an empty function, so this is checked before it is called.
    QVERIFY(counts);
    using state_store::StateFile;
    for (const StateFile file : {StateFile::PENDING, StateFile::FILED, StateFile::IGNORED}) {
      const QList<quint64> before = counts();
      // Two readings with no change in between must agree, so reading the counts does not move
      // them.
      QCOMPARE(counts(), before);
      state_store::with_state([file](state_store::StateAccess& access) {
        // The change goes through the store and not through the window, so the counts must follow
        // the store itself.
        access.put_item(file, "items", QStringLiteral("k1"), boost::json::object{{"sender", "client@exemple.fr"}});
      });
      // Only a difference is required, not a step of one, so a single write may count for more.
      QVERIFY(counts() != before);
    }
    const QList<quint64> before = counts();
    // The tracking file is the one state file whose changes the search page must not see.
    state_store::with_state([](state_store::StateAccess& access) { access.reset(StateFile::TRACKING); });
    QCOMPARE(counts(), before);
  }

  void first_show_timers_are_armed_once() {
    // Checked on fresh options because the window below is given a shorter delay to keep the test
    // quick.
    QCOMPARE(DashboardWindowOptions{}.update_check_delay_ms, 1500);  // the window's own delay
    const int delay_ms = 60;
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder), .update_check_delay_ms = delay_ms});
    QElapsedTimer since_show;
    // Started before show(), so the measured time includes the whole delay. Started later, it
    // could read less than 60 ms although the delay was kept.
    since_show.start();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(recorder.calls.count("update_check:auto"), 1);
    QVERIFY(since_show.elapsed() >= delay_ms);  // the given delay, not at once
    QCOMPARE(recorder.calls.count("cleanup"), 1);
    // The cleanup must come before the update check, and indexOf gives the first place of each in
    // the recorded calls.
    QVERIFY(recorder.calls.indexOf("cleanup") < recorder.calls.indexOf("update_check:auto"));
    // Hiding and showing again brings a second show event, which must arm nothing new.
    window.hide();
    window.show();
    // Started after the second show with the update check's delay: fires after any timer that
    // show would have armed.
    bool delay_after_second_show = false;
    QTimer::singleShot(delay_ms + 1, &window, [&] { delay_after_second_show = true; });
    QTRY_VERIFY(delay_after_second_show);
    QCOMPARE(recorder.calls.count("update_check:auto"), 1);
    QCOMPARE(recorder.calls.count("cleanup"), 1);
  }

  void close_writes_the_keys_then_stops_the_pages() {
    Recorder recorder;
    auto window = std::make_unique<PJDashboardWindow>(DashboardWindowOptions{.collaborators = collaborators(recorder)});
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Drops what the first show recorded, so the list compared below holds the closing steps
    // alone.
    recorder.calls.clear();
    QVERIFY(window->close());
    QVERIFY(window->closing());
    // The whole list is compared, so the order counts and no extra step is allowed: the pages are
    // stopped, the scan is cancelled, and the end is reported last.
    QCOMPARE(recorder.calls, (QStringList{"shutdown", "cancel_scan", "window_closed"}));
    QSettings settings(SETTINGS_ORG, SETTINGS_APP);
    for (const QString key : {"geometry", "window_state", "window_maximized", "window_normal_x", "window_normal_y",
                              "window_normal_w", "window_normal_h", "panel_visible"}) {
      QVERIFY2(settings.contains(key), qPrintable(key));
    }
    // The window was never maximized, so its normal width is simply its current one.
    QCOMPARE(settings.value("window_normal_w").toInt(), window->geometry().width());
    QCOMPARE(settings.value("panel_visible").toBool(), false);
    // The file must exist on disk: finding the keys through QSettings could be satisfied by values
    // still held in memory.
    QVERIFY(QFileInfo::exists(settings.fileName()));
  }

  void failed_install_launch_refuses_the_close_data() {
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("shown");
    QTest::newRow("hooks' text") << "Signature invalide." << "Signature invalide.";
    // When the hooks give no reason, the window supplies its own sentence, so the user never sees
    // an empty box.
    QTest::newRow("no text") << "" << "L’installation de la mise à jour n’a pas pu démarrer.";
  }
  void failed_install_launch_refuses_the_close() {
    QFETCH(QString, error);
    QFETCH(QString, shown);
    Recorder recorder;
    std::shared_ptr<RecordingUpdaterHooks> hooks;
    // A delay of 10 ms gets the first update check over early, before the close under test.
    PJDashboardWindow window({.collaborators = collaborators(recorder, &hooks), .update_check_delay_ms = 10});
    hooks->launch_error = error;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The first show's update check has run.
    QTRY_COMPARE(recorder.calls.count("update_check:auto"), 1);
    // This only arms the install: the launch is attempted when the window closes, and the hooks
    // record it as "launch:" followed by the path.
    window.arm_windows_updater_install_for_close("/tmp/setup.exe");
    recorder.calls.clear();
    // A failed launch must refuse the close completely: the window stays on screen and no longer
    // counts as closing, so it can still be used.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QVERIFY(!window.closing());
    // Polled, since the warning may be shown only after close() has returned.
    QTRY_COMPARE(recorder.warnings, QStringList{"Mise à jour|" + shown});
    // The first show's timers (wizard, update check) may fire meanwhile on a loaded machine.
    const QStringList close_path =
        recorder.calls.filter(QRegularExpression("^(shutdown|cancel_scan|launch:|window_closed)"));
    // The launch is tried after the pages are stopped and the scan is cancelled. The end of the
    // window is not recorded, because the close was refused.
    QCOMPARE(close_path, (QStringList{"shutdown", "cancel_scan", "launch:/tmp/setup.exe"}));
    // The flags are cleared: the next close is an ordinary one and restarts nothing.
    recorder.calls.clear();
    // The launch error is still set in the hooks, so this close would be refused again if the
    // install were still armed.
    QVERIFY(window.close());
    QVERIFY(!recorder.calls.contains("launch:/tmp/setup.exe"));
    QVERIFY(recorder.calls.contains("window_closed"));
  }
};

QTEST_MAIN(TestFrameWindow)
#include "test_frame_window.moc"
