// The installation windows as their callers get them from the factories: the LibreOffice check
// before an Office conversion on this machine (LibreOffice hidden from the search path, then a
// fake soffice appearing), on Windows and macOS through the system value; the create-PDF
// window's "Installer LibreOffice"; the Ghostscript window's opener.

#include "installers/widgets/installation_windows.h"
#include "installers/widgets/libreoffice_setup_dialog.h"
#include "installers/widgets/ghostscript_installation_dialog.h"
#include "installers/widgets/libreoffice_installation_dialog.h"
#include "scripted_installer.h"
#include "window_test_kit.h"

#include "test_support.h"
#include "toolbox/detection/toolbox_dependency_manager_worker.h"
#include "toolbox/widgets/toolbox_create_pdf_dialog.h"
#include "toolbox/widgets/toolbox_pdf_compression_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

using installation_platform::InstallationPlatform;
using libreoffice_setup_dialog::LibreOfficeSetupDialog;
using toolbox_ghostscript_installation_dialog::GhostscriptInstallationDialog;
using toolbox_libreoffice_installation_dialog::LibreOfficeInstallationDialog;
namespace gs = toolbox_ghostscript_installation_manager;
namespace lo = toolbox_libreoffice_installation_manager;
namespace service = toolbox_windows_installer_service;

namespace {

// Once a dialog of that class is shown (a modal one runs its own event loop), acts on it.
template <typename Dialog>
void when_shown(std::function<void(Dialog&)> act) {
  // A modal dialog blocks the line that opens it, so the test cannot touch it from there. This
  // timer is armed beforehand and keeps firing inside the dialog's own event loop, which lets the
  // action run while the caller still waits.
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<Dialog*>(widget);
      // A dialog that was rejected may still be a top-level widget until its deferred deletion, so
      // hidden ones are passed over. Otherwise a second armed action could land on the dialog of
      // the call before.
      if (!dialog || !dialog->isVisible()) continue;
      // Stopped before acting, because the action may spin an event loop of its own and a second
      // timeout would act twice. The timer goes through deleteLater since the lambda now running
      // belongs to its connection.
      timer->stop();
      timer->deleteLater();
      act(*dialog);
      return;
    }
  });
  // One call serves one dialog, so a test that expects two dialogs in turn arms it twice, each
  // time just before the line that opens one.
  timer->start(10);
}

template <typename Dialog>
QList<Dialog*> shown_dialogs() {
  // A dialog with a parent is still a window of its own, so topLevelWidgets lists it. The result
  // holds raw pointers of this instant; tests that outlive the dialog copy them into a QPointer.
  QList<Dialog*> found;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) found << dialog;
  return found;
}

// A LibreOffice manager of Windows with pinned downloads whose machine has no LibreOffice at the
// window's first probe and finds one when a run probes again.
std::shared_ptr<lo::LibreOfficeInstallationManager> libreoffice_found_by_the_run() {
  lo::LibreOfficeInstallationCollaborators c;
  c.metadata.download_enabled = true;
  c.metadata.direct_installer_url = QStringLiteral("https://download.example.org/lo.msi");
  // The counter sits behind a shared pointer because a std::function must be copyable and an
  // atomic is not; the copies of the probe then share one count.
  auto probes = std::make_shared<std::atomic<int>>(0);
  c.probe = [probes] {
    lo::LibreOfficeProbeResult probe;
    // The first call counts 1, and 1 > 1 is false, so nothing is installed; the second counts 2
    // and finds LibreOffice. The path is filled in both times, so only the two flags tell the
    // answers apart.
    probe.installed = probe.working = ++*probes > 1;
    probe.executable_path = QStringLiteral("C:/Program Files/LibreOffice/program/soffice.exe");
    return probe;
  };
  c.windows = true;
  return std::make_shared<lo::LibreOfficeInstallationManager>(nullptr, std::move(c));
}

// A Ghostscript manager of Windows with pinned downloads whose machine has no Ghostscript at the
// window's first probe and finds one when a run probes again; `installs` runs at that moment.
std::shared_ptr<gs::GhostscriptInstallationManager> ghostscript_found_by_the_run(std::function<void()> installs = {}) {
  gs::GhostscriptInstallationCollaborators c{
      .windows_metadata = {.direct_installer_url = QStringLiteral("https://download.example.org/gs.exe"),
                           .download_enabled = true}};
  auto probes = std::make_shared<std::atomic<int>>(0);
  c.machine.ghostscript_probe = [probes, installs] {
    toolbox_ghostscript_installation_models::GhostscriptProbeResult probe;
    probe.installed = probe.working = ++*probes > 1;
    // Runs before the result is returned, so whatever it puts on disk is already there when the
    // manager learns of the success and its callers look at the machine again.
    if (probe.working && installs) installs();
    return probe;
  };
  // An empty Homebrew answer is given so that the outcome rests on the Ghostscript probe alone.
  c.machine.homebrew_probe = [] { return toolbox_ghostscript_installation_models::HomebrewProbeResult{}; };
  // The recommended channel follows the probe result handed in: the official installer after the
  // first probe, the existing Ghostscript from the second one on. A fixed channel would contradict
  // one of the two probes.
  c.machine.system_preflight = [](const auto& found, const auto&) {
    toolbox_ghostscript_installation_models::SystemPreflightResult preflight;
    preflight.platform = QStringLiteral("win32");
    preflight.recommended_channel = found.working ? toolbox_ghostscript_installation_models::InstallChannel::USE_EXISTING
                                                  : toolbox_ghostscript_installation_models::InstallChannel::WINDOWS_OFFICIAL_INSTALLER;
    return preflight;
  };
  return std::make_shared<gs::GhostscriptInstallationManager>(nullptr, std::move(c));
}

// The create-PDF window with the factory's LibreOffice windows, its components checked by the
// manager given.
std::unique_ptr<toolbox_create_pdf_dialog::CreatePdfDialog> create_pdf_window(
    const installation_windows::LibreOfficeInstallationWindows& windows,
    toolbox_dependency_manager::ToolboxDependencyManager& dependencies) {
  // Both ways of opening are passed on: modal_window, which blocks until it has an answer, and
  // open, which returns at once. The two create-PDF tests below each see one of these behaviours.
  toolbox_create_pdf_dialog::CreatePdfWindowServices services;
  services.installation = {.modal_window = windows.modal_window, .open = windows.open};
  auto args = tool_window_test_kit::window_args(std::make_shared<tool_window_test_kit::Recorder>());
  // Only the address is kept in the arguments, so the manager must outlive the window. The callers
  // declare it before the window, and locals are destroyed in reverse order.
  args.manager = &dependencies;
  auto window = std::make_unique<toolbox_create_pdf_dialog::CreatePdfDialog>(args, services);
  window->show();
  return window;
}

}  // namespace

// Qt Test runs initTestCase once, then init before each test. The tests share one private
// directory as their whole search path, and what a test puts there decides which programs the code
// under test can find.
class TestInstallationWindowsWiring : public QObject {
  Q_OBJECT

  QTemporaryDir temp_;
  // The directory that replaces PATH, and the real Ghostscript found before that replacement.
  QString search_path_;
  QString real_gs_;

  QString fake_soffice() const { return search_path_ + QStringLiteral("/soffice"); }

  // The script does nothing but exit with 0; being an executable file named soffice on the search
  // path is what lets it be found. A failed QVERIFY in here leaves this helper only, and the
  // calling test goes on, marked as failed.
  void make_fake_soffice() const {
    QVERIFY(test_support::write_file(fake_soffice(), "#!/bin/sh\nexit 0\n"));
    QVERIFY(QFile::setPermissions(fake_soffice(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }

 private Q_SLOTS:
  void initTestCase();
  void init();
  void gate_on_this_machine();
  void gate_on_windows_accepted_without_libreoffice();
  void gate_on_macos_installs();
  void create_pdf_window_opens_the_windows_window();
  void create_pdf_window_runs_the_setup_dialog_here();
  void ghostscript_opener_reports_a_successful_run();
  void compression_window_opens_the_ghostscript_window();
};

void TestInstallationWindowsWiring::initTestCase() {
  QVERIFY(temp_.isValid());
  // This machine's LibreOffice hidden: the search path holds only what the tests put there.
  real_gs_ = QStandardPaths::findExecutable(QStringLiteral("gs"));
  // The lookup has to come before PATH is replaced below, after which only the private directory
  // is searched. The compression test hands its fake gs over to this program, so a machine without
  // Ghostscript stops here.
  QVERIFY(!real_gs_.isEmpty());
  search_path_ = temp_.filePath(QStringLiteral("bin"));
  QVERIFY(QDir().mkpath(search_path_));
  qputenv("PATH", search_path_.toUtf8());
  // The gate tests depend on this: were a LibreOffice still found, there would be no reason to
  // show a dialog and the expected refusals could not occur.
  QVERIFY(!zorva_libreoffice_setup::is_libreoffice_available());
}

void TestInstallationWindowsWiring::init() {
  // Tests leave their fakes behind, for instance the soffice of the macOS gate, and the next one
  // must start without them. Removing a file that is not there merely returns false, which is
  // ignored.
  QFile::remove(fake_soffice());
  QFile::remove(search_path_ + QStringLiteral("/gs"));
}

void TestInstallationWindowsWiring::gate_on_this_machine() {
  const auto windows = installation_windows::libreoffice_installation_windows();
  // Without a parent window the gate answers no and shows nothing. Were a modal dialog opened
  // here, no armed action would close it and the test would hang.
  QVERIFY(!zorva_libreoffice_setup::ensure_libreoffice_for_filename(nullptr, QStringLiteral("acte.DOCX"),
                                                                    windows.modal_window));
  QVERIFY(shown_dialogs<LibreOfficeSetupDialog>().isEmpty());

  QWidget parent;
  parent.show();
  QString offered;
  // The label is copied out and compared after the call has returned. The uppercase extension in
  // the file name also checks that the gate does not depend on case.
  when_shown<LibreOfficeSetupDialog>([&offered](LibreOfficeSetupDialog& dialog) {
    offered = dialog.install_button()->text();
    dialog.reject();
  });
  QVERIFY(!zorva_libreoffice_setup::ensure_libreoffice_for_filename(&parent, QStringLiteral("acte.DOCX"),
                                                                    windows.modal_window));
  QCOMPARE(offered, QStringLiteral("Vérifier à nouveau"));

  // Three steps in one dialog: a click with nothing installed keeps it open with its message, the
  // fake soffice is then written, and the second click finds it. The gate returns true only after
  // that second click.
  when_shown<LibreOfficeSetupDialog>([this](LibreOfficeSetupDialog& dialog) {
    dialog.install_button()->click();  // still missing: the dialog stays
    QCOMPARE(dialog.stage_label()->text(), libreoffice_setup_dialog::STILL_MISSING_TEXT);
    make_fake_soffice();
    dialog.install_button()->click();
  });
  QVERIFY(zorva_libreoffice_setup::ensure_libreoffice_for_filename(&parent, QStringLiteral("acte.DOCX"),
                                                                    windows.modal_window));
  QTRY_VERIFY(parent.findChildren<LibreOfficeSetupDialog*>().isEmpty());  // released after its call
}

void TestInstallationWindowsWiring::gate_on_windows_accepted_without_libreoffice() {
  const auto windows = installation_windows::libreoffice_installation_windows(
      {.platform = InstallationPlatform::windows, .libreoffice_manager = [] {
         lo::LibreOfficeInstallationCollaborators c;
         // The default result reports no LibreOffice, at the first probe and at later ones.
         c.probe = [] { return lo::LibreOfficeProbeResult{}; };
         return std::make_shared<lo::LibreOfficeInstallationManager>(nullptr, std::move(c));
       }});
  QWidget parent;
  parent.show();
  // Closing the window is no proof of an installation. No soffice is on the search path, so the
  // gate must answer false whatever result the window ended with.
  when_shown<LibreOfficeInstallationDialog>([](LibreOfficeInstallationDialog& window) { window.close_button()->click(); });
  QVERIFY(!zorva_libreoffice_setup::ensure_libreoffice_for_filename(&parent, QStringLiteral("tableau.xlsx"),
                                                                    windows.modal_window));
}

void TestInstallationWindowsWiring::gate_on_macos_installs() {
  auto script = std::make_shared<scripted_installer::Script>();
  // The scripted run reports success; the script object stays shared with the test so that its run
  // count can be read at the end.
  script->result = {.success = true};
  libreoffice_setup_dialog::SetupDialogOptions setup;
  // The installer is wrapped so that soffice appears before the scripted run reports its success.
  // In the other order, a check made right on that success could still find nothing.
  setup.make_installer = [this, script] {
    return [this, run = scripted_installer::run_of(script)](const auto& cancel_check, const auto& progress) {
      make_fake_soffice();  // the copy into the Applications folder
      return run(cancel_check, progress);
    };
  };
  const auto windows =
      installation_windows::libreoffice_installation_windows({.platform = InstallationPlatform::macos, .setup = setup});
  QWidget parent;
  parent.show();
  when_shown<LibreOfficeSetupDialog>([](LibreOfficeSetupDialog& dialog) {
    // Here the button offers to install, whereas on this machine's own platform the same dialog
    // class only offers to check again.
    QCOMPARE(dialog.install_button()->text(), libreoffice_setup_dialog::INSTALL_TEXT);
    dialog.install_button()->click();
  });
  QVERIFY(zorva_libreoffice_setup::ensure_libreoffice_for_filename(&parent, QStringLiteral("plaidoirie.odt"),
                                                                    windows.modal_window));
  // One click must start one run, neither none (soffice found by luck) nor two.
  QCOMPARE(script->runs.load(), 1);
}

void TestInstallationWindowsWiring::create_pdf_window_opens_the_windows_window() {
  const auto windows = installation_windows::libreoffice_installation_windows(
      {.platform = InstallationPlatform::windows, .libreoffice_manager = libreoffice_found_by_the_run});
  toolbox_dependency_manager::ToolboxDependencyManager dependencies;
  // The spy is attached before the window exists, so a component check made while it opens would
  // be counted too.
  QSignalSpy probes(&dependencies, &toolbox_dependency_manager::ToolboxDependencyManager::dependencies_updated);
  const auto shown = create_pdf_window(windows, dependencies);
  toolbox_create_pdf_dialog::CreatePdfDialog& window = *shown;

  QPushButton* install = tool_window_test_kit::action(window, QStringLiteral("Installer LibreOffice"));
  QVERIFY(install && install->isVisibleTo(&window));
  install->click();  // returns at once: the window is not modal-run
  const QList<LibreOfficeInstallationDialog*> opened = shown_dialogs<LibreOfficeInstallationDialog>();
  QCOMPARE(opened.size(), 1);
  QCOMPARE(opened.at(0)->parentWidget(), &window);
  QCOMPARE(opened.at(0)->windowModality(), Qt::WindowModal);
  // The window deletes itself once accepted, which would leave the pointer in the list dangling;
  // the QPointer turns null instead, and that is what the wait below observes.
  const QPointer<LibreOfficeInstallationDialog> installation(opened.at(0));
  // Clicking earlier could make the run's probe the first call of the counter, which reports
  // nothing installed. Once the details are filled, the run's probe is call 2 and succeeds.
  QTRY_VERIFY(!installation->details_label()->text().isEmpty());  // after its first probe
  installation->install_button()->click();
  QTRY_VERIFY(installation.isNull());  // accepted after its run, then released
  QVERIFY(probes.count() >= 1);        // the create-PDF window checked its components again
}

void TestInstallationWindowsWiring::create_pdf_window_runs_the_setup_dialog_here() {
  const auto windows = installation_windows::libreoffice_installation_windows();
  toolbox_dependency_manager::ToolboxDependencyManager dependencies;
  QSignalSpy probes(&dependencies, &toolbox_dependency_manager::ToolboxDependencyManager::dependencies_updated);
  const auto shown = create_pdf_window(windows, dependencies);
  toolbox_create_pdf_dialog::CreatePdfDialog& window = *shown;
  bool seen = false;
  when_shown<LibreOfficeSetupDialog>([&seen](LibreOfficeSetupDialog& dialog) {
    // Nothing is compared inside the action; it only notes whether the dialog was given a parent.
    // If no dialog had appeared, the flag would stay false and fail the check after the click.
    seen = dialog.parentWidget() != nullptr;
    dialog.reject();
  });
  // This click returns only once the dialog is closed, since the setup dialog runs modally. That
  // is why the flag and the probe count can be checked straight after it, without waiting.
  tool_window_test_kit::action(window, QStringLiteral("Installer LibreOffice"))->click();
  QVERIFY(seen);
  // The components are checked again even though the dialog was rejected, and exactly once.
  QCOMPARE(probes.count(), 1);
}

void TestInstallationWindowsWiring::ghostscript_opener_reports_a_successful_run() {
  auto boxes = std::make_shared<window_test_kit::Recorder>();
  // Any question the window asks goes to this recorder, which answers yes; a real message box
  // would wait for a user.
  boxes->answer_yes = true;
  const auto open = installation_windows::ghostscript_installation_window(
      {.platform = InstallationPlatform::windows,
       .ghostscript_manager = [] { return ghostscript_found_by_the_run(); },
       .prompts = window_test_kit::recording_prompts(boxes)});
  QWidget parent;
  parent.show();
  int installed = 0;
  open(&parent, [&installed] { ++installed; });
  const QList<GhostscriptInstallationDialog*> opened = shown_dialogs<GhostscriptInstallationDialog>();
  QCOMPARE(opened.size(), 1);
  const QPointer<GhostscriptInstallationDialog> window(opened.at(0));
  QCOMPARE(window->parentWidget(), &parent);
  // Lets the window's deferred first probe happen before the click, so that the run's own probe is
  // the second call and finds Ghostscript.
  tool_window_test_kit::run_deferred_steps();
  window->install_button()->click();
  // The callback comes with the success of the run, while the window is still open: its state is
  // read on the next line, before it is closed.
  QTRY_COMPARE(installed, 1);
  QCOMPARE(window->ui_state(), toolbox_ghostscript_installation_models::InstallStage::SUCCESS);
  window->close_button()->click();
  QTRY_VERIFY(window.isNull());
  // Closing after the success must not report the installation a second time.
  QCOMPARE(installed, 1);
}

void TestInstallationWindowsWiring::compression_window_opens_the_ghostscript_window() {
  auto boxes = std::make_shared<window_test_kit::Recorder>();
  boxes->answer_yes = true;
  const QString installed = search_path_ + QStringLiteral("/gs");
  const auto open = installation_windows::ghostscript_installation_window(
      {.platform = InstallationPlatform::windows,
       .ghostscript_manager =
           [this, installed] {
             // The wrapper script is written only when the run probes. Until then the search path
             // holds no gs, so the compression window cannot become usable too early.
             return ghostscript_found_by_the_run([this, installed] {
               // The compression window probes the machine itself, so a script that only exits
               // would not answer like Ghostscript. This one replaces itself with the real program
               // and passes every argument on unchanged.
               test_support::write_file(installed, QStringLiteral("#!/bin/sh\nexec '%1' \"$@\"\n").arg(real_gs_).toUtf8());
               QFile::setPermissions(installed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
             });
           },
       .prompts = window_test_kit::recording_prompts(boxes)});
  auto args = tool_window_test_kit::window_args(std::make_shared<tool_window_test_kit::Recorder>());
  // The window is told at the start that Ghostscript is absent, which gives the disabled button
  // and the details compared below.
  toolbox_dependency_manager::DependencyInfo missing;
  missing.dependency_id = QStringLiteral("ghostscript");
  missing.status = QStringLiteral("absent");
  args.dependencies.insert(missing.dependency_id, missing);
  toolbox_pdf_compression_dialog::PdfCompressionDialog window(args, {}, {.install_ghostscript = open});
  window.show();
  QCOMPARE(window.internal_technical_details(), QStringLiteral("ghostscript installed=False"));
  QPushButton* choose = tool_window_test_kit::action(window, QStringLiteral("Choisir un PDF"));
  QVERIFY(!choose->isEnabled());

  tool_window_test_kit::action(window, QStringLiteral("Installer Ghostscript"))->click();
  const QList<GhostscriptInstallationDialog*> opened = shown_dialogs<GhostscriptInstallationDialog>();
  QCOMPARE(opened.size(), 1);
  QCOMPARE(opened.at(0)->parentWidget(), &window);
  tool_window_test_kit::run_deferred_steps();
  opened.at(0)->install_button()->click();
  QTRY_VERIFY(choose->isEnabled());  // the window probed this machine again and found it
  // The path must be that of the script in the private directory, which shows that the program was
  // found through the search path and not taken from the manager's result.
  QCOMPARE(window.internal_technical_details(), QStringLiteral("ghostscript installed=True path=") + installed);
}

QTEST_MAIN(TestInstallationWindowsWiring)
#include "test_installation_windows_wiring.moc"
