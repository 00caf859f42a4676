// The Ghostscript installation manager: its runs with the machine's facts, probes, launcher,
// verifiers and runner given per row (the platform set to Windows or macOS), the loopback HTTPS
// server for the downloads, the real Ghostscript for the synthetic test, and the clean-up rule.
#include "download_fixture.h"
#include "launcher_stand_in.h"
#include "manager_signal_log.h"
#include "windows_installer_stand_ins.h"

#include "installers/ghostscript_installation_manager.h"

#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace toolbox_ghostscript_installation_manager;
using namespace toolbox_windows_installer_service;
using launcher_stand_in::ScriptedLauncher;
using test_support::HttpsRoute;

namespace {

// Built once and served unchanged, so the digest and size given in the metadata are computed from
// the very bytes the server sends. The length also fixes the progress text: 150000 / 1024 is
// 146.48, shown as 146 Ko.
const QByteArray INSTALLER = download_fixture::payload(150000, 'g');
const QByteArray PACKAGE = download_fixture::payload(120000, 'h');

bool write_script(const QString& path, const QByteArray& script) {
  return test_support::write_file(path, script) &&
         QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

using SignalLog = manager_signal_log::SignalLog<GhostscriptInstallationManager>;

}  // namespace

class TestGsInstallManager : public QObject {
  Q_OBJECT

  QTemporaryDir temp_;
  download_fixture::DownloadServer fixture_;
  // Found once in initTestCase. The scripts that play an installed Ghostscript pass their
  // arguments on to it, so the synthetic test produces a genuine PDF.
  QString real_gs_;

  // Looks in the folder TMPDIR names, which initTestCase points inside temp_, so only items made
  // by this test program are seen.
  QStringList leftovers() const {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("zorva_*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
  }

  // The machine as a row describes it: the platform's channel, Ghostscript and Homebrew probes.
  static GhostscriptMachineProbes machine(const QString& platform, InstallChannel channel,
                                          std::function<GhostscriptProbeResult()> gs, bool brew_works = false) {
    GhostscriptMachineProbes probes;
    probes.ghostscript_probe = std::move(gs);
    // The path and prefix are filled in even when Homebrew is not working, so a manager has to go
    // by the flags and not by a path being present.
    probes.homebrew_probe = [brew_works] {
      HomebrewProbeResult brew;
      brew.installed = brew.working = brew_works;
      brew.executable_path = QStringLiteral("/opt/homebrew/bin/brew");
      brew.prefix = QStringLiteral("/opt/homebrew");
      return brew;
    };
    probes.system_preflight = [platform, channel](const GhostscriptProbeResult& found, const HomebrewProbeResult&) {
      SystemPreflightResult preflight;
      preflight.platform = platform;
      // The channel is worked out at each call from the probe result passed in. A working
      // Ghostscript thus gives USE_EXISTING on any platform, and the row's own channel counts only
      // without one.
      preflight.recommended_channel = found.working ? InstallChannel::USE_EXISTING : channel;
      return preflight;
    };
    return probes;
  }

  static std::function<GhostscriptProbeResult()> gs_at(const QString& path, bool working = true) {
    return [path, working] {
      GhostscriptProbeResult gs;
      // The file is looked up when the probe is called, not when it is built. That lets one probe
      // answer "absent" before the installation and "working" after it. An empty path does not
      // exist, so it stays absent.
      gs.installed = QFileInfo::exists(path);
      // With working set to false a present file is reported as installed but broken, which is the
      // case that leads to a repair.
      gs.working = working && gs.installed;
      gs.executable_path = gs.installed ? path : QString();
      gs.version = gs.working ? QStringLiteral("10.07.1") : QString();
      gs.technical_details = gs.working ? QString() : QStringLiteral("gs_probe_failed");
      return gs;
    };
  }

  // The defaults describe the installer the server really sends. A row overrides the size or
  // digest to make the check fail; an empty digest means the right one. The address comes from the
  // fixture, so the server must be started first.
  WindowsGhostscriptInstallerMetadata pinned_windows(qint64 expected_bytes = INSTALLER.size(),
                                                     const QString& digest = {}) const {
    return WindowsGhostscriptInstallerMetadata{
        .version = QStringLiteral("10.07.1"),
        .direct_installer_url = fixture_.url(QStringLiteral("/gs.exe")),
        .filename = QStringLiteral("gs10071w64.exe"),
        .expected_sha256 = digest.isEmpty() ? download_fixture::sha256_hex(INSTALLER) : digest,
        .expected_bytes = expected_bytes,
        .expected_signer_substrings = {QStringLiteral("Editeur Moteur")},
        .download_enabled = true,
        .source_status = QString::fromLatin1(SOURCE_VALIDATED_STATUS)};
  }

  // A Windows machine: loopback downloads, PowerShell printing the line given, the scripted
  // launcher, and a Ghostscript probe that finds the file the launcher puts in place.
  GhostscriptInstallationCollaborators windows_collaborators(
      ScriptedLauncher& platform, const QString& installed_path, const QString& powershell_line,
      const std::optional<WindowsGhostscriptInstallerMetadata>& metadata = std::nullopt) {
    // Only a missing value falls back to the pinned metadata. A value that is present but
    // default-built is used as it is, which is how the pending source row gets an installer that
    // is not enabled.
    GhostscriptInstallationCollaborators c{.windows_metadata = metadata.value_or(pinned_windows())};
    c.windows_downloader = windows_installer_stand_ins::loopback_download(fixture_.resource_root());
    c.windows_authenticode_verifier = windows_installer_stand_ins::verify_with_powershell_line(powershell_line);
    // The launcher is handed over before on_start is set here and before endings changes it
    // further. It is therefore used through a reference and has to outlive the manager that
    // receives these collaborators.
    c.windows_elevate_launcher = windows_installer_stand_ins::launch_through(platform);
    // Starting the installer is what makes Ghostscript appear: the script written at the installed
    // path replaces itself with the real program and keeps the arguments intact through "$@". With
    // an empty path nothing is written and the later detection fails.
    platform.on_start = [this, installed_path] {
      if (!installed_path.isEmpty()) write_script(installed_path, QStringLiteral("#!/bin/sh\nexec '%1' \"$@\"\n").arg(real_gs_).toUtf8());
    };
    c.machine = machine(QStringLiteral("win32"), InstallChannel::WINDOWS_OFFICIAL_INSTALLER, gs_at(installed_path));
    return c;
  }

  // A macOS machine: brew answered by the runner stand-in, everything else run for real.
  GhostscriptInstallationCollaborators mac_collaborators(bool brew_works, const ProcessRunResult& brew_run,
                                                         const QString& gs_after, bool gs_working = true) {
    GhostscriptInstallationCollaborators c;
    // Only a path ending in /brew gets the prepared answer. Other programs, such as the
    // Ghostscript of the synthetic test, really run.
    c.process_runner = [brew_run](const QString& executable, const QStringList& arguments, const ProcessRunOptions& options) {
      if (executable.endsWith(QLatin1String("/brew"))) return brew_run;
      return SubprocessProcessRunner().run(executable, arguments, options);
    };
    const QString installed = temp_.filePath(QStringLiteral("installed_gs"));
    // The path is the same for each macOS row, so a script left by an earlier one would make
    // Ghostscript look installed from the start.
    QFile::remove(installed);
    auto probe = gs_at(installed, gs_working);
    c.machine = machine(QStringLiteral("darwin"),
                        brew_works ? InstallChannel::BREW_INSTALL_GS : InstallChannel::HOMEBREW_PKG_THEN_BREW, probe,
                        brew_works);
    // brew "installs" Ghostscript: the probe finds it from then on.
    const auto runner = c.process_runner;
    // The new runner calls the copy taken above. Going through c.process_runner instead would call
    // itself without end, since that member is the one being replaced.
    c.process_runner = [runner, installed, gs_after](const QString& executable, const QStringList& arguments,
                                                     const ProcessRunOptions& options) {
      const ProcessRunResult run = runner(executable, arguments, options);
      // Only a code of 0 installs anything. A brew that failed (1) or timed out (-1) leaves the
      // path empty, as on a real machine.
      if (executable.endsWith(QLatin1String("/brew")) && run.returncode == 0) {
        write_script(installed, QStringLiteral("#!/bin/sh\nexec '%1' \"$@\"\n").arg(gs_after).toUtf8());
      }
      return run;
    };
    return c;
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(temp_.isValid());
    QVERIFY(QDir().mkpath(temp_.filePath(QStringLiteral("tmp"))));
    qputenv("TMPDIR", temp_.filePath(QStringLiteral("tmp")).toUtf8());
    real_gs_ = QStandardPaths::findExecutable(QStringLiteral("gs"));
    // A real Ghostscript on the PATH is a precondition of the whole class: when initTestCase
    // fails, Qt Test runs none of the other tests.
    QVERIFY(!real_gs_.isEmpty());
    QVERIFY(fixture_.start());
    // These routes are set once and serve all the tests; init() resets the counts but leaves the
    // routes in place.
    fixture_.server().set_route("/gs.exe", HttpsRoute::text(200, "OK", INSTALLER));
    fixture_.server().set_route("/Homebrew.pkg", HttpsRoute::text(200, "OK", PACKAGE));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(fixture_.ca().certificate_path());
    QSslConfiguration::setDefaultConfiguration(configuration);
  }

  // Qt Test calls this before each test and before each data row, so the request counts compared
  // in endings belong to one row.
  void init() { fixture_.server().reset_counts(); }

  // On this machine, with the real probes: Ghostscript works, so nothing is to be done.
  void real_machine() {
    GhostscriptInstallationManager manager;
    // No consent has been granted, and none is needed: a working Ghostscript ends the run before
    // that question arises.
    const InstallationResult present = manager.run_installation();
    QVERIFY(present.success);
    QCOMPARE(present.stage, InstallStage::ALREADY_AVAILABLE);
    QCOMPARE(present.user_message, QStringLiteral("Le moteur de compression est déjà disponible."));

    GhostscriptInstallationCollaborators c;
    // Only this probe is replaced, so the platform is still that of the machine running the tests,
    // which has to be neither Windows nor macOS for the result below.
    c.machine.ghostscript_probe = [] { return GhostscriptProbeResult{}; };
    GhostscriptInstallationManager without(nullptr, std::move(c));
    // Consent is given so that the run cannot stop for lack of it, which leaves the platform as
    // the reason.
    without.grant_consent();
    const InstallationResult absent = without.run_installation();
    QCOMPARE(absent.stage, InstallStage::UNSUPPORTED_SYSTEM);
    QCOMPARE(absent.error_code, QStringLiteral("unsupported_system"));
    QCOMPARE(absent.user_message, QStringLiteral("Plateforme non prise en charge par l'assistant d'installation."));
  }

  void windows_run_to_ready_data() {
    QTest::addColumn<QString>("installed_name");
    QTest::addColumn<bool>("tested");
    // The upper-case name shows that the case of the file name does not matter when choosing
    // whether to run the synthetic test. The 32-bit name in the next row goes straight to ready.
    QTest::newRow("GSWIN64C.EXE is tested") << "GSWIN64C.EXE" << true;
    QTest::newRow("gswin32c.exe is not") << "gswin32c.exe" << false;
  }

  void windows_run_to_ready() {
    QFETCH(QString, installed_name);
    QFETCH(bool, tested);
    const QString installed = temp_.filePath(QStringLiteral("Program Files/gs/bin/") + installed_name);
    QFile::remove(installed);
    ScriptedLauncher platform;
    GhostscriptInstallationManager manager(
        nullptr, windows_collaborators(platform, installed, QStringLiteral("Valid|CN=Editeur Moteur, O=Editeur Moteur|1")));
    // The log has to be connected before the run, which emits its first stage, checking, from
    // inside the call.
    SignalLog log(manager);
    manager.grant_consent();
    const InstallationResult result = manager.run_installation();
    QVERIFY2(result.success, qPrintable(result.error_code + QLatin1Char(' ') + result.technical_details));
    QCOMPARE(result.stage, InstallStage::WINDOWS_READY);
    QCOMPARE(result.ghostscript_path, installed);
    QStringList expected{"checking", "windows_download_preparing", "windows_downloading", "windows_install_ready",
                         "windows_installing", "windows_redetecting"};
    // The stage lists are equal apart from this one entry, so the comparison also catches a test
    // stage emitted for the 32-bit program.
    if (tested) expected << QStringLiteral("testing_ghostscript");
    expected << QStringLiteral("windows_ready");
    QCOMPARE(log.stages(), expected);
    QCOMPARE(log.lines.last(), QStringLiteral("finished"));
    // Takes two entries from the ready stage on, so the verification status must follow it
    // directly, with no other signal between them.
    QCOMPARE(log.lines.mid(log.lines.indexOf(QStringLiteral("stage:windows_install_ready")), 2),
             (QStringList{"stage:windows_install_ready", "status:Vérification de l'installateur…"}));
    QVERIFY(log.lines.contains(QStringLiteral("status:Téléchargement… 100 % (146 Ko)")));
    QVERIFY(leftovers().isEmpty());
  }

  void endings_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");  // empty: not compared
    // Whether the finished signal is expected. Endings that wait for the user, such as a missing
    // consent or a package that was opened, leave it out, and so do the cancelled download, the
    // declined elevation and the still missing program.
    QTest::addColumn<bool>("finished");
    // The number of HTTP requests and of installer starts tells how far a run went: a refused
    // installer has 1 and 0, since it was downloaded but not launched.
    QTest::addColumn<int>("requests");
    // An elevation that is declined still counts as one start, because the launcher was asked.
    QTest::addColumn<int>("starts");
    QTest::newRow("already working") << "already" << "already_available" << "" << "" << true << 0 << 0;
    QTest::newRow("no consent, Windows") << "no_consent_windows" << "windows_consent_required" << ""
                                         << "Installation non démarrée — consentement requis." << false << 0 << 0;
    QTest::newRow("no consent, macOS") << "no_consent_mac" << "waiting_user_consent" << ""
                                       << "Installation non démarrée — consentement requis." << false << 0 << 0;
    QTest::newRow("Windows source pending") << "source_pending" << "windows_source_pending" << "source_officielle_a_valider"
                                            << "" << false << 0 << 0;
    QTest::newRow("cancel during the Windows download") << "cancel_download" << "windows_download_cancelled" << "cancelled"
                                                        << "Téléchargement annulé." << false << 1 << 0;
    QTest::newRow("installer digest differs") << "digest" << "windows_install_failed" << "installer_rejected"
                                              << "L'empreinte du fichier ne correspond pas à la source officielle." << true
                                              << 1 << 0;
    QTest::newRow("signer mismatch") << "signer" << "windows_install_failed" << "installer_rejected"
                                     << "Le signataire ne correspond pas à l'éditeur officiel attendu." << true << 1 << 0;
    QTest::newRow("cancel during the verification") << "cancel_verify" << "cancelled" << "cancelled"
                                                    << "Installation annulée." << true << 1 << 0;
    QTest::newRow("elevation declined") << "uac" << "windows_uac_cancelled" << "uac_cancelled" << "" << false << 1 << 1;
    QTest::newRow("still missing after the installer") << "still_missing" << "windows_still_missing" << "still_missing" << ""
                                                       << false << 1 << 1;
    QTest::newRow("synthetic test fails on Windows") << "windows_test_fails" << "windows_still_missing"
                                                     << "synthetic_test_failed"
                                                     << "Ghostscript détecté mais le test local a échoué." << true << 1 << 1;
    QTest::newRow("brew succeeds") << "brew_ok" << "success" << ""
                                   << "Installation terminée. Le moteur de compression est disponible." << true << 0 << 0;
    QTest::newRow("brew times out") << "brew_timeout" << "failed" << "brew_timeout"
                                    << "Installation interrompue (délai dépassé)." << true << 0 << 0;
    QTest::newRow("brew fails") << "brew_failed" << "failed" << "brew_failed" << "Échec de l'installation via Homebrew." << true
                                << 0 << 0;
    QTest::newRow("brew ok, gs broken") << "gs_broken" << "repair_required" << "gs_not_working"
                                        << "Installation détectée, mais le moteur ne fonctionne pas correctement." << true
                                        << 0 << 0;
    QTest::newRow("brew ok, synthetic test fails") << "brew_test_fails" << "repair_required" << "synthetic_test_failed"
                                                   << "Installation détectée, mais le moteur ne fonctionne pas correctement."
                                                   << true << 0 << 0;
    QTest::newRow("cancel while brew runs") << "brew_cancel" << "cancelled" << "cancelled" << "Installation annulée." << true
                                            << 0 << 0;
    QTest::newRow("package opened") << "package" << "waiting_system_installer" << ""
                                    << "L'installateur macOS Homebrew est ouvert. Terminez l'installation puis cliquez sur "
                                       "Vérifier à nouveau."
                                    << false << 1 << 0;
    QTest::newRow("package cannot be opened") << "open_fails" << "failed" << "installer_open_failed"
                                              << "Impossible d'ouvrir l'installateur système." << true << 1 << 0;
    // No request is made: without a configured address and digest the run ends before the
    // download, not at the verification.
    QTest::newRow("package not pinned") << "package_unpinned" << "failed" << "pkg_invalid"
                                        << "Package non signé ou signature invalide." << true << 0 << 0;
    QTest::newRow("probe raises") << "probe_raises" << "failed" << "unexpected_error" << "Une erreur inattendue est survenue."
                                  << true << 0 << 0;
  }

  void endings() {
    QFETCH(QString, scenario);
    QFETCH(QString, stage);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(bool, finished);
    QFETCH(int, requests);
    QFETCH(int, starts);
    // The platform follows from the scenario's name. macOS rows whose name begins with neither
    // brew nor package are listed one by one; a new one that is not added here would run on the
    // Windows collaborators.
    const bool mac = scenario.startsWith(QLatin1String("brew")) || scenario.startsWith(QLatin1String("package")) ||
                     scenario == QLatin1String("gs_broken") || scenario == QLatin1String("open_fails") ||
                     scenario == QLatin1String("no_consent_mac");
    ScriptedLauncher platform;
    // The installer ends with this code in each Windows row, including the one where Ghostscript
    // then turns up and reaches the synthetic test. What is found afterwards decides the outcome;
    // the code only appears in the details when nothing is found.
    platform.exit_code = 1603;
    const QString installed = temp_.filePath(QStringLiteral("Program Files/gs/bin/gswin64c.exe"));
    QFile::remove(installed);
    // The lambda is called on the spot and returns a complete set of collaborators, which leaves c
    // available for the cancel rows to wrap before it is moved into the manager.
    GhostscriptInstallationCollaborators c = [&]() -> GhostscriptInstallationCollaborators {
      if (mac) {
        ProcessRunResult brew_run;
        brew_run.returncode = scenario == QLatin1String("brew_failed") ? 1 : 0;
        brew_run.stdout_text = QStringLiteral("==> Pouring ghostscript");
        if (scenario == QLatin1String("brew_failed")) brew_run.stderr_text = QStringLiteral("Error: no bottle");
        if (scenario == QLatin1String("brew_timeout")) {
          // Starting again from an empty result drops the output set above, so the check further
          // down can require empty details after a timeout.
          brew_run = ProcessRunResult{};
          brew_run.returncode = -1;
          brew_run.timed_out = true;
        }
        // A program that exits with 0 and writes nothing. The probe takes it for working because
        // the file exists, and only the synthetic test finds it out.
        const QString non_pdf_gs = temp_.filePath(QStringLiteral("non_pdf_gs"));
        write_script(non_pdf_gs, "#!/bin/sh\nexit 0\n");
        // The other macOS rows have no working Homebrew and so take the channel that downloads its
        // package first.
        const bool brew_works = scenario.startsWith(QLatin1String("brew")) || scenario == QLatin1String("gs_broken");
        GhostscriptInstallationCollaborators c =
            mac_collaborators(brew_works, brew_run, scenario == QLatin1String("brew_test_fails") ? non_pdf_gs : real_gs_,
                              scenario != QLatin1String("gs_broken"));
        c.homebrew_package = {fixture_.url(QStringLiteral("/Homebrew.pkg")), download_fixture::sha256_hex(PACKAGE)};
        if (scenario == QLatin1String("package_unpinned")) c.homebrew_package = {};
        // The production class does the download, with a list that allows only localhost so that
        // it accepts the loopback server.
        c.downloader = [](const QString& url, const QString& destination, const PackageDownloadOptions& options) {
          return HttpsPackageDownloader({QStringLiteral("localhost")}).download(url, destination, options);
        };
        // Approves whatever it is given, so the refusal in the row without a pinned package cannot
        // come from here.
        c.verifier = [](const QString&) {
          PackageVerifyResult ok;
          ok.valid = true;
          return ok;
        };
        c.system_opener = [scenario](const QString&) { return scenario != QLatin1String("open_fails"); };
        return c;
      }
      QString line = QStringLiteral("Valid|CN=Editeur Moteur, O=Editeur Moteur|1");
      // The signature status stays Valid and only the name changes, which isolates the check on
      // the signer.
      if (scenario == QLatin1String("signer")) line = QStringLiteral("Valid|CN=Autre, O=Autre|0");
      std::optional<WindowsGhostscriptInstallerMetadata> metadata;
      // Builds a default value inside the optional. Left empty, it would be replaced by the pinned
      // metadata and the source would no longer be pending.
      if (scenario == QLatin1String("source_pending")) metadata.emplace();
      // The digest has the right length but does not match. The size is given as 0, and the row
      // still ends on the digest message and not on one about the size.
      if (scenario == QLatin1String("digest")) metadata.emplace(pinned_windows(0, QString(64, QLatin1Char('0'))));
      if (scenario == QLatin1String("cancel_download")) {
        // 150000 bytes in pieces of 8192 make 19 pieces at 100 ms each, nearly two seconds. That
        // leaves time for the cancel to arrive while data is still on its way.
        HttpsRoute slow = HttpsRoute::text(200, "OK", INSTALLER);
        slow.chunk_bytes = 8192;
        slow.chunk_delay_ms = 100;
        fixture_.server().set_route("/slow.exe", slow);
        metadata.emplace(WindowsGhostscriptInstallerMetadata{.direct_installer_url = fixture_.url(QStringLiteral("/slow.exe")),
                                                             .expected_sha256 = download_fixture::sha256_hex(INSTALLER),
                                                             .expected_bytes = INSTALLER.size(),
                                                             .download_enabled = true});
      }
      GhostscriptInstallationCollaborators c = windows_collaborators(
          platform, scenario == QLatin1String("still_missing") ? QString() : installed, line, metadata);
      // Set after the launcher was handed over, which works because it is held by reference. The
      // launcher then refuses instead of running on_start, so nothing is installed.
      if (scenario == QLatin1String("uac")) platform.refuse_with_error = 1223;
      if (scenario == QLatin1String("already")) c.machine.ghostscript_probe = gs_at(real_gs_);
      if (scenario == QLatin1String("probe_raises")) {
        // The return type has to be written out: a lambda that only throws would be deduced as
        // returning void and would not fit the probe's type.
        c.machine.ghostscript_probe = []() -> GhostscriptProbeResult { throw std::runtime_error("sonde cassée"); };
      }
      if (scenario == QLatin1String("windows_test_fails")) {
        // Replaces the action set by windows_collaborators, so it must come after that call. The
        // program it installs is detected but writes no PDF.
        platform.on_start = [installed] { write_script(installed, "#!/bin/sh\nexit 0\n"); };
      }
      return c;
    }();
    // The collaborators must exist before the manager, yet two of them have to cancel it. They
    // capture this variable by reference and read it only during the run, by which time it holds
    // the manager's address.
    GhostscriptInstallationManager* pointer = nullptr;
    if (scenario == QLatin1String("cancel_verify")) {
      const auto verify = c.windows_authenticode_verifier;
      c.windows_authenticode_verifier = [verify, &pointer](const QString& path, const InstallerVerifyOptions& options) {
        // The cancel comes first and the verification then passes normally, so the run must look
        // at the request again after a good answer. The row expects no installer start.
        pointer->request_cancel();
        return verify(path, options);
      };
    }
    if (scenario == QLatin1String("brew_cancel")) {
      const auto runner = c.process_runner;
      // The copied runner still returns 0 and still installs Ghostscript, so this row shows that a
      // cancel wins over a brew that succeeded.
      c.process_runner = [runner, &pointer](const QString& executable, const QStringList& arguments,
                                            const ProcessRunOptions& options) {
        if (executable.endsWith(QLatin1String("/brew"))) pointer->request_cancel();  // pressed while brew runs
        return runner(executable, arguments, options);
      };
    }
    GhostscriptInstallationManager manager(nullptr, std::move(c));
    pointer = &manager;
    if (scenario == QLatin1String("cancel_download")) {
      // The first progress text triggers the cancel, which ensures that the download has begun:
      // the row expects one request and a cancelled download.
      connect(&manager, &GhostscriptInstallationManager::status_changed, &manager, [&manager](const QString& text) {
        if (text.startsWith(QStringLiteral("Téléchargement… "))) manager.request_cancel();
      });
    }
    SignalLog log(manager);
    if (!scenario.startsWith(QLatin1String("no_consent"))) manager.grant_consent();

    const InstallationResult result = manager.run_installation();
    // Compared with QVERIFY2 rather than QCOMPARE so that a wrong stage also prints the error code
    // and the details, which say where the run went astray.
    QVERIFY2(stage_text(result.stage) == stage,
             qPrintable(stage_text(result.stage) + QLatin1Char(' ') + result.error_code + QLatin1Char(' ') +
                        result.technical_details));
    QCOMPARE(stage_text(manager.stage()), stage);
    QCOMPARE(result.error_code, code);
    if (!message.isEmpty()) QCOMPARE(result.user_message, message);
    QCOMPARE(log.lines.contains(QStringLiteral("finished")), finished);
    QCOMPARE(fixture_.server().requests().size(), requests);
    QCOMPARE(platform.starts.size(), std::size_t(starts));
    QCOMPARE(result.success, stage == QLatin1String("success") || stage == QLatin1String("already_available"));

    if (scenario == QLatin1String("package")) {
      // The macOS installer is reading the package: it stays until the window closes.
      QVERIFY(result.technical_details.startsWith(QLatin1String("pkg=")));
      // The details hold the path after the four characters of "pkg=".
      const QString package = result.technical_details.mid(4);
      QCOMPARE(test_support::read_file(package), PACKAGE);
      QVERIFY(QFileInfo(package).fileName() == QLatin1String("Homebrew.pkg"));
      QVERIFY(QFileInfo(package).absolutePath().contains(QLatin1String("zorva_hb_pkg_")));
      QCOMPARE(log.stages(), (QStringList{"checking", "downloading_homebrew", "verifying_homebrew_package",
                                          "waiting_system_installer"}));
      // The Homebrew probe still answers that nothing works, as if the user had come back too
      // early. The package has to survive this, because the system installer may still be reading
      // it.
      const InstallationResult resumed = manager.continue_after_system_installer();  // Homebrew still missing
      QCOMPARE(resumed.error_code, QStringLiteral("homebrew_not_detected"));
      QVERIFY(QFile::exists(package));
      // The package was kept on purpose, so it has to be cleaned up here or the check for
      // leftovers at the end of the row would fail.
      manager.cleanup_temp();
    }
    if (scenario == QLatin1String("brew_ok")) {
      QCOMPARE(log.stages(), (QStringList{"checking", "installing_ghostscript", "verifying_ghostscript", "testing_ghostscript",
                                          "success"}));
      QVERIFY(log.lines.contains(QStringLiteral("log:brew install ghostscript")));
      QCOMPARE(log.lines.filter(QRegularExpression(QStringLiteral("^log:"))).size(), 1);
    }
    if (scenario == QLatin1String("brew_timeout")) QCOMPARE(result.technical_details, QString());
    if (scenario == QLatin1String("brew_failed")) QCOMPARE(result.technical_details, QStringLiteral("Error: no bottle"));
    if (scenario == QLatin1String("still_missing")) QCOMPARE(result.technical_details, QStringLiteral("exit_code=1603"));
    if (scenario == QLatin1String("probe_raises")) QCOMPARE(result.technical_details, QStringLiteral("sonde cassée"));
    if (scenario == QLatin1String("package_unpinned")) {
      QCOMPARE(result.technical_details, QStringLiteral("expected_digest_not_configured"));
    }
    if (scenario == QLatin1String("digest") || scenario == QLatin1String("signer")) {
      const QByteArray log_file = test_support::read_file(default_windows_download_diagnostic_path());
      // The diagnostic file may hold blocks from earlier rows, so only the text from the last
      // heading on is examined.
      const QByteArray block = log_file.mid(log_file.lastIndexOf("===== Zorva diagnostic telechargement ====="));
      const bool digest = scenario == QLatin1String("digest");
      for (const QByteArray& line :
           {QByteArray("component=Ghostscript\n"), QByteArray("error_code=installer_rejected\n"),
            QByteArray("categorie=signature\n"), QByteArray(digest ? "validation_sha256=ko\n" : "validation_sha256=ok\n"),
            QByteArray(digest ? "validation_signer=not_reached\n" : "validation_signer=ko\n"),
            QByteArray("validation_authenticode=ko\n")}) {
        QVERIFY2(block.contains(line), block.constData());
      }
    }
    // Applies to each scenario, so failures, cancels and the exception must all remove their
    // temporary items.
    QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(QLatin1Char(','))));
  }

  void official_page_and_channel() {
    GhostscriptInstallationCollaborators c;
    QList<QUrl> opened;
    // Records the address instead of opening a browser; the true it returns is what the manager
    // passes on as its own answer.
    c.windows_page_opener = [&opened](const QUrl& url) {
      opened << url;
      return true;
    };
    GhostscriptInstallationManager manager(nullptr, std::move(c));
    QVERIFY(manager.open_windows_official_page());
    QCOMPARE(opened, QList<QUrl>{QUrl(LEGACY_GHOSTSCRIPT_DOWNLOAD_PAGE)});
    SystemPreflightResult preflight;
    preflight.recommended_channel = InstallChannel::BREW_INSTALL_GS;
    GhostscriptProbeResult gs;
    // The same preflight is used twice. Only the probe changes, which shows that a working
    // Ghostscript takes precedence over the recommended channel.
    QCOMPARE(GhostscriptInstallationManager::plan_channel(preflight, gs), InstallChannel::BREW_INSTALL_GS);
    gs.working = true;
    QCOMPARE(GhostscriptInstallationManager::plan_channel(preflight, gs), InstallChannel::USE_EXISTING);
  }

  // The package handed to the macOS installer, and the folder holding it, outlive a clean-up
  // that keeps it; everything else of the run goes, and a plain clean-up takes all.
  void temporary_items_keep_the_handed_over_package() {
    for (const bool keep : {true, false}) {
      const QString root = temp_.filePath(keep ? QStringLiteral("kept") : QStringLiteral("plain"));
      const QString package_folder = root + QStringLiteral("/zorva_hb_pkg_1");
      const QString package = package_folder + QStringLiteral("/Homebrew.pkg");
      // Its name starts with the whole name of the kept folder. A comparison by plain text prefix
      // would take it for part of that folder and leave it behind.
      const QString other_folder = root + QStringLiteral("/zorva_hb_pkg_10");
      const QString loose = root + QStringLiteral("/loose.exe");
      for (const QString& file : {package, other_folder + QStringLiteral("/old.pkg"), loose})
        QVERIFY(test_support::write_file(file, "x"));
      installer_temporary_items::TemporaryItems items;
      items.add_folder(package_folder);
      items.add_folder(other_folder);
      items.add_file(package);
      items.add_file(loose);
      // The mark only has an effect on remove_all_but_handed_over; in the second pass remove_all
      // deletes the marked package like the rest.
      items.mark_handed_over(package);
      if (keep)
        items.remove_all_but_handed_over();
      else
        items.remove_all();
      QCOMPARE(QFileInfo::exists(package), keep);
      QCOMPARE(QFileInfo::exists(package_folder), keep);
      QVERIFY(!QFileInfo::exists(other_folder));  // a name that only begins like the kept folder
      QVERIFY(!QFileInfo::exists(loose));
      // The first clean-up must also empty the list of items. Otherwise this second call would
      // delete the package that the first one kept.
      items.remove_all();  // forgotten: a second clean-up leaves the kept package alone
      QCOMPARE(QFileInfo::exists(package), keep);
    }
  }
};

QTEST_GUILESS_MAIN(TestGsInstallManager)
#include "test_gs_install_manager.moc"
