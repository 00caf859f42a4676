// The self-update as the main window shows it: the real window under the offscreen platform with
// its update hooks served by the application's adapter, the manifest and the setup served by a
// loopback HTTPS server trusted through the test CA, boxes answered by a recording prompter
// (which also photographs the real boxes once), a verifier stand-in and a recording starter.
#include "dashboard/frame_fixture.h"
#include "installers/download_fixture.h"
#include "queued_turns.h"

#include "app/windows_updater_hooks.h"
#include "foundation/zorva_qt_managed_task.h"
#include "installers/widgets/windows_updater_prompts.h"
#include "installers/zorva_windows_authenticode.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <utime.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <utility>

using namespace zorva_windows_updater;
using namespace windows_updater_prompts;
using test_support::HttpsRoute;

namespace {

const QByteArray SETUP_BYTES = download_fixture::payload(400000, 'm');
// Written in the "title|text" form in which AnsweringPrompter records a box. The expectations rest
// on 2.2.0 being the running version.
const QString UP_TO_DATE = QStringLiteral("Mises à jour|Votre logiciel est à jour (version 2.2.0).");
// The notes appear without the spaces and the line end that manifest_json puts around them, so
// this text also checks that they are trimmed.
const QString OFFER_TEXT = QStringLiteral(
    "Une nouvelle version de Zorva est disponible.\n\nVersion actuelle : 2.2.0\nNouvelle version : 2.2.1\n\n"
    "Nouveautés :\nCorrections diverses");

// Answers every box, records it as "title|text", and photographs the real box the first time a
// kind of box is seen.
struct AnsweringPrompter {
  QStringList boxes;
  QMap<QString, bool> answers;                    // by accept label; absent: refused
  std::function<void(const QString& accept)> on_choice;  // runs before the answer
  std::set<QString> photographed;

  // Takes ownership of the box before anything else, so a box whose kind was already photographed
  // is deleted on the early return. The box is shown without exec(), so nothing waits for a click.
  void shoot(QMessageBox* box, const QString& name) {
    std::unique_ptr<QMessageBox> owned(box);
    if (!photographed.insert(name).second) return;
    owned->show();
    frame_fixture::save_shot(*owned, "installers", name);
  }

  // The window is passed as a reference to the harness's pointer, which is still null when the
  // prompter is made and is filled in once the window exists. The callbacks read it when a box
  // opens; a copy would stay null. They also hold this, so the AnsweringPrompter has to stay where
  // it is.
  UpdatePrompter prompter(QWidget*& window) {
    const auto message = [this, &window](bool warning) {
      return [this, &window, warning](QWidget* parent, const QString& title, const QString& text) {
        QCOMPARE(parent, window);
        boxes << title + '|' + text;
        shoot(build_message_box(parent, warning, title, text), warning ? "update_warning" : "update_information");
      };
    };
    return {.information = message(false),
            .warning = message(true),
            .choice = [this, &window](QWidget* parent, const QString& title, const QString& text, const QString& accept,
                                      const QString& reject) {
              // On a mismatch QCOMPARE leaves the enclosing function with a plain return, which a
              // callback returning bool does not allow. The inner lambda takes that return; the
              // failure is recorded and the box is still answered.
              [&] { QCOMPARE(parent, window); }();
              boxes << title + '|' + text + '|' + accept + '/' + reject;
              shoot(build_choice_box(parent, title, text, accept, reject),
                    accept == "Installer" ? "update_available" : "update_ready");
              // Runs once the box is recorded and before its answer is known, so a test can change
              // a file while the user would be looking at the box.
              if (on_choice) on_choice(accept);
              return answers.value(accept, false);
            }};
  }
};

// Records each start, or refuses every one.
class RecordingStarter : public detached_starter::DetachedStarter {
 public:
  // The request is recorded before the refusal, so a start that fails still counts as one attempt.
  // The arguments begin with the path of the setup, followed by its switches.
  void start(const detached_starter::DetachedStartRequest& request) override {
    QStringList arguments;
    for (const std::wstring& argument : request.arguments) arguments << QString::fromStdWString(argument);
    starts << arguments;
    if (fail) throw detached_starter::StartFailed("CreateProcessW: 5");
  }
  QList<QStringList> starts;
  bool fail = false;
};

// Digest and size are computed from SETUP_BYTES whatever the address is, so a manifest pointing to
// /setup.exe or /slow.exe describes exactly the bytes served there.
QByteArray manifest_json(const QString& version, const QString& setup_url) {
  return QJsonDocument(QJsonObject{{"schema_version", 1},
                                   {"product", "Zorva Juvane"},
                                   {"platform", "windows"},
                                   {"version", version},
                                   {"download_url", setup_url},
                                   {"sha256", download_fixture::sha256_hex(SETUP_BYTES)},
                                   {"size", SETUP_BYTES.size()},
                                   {"release_notes", "  Corrections diverses \n"},
                                   {"mandatory", false}})
      .toJson(QJsonDocument::Compact);
}

// The automatic check ran long ago, or just now (the next one is throttled).
void last_auto_check(bool just_now) {
  // The time goes to the updater's own store, which lasts beyond the test; init() therefore writes
  // it again before each one.
  write_last_auto_check_utc_v0(QDateTime::currentDateTimeUtc().addDays(just_now ? 0 : -2));
}

// Returns folder names, not paths. QDir::temp() follows TMPDIR, which initTestCase() points to a
// folder of this test program, so updates elsewhere on the machine are not listed.
QStringList update_folders() {
  return QDir::temp().entryList({WINDOWS_UPDATER_TEMP_PREFIX_V0 + "*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// On a stand-in's thread: until the test's thread has seen what the stand-in waits for (at most
// the usual QTest bound).
void wait_on(const std::function<bool()>& seen) {
  // Once the five seconds have passed the wait returns as if the event had been seen, so a missed
  // step shows up as a failed comparison and not as a hang.
  const QDeadlineTimer deadline(5000);
  while (!seen() && !deadline.hasExpired()) QThread::msleep(5);
}

// Sets both access and modification time back by the given number of seconds.
void set_age(const QString& path, qint64 seconds) {
  const qint64 when = QDateTime::currentSecsSinceEpoch() - seconds;
  const utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
  QVERIFY(::utime(QFile::encodeName(path).constData(), &times) == 0);
}

}  // namespace

class TestUpdatePrompts : public QObject {
  Q_OBJECT

  download_fixture::DownloadServer fixture_;
  // Serves as TMPDIR for the whole run, so update folders are created in it and disappear with it.
  QTemporaryDir temp_;

  // One main window with the adapter, and what its updater was given.
  struct Harness {
    frame_fixture::Recorder recorder;  // the window's own boxes and calls
    AnsweringPrompter prompter;
    std::shared_ptr<RecordingStarter> starter = std::make_shared<RecordingStarter>();
    // Atomic because the verifying thread increments it while the test's thread reads it.
    std::atomic<int> verifier_calls = 0;
    // The call number starts at 1: on the full road, 1 is the download, 2 the arming and 3 the
    // start.
    std::function<void(int call, const QString& path)> on_verify;  // on the thread that verifies
    bool platform_verifier = false;  // this system's own Authenticode verification instead of the stand-in
    QWidget* window_widget = nullptr;
    // Hooks and window are declared last and so are destroyed first, while the prompter, the
    // counters and the callbacks they refer to still exist.
    std::shared_ptr<zorva_app::WindowsUpdaterHooksAdapter> hooks;
    std::unique_ptr<frame_fixture::PJDashboardWindow> window;

    WindowsUpdaterController& controller() { return hooks->controller(); }
  };

  // Builds everything in the one order that works: the hooks take the prompter, the window takes
  // the hooks, and only then is the window's pointer stored for the prompter. An empty downloader
  // means the fixture's real one; an empty fetch_text leaves the manifest to be requested from the
  // server.
  std::unique_ptr<Harness> harness(installation_platform::InstallationPlatform platform =
                                       installation_platform::InstallationPlatform::windows,
                                   SetupDownloader downloader = {}, FetchText fetch_text = {},
                                   int update_check_delay_ms = WINDOWS_UPDATER_AUTO_DELAY_MS_V0) {
    auto made = std::make_unique<Harness>();
    // The callbacks below keep this raw pointer. It stays valid when the unique_ptr is returned,
    // because the harness itself does not move.
    Harness* h = made.get();
    if (!downloader) {
      downloader = [real = fixture_.downloader()](const QString& url, const QString& destination,
                                                  const toolbox_windows_installer_service::DownloadOptions& options) {
        return real.download(url, destination, options);
      };
    }
    h->hooks = std::make_shared<zorva_app::WindowsUpdaterHooksAdapter>(WindowsUpdaterOptions{
        .windows_updater_fetch_text_v0 = std::move(fetch_text),
        .windows_updater_authenticode_verify_v0 =
            [h](const QString& path) {
              const int call = ++h->verifier_calls;
              if (h->on_verify) h->on_verify(call, path);
              // Read at each verification, so a test may set the flag after harness() has
              // returned.
              if (h->platform_verifier) return zorva_windows_authenticode::verify_windows_authenticode_file_v0(path);
              zorva_windows_authenticode::WindowsAuthenticodeResultV0 result;
              // This favourable answer does not depend on the content of the file. When a test
              // changes the setup and it is refused, the refusal therefore comes from the
              // updater's own check of the file.
              result.trust_source = "injected";
              result.trust_ok = result.signer_ok = true;
              result.status = "ok";
              result.technical = "verified";
              return result;
            },
        .windows_updater_downloader_v0 = std::move(downloader),
        .windows_updater_popen_v0 = h->starter,
        .manifest_url = fixture_.url("/manifest"),
        .publisher_domain = "localhost",
        .download_hosts = {"localhost", "127.0.0.1"},
        .platform = platform,
        .prompter = h->prompter.prompter(h->window_widget)});
    frame_fixture::DashboardWindowCollaborators collaborators = frame_fixture::collaborators(h->recorder);
    // The adapter is shared by window and harness, which is how a test reaches the controller that
    // serves the window.
    collaborators.updater_hooks = h->hooks;
    h->window = std::make_unique<frame_fixture::PJDashboardWindow>(
        frame_fixture::DashboardWindowOptions{.collaborators = collaborators, .update_check_delay_ms = update_check_delay_ms});
    h->window_widget = h->window.get();
    return made;
  }

  // Replaces the previous manifest route. A delay holds the answer back, which keeps a check
  // running long enough to do something during it.
  void serve_manifest(const QString& version, int delay_ms = 0, const QString& setup_path = "/setup.exe") {
    HttpsRoute route = HttpsRoute::text(200, "OK", manifest_json(version, fixture_.url(setup_path)));
    route.delay_ms = delay_ms;
    fixture_.server().set_route("/manifest", route);
  }

  // Counts by path, so requests for the setup do not matter here. The count starts from zero in
  // each test because init() resets it.
  int manifest_requests() {
    int count = 0;
    for (const test_support::RecordedRequest& request : fixture_.server().requests())
      count += request.path() == "/manifest" ? 1 : 0;
    return count;
  }

  void show(Harness& h) {
    h.window->show();
    // A failed QVERIFY leaves only this helper: the failure is recorded, but the calling test goes
    // on. The same holds for the checks in download_offered_update.
    QVERIFY(QTest::qWaitForWindowExposed(h.window.get()));
  }

  // The road up to the box "Installer maintenant", answered as given.
  void download_offered_update(Harness& h, bool install_now) {
    serve_manifest("2.2.1");
    // Only the answers are replaced; an on_choice hook set by the caller beforehand stays in
    // place.
    h.prompter.answers = {{"Installer", true}, {"Installer maintenant", install_now}};
    h.window->run_windows_updater_manual_check_v0();
    // At least two boxes, not exactly two, since a refusal after "Installer maintenant" may
    // already have added a third.
    QTRY_VERIFY_WITH_TIMEOUT(h.prompter.boxes.size() >= 2 && !h.controller().windows_updater_download_busy_v0(), 20000);
    QCOMPARE(h.prompter.boxes[1], "Mise à jour|" + MSG_INSTALL_READY_FR_V0 + "|Installer maintenant/Plus tard");
  }

  // Gives an empty path unless exactly one update folder exists. The file itself is not looked
  // for, so the path may name a setup that has been removed; callers test for its existence
  // separately.
  static QString downloaded_setup() {
    const QStringList folders = update_folders();
    if (folders.size() != 1) return {};
    return QDir::temp().filePath(folders.front() + "/" + WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(fixture_.start());
    fixture_.trust_by_default();
    QVERIFY(temp_.isValid());
    // Has to be set before the first update folder is created or listed.
    qputenv("TMPDIR", temp_.path().toUtf8());
    qputenv("ZORVA_SKIP_DOWNLOAD_DIAG", "1");
    fixture_.server().set_route("/setup.exe", HttpsRoute::text(200, "OK", SETUP_BYTES));
    HttpsRoute slow = HttpsRoute::text(200, "OK", SETUP_BYTES);
    // 400000 bytes in pieces of 20000 make 20 pieces, and with 100 ms for each the download lasts
    // about two seconds, enough to close the window in the middle of it.
    slow.chunk_bytes = 20000;
    slow.chunk_delay_ms = 100;
    fixture_.server().set_route("/slow.exe", slow);
    fixture_.server().set_route("/absent", HttpsRoute::text(404, "Not Found", "absent"));
  }

  // Clears what the previous test left in the counts, the temporary folder and the stored check
  // time. Routes are kept, so a test that needs a certain manifest has to serve it itself.
  void init() {
    fixture_.server().reset_counts();
    for (const QString& folder : update_folders()) QDir(QDir::temp().filePath(folder)).removeRecursively();
    last_auto_check(true);  // the first show's automatic check stays quiet unless a test wants it
  }

  // Threads that outlived their window have to end before the next test starts, or their work
  // could mix with its requests and folders.
  void cleanup() { QVERIFY(zorva_qt_managed_task::drain_kept_threads()); }

  // The automatic check stays silent unless there is a newer version, while the manual one reports
  // every outcome. The manual rows are all marked as throttled and still expect one request, which
  // shows that the throttle does not apply to them.
  void check_results_data() {
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QString>("manifest");  // a version, or "absent" (404)
    QTest::addColumn<bool>("throttled");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("requests");

    const QString offer = "Mise à jour disponible|" + OFFER_TEXT + "|Installer/Plus tard";
    QTest::newRow("automatic, error") << false << "absent" << false << QStringList{} << 1;
    QTest::newRow("automatic, throttled") << false << "2.2.1" << true << QStringList{} << 0;
    QTest::newRow("automatic, up to date") << false << "2.2.0" << false << QStringList{} << 1;
    QTest::newRow("automatic, newer") << false << "2.2.1" << false << QStringList{offer} << 1;
    QTest::newRow("manual, error") << true << "absent" << true
                                   << QStringList{"Mises à jour|Impossible de vérifier les mises à jour pour le moment."} << 1;
    QTest::newRow("manual, up to date") << true << "2.2.0" << true << QStringList{UP_TO_DATE} << 1;
    // A version below the running 2.2.0 counts as up to date and is not offered.
    QTest::newRow("manual, older: no downgrade") << true << "2.1.9" << true << QStringList{UP_TO_DATE} << 1;
    QTest::newRow("manual, newer") << true << "2.2.1" << true << QStringList{offer} << 1;
  }
  void check_results() {
    QFETCH(bool, manual);
    QFETCH(QString, manifest);
    QFETCH(bool, throttled);
    QFETCH(QStringList, boxes);
    QFETCH(int, requests);
    if (manifest == "absent") {
      fixture_.server().set_route("/manifest", HttpsRoute::text(404, "Not Found", "absent"));
    } else {
      serve_manifest(manifest);
    }
    // Replaces the time written by init() and has to come before the check, which reads it.
    last_auto_check(throttled);
    // This window is not shown, so the automatic check that a first show schedules cannot add a
    // request to the count.
    auto h = harness();
    if (manual) {
      h->window->run_windows_updater_manual_check_v0();
    } else {
      h->window->run_windows_updater_auto_check_v0();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!h->hooks->check_running(), 15000);
    QVERIFY(test_support::run_queued_turns(3));  // the result's queued delivery
    QCOMPARE(h->prompter.boxes, boxes);
    QCOMPARE(manifest_requests(), requests);
    QVERIFY(update_folders().isEmpty());  // "Plus tard" downloads nothing
  }

  // A manifest fetcher given to the window replaces the request to the update address.
  void given_fetcher_serves_the_check() {
    QStringList fetched;
    auto h = harness(installation_platform::InstallationPlatform::windows, {},
                     [this, &fetched](const QString& url, double timeout) {
                       // Address and timeout are joined in one string; a timeout of 12.0 is
                       // printed as "12", hence the " 12" expected below.
                       fetched << url + QStringLiteral(" %1").arg(timeout);
                       return QString::fromUtf8(manifest_json("2.2.0", fixture_.url("/setup.exe")));
                     });
    h->window->run_windows_updater_manual_check_v0();
    QTRY_VERIFY_WITH_TIMEOUT(!h->hooks->check_running(), 15000);
    QTRY_COMPARE(h->prompter.boxes, QStringList{UP_TO_DATE});
    QCOMPARE(fetched, QStringList{fixture_.url("/manifest") + " 12"});
    QCOMPARE(manifest_requests(), 0);
  }

  // The manifest is held back for 600 ms, so the manual request arrives while the automatic check
  // is running. Had it been queued or taken over the check, there would be a second request or an
  // "up to date" box.
  void manual_check_during_an_automatic_one_is_dropped() {
    serve_manifest("2.2.0", 600);
    last_auto_check(false);
    auto h = harness();
    h->window->run_windows_updater_auto_check_v0();
    QTRY_VERIFY(h->hooks->check_running());
    h->window->run_windows_updater_manual_check_v0();
    QTRY_VERIFY_WITH_TIMEOUT(!h->hooks->check_running(), 15000);
    QVERIFY(test_support::run_queued_turns(3));
    QCOMPARE(manifest_requests(), 1);
    QCOMPARE(h->prompter.boxes, QStringList{});  // the automatic "up to date" says nothing
  }

  void other_systems_check_nothing_and_say_why_data() {
    QTest::addColumn<installation_platform::InstallationPlatform>("platform");
    QTest::newRow("macOS") << installation_platform::InstallationPlatform::macos;
    QTest::newRow("other") << installation_platform::InstallationPlatform::other;
  }
  void other_systems_check_nothing_and_say_why() {
    QFETCH(installation_platform::InstallationPlatform, platform);
    serve_manifest("2.2.1");
    // With a newer version served and no throttle in force, only the platform can explain that no
    // request is made.
    last_auto_check(false);
    const int delay_ms = 20;
    auto h = harness(platform, {}, {}, delay_ms);
    show(*h);
    // Started after the show, fires after the show's automatic check would have run.
    bool delay_passed = false;
    QTimer::singleShot(delay_ms + 1, [&delay_passed] { delay_passed = true; });
    QTRY_VERIFY_WITH_TIMEOUT(delay_passed, 5000);
    QCOMPARE(fixture_.server().requests().size(), 0);
    QCOMPARE(h->prompter.boxes, QStringList{});
    h->window->run_windows_updater_manual_check_v0();
    // Compared right after the call: the refusal is shown at once, without a check being started.
    QCOMPARE(h->prompter.boxes, QStringList{"Mises à jour|La mise à jour automatique n'est disponible que sous Windows."});
    QCOMPARE(fixture_.server().requests().size(), 0);
  }

  // The whole road on Windows: check, offer, download behind the progress dialog (its labels
  // followed through a downloader that reports a missing total once and a verifier that takes
  // its time), the setup ready, armed, and started as the window closes. The stand-ins move on
  // once the test has seen the label of their previous step.
  void offered_update_is_installed_at_close() {
    std::atomic<int> labels_seen = 0;
    std::atomic<bool> verify_seen = false;
    const SetupDownloader reporting = [real = fixture_.downloader(), &labels_seen](
                                          const QString& url, const QString& destination,
                                          const toolbox_windows_installer_service::DownloadOptions& options) {
      wait_on([&labels_seen] { return labels_seen >= 1; });
      // 150 of 300 gives the label ending in " 50 %".
      options.progress_callback(150, 300);
      wait_on([&labels_seen] { return labels_seen >= 2; });
      // A total of 0 allows no percentage, so the label returns to its plain form without a
      // division by zero.
      options.progress_callback(200, 0);
      wait_on([&labels_seen] { return labels_seen >= 3; });
      // The first percentage of the real download waits until it was shown.
      toolbox_windows_installer_service::DownloadOptions paced = options;
      paced.progress_callback = [&labels_seen, report = options.progress_callback, first = true](qint64 done,
                                                                                                 qint64 total) mutable {
        // The count is taken before the report goes out. Taken afterwards, it could already
        // include the new label, and the wait would then run to its limit.
        const int before = labels_seen;
        report(done, total);
        // std::exchange lets only the first report with a known total wait; the rest of the
        // download runs at full speed. Because first changes inside the lambda, the lambda has to
        // be mutable.
        if (total > 0 && std::exchange(first, false)) wait_on([&labels_seen, before] { return labels_seen > before; });
      };
      return real.download(url, destination, paced);
    };
    auto h = harness(installation_platform::InstallationPlatform::windows, reporting);
    h->on_verify = [&verify_seen](int call, const QString&) {
      // Holds the download's verification until the loop below has seen its label and the busy
      // bar. The later verifications are not held.
      if (call == 1) wait_on([&verify_seen] { return verify_seen.load(); });
    };
    show(*h);
    serve_manifest("2.2.1");
    h->prompter.answers = {{"Installer", true}, {"Installer maintenant", true}};
    QStringList labels;
    bool busy_indicator = false;
    h->window->run_windows_updater_manual_check_v0();
    QTRY_VERIFY_WITH_TIMEOUT(h->controller().windows_updater_progress_dialog_v0() != nullptr, 10000);
    QProgressDialog* dialog = h->controller().windows_updater_progress_dialog_v0();
    QVERIFY(dialog->isModal() && dialog->windowModality() == Qt::WindowModal);
    QCOMPARE(dialog->windowTitle(), QString("Mise à jour"));
    QCOMPARE(dialog->findChildren<QPushButton*>().size(), 0);  // nothing to cancel
    bool photographed = false;
    // The controller's pointer is checked before the dialog is touched in each turn, because the
    // dialog goes away when the download ends and that can happen inside processEvents().
    while (h->controller().windows_updater_progress_dialog_v0() != nullptr) {
      const QString label = dialog->labelText();
      // Only changes are recorded, so several reports with the same label count once.
      if (labels.isEmpty() || labels.last() != label) labels << label;
      if (label == VERIFY_LABEL) {
        busy_indicator = dialog->minimum() == 0 && dialog->maximum() == 0;
        verify_seen = true;
      }
      labels_seen = static_cast<int>(labels.size());
      if (!photographed && label.endsWith(" %") && !label.endsWith(" 50 %")) {
        photographed = true;
        frame_fixture::save_shot(*dialog, "installers", "update_progress");
      }
      // The next progress report, or the dialog's end.
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // At least five: the three scripted labels, one percentage of the real download and the
    // verification.
    QVERIFY2(labels.size() > 4, qPrintable(labels.join(" / ")));
    QCOMPARE(labels.mid(0, 3), (QStringList{DOWNLOAD_LABEL, DOWNLOAD_LABEL + " 50 %", DOWNLOAD_LABEL}));
    QCOMPARE(labels.last(), VERIFY_LABEL);
    QVERIFY(photographed);  // a percentage of the real download was shown
    QVERIFY(busy_indicator);

    // No test code closes the window: accepting "Installer maintenant" arms the setup and closes
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(!h->window->isVisible(), 10000);
    QCOMPARE(h->prompter.boxes, (QStringList{"Mise à jour disponible|" + OFFER_TEXT + "|Installer/Plus tard",
                                             "Mise à jour|" + MSG_INSTALL_READY_FR_V0 + "|Installer maintenant/Plus tard"}));
    QVERIFY(h->window->closing());
    QCOMPARE(h->verifier_calls.load(), 3);  // the download, the arming, the start
    const QString setup = downloaded_setup();
    QVERIFY(QFileInfo::exists(setup));
    // One start only, with the downloaded setup followed by the updater's switches.
    QCOMPARE(h->starter->starts, (QList<QStringList>{QStringList{setup} + WINDOWS_UPDATER_SETUP_SWITCHES_V0}));
    QVERIFY(!h->controller().windows_updater_pending_install_v0());
    QCOMPARE(h->recorder.warnings, QStringList{});
  }

  // A modal progress dialog runs the event loop inside its own value update: the result that
  // arrives there, and the ready box's own loop, must not destroy the dialog under it.
  void result_arriving_during_a_progress_update_waits_for_it() {
    auto h = harness();
    show(*h);
    serve_manifest("2.2.1");
    h->prompter.answers = {{"Installer", true}};
    h->prompter.on_choice = [controller = &h->controller()](const QString& accept) {
      // Once the download has started, the loop is held until it has ended: every progress
      // report and the result wait in the queue.
      if (accept == "Installer") {
        // The zero timer fires when the event loop runs again after the answer, by which time the
        // download thread exists and can be found by its object name.
        QTimer::singleShot(0, [controller] {
          auto* download = controller->findChild<QThread*>(QStringLiteral("windows_updater_download"));
          QVERIFY(download);
          // wait() blocks this thread without handling events, so reports and result pile up and
          // are then delivered together, during the dialog's own value updates.
          QVERIFY(download->wait(QDeadlineTimer(10000)));
        });
      }
      // As a real box's loop would.
      if (accept == "Installer maintenant") QVERIFY(test_support::run_queued_turns(3));
    };
    h->window->run_windows_updater_manual_check_v0();
    QTRY_VERIFY_WITH_TIMEOUT(h->prompter.boxes.size() == 2 && !h->controller().windows_updater_download_busy_v0(),
                             10000);
    QCOMPARE(h->prompter.boxes[1], "Mise à jour|" + MSG_INSTALL_READY_FR_V0 + "|Installer maintenant/Plus tard");
    QTRY_VERIFY(!h->controller().windows_updater_progress_dialog_v0());
    // "Installer maintenant" has no entry in the answers and so counts as refused, which leaves
    // the window open.
    QVERIFY(!h->window->closing());
  }

  // A download that fails, or a setup this system cannot verify (here the real verifier answers
  // "not_windows"), ends in one warning; nothing is left to start.
  void refused_downloads_are_reported_data() {
    QTest::addColumn<QString>("setup_path");
    QTest::addColumn<bool>("platform_verifier");
    QTest::addColumn<QString>("warning");
    QTest::newRow("setup absent from the server") << "/absent" << false << MSG_DOWNLOAD_FAILED_FR_V0;
    QTest::newRow("signature not verified") << "/setup.exe" << true << MSG_VERIFY_FAILED_FR_V0;
  }
  void refused_downloads_are_reported() {
    QFETCH(QString, setup_path);
    QFETCH(bool, platform_verifier);
    QFETCH(QString, warning);
    auto h = harness();
    h->platform_verifier = platform_verifier;
    show(*h);
    serve_manifest("2.2.1", 0, setup_path);
    h->prompter.answers = {{"Installer", true}};
    h->window->run_windows_updater_manual_check_v0();
    QTRY_VERIFY_WITH_TIMEOUT(h->prompter.boxes.size() == 2 && !h->controller().windows_updater_download_busy_v0(),
                             20000);
    QCOMPARE(h->prompter.boxes[1], "Mise à jour|" + warning);
    // A 404 ends the download before there is anything to verify, so the verifier is called only
    // in the row that receives the file.
    QCOMPARE(h->verifier_calls.load(), platform_verifier ? 1 : 0);
    QTRY_VERIFY(!h->controller().windows_updater_progress_dialog_v0());
    // Either no single update folder is left, or the folder is there without a setup in it.
    QVERIFY(downloaded_setup().isEmpty() || !QFileInfo::exists(downloaded_setup()));
    QVERIFY(h->window->isVisible() && !h->window->closing());
    QVERIFY(!h->controller().windows_updater_pending_install_v0());
    QVERIFY(h->starter->starts.isEmpty());
  }

  // Declining the second box keeps the verified file but arms nothing, so the window stays open
  // and no start is recorded.
  void later_arms_nothing() {
    auto h = harness();
    download_offered_update(*h, false);
    QVERIFY(!h->window->closing());
    QVERIFY(QFileInfo::exists(downloaded_setup()));  // left for the clean-up of a later start
    QVERIFY(!h->controller().windows_updater_pending_install_v0());
    QVERIFY(h->starter->starts.isEmpty());
  }

  void setup_changed_before_install_now_is_refused() {
    auto h = harness();
    show(*h);
    // The hook runs while the ready box waits for its answer, after the download was verified and
    // before the arming reads the file again. One added byte makes 400001 instead of the 400000 in
    // the manifest.
    h->prompter.on_choice = [](const QString& accept) {
      if (accept != "Installer maintenant") return;
      QFile file(downloaded_setup());
      QVERIFY(file.open(QIODevice::Append));
      file.write("x");
    };
    download_offered_update(*h, true);
    // Polled because download_offered_update already returns at the second box; the refusal is the
    // third.
    QTRY_COMPARE(h->prompter.boxes.size(), 3);
    QCOMPARE(h->prompter.boxes[2], "Mise à jour|" + MSG_PREINSTALL_VERIFY_FAILED_FR_V0);
    // The folder still exists, which makes the path non-empty, but the changed setup has been
    // deleted from it.
    QVERIFY(!downloaded_setup().isEmpty() && !QFileInfo::exists(downloaded_setup()));  // the setup is gone
    QVERIFY(h->window->isVisible() && !h->window->closing());
    QVERIFY(!h->controller().windows_updater_pending_install_v0());
    QVERIFY(h->starter->starts.isEmpty());
  }

  // The first row is refused before the starter is reached, hence 0 starts; in the second the
  // starter is called and throws, hence 1.
  void failed_start_at_close_keeps_the_window_data() {
    QTest::addColumn<bool>("tamper_after_arming");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("starts");
    QTest::newRow("setup changed after arming") << true << MSG_PREINSTALL_VERIFY_FAILED_FR_V0 << 0;
    QTest::newRow("setup not started") << false << MSG_INSTALL_START_FAILED_FR_V0 << 1;
  }
  void failed_start_at_close_keeps_the_window() {
    QFETCH(bool, tamper_after_arming);
    QFETCH(QString, warning);
    QFETCH(int, starts);
    auto h = harness();
    show(*h);
    h->starter->fail = !tamper_after_arming;
    if (tamper_after_arming) {
      // The arming's verification has read the file; it changes before the close reads it again.
      h->on_verify = [](int call, const QString& path) {
        // The second call is the arming. A change made here is found only by the third read, when
        // the window closes.
        if (call != 2) return;
        QFile file(path);
        // ReadWrite does not truncate, so the write replaces the first byte and the size stays
        // 400000: a comparison of sizes alone would not notice it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write("Z");
      };
    }
    download_offered_update(*h, true);
    // This warning arises while the window is closing and goes through the window's own boxes, so
    // it is in the recorder and not in the prompter's list.
    QTRY_COMPARE(h->recorder.warnings, QStringList{"Mise à jour|" + warning});
    QVERIFY(h->window->isVisible() && !h->window->closing());
    QCOMPARE(h->starter->starts.size(), starts);
    // A setup that was changed is deleted; one that merely failed to start is kept.
    QCOMPARE(QFileInfo::exists(downloaded_setup()), !tamper_after_arming);
    QVERIFY(!h->controller().windows_updater_pending_install_v0());
    // The next close is an ordinary one.
    QVERIFY(h->window->close());
    // The failed start cleared the pending install, so this close does not try again.
    QCOMPARE(h->starter->starts.size(), starts);
  }

  void closing_while_checking_or_downloading_lets_the_work_go_data() {
    QTest::addColumn<bool>("downloading");
    QTest::newRow("check") << false;
    QTest::newRow("download") << true;
  }
  // Both rows close the window while one thread is working: the check is held by its fetcher, the
  // download by the slow route. The thread passes to the keeper, which lets it finish without an
  // owner.
  void closing_while_checking_or_downloading_lets_the_work_go() {
    QFETCH(bool, downloading);
    // The check's fetch is held until the window has closed.
    std::atomic<bool> closed = false;
    const FetchText held_fetch = [this, &closed](const QString&, double) {
      wait_on([&closed] { return closed.load(); });
      return QString::fromUtf8(manifest_json("2.2.1", fixture_.url("/setup.exe")));
    };
    auto h = harness(installation_platform::InstallationPlatform::windows, {}, downloading ? FetchText{} : held_fetch);
    show(*h);
    h->prompter.answers = {{"Installer", true}};
    if (downloading) {
      serve_manifest("2.2.1", 0, "/slow.exe");
      h->window->run_windows_updater_manual_check_v0();
      // A label ending in " %" shows that bytes are arriving, so the close really interrupts a
      // download.
      QTRY_VERIFY_WITH_TIMEOUT(h->controller().windows_updater_progress_dialog_v0() != nullptr &&
                                   h->controller().windows_updater_progress_dialog_v0()->labelText().endsWith(" %"),
                               10000);
    } else {
      h->window->run_windows_updater_manual_check_v0();
      QTRY_VERIFY(h->hooks->check_running());
    }
    const int boxes = h->prompter.boxes.size();
    QVERIFY(h->window->close());
    QCOMPARE(zorva_qt_managed_task::kept_thread_count(), 1);
    QVERIFY(!h->controller().windows_updater_progress_dialog_v0());
    // Released only after the kept thread has been counted; earlier, the check could have ended
    // first and the count would be 0.
    closed = true;
    QTRY_COMPARE_WITH_TIMEOUT(zorva_qt_managed_task::kept_thread_count(), 0, 15000);
    QVERIFY(test_support::run_queued_turns(3));
    QCOMPARE(h->prompter.boxes.size(), boxes);  // the late result shows nothing
    QVERIFY(update_folders().isEmpty());        // the cancelled download left nothing
    h.reset();                                  // the window goes with nothing running
  }

  void first_show_removes_old_update_folders() {
    const QString old_folder = QDir::temp().filePath(WINDOWS_UPDATER_TEMP_PREFIX_V0 + "old");
    const QString young_folder = QDir::temp().filePath(WINDOWS_UPDATER_TEMP_PREFIX_V0 + "young");
    for (const QString& folder : {old_folder, young_folder}) {
      QVERIFY(test_support::write_file(folder + "/" + WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0, "setup"));
    }
    // Done after the file is written, because creating an entry in a folder renews the folder's
    // modification time. The age is one hour past the limit.
    set_age(old_folder, WINDOWS_UPDATER_TEMP_MAX_AGE_SECONDS_V0 + 3600);
    auto h = harness();
    show(*h);
    QTRY_VERIFY(!QFileInfo::exists(old_folder));
    // Checked once the old folder is gone, so the clean-up has run and has left the young one
    // alone.
    QVERIFY(QFileInfo::exists(young_folder));
  }
};

QTEST_MAIN(TestUpdatePrompts)
#include "test_update_prompts.moc"
