// The Ghostscript installation window over the real manager, whose probes, downloads, checks,
// elevated start, macOS installer and brew are stand-ins, the system set per case: a working
// Ghostscript, the Windows road with its question, success, cancel, failure and details, the
// macOS road through Homebrew's package and the close while its installer runs, the closes
// during a run, this machine's road, the stage tables and screenshots.

#include "installers/widgets/ghostscript_installation_dialog.h"
#include "window_test_kit.h"
#include "queued_turns.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <atomic>
#include <memory>

using namespace toolbox_ghostscript_installation_dialog;
using namespace toolbox_ghostscript_installation_manager;
namespace service = toolbox_windows_installer_service;
using Stage = InstallStage;
using window_test_kit::shown_actions;

namespace {

// Expected text of the closing button. The cases compare the words the user reads, so a change of
// wording in the window shows up as a failure here.
const QString CLOSE = QStringLiteral("Fermer");

// The machine the stand-ins describe; shared with the job thread.
struct Machine {
  // The defaults describe a Windows machine without Ghostscript whose installer is pinned and
  // downloads well, so a case sets just what differs. Plain fields are set before a run starts;
  // the atomic ones may be changed while the job thread reads them.
  QString platform = QStringLiteral("win32");
  InstallChannel channel = InstallChannel::WINDOWS_OFFICIAL_INSTALLER;
  QStringList warnings;
  QString blocking_reason;
  // Read once, when collaborators_for() builds the metadata. Changing it after open_window() has
  // no effect on that window.
  bool pinned = true;
  std::atomic<bool> gs_working{false};
  std::atomic<bool> gs_repair{false};
  std::atomic<bool> brew_working{false};
  enum class Download { succeed, fail, until_cancel };
  // Read at each call of the Windows downloader, so a first attempt and its retry can end
  // differently.
  std::atomic<Download> download{Download::succeed};
  std::atomic<bool> refuse_elevation{false};
  std::atomic<bool> page_opens{true};
  std::atomic<int> downloads{0};
  // Written by the macOS package downloader during a run and not atomic: a test reads it once
  // run_active() is false.
  QString handed_package;
  // Called at the start of the Ghostscript probe, before its answer is made, so that a test can
  // act in the middle of a probe. Empty means nothing is called.
  std::function<void()> during_probe{};  // GUI thread
};

// True when the file opened and took all the bytes. The folder must exist already, since QFile
// does not create it, and a file of the same name is overwritten.
bool write_bytes(const QString& path, qsizetype size) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'p')) == size;
}

// An unpinned machine gets default metadata, which the window turns into the "source pending"
// stage.
service::WindowsGhostscriptInstallerMetadata metadata_for(const Machine& machine) {
  if (!machine.pinned) return {};
  return {.version = QStringLiteral("10.07.1"),
          .direct_installer_url = QStringLiteral("https://download.example.org/gs.exe"),
          .filename = QStringLiteral("gs10071w64.exe"),
          .expected_sha256 = QString(64, QLatin1Char('c')),
          .expected_bytes = 4096,
          .expected_signer_substrings = {QStringLiteral("Editeur Moteur")},
          .download_enabled = true,
          .source_status = QString::fromLatin1(service::SOURCE_VALIDATED_STATUS)};
}

// Each lambda that needs the machine holds a shared pointer to it, so the machine lives as long as
// the manager keeps them, and reads its state when called. A case can therefore change the machine
// between two steps of a run. The metadata is the exception: it is fixed here.
GhostscriptInstallationCollaborators collaborators_for(const std::shared_ptr<Machine>& machine) {
  GhostscriptInstallationCollaborators c{.windows_metadata = metadata_for(*machine)};
  c.machine.ghostscript_probe = [machine] {
    // Comes before the result is filled, so a close made by the hook happens while the window
    // still waits for the probe's answer.
    if (machine->during_probe) machine->during_probe();
    GhostscriptProbeResult gs;
    gs.installed = gs.working = machine->gs_working;
    gs.repair_required = machine->gs_repair;
    // A broken Ghostscript is installed but not working: with gs_repair true and gs_working false
    // the answer is installed, not working, repair required, with a path and a message.
    if (machine->gs_repair) {
      gs.installed = true;
      gs.message = QStringLiteral("Moteur détecté mais inutilisable — réparation nécessaire");
    }
    gs.executable_path = gs.installed ? QStringLiteral("C:/Program Files/gs/bin/gswin32c.exe") : QString();
    return gs;
  };
  // The prefix is given even without a working brew; the path is what tells the two apart, and it
  // is empty until brew_working turns true.
  c.machine.homebrew_probe = [machine] {
    HomebrewProbeResult brew;
    brew.installed = brew.working = machine->brew_working;
    brew.executable_path = brew.working ? QStringLiteral("/opt/homebrew/bin/brew") : QString();
    brew.prefix = QStringLiteral("/opt/homebrew");
    return brew;
  };
  c.machine.system_preflight = [machine](const GhostscriptProbeResult& gs, const HomebrewProbeResult& brew) {
    SystemPreflightResult preflight;
    preflight.platform = machine->platform;
    preflight.architecture = QStringLiteral("x86_64");
    preflight.warnings = machine->warnings;
    preflight.blocking_reason = machine->blocking_reason;
    // A working Ghostscript wins over everything else. Otherwise the machine's channel is kept,
    // except that the Homebrew package road becomes BREW_INSTALL_GS once brew works. The macOS
    // case goes through all three: HOMEBREW_PKG_THEN_BREW at first, BREW_INSTALL_GS after the
    // package is opened, USE_EXISTING after brew has run.
    preflight.recommended_channel = gs.working ? InstallChannel::USE_EXISTING
                                    : machine->channel == InstallChannel::HOMEBREW_PKG_THEN_BREW && brew.working
                                        ? InstallChannel::BREW_INSTALL_GS
                                        : machine->channel;
    return preflight;
  };
  c.windows_downloader = [machine](const QString&, const QString& destination, const service::DownloadOptions& options) {
    // Counted on entry, before the outcome is chosen, so a test that waits for 1 knows the job
    // thread has reached the download.
    ++machine->downloads;
    service::WindowsDownloadResult result;
    // One report, 1024 of 4096 bytes, is made whatever the outcome, so even a download that fails
    // or is cancelled has first shown progress.
    if (options.progress_callback) options.progress_callback(1024, 4096);
    // The loop has no time limit: it asks for the cancel every 5 ms and ends on nothing else. A
    // case that picks until_cancel must therefore cancel its run before it ends.
    if (machine->download == Machine::Download::until_cancel) {
      while (!options.cancel_check()) QThread::msleep(5);
      result.cancelled = true;
      result.error_code = QStringLiteral("cancelled");
    } else if (machine->download == Machine::Download::fail) {
      // The two texts take different ways in the window: the code goes to the technical details,
      // the user message to the message label.
      result.error_code = QStringLiteral("http_error");
      result.user_message = QStringLiteral("Le serveur a refusé le téléchargement.");
    } else {
      // A write that fails makes the download fail too, because success is the result of
      // write_bytes().
      result.success = write_bytes(destination, 4096);
      result.path = destination;
    }
    return result;
  };
  // Accepts any file, so the cases here turn on the window and the manager, not on signatures.
  c.windows_authenticode_verifier = [](const QString&, const service::InstallerVerifyOptions&) {
    service::AuthenticodeVerifyResult verified;
    verified.valid = true;
    verified.status = QStringLiteral("valid");
    return verified;
  };
  c.windows_elevate_launcher = [machine](const QString&, const service::LaunchOptions&) {
    service::ElevateLaunchResult launched;
    // A refusal returns before gs_working is touched, so later probes still find no Ghostscript.
    if (machine->refuse_elevation) {
      launched.cancelled_uac = true;
      launched.error_code = QStringLiteral("uac_cancelled");
      launched.user_message = QStringLiteral("Autorisation administrateur refusée.");
      return launched;
    }
    // Stands for the installer's work: from here on the probe finds Ghostscript, which the search
    // after the installation needs to end in WINDOWS_READY.
    machine->gs_working = true;
    launched.started = true;
    launched.exit_code = 0;
    return launched;
  };
  // load() is needed for the lambda to compile: without it the deduced return type would be the
  // atomic itself, which cannot be copied.
  c.windows_page_opener = [machine](const QUrl&) { return machine->page_opens.load(); };
  // Nothing is fetched from this address, because the downloader below ignores its URL argument;
  // the checksum is a filler of the right length.
  c.homebrew_package = {.url = QStringLiteral("https://github.com/Homebrew/brew/releases/download/4.6.0/Homebrew.pkg"),
                        .sha256 = QString(64, QLatin1Char('d'))};
  c.downloader = [machine](const QString&, const QString& destination, const PackageDownloadOptions&) {
    DownloadResult result;
    result.success = write_bytes(destination, 2048);
    result.path = destination;
    // Kept so that the cases can check whether the package is still on disk after a run, a recheck
    // or a close.
    machine->handed_package = destination;
    return result;
  };
  c.verifier = [](const QString&) {
    PackageVerifyResult verified;
    verified.valid = true;
    return verified;
  };
  // Returns at once, like a system call that opens a file and does not wait for the user. As
  // brew_working is already true by then, the recheck that follows finds Homebrew and goes on with
  // brew.
  c.system_opener = [machine](const QString&) {
    machine->brew_working = true;  // the user goes through the macOS installer meanwhile
    return true;
  };
  // brew "installs" Ghostscript; the local test then runs this machine's real Ghostscript.
  c.process_runner = [machine](const QString& executable, const QStringList& arguments, const ProcessRunOptions& options) {
    // Whatever the arguments, a command whose path ends in "/brew" succeeds and makes Ghostscript
    // available to later probes.
    if (executable.endsWith(QLatin1String("/brew"))) {
      machine->gs_working = true;
      ProcessRunResult run;
      run.returncode = 0;
      return run;
    }
    return SubprocessProcessRunner().run(QStandardPaths::findExecutable(QStringLiteral("gs")), arguments, options);
  };
  return c;
}

// Yes is the usual answer, so a click on install goes straight on to a run. A case that needs a
// refusal sets answer_yes to false on the same recorder, even after the window is open.
std::shared_ptr<window_test_kit::Recorder> answering_yes() {
  auto recorder = std::make_shared<window_test_kit::Recorder>();
  recorder->answer_yes = true;
  return recorder;
}

// Members are destroyed in reverse order: the window goes first, while the manager, the recorder
// and the machine it relies on still exist. Keep the window last.
struct Opened {
  std::shared_ptr<Machine> machine;
  std::shared_ptr<window_test_kit::Recorder> boxes = answering_yes();
  std::shared_ptr<GhostscriptInstallationManager> manager{};
  std::unique_ptr<GhostscriptInstallationDialog> window{};
};

// The platform given here is the window's own, apart from machine->platform, which the preflight
// reports. A macOS case has to set both: mac_without_homebrew() for the machine and
// InstallationPlatform::macos for the window.
Opened open_window(const std::shared_ptr<Machine>& machine, InstallationPlatform platform = InstallationPlatform::windows) {
  Opened opened;
  opened.machine = machine;
  opened.manager = std::make_shared<GhostscriptInstallationManager>(nullptr, collaborators_for(machine));
  opened.window = std::make_unique<GhostscriptInstallationDialog>(GhostscriptInstallationDialogOptions{
      .manager = opened.manager, .platform = platform, .prompts = window_test_kit::recording_prompts(opened.boxes)});
  opened.window->show();
  tool_window_test_kit::run_deferred_steps();  // the action bar's layout, and the buttons it moved shown again
  return opened;
}

// brew_working stays false, so the first preflight recommends the package road; the system opener
// turns it true later.
std::shared_ptr<Machine> mac_without_homebrew() {
  auto machine = std::make_shared<Machine>();
  machine->platform = QStringLiteral("darwin");
  machine->channel = InstallChannel::HOMEBREW_PKG_THEN_BREW;
  return machine;
}

// The text must match whole, and the label must be visible, which in Qt also needs its parents to
// be shown. A hidden label with the same text does not count, so call this after show().
bool header_shows(QWidget& window, const QString& text) {
  for (const QLabel* label : window.findChildren<QLabel*>())
    if (label->text() == text && label->isVisible()) return true;
  return false;
}

// Lists files and folders alike. QDir::tempPath() follows TMPDIR on Unix, which initTestCase()
// points at a private folder, so the entries come from this run of the tests.
QStringList temporary_leftovers() {
  return QDir(QDir::tempPath()).entryList({QStringLiteral("zorva_*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
}

}  // namespace

// Each case builds its own machine and window, but all share one temporary folder. A case that
// leaves a package there would upset the one that expects no leftovers, so whatever is kept on
// purpose has to be removed by the case itself.
class TestGsInstallWindow : public QObject {
  Q_OBJECT

  QTemporaryDir temp_;

 private Q_SLOTS:
  void initTestCase();
  void working_ghostscript_needs_nothing();
  void windows_without_ghostscript_offers_install_and_page();
  void first_click_asks_retry_does_not();
  void successful_run_emits_once();
  void download_failure_details_end_with_three_lines();
  void cancel_question_during_run();
  void official_page_that_fails_to_open();
  void source_pending_on_windows();
  void mac_without_homebrew_waits_then_resumes_with_brew();
  void close_while_waiting_keeps_package();
  void close_box_during_run_answered_no_keeps_all();
  void close_box_during_run_answered_yes_cancels_and_cleans();
  void repair_without_warning_shows_probe_message();
  void probe_overtaken_by_close_shows_nothing();
  void manager_signals_outside_a_run();
  void this_machine_road();
  void stage_tables_data();
  void stage_tables();
  void screenshots();
};

// Qt Test runs this once before the other cases, so the temporary folder is redirected before any
// window or manager is made. If a check fails here, the other cases do not run.
void TestGsInstallWindow::initTestCase() {
  QVERIFY(temp_.isValid());
  QVERIFY(QDir().mkpath(temp_.filePath(QStringLiteral("tmp"))));
  qputenv("TMPDIR", temp_.filePath(QStringLiteral("tmp")).toUtf8());
}

void TestGsInstallWindow::working_ghostscript_needs_nothing() {
  auto machine = std::make_shared<Machine>();
  machine->gs_working = true;
  auto manager = std::make_shared<GhostscriptInstallationManager>(nullptr, collaborators_for(machine));
  // Built by hand rather than with open_window(), so that the signal spy is in place before the
  // window is shown.
  GhostscriptInstallationDialog window({.manager = manager, .platform = InstallationPlatform::windows});
  QSignalSpy finished(&window, &GhostscriptInstallationDialog::installation_finished);
  window.show();
  QCOMPARE(window.ui_state(), Stage::ALREADY_AVAILABLE);  // probed before it was shown
  QCOMPARE(window.stage_label()->text(), QStringLiteral("Moteur déjà disponible"));
  QCOMPARE(window.message_label()->text(), QStringLiteral("Aucune installation nécessaire."));
  QCOMPARE(shown_actions(window), QStringList{CLOSE});
  QVERIFY(!window.consent_frame()->isVisible());
  // Compared with the start of the text only, so further details may follow. The brew path is
  // empty because that probe found no working brew, and 10.07.1 comes from the pinned metadata,
  // not from the Ghostscript found.
  QVERIFY(window.details_label()->text().startsWith(
      QStringLiteral("gs_working=True gs_path=C:/Program Files/gs/bin/gswin32c.exe\nbrew_working=False brew_path=\n"
                     "channel=use_existing\nplatform=win32 arch=x86_64\nversion=10.07.1\n")));
  // Gives a queued signal the time to arrive; without these turns the count of zero would prove
  // little. Finding Ghostscript already there is not an installation, so nothing is announced.
  QVERIFY(test_support::run_queued_turns(3));
  QCOMPARE(finished.size(), 0);
  QCOMPARE(window.geometry_key(), QStringLiteral("toolbox/ghostscript_install"));
  QCOMPARE(window.windowModality(), Qt::WindowModal);
}

void TestGsInstallWindow::windows_without_ghostscript_offers_install_and_page() {
  auto opened = open_window(std::make_shared<Machine>());
  GhostscriptInstallationDialog& window = *opened.window;
  QCOMPARE(window.ui_state(), Stage::WINDOWS_GHOSTSCRIPT_MISSING);
  QCOMPARE(window.stage_label()->text(), QStringLiteral("Installation du moteur de compression"));
  const QString description =
      QStringLiteral("Ghostscript est gratuit et sert à la compression des fichiers PDF. Installation avec votre accord.");
  QVERIFY(header_shows(window, description));
  QVERIFY(header_shows(window, consent_extra(InstallationPlatform::windows)));
  QVERIFY(header_shows(window, CONSENT_QUESTION));
  QVERIFY(header_shows(window, EXTERNAL_NOTICE));
  // The message label holds in one line what the header shows as two separate labels, joined by a
  // space.
  QCOMPARE(window.message_label()->text(), description + QLatin1Char(' ') + consent_extra(InstallationPlatform::windows));
  QCOMPARE(shown_actions(window), (QStringList{INSTALL_TEXT, PAGE_TEXT, CLOSE}));
  QVERIFY(window.install_button()->isEnabled());
  QVERIFY(window.install_button()->isDefault());
  QVERIFY(window.install_button()->styleSheet().contains(QStringLiteral("#168BFF")));
  // Retried because focus arrives through the event loop once the window is active, not at the
  // return of show().
  QTRY_VERIFY(window.install_button()->hasFocus());
}

void TestGsInstallWindow::first_click_asks_retry_does_not() {
  auto machine = std::make_shared<Machine>();
  // A failing download is used because it ends the run at a stage that offers the retry button.
  machine->download = Machine::Download::fail;
  auto opened = open_window(machine);
  GhostscriptInstallationDialog& window = *opened.window;
  opened.boxes->answer_yes = false;
  QTest::mouseClick(window.install_button(), Qt::LeftButton);
  // The recorder notes a question even when the answer is No. The count is therefore 1 here, 2
  // after the accepted click, and still 2 after the retry.
  QCOMPARE(opened.boxes->texts("question"), QStringList{CONFIRM_QUESTION});
  QVERIFY(!window.run_active());  // No: nothing starts

  opened.boxes->answer_yes = true;
  QTest::mouseClick(window.install_button(), Qt::LeftButton);
  QCOMPARE(opened.boxes->texts("question").size(), 2);
  QVERIFY(window.run_active());
  // Read right after the click: the window shows the preparation and its message without waiting
  // for the job to report.
  QCOMPARE(window.ui_state(), Stage::WINDOWS_DOWNLOAD_PREPARING);
  QCOMPARE(window.message_label()->text(), QStringLiteral("Installation en cours…"));
  QTRY_VERIFY(!window.run_active());
  QTest::mouseClick(window.retry_button(), Qt::LeftButton);
  QVERIFY(window.run_active());
  QTRY_VERIFY(!window.run_active());
  // Still two questions but two downloads: the refused click started none, the accepted click and
  // the retry one each. Consent given once thus holds for a retry in the same window.
  QCOMPARE(opened.boxes->texts("question").size(), 2);
  QCOMPARE(machine->downloads.load(), 2);
  QVERIFY(opened.boxes->texts("question").at(0) == CONFIRM_QUESTION);
  QCOMPARE(opened.boxes->boxes.at(0).title, TITLE);
}

void TestGsInstallWindow::successful_run_emits_once() {
  auto opened = open_window(std::make_shared<Machine>());
  GhostscriptInstallationDialog& window = *opened.window;
  QSignalSpy finished(&window, &GhostscriptInstallationDialog::installation_finished);
  QStringList shown;
  // The window is the context object, so a stage emitted by the job thread is handled in the
  // window's thread, where its label may be read. The titles are collected because the passing
  // stages are gone by the time the run ends.
  connect(opened.manager.get(), &GhostscriptInstallationManager::stage_changed, &window,
          [&] { shown << window.stage_label()->text(); });
  QTest::mouseClick(window.install_button(), Qt::LeftButton);
  QTRY_COMPARE(finished.size(), 1);
  // The first emission has been seen; these turns let a second one arrive, so that the next count
  // proves there is just one.
  QVERIFY(test_support::run_queued_turns(3));
  QCOMPARE(finished.size(), 1);
  QCOMPARE(finished.at(0).at(0).value<InstallationResult>().stage, Stage::WINDOWS_READY);
  QCOMPARE(window.ui_state(), Stage::WINDOWS_READY);
  QCOMPARE(window.stage_label()->text(), QStringLiteral("Ghostscript disponible"));
  QCOMPARE(shown_actions(window), QStringList{CLOSE});
  QVERIFY(window.isVisible());  // the window stays for the user to read
  QVERIFY(shown.contains(QStringLiteral("Téléchargement en cours")));
  QVERIFY(shown.contains(QStringLiteral("Recherche de Ghostscript")));
}

void TestGsInstallWindow::download_failure_details_end_with_three_lines() {
  auto machine = std::make_shared<Machine>();
  machine->download = Machine::Download::fail;
  auto opened = open_window(machine);
  GhostscriptInstallationDialog& window = *opened.window;
  QSignalSpy finished(&window, &GhostscriptInstallationDialog::installation_finished);
  QTest::mouseClick(window.install_button(), Qt::LeftButton);
  QTRY_VERIFY(!window.run_active());
  QCOMPARE(window.ui_state(), Stage::WINDOWS_DOWNLOAD_FAILED);
  QCOMPARE(window.stage_label()->text(), QStringLiteral("Échec du téléchargement"));
  QCOMPARE(window.message_label()->text(), QStringLiteral("Le serveur a refusé le téléchargement."));
  // A failed download offers both ways on, a retry or the official page, and keeps the install
  // button.
  QCOMPARE(shown_actions(window), (QStringList{INSTALL_TEXT, RETRY_TEXT, PAGE_TEXT, CLOSE}));
  const QStringList lines = window.details_label()->text().split(QLatin1Char('\n'));
  // The window appends the service's three lines for the error code after its own details, so the
  // last three are compared and whatever comes before is left free.
  QCOMPARE(lines.mid(lines.size() - 3),
           service::windows_download_failure_ui_details(QStringLiteral("http_error")).split(QLatin1Char('\n')));
  // The prefixes are also checked as plain text: the comparison above takes its expected lines
  // from the service, so a change of format there would pass it unseen.
  QVERIFY(lines.at(lines.size() - 3) == QStringLiteral("error_code=http_error"));
  QVERIFY(lines.at(lines.size() - 2).startsWith(QStringLiteral("categorie=")));
  QVERIFY(lines.at(lines.size() - 1).startsWith(QStringLiteral("diagnostic=")));
  // The signal announces an installation that succeeded; a failed run ends without it.
  QCOMPARE(finished.size(), 0);
}

void TestGsInstallWindow::cancel_question_during_run() {
  auto machine = std::make_shared<Machine>();
  // Keeps the download going until the cancel, so the buttons and the busy bar can be checked
  // during the run without a race.
  machine->download = Machine::Download::until_cancel;
  auto opened = open_window(machine);
  GhostscriptInstallationDialog& window = *opened.window;
  QTest::mouseClick(window.install_button(), Qt::LeftButton);
  QTRY_COMPARE(window.ui_state(), Stage::WINDOWS_DOWNLOADING);
  QVERIFY(window.cancel_button()->isVisible());
  QVERIFY(window.busy_bar()->isVisible());
  opened.boxes->answer_yes = false;
  QTest::mouseClick(window.cancel_button(), Qt::LeftButton);
  // The click is answered No, so the manager must not have been told anything and the download
  // goes on.
  QVERIFY(!opened.manager->cancel_requested());
  opened.boxes->answer_yes = true;
  QTest::mouseClick(window.cancel_button(), Qt::LeftButton);
  // mid(1) skips the question asked before the installation. Both clicks on cancel asked again,
  // whatever the answer to the first.
  QCOMPARE(opened.boxes->texts("question").mid(1), (QStringList{CANCEL_QUESTION, CANCEL_QUESTION}));
  QTRY_VERIFY(!window.run_active());
  QCOMPARE(window.stage_label()->text(), QStringLiteral("Téléchargement annulé"));
  QVERIFY(window.isVisible());
  // No official page button here, unlike after a failure: a cancel by the user does not point to a
  // problem with the download.
  QCOMPARE(shown_actions(window), (QStringList{INSTALL_TEXT, RETRY_TEXT, CLOSE}));
  QVERIFY(!window.busy_bar()->isVisible());
}

void TestGsInstallWindow::official_page_that_fails_to_open() {
  auto machine = std::make_shared<Machine>();
  machine->page_opens = false;
  auto opened = open_window(machine);
  QTest::mouseClick(opened.window->page_button(), Qt::LeftButton);
  QCOMPARE(opened.boxes->texts("warning"), QStringList{PAGE_FAILED});
  QVERIFY(opened.window->isVisible());
}

void TestGsInstallWindow::source_pending_on_windows() {
  auto machine = std::make_shared<Machine>();
  // Must come before open_window(), which builds the metadata from it.
  machine->pinned = false;
  auto opened = open_window(machine);
  GhostscriptInstallationDialog& window = *opened.window;
  QCOMPARE(window.ui_state(), Stage::WINDOWS_SOURCE_PENDING);
  QCOMPARE(window.stage_label()->text(), QStringLiteral("Source officielle à valider"));
  QCOMPARE(window.message_label()->text(),
           QStringLiteral("Source officielle à valider — le téléchargement automatique est désactivé. ") +
               consent_extra(InstallationPlatform::windows));
  QCOMPARE(shown_actions(window), (QStringList{INSTALL_TEXT, RETRY_TEXT, PAGE_TEXT, CLOSE}));
  // The install button stays in view but disabled, and gives up being the default so that Enter
  // does not land on it.
  QVERIFY(!window.install_button()->isEnabled());
  QVERIFY(!window.install_button()->isDefault());

  QTest::mouseClick(window.retry_button(), Qt::LeftButton);  // the manager says the same, nothing downloaded
  QTRY_VERIFY(!window.run_active());
  QCOMPARE(window.ui_state(), Stage::WINDOWS_SOURCE_PENDING);
  // The retry does start a run, yet the manager stops at the missing source before it calls the
  // downloader.
  QCOMPARE(machine->downloads.load(), 0);
}

void TestGsInstallWindow::mac_without_homebrew_waits_then_resumes_with_brew() {
  auto machine = mac_without_homebrew();
  auto opened = open_window(machine, InstallationPlatform::macos);
  GhostscriptInstallationDialog& window = *opened.window;
  QCOMPARE(window.ui_state(), Stage::HOMEBREW_MISSING);
  QCOMPARE(window.stage_label()->text(), QStringLiteral("Homebrew nécessaire"));
  QCOMPARE(window.message_label()->text(),
           QStringLiteral("Homebrew est gratuit. Il sert uniquement à installer le composant nécessaire à Zorva. Le "
                          "package officiel Homebrew sera proposé."));
  QVERIFY(header_shows(window, consent_extra(InstallationPlatform::macos)));
  QCOMPARE(shown_actions(window), (QStringList{INSTALL_TEXT, CLOSE}));
  QSignalSpy finished(&window, &GhostscriptInstallationDialog::installation_finished);

  QTest::mouseClick(window.install_button(), Qt::LeftButton);
  QCOMPARE(window.ui_state(), Stage::DOWNLOADING_HOMEBREW);
  // The run ends when the macOS installer has been opened, not when Homebrew is installed: the job
  // thread does not wait for the user.
  QTRY_VERIFY(!window.run_active());
  QCOMPARE(window.ui_state(), Stage::WAITING_SYSTEM_INSTALLER);
  QVERIFY(window.waiting_for_system_installer());
  QCOMPARE(window.stage_label()->text(), QStringLiteral("Installateur macOS ouvert"));
  QCOMPARE(shown_actions(window), (QStringList{RECHECK_TEXT, CLOSE}));
  // stage_tables_data() counts this stage as busy, yet the bar is hidden because no run is active
  // while the user works in the other installer.
  QVERIFY(!window.busy_bar()->isVisible());
  // The package outlives the run that downloaded it, since the macOS installer may still be
  // reading it.
  QVERIFY(QFileInfo::exists(machine->handed_package));
  QCOMPARE(finished.size(), 0);

  QTest::mouseClick(window.recheck_button(), Qt::LeftButton);
  QVERIFY(window.run_active());
  QTRY_COMPARE(finished.size(), 1);
  QCOMPARE(window.ui_state(), Stage::SUCCESS);
  QCOMPARE(window.stage_label()->text(), QStringLiteral("Installation réussie"));
  QVERIFY(window.details_label()->text().contains(QStringLiteral("brew install ghostscript")));
  // One question for the whole road: the recheck continues under the consent given at the first
  // click.
  QCOMPARE(opened.boxes->texts("question"), QStringList{CONFIRM_QUESTION});

  QVERIFY(window.close());  // no longer waiting: the package goes with the rest
  QVERIFY(opened.boxes->texts("information").isEmpty());
  QVERIFY(!QFileInfo::exists(machine->handed_package));
}

void TestGsInstallWindow::close_while_waiting_keeps_package() {
  auto machine = mac_without_homebrew();
  auto opened = open_window(machine, InstallationPlatform::macos);
  QTest::mouseClick(opened.window->install_button(), Qt::LeftButton);
  QTRY_VERIFY(opened.window->waiting_for_system_installer());
  // Copied before the close, to check the same file afterwards.
  const QString package = machine->handed_package;
  QVERIFY(QFileInfo::exists(package));

  QVERIFY(opened.window->close());
  // The user is told, not asked: closing cannot stop the macOS installer, so an information box is
  // shown and the window closes.
  QCOMPARE(opened.boxes->texts("information"), QStringList{MACOS_INSTALLER_GOES_ON});
  QCOMPARE(opened.window->result(), int(QDialog::Rejected));
  QVERIFY2(QFileInfo::exists(package), "the macOS installer is still reading it");
  // The window left the package on purpose, so the test removes it. rmdir() then takes its folder,
  // which works only on an empty one; the case that looks for leftovers shares this temporary
  // directory.
  QFile::remove(package);
  QDir().rmdir(QFileInfo(package).path());
}

void TestGsInstallWindow::close_box_during_run_answered_no_keeps_all() {
  auto machine = std::make_shared<Machine>();
  machine->download = Machine::Download::until_cancel;
  auto opened = open_window(machine);
  GhostscriptInstallationDialog& window = *opened.window;
  QTest::mouseClick(window.install_button(), Qt::LeftButton);
  // Waits until the job is inside the download, so that the close falls in the middle of a run and
  // not before its work begins.
  QTRY_COMPARE(machine->downloads.load(), 1);
  opened.boxes->answer_yes = false;
  // close() returns false when the window refuses the close event, which is how the answer No
  // shows here.
  QVERIFY(!window.close());
  QCOMPARE(opened.boxes->texts("question").last(), CLOSE_QUESTION);
  QVERIFY(window.isVisible());
  QVERIFY(window.run_active());
  QVERIFY(!opened.manager->cancel_requested());
  opened.boxes->answer_yes = true;
  QTest::mouseClick(window.cancel_button(), Qt::LeftButton);
  QTRY_VERIFY(!window.run_active());
}

void TestGsInstallWindow::close_box_during_run_answered_yes_cancels_and_cleans() {
  auto machine = std::make_shared<Machine>();
  machine->download = Machine::Download::until_cancel;
  auto opened = open_window(machine);
  GhostscriptInstallationDialog& window = *opened.window;
  QSignalSpy finished(&window, &GhostscriptInstallationDialog::installation_finished);
  QTest::mouseClick(window.install_button(), Qt::LeftButton);
  QTRY_COMPARE(machine->downloads.load(), 1);
  QElapsedTimer clock;
  clock.start();
  QVERIFY(window.close());
  QVERIFY(clock.elapsed() < CLOSE_WAIT_MS);
  QCOMPARE(window.result(), int(QDialog::Rejected));
  QVERIFY(opened.manager->cancel_requested());
  // Retried, because the last files may go shortly after close() has returned. On failure the
  // message lists what is left.
  QTRY_VERIFY2(temporary_leftovers().isEmpty(), qPrintable(temporary_leftovers().join(QLatin1Char(' '))));
  QVERIFY(test_support::run_queued_turns(3));
  // The cancelled run may still have signals queued when the window closes; after these turns none
  // of them has become an announcement.
  QCOMPARE(finished.size(), 0);
  opened.window.reset();
}

void TestGsInstallWindow::repair_without_warning_shows_probe_message() {
  auto machine = std::make_shared<Machine>();
  machine->gs_repair = true;
  auto opened = open_window(machine);
  QCOMPARE(opened.window->ui_state(), Stage::REPAIR_REQUIRED);
  QCOMPARE(opened.window->stage_label()->text(), QStringLiteral("Réparation nécessaire"));
  // With no warning from the preflight, the probe's own message is all there is to explain the
  // repair.
  QCOMPARE(opened.window->message_label()->text(), QStringLiteral("Moteur détecté mais inutilisable — réparation nécessaire"));

  auto warned = std::make_shared<Machine>();
  warned->gs_repair = true;
  // A preflight warning takes the place of the probe's message, although the same probe message is
  // given here too.
  warned->warnings = {QStringLiteral("Espace disque faible.")};
  auto second = open_window(warned);
  QCOMPARE(second.window->message_label()->text(), QStringLiteral("Espace disque faible."));
}

void TestGsInstallWindow::probe_overtaken_by_close_shows_nothing() {
  auto machine = std::make_shared<Machine>();
  auto opened = open_window(machine);
  GhostscriptInstallationDialog* window = opened.window.get();
  // A marker: if the probe's answer were shown after the close, the details would be rewritten and
  // this word would be gone.
  window->set_technical_details(QStringLiteral("avant"));
  // Set after the window is open, because opening it probes as well and would otherwise close it
  // too early. The window is captured by plain pointer, which is valid as long as `opened` holds
  // it.
  machine->during_probe = [window] { window->close(); };
  QMetaObject::invokeMethod(window->recheck_button(), "click");  // hidden on Windows: as the handler would
  // The stage set before the probe is still there: the answer that came back after the close was
  // dropped, not applied to a closed window.
  QCOMPARE(window->ui_state(), Stage::CHECKING);
  QCOMPARE(window->details_label()->text(), QStringLiteral("avant"));
  QVERIFY(!window->isVisible());
}

void TestGsInstallWindow::manager_signals_outside_a_run() {
  auto opened = open_window(std::make_shared<Machine>());
  GhostscriptInstallationDialog& window = *opened.window;
  Q_EMIT opened.manager->stage_changed(QStringLiteral("windows_downloading"));  // no run: ignored
  // A text that names no known stage leaves the window as it was.
  Q_EMIT opened.manager->stage_changed(QStringLiteral("teleporting"));
  QCOMPARE(window.ui_state(), Stage::WINDOWS_GHOSTSCRIPT_MISSING);
  const QString details = window.details_label()->text();
  Q_EMIT opened.manager->log_line(QStringLiteral("ligne"));
  // Log lines, unlike stages, are taken outside a run too, and are added on a new line without
  // replacing the details.
  QCOMPARE(window.details_label()->text(), details + QStringLiteral("\nligne"));
}

void TestGsInstallWindow::this_machine_road() {
  // Ghostscript hidden from the probe; the preflight of this machine for real.
  GhostscriptInstallationCollaborators c;
  // A default result means not installed. The other collaborators are left at their defaults, so
  // the preflight is the real one and the expected stage holds on a machine that is neither
  // Windows nor macOS.
  c.machine.ghostscript_probe = [] { return GhostscriptProbeResult{}; };
  auto manager = std::make_shared<GhostscriptInstallationManager>(nullptr, std::move(c));
  // No platform is given, so the window works it out; the description checked below is the one for
  // `other`.
  GhostscriptInstallationDialog window({.manager = manager});
  window.show();
  QCOMPARE(window.ui_state(), Stage::UNSUPPORTED_SYSTEM);
  QCOMPARE(window.stage_label()->text(), QStringLiteral("Installation indisponible"));
  QCOMPARE(window.message_label()->text(), QStringLiteral("Plateforme non prise en charge par l'assistant d'installation."));
  QCOMPARE(shown_actions(window), (QStringList{RECHECK_TEXT, CLOSE}));
  QVERIFY(header_shows(window, window_description(InstallationPlatform::other)));
  QVERIFY(window_description(InstallationPlatform::other).endsWith(QStringLiteral("sans Terminal.")));
  window_test_kit::save_screenshot(window, QStringLiteral("gs_this_machine"));

  // The real probes find this machine's Ghostscript.
  GhostscriptInstallationDialog found;
  // Needs a working Ghostscript on the machine that runs the tests. The window is not shown: the
  // stage is known as soon as it is built.
  QCOMPARE(found.ui_state(), Stage::ALREADY_AVAILABLE);
}

void TestGsInstallWindow::stage_tables_data() {
  QTest::addColumn<QString>("stage");
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("sets");  // i installable, b busy, r retry, p official page, s successful
  // The stage text doubles as the row name, so a failure names its stage. Titles are read as UTF-8
  // for their accents; the other two are plain ASCII.
  const auto row = [](const char* stage, const char* title, const char* sets) {
    QTest::newRow(stage) << QString::fromLatin1(stage) << QString::fromUtf8(title) << QString::fromLatin1(sets);
  };
  row("checking", "Vérification en cours", "b");
  row("already_available", "Moteur déjà disponible", "s");
  row("homebrew_ready", "Homebrew disponible", "i");
  row("homebrew_missing", "Homebrew nécessaire", "i");
  row("unsupported_system", "Installation indisponible", "");
  row("repair_required", "Réparation nécessaire", "i");
  row("waiting_user_consent", "En attente de votre accord", "i");
  row("downloading_homebrew", "Téléchargement en cours", "b");
  row("verifying_homebrew_package", "Vérification du package", "b");
  // Busy as a stage, although no run is active while the window waits; the macOS case checks that
  // the busy bar is hidden all the same.
  row("waiting_system_installer", "Installateur macOS ouvert", "b");
  row("installing_ghostscript", "Installation de Ghostscript", "b");
  row("verifying_ghostscript", "Vérification de Ghostscript", "b");
  row("testing_ghostscript", "Test local", "b");
  row("success", "Installation réussie", "s");
  row("cancelled", "Installation annulée", "ir");
  row("failed", "Installation impossible", "ir");
  row("windows_ghostscript_missing", "Installation du moteur de compression", "ip");
  row("windows_consent_required", "Installation du moteur de compression", "ip");
  row("windows_download_preparing", "Préparation du téléchargement", "b");
  row("windows_downloading", "Téléchargement en cours", "b");
  row("windows_download_cancelled", "Téléchargement annulé", "ir");
  row("windows_download_failed", "Échec du téléchargement", "irp");
  row("windows_install_ready", "Vérification de l'installateur", "b");
  row("windows_installing", "Installation Windows", "b");
  row("windows_uac_cancelled", "Autorisation refusée", "irp");
  row("windows_install_failed", "Échec de l'installation", "irp");
  row("windows_redetecting", "Recherche de Ghostscript", "b");
  row("windows_ready", "Ghostscript disponible", "s");
  row("windows_still_missing", "Ghostscript non détecté", "irp");
  row("windows_source_pending", "Source officielle à valider", "irp");
  // Stages with an empty title and no set: the tables must answer for them too, with nothing to
  // show.
  row("command_line_tools_missing", "", "");
  row("homebrew_installed", "", "");
}

void TestGsInstallWindow::stage_tables() {
  QFETCH(QString, stage);
  QFETCH(QString, title);
  QFETCH(QString, sets);
  const std::optional<Stage> member = toolbox_ghostscript_installation_models::stage_from_text(stage);
  // Checked before the value is used, so a row whose text is no stage fails here instead of
  // reading an empty optional.
  QVERIFY(member);
  QCOMPARE(stage_title(*member), title);
  // Each check works both ways: a letter present demands true, a letter absent demands false. For
  // "irp" the stage must be installable, retryable and offer the page, and must be neither busy
  // nor successful.
  QCOMPARE(is_installable_stage(*member), sets.contains(QLatin1Char('i')));
  QCOMPARE(is_busy_stage(*member), sets.contains(QLatin1Char('b')));
  QCOMPARE(is_retry_stage(*member), sets.contains(QLatin1Char('r')));
  QCOMPARE(is_official_page_stage(*member), sets.contains(QLatin1Char('p')));
  QCOMPARE(is_successful_stage(*member), sets.contains(QLatin1Char('s')));
}

void TestGsInstallWindow::screenshots() {
  auto machine = std::make_shared<Machine>();
  machine->download = Machine::Download::until_cancel;
  auto opened = open_window(machine);
  GhostscriptInstallationDialog& window = *opened.window;
  window_test_kit::save_screenshot(window, QStringLiteral("gs_windows_missing"));
  QTest::mouseClick(window.install_button(), Qt::LeftButton);
  // Waits for the download stage before the picture; the download stays there until it is
  // cancelled, so the picture does not depend on timing.
  QTRY_COMPARE(window.ui_state(), Stage::WINDOWS_DOWNLOADING);
  window_test_kit::save_screenshot(window, QStringLiteral("gs_windows_downloading"));
  // Does not disturb the download under way, which has already entered its waiting loop and ends
  // as cancelled. The retry reads the new value and fails, which gives the last picture its stage.
  machine->download = Machine::Download::fail;
  QTest::mouseClick(window.cancel_button(), Qt::LeftButton);
  QTRY_VERIFY(!window.run_active());
  QTest::mouseClick(window.retry_button(), Qt::LeftButton);
  QTRY_VERIFY(!window.run_active());
  // Opens the technical details, so that the picture includes the lines about the failure.
  window.details_toggle()->click();
  window_test_kit::save_screenshot(window, QStringLiteral("gs_windows_download_failed"));
}

QTEST_MAIN(TestGsInstallWindow)
#include "test_gs_install_window.moc"
