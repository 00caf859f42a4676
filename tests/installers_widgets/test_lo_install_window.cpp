// The LibreOffice installation window of Windows over the real manager, whose download, check,
// elevated start and probe are stand-ins: the first probe, the source still to validate, a whole
// run, the elevation refused, the cancel, failed runs and their details, the three ways to close
// during a run, the state tables and screenshots.

#include "installers/widgets/libreoffice_installation_dialog.h"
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
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QThread>

#include <atomic>
#include <memory>

using namespace toolbox_libreoffice_installation_dialog;
using namespace toolbox_libreoffice_installation_manager;
namespace service = toolbox_windows_installer_service;
using Stage = LibreOfficeInstallStage;
using window_test_kit::shown_actions;

namespace {

// What the stand-ins do; shared with the job thread.
struct Machine {
  // What the probe answers. A test may set it before the window opens; otherwise the launch below
  // sets it, so the probe made after an installation finds LibreOffice.
  std::atomic<bool> libreoffice_working{false};
  std::atomic<bool> installs_libreoffice{true};
  // The two waiting modes differ in what ends them: until_cancel returns as soon as a cancel is
  // asked, while until_released ignores the cancel and then carries on as a successful download.
  enum class Download { succeed, fail, until_cancel, until_released };
  std::atomic<Download> download{Download::succeed};
  std::atomic<bool> refuse_elevation{false};
  // Counted at the start of a download, so a test that sees 1 knows that the job thread is inside
  // it.
  std::atomic<int> downloads{0};
  std::atomic<int> pages_opened{0};
  // A permit released before the download asks for it is kept, so the order of the two threads
  // does not matter.
  QSemaphore released;
};

service::WindowsLibreOfficeInstallerMetadata pinned_metadata() {
  service::WindowsLibreOfficeInstallerMetadata metadata;
  metadata.version = QStringLiteral("26.2.5");
  metadata.package_type = QStringLiteral("msi");
  metadata.direct_installer_url = QStringLiteral("https://download.example.org/lo.msi");
  metadata.filename = QStringLiteral("LibreOffice_test.msi");
  // Sixty-four characters, the length of a SHA-256 in hexadecimal. The verification used here does
  // not compare it, so it needs no match with the bytes written; it only has to appear in the
  // details.
  metadata.expected_sha256 = QString(64, QLatin1Char('a'));
  // Equal to the number of bytes that download_as_told writes and reports.
  metadata.expected_bytes = 4096;
  metadata.download_enabled = true;
  metadata.source_status = QString::fromLatin1(service::SOURCE_VALIDATED_STATUS);
  return metadata;
}

service::WindowsDownloadResult download_result(bool success, const QString& error_code, const QString& user_message = {}) {
  service::WindowsDownloadResult result;
  result.success = success;
  // Derived from the code so that the two cannot disagree: "cancelled" sets the flag, "tls_error"
  // or an empty code leaves it false.
  result.cancelled = error_code == QLatin1String("cancelled");
  result.error_code = error_code;
  result.user_message = user_message;
  return result;
}

service::WindowsDownloadResult download_as_told(Machine& machine, const QString& destination,
                                                const service::DownloadOptions& options) {
  ++machine.downloads;
  // Reports half of the file before the mode is looked at, so even a download that then fails or
  // waits has shown one progress message.
  if (options.progress_callback) options.progress_callback(2048, 4096);
  switch (machine.download.load()) {
    case Machine::Download::fail:
      return download_result(false, QStringLiteral("tls_error"), QStringLiteral("Connexion sécurisée impossible."));
    // Polls the cancel every 5 ms, so the download ends soon after it is asked; without a cancel
    // it would never return.
    case Machine::Download::until_cancel:
      while (!options.cancel_check()) QThread::msleep(5);
      return download_result(false, QStringLiteral("cancelled"));
    case Machine::Download::until_released:
      // The limit of 30 seconds keeps the job thread from hanging forever when a test stops before
      // its release. The outcome is not looked at: either way the download goes on and succeeds.
      machine.released.tryAcquire(1, 30000);  // deaf to the cancel
      break;
    case Machine::Download::succeed:
      break;
  }
  // A real file is written at the path the manager chose, which gives the run something in the
  // temporary area to remove afterwards.
  QFile file(destination);
  if (!file.open(QIODevice::WriteOnly)) return download_result(false, QStringLiteral("write_failed"));
  file.write(QByteArray(4096, 'm'));
  service::WindowsDownloadResult done = download_result(true, {});
  done.path = destination;
  done.bytes_downloaded = 4096;
  return done;
}

std::shared_ptr<LibreOfficeInstallationManager> manager_for(const std::shared_ptr<Machine>& machine,
                                                            service::WindowsLibreOfficeInstallerMetadata metadata =
                                                                pinned_metadata()) {
  // The lambdas hold the shared Machine by value, so it lives as long as the manager does, even
  // when a run goes on after the window is gone.
  LibreOfficeInstallationCollaborators c;
  c.metadata = std::move(metadata);
  c.download = [machine](const QString&, const QString& destination, const service::DownloadOptions& options) {
    return download_as_told(*machine, destination, options);
  };
  c.verify = [](const QString&, const service::InstallerVerifyOptions&) {
    service::AuthenticodeVerifyResult verified;
    verified.valid = true;
    verified.status = QStringLiteral("valid");
    verified.package_type = QStringLiteral("msi");
    verified.architecture = QStringLiteral("x64");
    return verified;
  };
  c.launch = [machine](const QString&, const service::LaunchOptions& options) {
    service::ElevateLaunchResult launched;
    // Checked before anything is installed, so a refused elevation leaves the probe answering no.
    // The message is the one the manager passed in its options, which lets the tests check that
    // text on its way to the window.
    if (machine->refuse_elevation) {
      launched.cancelled_uac = true;
      launched.error_code = QStringLiteral("uac_cancelled");
      launched.user_message = options.uac_cancel_user_message;
      return launched;
    }
    // LibreOffice starts to work before the launch returns, because the manager probes again after
    // it. With installs_libreoffice off, the launch would succeed and the probe would still find
    // nothing.
    if (machine->installs_libreoffice) machine->libreoffice_working = true;
    launched.started = true;
    launched.exit_code = 0;
    return launched;
  };
  // Counts the request and claims success without opening a browser.
  c.page_opener = [machine](const QUrl&) {
    ++machine->pages_opened;
    return true;
  };
  c.probe = [machine] {
    LibreOfficeProbeResult probe;
    if (machine->libreoffice_working) {
      probe.installed = probe.working = true;
      probe.executable_path = QStringLiteral("C:/Program Files/LibreOffice/program/soffice.exe");
      probe.version = QStringLiteral("LibreOffice 26.2.5.1");
    }
    return probe;
  };
  // Makes the manager behave as on Windows whatever system runs the test;
  // off_windows_run_ends_impossible shows the other value.
  c.windows = true;
  return std::make_shared<LibreOfficeInstallationManager>(nullptr, std::move(c));
}

// The window after its first probe.
std::unique_ptr<LibreOfficeInstallationDialog> opened_window(const std::shared_ptr<LibreOfficeInstallationManager>& manager) {
  auto window = std::make_unique<LibreOfficeInstallationDialog>(LibreOfficeInstallationDialogOptions{.manager = manager});
  window->show();
  // One pass over the pending events gets the first probe going, but its effects may arrive later.
  // Tests therefore still wait for the state they need before they click.
  QCoreApplication::processEvents();
  return window;
}

QStringList temporary_leftovers() {
  // The search covers the private area only, because initTestCase points TMPDIR there and
  // QDir::tempPath follows it on Unix.
  return QDir(QDir::tempPath()).entryList({QStringLiteral("zorva_lo_win_*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
}

}  // namespace

// Each test builds its own Machine, manager and window, then clicks as a user would and waits for
// the job thread with the QTRY macros. The temporary area is the one thing shared, and cleanup
// checks that it is empty between tests.
class TestLoInstallWindow : public QObject {
  Q_OBJECT

  QTemporaryDir temp_;

 private Q_SLOTS:
  void initTestCase();
  void cleanup();
  void frame_and_first_display();
  void working_libreoffice_leaves_only_close();
  void source_pending_offers_page_and_starts_nothing();
  void whole_run_goes_through_busy_titles_and_accepts();
  void elevation_refused_offers_retry();
  void cancel_during_download_keeps_window_open();
  void failed_runs_add_one_group_of_details_each();
  void close_button_during_run_hides_and_still_reports();
  void close_box_during_run_cancels_waits_and_cleans();
  void close_box_with_deaf_run_then_destroyed();
  void rejected_before_first_probe_probes_nothing();
  void unknown_stage_text_is_ignored();
  void off_windows_run_ends_impossible();
  void state_sets_data();
  void state_sets();
  void screenshots();
};

void TestLoInstallWindow::initTestCase() {
  QVERIFY(temp_.isValid());
  // A private temporary area: what the runs leave there is theirs alone.
  QVERIFY(QDir().mkpath(temp_.filePath(QStringLiteral("tmp"))));
  // Has to be set before the first run, since both the runs and temporary_leftovers ask for the
  // temporary path when they need it.
  qputenv("TMPDIR", temp_.filePath(QStringLiteral("tmp")).toUtf8());
}

void TestLoInstallWindow::cleanup() {
  // Waits instead of checking once: a run may still be finishing on its own thread when the test
  // body ends, as after close_box_with_deaf_run_then_destroyed.
  QTRY_VERIFY(temporary_leftovers().isEmpty());
}

void TestLoInstallWindow::frame_and_first_display() {
  auto machine = std::make_shared<Machine>();
  LibreOfficeInstallationDialog window({.manager = manager_for(machine)});
  QCOMPARE(window.windowTitle(), QStringLiteral("LibreOffice requis"));
  QCOMPARE(window.geometry_key(), QStringLiteral("toolbox/libreoffice_install_windows"));
  QCOMPARE(window.windowModality(), Qt::WindowModal);
  // State and message are already set before the window is shown and before any probe.
  QCOMPARE(window.display_state(), Stage::WINDOWS_LIBREOFFICE_CONSENT_REQUIRED);
  QCOMPARE(window.message_label()->text(), QStringLiteral("LibreOffice n'est pas installé."));
  window.show();
  QVERIFY(!window.status_label()->isVisible());
  QVERIFY(window.details_toggle()->isVisible());
  QVERIFY(window.install_button()->styleSheet().contains(QStringLiteral("#168BFF")));

  // The details stay empty until the first probe, so their text is the sign that it has happened.
  QTRY_VERIFY(window.details_label()->text().startsWith(QStringLiteral("version=26.2.5\n")));
  QCOMPARE(window.details_label()->text(),
           QStringLiteral("version=26.2.5\npackage=msi\nfilename=LibreOffice_test.msi\nbytes=4096\nsha256=") +
               QString(64, QLatin1Char('a')) +
               QStringLiteral("\nurl=https://download.example.org/lo.msi\nstatus=") +
               QString::fromLatin1(service::SOURCE_VALIDATED_STATUS));
  QCOMPARE(window.stage_title_label()->text(), QStringLiteral("LibreOffice requis"));
  QCOMPARE(shown_actions(window), (QStringList{INSTALL_TEXT, CANCEL_TEXT, QStringLiteral("Fermer")}));
  QVERIFY(window.consent_frame()->isVisible());
  QVERIFY(window.install_button()->isEnabled());

  // With no run to cancel, the button closes the window as rejected; during a run the same button
  // cancels the run and leaves the window open.
  QTest::mouseClick(window.cancel_button(), Qt::LeftButton);  // nothing runs: rejects
  QCOMPARE(window.result(), int(QDialog::Rejected));
}

void TestLoInstallWindow::working_libreoffice_leaves_only_close() {
  auto machine = std::make_shared<Machine>();
  // Set before the window opens, so that the first probe already sees it.
  machine->libreoffice_working = true;
  auto window = opened_window(manager_for(machine));
  QTRY_COMPARE(window->display_state(), Stage::ALREADY_AVAILABLE);
  QCOMPARE(window->stage_title_label()->text(), QStringLiteral("LibreOffice déjà disponible"));
  QCOMPARE(window->message_label()->text(), QStringLiteral("LibreOffice est déjà disponible."));
  QCOMPARE(shown_actions(*window), QStringList{QStringLiteral("Fermer")});
  QVERIFY(!window->consent_frame()->isVisible());
}

void TestLoInstallWindow::source_pending_offers_page_and_starts_nothing() {
  auto machine = std::make_shared<Machine>();
  service::WindowsLibreOfficeInstallerMetadata unpinned;  // the defaults: downloads off
  auto window = opened_window(manager_for(machine, unpinned));
  QTRY_COMPARE(window->display_state(), Stage::WINDOWS_LIBREOFFICE_SOURCE_PENDING);
  QCOMPARE(window->stage_title_label()->text(), QStringLiteral("Source officielle à valider"));
  QCOMPARE(window->message_label()->text(), SOURCE_PENDING_AFTER_PROBE);
  QCOMPARE(shown_actions(*window), (QStringList{INSTALL_TEXT, RETRY_TEXT, PAGE_TEXT, QStringLiteral("Fermer")}));
  QVERIFY(!window->install_button()->isEnabled());

  // Retry takes the same path as an installation, which stops at the source that is still to
  // validate. No job is started, so the new message can be compared at once, without waiting.
  QTest::mouseClick(window->retry_button(), Qt::LeftButton);
  QCOMPARE(window->message_label()->text(), SOURCE_PENDING_ON_INSTALL);
  QVERIFY(SOURCE_PENDING_ON_INSTALL.startsWith(
      QStringLiteral("Source officielle en cours de validation — aucun téléchargement réseau n'est lancé. Installation")));
  QVERIFY(!window->installation_running());
  // Counted by the download itself, so 0 shows that none was even begun.
  QCOMPARE(machine->downloads.load(), 0);

  QTest::mouseClick(window->page_button(), Qt::LeftButton);
  QCOMPARE(machine->pages_opened.load(), 1);
  QVERIFY(window->isVisible());
}

void TestLoInstallWindow::whole_run_goes_through_busy_titles_and_accepts() {
  auto machine = std::make_shared<Machine>();
  auto manager = manager_for(machine);
  auto window = opened_window(manager);
  // The first probe has to be over before the recording starts, or its own changes would slip into
  // the two lists.
  QTRY_COMPARE(window->message_label()->text(), QStringLiteral("LibreOffice n'est pas installé."));
  QStringList titles;
  QStringList messages;
  // Qt calls slots in the order of their connection, and these come after the window's own. Each
  // lambda thus reads a label the window has already updated for the same signal.
  connect(manager.get(), &LibreOfficeInstallationManager::stage_changed, window.get(),
          [&] { titles << window->stage_title_label()->text(); });
  connect(manager.get(), &LibreOfficeInstallationManager::status_changed, window.get(),
          [&] { messages << window->message_label()->text(); });
  QSignalSpy finished(window.get(), &LibreOfficeInstallationDialog::installation_finished);

  QTest::mouseClick(window->install_button(), Qt::LeftButton);
  // The window counts as running as soon as the click returns, before the job has reported any
  // stage, which leaves no moment for a second click to start another run.
  QVERIFY(window->installation_running());
  QVERIFY(!window->install_button()->isEnabled());
  QTRY_COMPARE(finished.size(), 1);
  // Compared as a whole, so a stage that is skipped, repeated or out of order fails: check,
  // prepare, download, verify, install, search, available.
  QCOMPARE(titles, (QStringList{QStringLiteral("Vérification en cours"), QStringLiteral("Préparation du téléchargement"),
                                QStringLiteral("Téléchargement en cours"), QStringLiteral("Vérification de l'installateur"),
                                QStringLiteral("Installation Windows"), QStringLiteral("Recherche de LibreOffice"),
                                QStringLiteral("LibreOffice disponible")}));
  QVERIFY(messages.contains(service::windows_download_progress_text(2048, 4096)));
  const auto result = finished.at(0).at(0).value<LibreOfficeInstallationResult>();
  QVERIFY(result.success);
  // The window accepts and hides by itself after a success; no button was clicked for it.
  QCOMPARE(window->result(), int(QDialog::Accepted));
  QVERIFY(!window->isVisible());
}

void TestLoInstallWindow::elevation_refused_offers_retry() {
  auto machine = std::make_shared<Machine>();
  machine->refuse_elevation = true;
  auto window = opened_window(manager_for(machine));
  QTRY_VERIFY(window->install_button()->isEnabled());
  QTest::mouseClick(window->install_button(), Qt::LeftButton);
  // The download and the verification succeed in this run; only the launch reports the refusal.
  // The window then has to stay open and allow another attempt.
  QTRY_VERIFY(!window->installation_running());
  QCOMPARE(window->display_state(), Stage::WINDOWS_LIBREOFFICE_UAC_CANCELLED);
  QCOMPARE(window->stage_title_label()->text(), QStringLiteral("Autorisation refusée"));
  QCOMPARE(window->message_label()->text(), UAC_REFUSED_MESSAGE);
  QCOMPARE(shown_actions(*window), (QStringList{INSTALL_TEXT, CANCEL_TEXT, RETRY_TEXT, QStringLiteral("Fermer")}));
  QVERIFY(window->retry_button()->isEnabled());
  QVERIFY(window->install_button()->isEnabled());
  QVERIFY(window->isVisible());
}

void TestLoInstallWindow::cancel_during_download_keeps_window_open() {
  auto machine = std::make_shared<Machine>();
  machine->download = Machine::Download::until_cancel;
  auto window = opened_window(manager_for(machine));
  QTRY_VERIFY(window->install_button()->isEnabled());
  QTest::mouseClick(window->install_button(), Qt::LeftButton);
  // Waiting for this state makes sure that the cancel reaches a download in progress and not an
  // earlier step.
  QTRY_COMPARE(window->display_state(), Stage::WINDOWS_LIBREOFFICE_DOWNLOADING);
  QVERIFY(window->busy_bar()->isVisible());
  QVERIFY(window->cancel_button()->isVisible() && window->cancel_button()->isEnabled());
  QTest::mouseClick(window->cancel_button(), Qt::LeftButton);
  // Checked right after the click, while the job may still be stopping: asking for the cancel must
  // not close the window.
  QVERIFY(window->isVisible());
  QTRY_VERIFY(!window->installation_running());
  QCOMPARE(window->stage_title_label()->text(), QStringLiteral("Téléchargement annulé"));
  QVERIFY(window->isVisible());
  QVERIFY(window->retry_button()->isVisible() && window->retry_button()->isEnabled());
  QVERIFY(!window->busy_bar()->isVisible());
}

void TestLoInstallWindow::failed_runs_add_one_group_of_details_each() {
  auto machine = std::make_shared<Machine>();
  machine->download = Machine::Download::fail;
  auto window = opened_window(manager_for(machine));
  QTRY_VERIFY(window->install_button()->isEnabled());
  QSignalSpy finished(window.get(), &LibreOfficeInstallationDialog::installation_finished);
  QTest::mouseClick(window->install_button(), Qt::LeftButton);
  QTRY_COMPARE(finished.size(), 1);
  QCOMPARE(window->stage_title_label()->text(), QStringLiteral("Échec du téléchargement"));
  QCOMPARE(window->message_label()->text(), QStringLiteral("Connexion sécurisée impossible."));
  // The second run fails in the same way, to show that its details are added to the first ones and
  // do not replace them.
  QTest::mouseClick(window->retry_button(), Qt::LeftButton);
  QTRY_COMPARE(finished.size(), 2);

  const QStringList lines = window->details_label()->text().split(QLatin1Char('\n'));
  QCOMPARE(lines.size(), 7 + 2 * 3);
  QVERIFY(lines.at(0).startsWith(QStringLiteral("version=")));
  QVERIFY(lines.at(6).startsWith(QStringLiteral("status=")));
  // Built by the service's own function, so the comparison follows its wording; only the start of
  // each line is fixed below.
  const QStringList group = service::windows_download_failure_ui_details(QStringLiteral("tls_error")).split(QLatin1Char('\n'));
  QCOMPARE(lines.mid(7, 3), group);
  QCOMPARE(lines.mid(10, 3), group);
  QVERIFY(group.at(0) == QStringLiteral("error_code=tls_error") && group.at(1).startsWith(QStringLiteral("categorie=")) &&
          group.at(2).startsWith(QStringLiteral("diagnostic=")));
}

void TestLoInstallWindow::close_button_during_run_hides_and_still_reports() {
  auto machine = std::make_shared<Machine>();
  machine->download = Machine::Download::until_released;
  auto window = opened_window(manager_for(machine));
  QTRY_VERIFY(window->install_button()->isEnabled());
  QSignalSpy finished(window.get(), &LibreOfficeInstallationDialog::installation_finished);
  QTest::mouseClick(window->install_button(), Qt::LeftButton);
  // The run is now held inside its download and cannot end before the release, so the close
  // certainly happens during a run.
  QTRY_COMPARE(machine->downloads.load(), 1);
  QTest::mouseClick(window->close_button(), Qt::LeftButton);
  QVERIFY(!window->isVisible());
  QCOMPARE(window->result(), int(QDialog::Accepted));
  // The close button lets the run go on, whereas the close box of the window, tested next, asks
  // for a cancel.
  QVERIFY(!window->manager().cancel_requested());

  // Lets the download finish. The hidden window still exists and must pass on the result of the
  // run.
  machine->released.release();
  QTRY_COMPARE(finished.size(), 1);
  QVERIFY(finished.at(0).at(0).value<LibreOfficeInstallationResult>().success);
}

void TestLoInstallWindow::close_box_during_run_cancels_waits_and_cleans() {
  auto machine = std::make_shared<Machine>();
  machine->download = Machine::Download::until_cancel;
  auto window = opened_window(manager_for(machine));
  QTRY_VERIFY(window->install_button()->isEnabled());
  QTest::mouseClick(window->install_button(), Qt::LeftButton);
  QTRY_COMPARE(machine->downloads.load(), 1);
  // Without this wait the final check would prove nothing, since an area that was never used is
  // empty as well.
  QTRY_VERIFY(!temporary_leftovers().isEmpty());

  QElapsedTimer clock;
  clock.start();
  QVERIFY(window->close());
  // A close shorter than the limit means that it ended because the run had stopped, not because
  // the waiting time was used up.
  QVERIFY(clock.elapsed() < CLOSE_WAIT_MS);
  QCOMPARE(window->result(), int(QDialog::Rejected));
  QVERIFY(!window->isVisible());
  // Checked without waiting: by the time close returns, the run must already have removed its
  // files.
  QVERIFY(temporary_leftovers().isEmpty());
}

void TestLoInstallWindow::close_box_with_deaf_run_then_destroyed() {
  auto machine = std::make_shared<Machine>();
  machine->download = Machine::Download::until_released;
  auto manager = manager_for(machine);
  auto window = opened_window(manager);
  QTRY_VERIFY(window->install_button()->isEnabled());
  QTest::mouseClick(window->install_button(), Qt::LeftButton);
  QTRY_COMPARE(machine->downloads.load(), 1);

  QElapsedTimer clock;
  clock.start();
  QVERIFY(window->close());
  // The margin of 100 ms allows for timers that fire slightly early. This download ignores the
  // cancel, so the close can only end through its time limit.
  QVERIFY(clock.elapsed() >= CLOSE_WAIT_MS - 100);  // waited its three seconds, no more
  QCOMPARE(window->result(), int(QDialog::Rejected));
  QVERIFY(manager->cancel_requested());
  // The manager is still held by this test, and the Machine by the manager's lambdas, so the job
  // has all it uses after the window is destroyed.
  window.reset();  // the run still goes on, on the thread keeper

  QStringList stages;
  // The test object serves as context because the window no longer exists to receive the signal.
  connect(manager.get(), &LibreOfficeInstallationManager::stage_changed, this,
          [&](const QString& stage) { stages << stage; });
  machine->released.release();
  // The download itself reports success once released, yet the run must end as cancelled: the
  // request made at the close is remembered and wins over the late result.
  QTRY_VERIFY(stages.contains(QStringLiteral("windows_libreoffice_download_cancelled")));  // asked at the close
}

void TestLoInstallWindow::rejected_before_first_probe_probes_nothing() {
  auto machine = std::make_shared<Machine>();
  auto manager = manager_for(machine);
  QSignalSpy stages(manager.get(), &LibreOfficeInstallationManager::stage_changed);
  LibreOfficeInstallationDialog window({.manager = manager});
  // Rejected before any event has been processed, so a first probe queued by the constructor has
  // not run yet.
  window.reject();
  // Gives a queued probe three turns of the event loop to show itself; comparing at once would
  // pass even if one were still to come.
  QVERIFY(test_support::run_queued_turns(3));
  QCOMPARE(stages.size(), 0);
  QCOMPARE(window.details_label()->text(), QString());
}

void TestLoInstallWindow::unknown_stage_text_is_ignored() {
  auto machine = std::make_shared<Machine>();
  auto manager = manager_for(machine);
  auto window = opened_window(manager);
  QTRY_VERIFY(window->install_button()->isEnabled());
  // Emitted from the test, as though the manager had sent a stage the window does not know. The
  // text matches no stage, so the display must keep its state.
  Q_EMIT manager->stage_changed(QStringLiteral("windows_libreoffice_teleporting"));
  QCOMPARE(window->display_state(), Stage::WINDOWS_LIBREOFFICE_CONSENT_REQUIRED);
  // An empty status must not wipe the message already shown.
  Q_EMIT manager->status_changed(QString());
  QCOMPARE(window->message_label()->text(), QStringLiteral("LibreOffice n'est pas installé."));
}

void TestLoInstallWindow::off_windows_run_ends_impossible() {
  auto machine = std::make_shared<Machine>();
  LibreOfficeInstallationCollaborators c;
  c.metadata = pinned_metadata();
  c.probe = [] { return LibreOfficeProbeResult{}; };
  c.windows = false;
  auto window = opened_window(std::make_shared<LibreOfficeInstallationManager>(nullptr, std::move(c)));
  // The button is enabled here as well: opening the window does not reveal the wrong system, only
  // the run does.
  QTRY_VERIFY(window->install_button()->isEnabled());
  QTest::mouseClick(window->install_button(), Qt::LeftButton);
  QTRY_VERIFY(!window->installation_running());
  QCOMPARE(window->stage_title_label()->text(), QStringLiteral("Installation impossible"));
  QCOMPARE(window->message_label()->text(), QStringLiteral("Ce gestionnaire Windows ne s'applique pas à macOS."));
  QVERIFY(window->retry_button()->isVisible());
}

void TestLoInstallWindow::state_sets_data() {
  QTest::addColumn<QString>("stage");
  QTest::addColumn<QString>("title");
  QTest::addColumn<bool>("installable");
  QTest::addColumn<bool>("busy");
  QTest::addColumn<bool>("retry");
  // The stage text doubles as the name of the row, so a failure names its stage. Titles are read
  // as UTF-8 because they contain accents; the stage texts are plain ASCII.
  const auto row = [](const char* stage, const char* title, bool installable, bool busy, bool retry) {
    QTest::newRow(stage) << QString::fromLatin1(stage) << QString::fromUtf8(title) << installable << busy << retry;
  };
  row("checking", "Vérification en cours", false, true, false);
  row("already_available", "LibreOffice déjà disponible", false, false, false);
  // A general cancel offers no retry, unlike the cancelled download further down.
  row("cancelled", "Installation annulée", true, false, false);
  row("failed", "Installation impossible", true, false, true);
  row("windows_libreoffice_missing", "LibreOffice requis", true, false, false);
  row("windows_libreoffice_consent_required", "LibreOffice requis", true, false, false);
  row("windows_libreoffice_download_preparing", "Préparation du téléchargement", false, true, false);
  row("windows_libreoffice_downloading", "Téléchargement en cours", false, true, false);
  // In this table every stage with a retry is also installable, and no busy stage is either. A
  // stage that breaks this would show an action in the middle of a run.
  row("windows_libreoffice_download_cancelled", "Téléchargement annulé", true, false, true);
  row("windows_libreoffice_download_failed", "Échec du téléchargement", true, false, true);
  row("windows_libreoffice_install_ready", "Vérification de l'installateur", false, true, false);
  row("windows_libreoffice_installing", "Installation Windows", false, true, false);
  row("windows_libreoffice_uac_cancelled", "Autorisation refusée", true, false, true);
  row("windows_libreoffice_install_failed", "Échec de l'installation", true, false, true);
  row("windows_libreoffice_redetecting", "Recherche de LibreOffice", false, true, false);
  row("windows_libreoffice_ready", "LibreOffice disponible", false, false, false);
  row("windows_libreoffice_still_missing", "LibreOffice non détecté", true, false, true);
  // The sets alone do not decide the buttons: this stage is installable without retry, yet the
  // window with an unpinned source shows Install disabled and offers Retry.
  row("windows_libreoffice_source_pending", "Source officielle à valider", true, false, false);
}

void TestLoInstallWindow::state_sets() {
  QFETCH(QString, stage);
  QFETCH(QString, title);
  QFETCH(bool, installable);
  QFETCH(bool, busy);
  QFETCH(bool, retry);
  const std::optional<Stage> member = toolbox_libreoffice_installation_models::stage_from_text(stage);
  // The text may match no stage, so this check has to come before the optional is read.
  QVERIFY(member);
  QCOMPARE(stage_title(*member), title);
  QCOMPARE(is_installable_state(*member), installable);
  QCOMPARE(is_busy_state(*member), busy);
  QCOMPARE(is_retry_state(*member), retry);
}

void TestLoInstallWindow::screenshots() {
  auto machine = std::make_shared<Machine>();
  // Holding the download keeps the window in its downloading state for as long as the second
  // picture takes.
  machine->download = Machine::Download::until_released;
  auto window = opened_window(manager_for(machine));
  QTRY_VERIFY(window->install_button()->isEnabled());
  window_test_kit::save_screenshot(*window, QStringLiteral("lo_windows_consent"));

  QTest::mouseClick(window->install_button(), Qt::LeftButton);
  QTRY_COMPARE(window->display_state(), Stage::WINDOWS_LIBREOFFICE_DOWNLOADING);
  window_test_kit::save_screenshot(*window, QStringLiteral("lo_windows_downloading"));
  // Set while the download is still held. The launch reads it only later in the run, so one run
  // serves both the downloading picture and the refused one.
  machine->refuse_elevation = true;
  machine->released.release();
  QTRY_VERIFY(!window->installation_running());
  // Opens the details so that the last picture shows them together with the refusal.
  window->details_toggle()->click();
  window_test_kit::save_screenshot(*window, QStringLiteral("lo_windows_uac_refused"));
}

QTEST_MAIN(TestLoInstallWindow)
#include "test_lo_install_window.moc"
