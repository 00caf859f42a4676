// The LibreOffice installation on Windows: the probe over stub programs in a fake Program Files
// tree, and whole runs against the loopback HTTPS server with the platform set to Windows, a
// scripted elevated start and PowerShell's answer from a runner stand-in.
#include "download_fixture.h"
#include "launcher_stand_in.h"
#include "manager_signal_log.h"
#include "windows_installer_stand_ins.h"

#include "installers/libreoffice_installation_manager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace toolbox_libreoffice_installation_manager;
using namespace toolbox_windows_installer_service;
using launcher_stand_in::ScriptedLauncher;
using test_support::HttpsRoute;

namespace {

// Runs the LibreOffice probe and the whole installation manager with the Windows rules switched
// on, while shell scripts stand in for soffice. The server, the temporary root and the two Program
// Files trees are shared by all tests; the trees and the request count are reset before each row.
// A run takes its metadata, download, verification, launch and probe from one set of
// collaborators, which a scenario alters before the manager is built. A run is then judged by its
// result, the signals it sent, and the numbers of requests and starts, which show how far it got.
const QByteArray INSTALLER = download_fixture::payload(200000, 'k');
// Besides its version line, the stub writes its arguments to a file next to itself, named after it
// with ".args" added. probe() reads that file to see how the program was called.
const QString WORKING_STUB = QStringLiteral("#!/bin/sh\necho \"LibreOffice 26.2.5.1 test\"\necho \"$@\" > \"$0.args\"\n");

// The file must exist before its permissions can be set, and without the execute bit the probe
// could not start it.
bool write_stub(const QString& path, const QString& script) {
  if (!test_support::write_file(path, script.toUtf8())) return false;
  return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

using SignalLog = manager_signal_log::SignalLog<LibreOfficeInstallationManager>;

}  // namespace

class TestLoWindowsManager : public QObject {
  Q_OBJECT

  download_fixture::DownloadServer fixture_;
  // Holds everything the tests put on disk, including the folder that later serves as TMPDIR, and
  // removes it when the object is destroyed.
  QTemporaryDir temp_;
  QString program_files_;
  QString program_files_x86_;

  // Both roots share one layout, so the root alone decides between the 64-bit and the 32-bit
  // place: "Program Files" gives Program Files/LibreOffice/program/soffice.exe.
  QString soffice(const QString& root, const QString& name = QStringLiteral("soffice.exe")) const {
    return QDir(root).filePath(QStringLiteral("LibreOffice/program/") + name);
  }

  // The trees may not exist yet, as before the first test, so the results of the removals are not
  // looked at.
  void clear_program_files() {
    QDir(program_files_).removeRecursively();
    QDir(program_files_x86_).removeRecursively();
  }

  // windows_rules makes the probe search the Program Files layout whatever the host system is. The
  // default limit of 20 is far above what the stubs need; only the time-out row sets a smaller
  // one.
  WindowsProbeOptions probe_options(double timeout = 20) const {
    return {.program_files = program_files_, .program_files_x86 = program_files_x86_, .windows_rules = true,
            .timeout = timeout};
  }

  // Finds what a probe or a run left behind by its name prefix. An empty list means something only
  // because initTestCase() points the temporary path at a private folder; in a shared one, entries
  // of other processes would count as well.
  QStringList leftovers() const {
    return QDir(QDir::tempPath()).entryList({QStringLiteral("zorva_lo_*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
  }

  // Only the digest follows the argument; the expected size stays that of INSTALLER. With other
  // bytes passed in, the served file still has the right length and the run can fail on the digest
  // alone.
  WindowsLibreOfficeInstallerMetadata pinned_metadata(const QByteArray& digest_of = INSTALLER) const {
    WindowsLibreOfficeInstallerMetadata metadata;
    metadata.version = QStringLiteral("26.2.5");
    metadata.package_type = QStringLiteral("msi");
    metadata.direct_installer_url = fixture_.url(QStringLiteral("/lo.msi"));
    metadata.filename = QStringLiteral("LibreOffice_test.msi");
    metadata.expected_sha256 = download_fixture::sha256_hex(digest_of);
    metadata.expected_bytes = INSTALLER.size();
    metadata.expected_signer_substrings = {QStringLiteral("Editeur Bureautique")};
    metadata.download_enabled = true;
    metadata.source_status = QString::fromLatin1(SOURCE_VALIDATED_STATUS);
    return metadata;
  }

  // Everything but the platform layer is real; PowerShell prints the line given.
  LibreOfficeInstallationCollaborators collaborators(ScriptedLauncher& platform, const QString& powershell_line,
                                                     DownloadOptions* seen_download = nullptr) {
    LibreOfficeInstallationCollaborators c;
    c.metadata = pinned_metadata();
    const auto download = windows_installer_stand_ins::loopback_download(fixture_.resource_root());
    // The options are copied before the download starts, so they are recorded even if it fails.
    // The lambda keeps the bare pointer, so the caller's struct has to outlive the run; null
    // records nothing.
    c.download = [download, seen_download](const QString& url, const QString& destination, const DownloadOptions& options) {
      if (seen_download) *seen_download = options;
      return download(url, destination, options);
    };
    c.launch = windows_installer_stand_ins::launch_through(platform);
    c.verify = windows_installer_stand_ins::verify_with_powershell_line(powershell_line);
    // The tree is probed afresh at each call, so the same function can find nothing before the
    // launch and a working program after it.
    c.probe = [this] { return probe_libreoffice_windows(probe_options()); };
    c.windows = true;
    return c;
  }

  // The installer "installs" a working LibreOffice.
  void installs_libreoffice(ScriptedLauncher& platform) {
    // The stub is written when the scripted start happens, not when this is called. A test that
    // leaves this out has a launch after which the tree is still empty.
    platform.on_start = [this] { write_stub(soffice(program_files_), WORKING_STUB); };
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(temp_.isValid());
    // A private temporary folder: what the runs leave there is theirs alone.
    QVERIFY(QDir().mkpath(temp_.filePath(QStringLiteral("tmp"))));
    // On Unix QDir::tempPath() reads TMPDIR, so leftovers() looks in this folder. temp_ was
    // created with the test object, before this line, and therefore lies outside it.
    qputenv("TMPDIR", temp_.filePath(QStringLiteral("tmp")).toUtf8());
    // Both names contain blanks, as on Windows, so each path that is built, probed or compared has
    // to cope with them.
    program_files_ = temp_.filePath(QStringLiteral("Program Files"));
    program_files_x86_ = temp_.filePath(QStringLiteral("Program Files (x86)"));
    QVERIFY(fixture_.start());
    // The route is set once for the whole class, while init() only resets the counts. Scenarios
    // that need other behaviour add a route of their own.
    fixture_.server().set_route("/lo.msi", HttpsRoute::text(200, "OK", INSTALLER));
  }

  // Qt Test calls this before each test function and each data row, so no row sees the stubs of an
  // earlier one and the request counts start from zero.
  void init() {
    clear_program_files();
    fixture_.server().reset_counts();
  }

  // "installed" means that a program file was found, "working" that it also gave a usable version;
  // the rows with true and false are found but failing programs.
  void probe_data() {
    QTest::addColumn<QString>("exe64");  // stub scripts; empty: no file
    QTest::addColumn<QString>("com64");
    QTest::addColumn<QString>("exe32");
    QTest::addColumn<double>("timeout");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("working");
    QTest::addColumn<QString>("ran");  // "exe64", "com64", "exe32" or ""
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("technical");
    QTest::addColumn<QString>("message");
    const QString found = QStringLiteral("LibreOffice détecté.");
    const QString incomplete = QStringLiteral("LibreOffice détecté (probe incomplet).");
    const QString com =
        QStringLiteral("#!/bin/sh\necho \"LibreOffice com\"\necho \"avertissement\" >&2\necho \"$@\" > \"$0.args\"\n");
    QTest::newRow("working exe") << WORKING_STUB << "" << "" << 20.0 << true << true << "exe64" << "LibreOffice 26.2.5.1 test"
                                 << "" << found;
    // With both files present the .com is the one that runs. Its script writes "LibreOffice com"
    // to standard output and "avertissement" to standard error; the expected version is the two
    // trimmed texts joined with nothing between them.
    QTest::newRow("com run beside exe") << WORKING_STUB << com << "" << 20.0 << true << true << "com64"
                                        << "LibreOffice comavertissement" << "" << found;
    // The script sleeps for 10 seconds against a limit of 1, so the probe has to give up by
    // itself. The program still counts as installed.
    QTest::newRow("past the time-out") << "#!/bin/sh\nsleep 10\n" << "" << "" << 1.0 << true << false << "exe64" << ""
                                       << "probe_timeout" << incomplete;
    // The search ends at the first program found: the 64-bit one exits with 3, and the working
    // 32-bit one beside it is not tried.
    QTest::newRow("broken 64-bit hides working 32-bit") << "#!/bin/sh\nexit 3\n" << "" << WORKING_STUB << 20.0 << true
                                                        << false << "exe64" << "" << "returncode=3" << incomplete;
    QTest::newRow("32-bit only") << "" << "" << WORKING_STUB << 20.0 << true << true << "exe32"
                                 << "LibreOffice 26.2.5.1 test" << "" << found;
    // A script that succeeds without printing anything is not enough; the exit code 0 does not
    // make it working.
    QTest::newRow("empty answer") << "#!/bin/sh\n" << "" << "" << 20.0 << true << false << "exe64" << "" << "empty_version"
                                  << incomplete;
    QTest::newRow("nothing installed") << "" << "" << "" << 20.0 << false << false << "" << "" << ""
                                       << "LibreOffice introuvable.";
  }

  void probe() {
    QFETCH(QString, exe64);
    QFETCH(QString, com64);
    QFETCH(QString, exe32);
    QFETCH(double, timeout);
    QFETCH(bool, installed);
    QFETCH(bool, working);
    QFETCH(QString, ran);
    QFETCH(QString, version);
    QFETCH(QString, technical);
    QFETCH(QString, message);
    // QMap::value() gives an empty string for an unknown key, so the row whose "ran" is empty
    // expects an empty executable path without a special case.
    const QMap<QString, QString> paths{{QStringLiteral("exe64"), soffice(program_files_)},
                                       {QStringLiteral("com64"), soffice(program_files_, QStringLiteral("soffice.com"))},
                                       {QStringLiteral("exe32"), soffice(program_files_x86_)}};
    if (!exe64.isEmpty()) QVERIFY(write_stub(paths[QStringLiteral("exe64")], exe64));
    if (!com64.isEmpty()) QVERIFY(write_stub(paths[QStringLiteral("com64")], com64));
    if (!exe32.isEmpty()) QVERIFY(write_stub(paths[QStringLiteral("exe32")], exe32));

    const LibreOfficeProbeResult result = probe_libreoffice_windows(probe_options(timeout));
    QCOMPARE(result.installed, installed);
    QCOMPARE(result.working, working);
    QCOMPARE(result.executable_path, paths.value(ran));
    QCOMPARE(result.version, version);
    QCOMPARE(result.technical_details, technical);
    QCOMPARE(result.message, message);
    QCOMPARE(result.source, installed ? QStringLiteral("program_files") : QString());
    // The argument file exists only if the stub ran through to its last command, which the failing
    // stubs do not have.
    if (working) {
      // The program, its private profile, then "--version"; the profile is gone afterwards.
      const QString args = QString::fromUtf8(test_support::read_file(paths.value(ran) + QStringLiteral(".args"))).trimmed();
      QVERIFY2(args.startsWith(QLatin1String("-env:UserInstallation=file://")) && args.endsWith(QLatin1String(" --version")),
               qPrintable(args));
      // The profile folder's name also matches the pattern of leftovers(), so the check after this
      // block proves that it was removed.
      QVERIFY(args.contains(QLatin1String("zorva_lo_probe_")));
    }
    // Checked for failing and timed-out probes too, since their profile has to be cleared away as
    // well.
    QVERIFY(leftovers().isEmpty());
  }

  void preflight() {
    // nullopt stands for no probe result at all; the second argument says whether the system is
    // Windows, independently of the host.
    const LibreOfficeSystemPreflight off = run_libreoffice_windows_preflight(std::nullopt, false);
    QVERIFY(!off.supported);
    QCOMPARE(off.recommended_channel, LibreOfficeInstallChannel::MAC_ASSISTED_DMG);
    QCOMPARE(off.blocking_reason, QStringLiteral("Ce gestionnaire Windows ne s'applique pas à macOS."));
    LibreOfficeProbeResult working;
    // Only this flag is set and the rest of the result keeps its defaults, so a working program is
    // enough to recommend the existing installation.
    working.working = true;
    QCOMPARE(run_libreoffice_windows_preflight(working, true).recommended_channel, LibreOfficeInstallChannel::USE_EXISTING);
    const LibreOfficeSystemPreflight install = run_libreoffice_windows_preflight(std::nullopt, true);
    QCOMPARE(install.recommended_channel, LibreOfficeInstallChannel::WINDOWS_OFFICIAL_INSTALLER);
    QCOMPARE(install.platform, QStringLiteral("win32"));
    QCOMPARE(install.architecture, QStringLiteral("x64"));
    QVERIFY(install.supported);
  }

  void text_enumerations() {
    QCOMPARE(stage_text(LibreOfficeInstallStage::WINDOWS_LIBREOFFICE_SOURCE_PENDING),
             QStringLiteral("windows_libreoffice_source_pending"));
    QCOMPARE(stage_from_text(QStringLiteral("windows_libreoffice_ready")), LibreOfficeInstallStage::WINDOWS_LIBREOFFICE_READY);
    // A text that names no stage gives nullopt, not some default stage, so callers have to deal
    // with the empty case. Channels behave the same way below.
    QCOMPARE(stage_from_text(QStringLiteral("READY")), std::nullopt);
    QCOMPARE(channel_from_text(QStringLiteral("mac_assisted_dmg")), LibreOfficeInstallChannel::MAC_ASSISTED_DMG);
    QCOMPARE(channel_from_text(QStringLiteral("")), std::nullopt);
    QCOMPARE(channel_text(LibreOfficeInstallChannel::USE_EXISTING), QStringLiteral("use_existing"));
  }

  void full_run_to_ready() {
    ScriptedLauncher platform;
    // Has to be set up before the run, because the last probe succeeds only if the launch has put
    // the stub in place.
    installs_libreoffice(platform);
    DownloadOptions seen;
    LibreOfficeInstallationManager manager(nullptr, collaborators(platform, QStringLiteral("Valid|CN=Editeur Bureautique, O=Editeur Bureautique|1"), &seen));
    SignalLog log(manager);
    // Consent comes before the run; the "no consent" row shows that a run without it stops before
    // any request.
    manager.grant_consent();
    const LibreOfficeInstallationResult result = manager.run_installation();
    QVERIFY2(result.success, qPrintable(result.error_code + QLatin1Char(' ') + result.technical_details));
    QCOMPARE(result.stage, LibreOfficeInstallStage::WINDOWS_LIBREOFFICE_READY);
    QCOMPARE(result.user_message, QStringLiteral("LibreOffice est disponible. Vous pouvez reprendre la conversion."));
    QCOMPARE(result.soffice_path, soffice(program_files_));
    QCOMPARE(result.soffice_version, QStringLiteral("LibreOffice 26.2.5.1 test"));
    QVERIFY(result.duration_seconds > 0);
    // Compares the complete list, so a stage that is skipped, repeated or out of order fails. The
    // verification has no stage of its own and takes place under install_ready, as the status text
    // checked below shows.
    QCOMPARE(log.stages(), (QStringList{"checking", "windows_libreoffice_download_preparing", "windows_libreoffice_downloading",
                                        "windows_libreoffice_install_ready", "windows_libreoffice_installing",
                                        "windows_libreoffice_redetecting", "windows_libreoffice_ready"}));
    // One stage change: its value, its message, the same message logged; finished comes last.
    const qsizetype at = log.lines.indexOf(QStringLiteral("stage:windows_libreoffice_install_ready"));
    QCOMPARE(log.lines.mid(at, 3), (QStringList{"stage:windows_libreoffice_install_ready",
                                                "status:Vérification de l'installateur…",
                                                "log:Vérification de l'installateur…"}));
    QCOMPARE(log.lines.last(), QStringLiteral("finished"));
    // The payload has 200000 bytes, and 200000 / 1024 is 195.3, shown as 195 Ko.
    QVERIFY(log.lines.contains(QStringLiteral("status:Téléchargement… 100 % (195 Ko)")));
    // Progress goes out as a status only; stage messages go to the log as well, progress does not.
    QVERIFY(!log.lines.contains(QStringLiteral("log:Téléchargement… 100 % (195 Ko)")));
    // The pinned download as the LibreOffice manager asks for it.
    QCOMPARE(seen.max_bytes, MAX_LO_INSTALLER_BYTES);
    // These are the options the manager passed, caught by the wrapper in collaborators() before
    // the loopback download received them.
    QCOMPARE(seen.allowed_hosts, std::optional<QStringList>(ALLOWED_LO_DOWNLOAD_HOSTS));
    QCOMPARE(seen.expected_bytes, std::optional<QVariant>(qint64(INSTALLER.size())));
    QCOMPARE(seen.component, QStringLiteral("LibreOffice"));
    // The ".msi" went through msiexec.
    QCOMPARE(platform.starts.size(), std::size_t(1));
    // The opening quote after /i matters because the installer's path may contain blanks.
    QVERIFY(QString::fromStdWString(platform.starts[0].parameters).startsWith(QLatin1String("/i \"")));
    QVERIFY(leftovers().isEmpty());
  }

  // The last two columns show where a run stopped: 0 and 0 before the download, 1 and 0 after the
  // download but before the launch, 1 and 1 once a start was attempted. An empty message means
  // that it is not compared in full.
  void endings_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("starts");
    // "finished" is false where the run stops without a final outcome, such as a missing consent,
    // a cancellation or a program still not found, and true for the failures and for the program
    // already available.
    QTest::newRow("no consent") << "no_consent" << "windows_libreoffice_consent_required" << ""
                                << "Installation non démarrée — consentement requis." << false << false << 0 << 0;
    QTest::newRow("downloads off") << "source_pending" << "windows_libreoffice_source_pending"
                                   << "source_officielle_a_valider" << "" << false << false << 0 << 0;
    QTest::newRow("not Windows") << "not_windows" << "failed" << "unsupported"
                                 << "Ce gestionnaire Windows ne s'applique pas à macOS." << false << true << 0 << 0;
    QTest::newRow("already available") << "already" << "already_available" << "" << "LibreOffice est déjà disponible."
                                       << false << true << 0 << 0;
    QTest::newRow("digest differs") << "hash" << "windows_libreoffice_download_failed" << "hash_mismatch"
                                    << "Le fichier téléchargé n'a pas pu être vérifié." << false << true << 1 << 0;
    QTest::newRow("unexpected signer") << "signer" << "windows_libreoffice_install_failed" << "installer_rejected"
                                       << "Le signataire ne correspond pas à l'éditeur officiel attendu." << false << true
                                       << 1 << 0;
    // The exit code 1603 is not reported as the error. The tree is probed again after the
    // installer ends, and because nothing was installed the result is still_missing.
    QTest::newRow("exit code, then the probe decides") << "exit_1603" << "windows_libreoffice_still_missing"
                                                       << "still_missing"
                                                       << "L'installation s'est terminée mais LibreOffice n'a pas été "
                                                          "détecté. Réessayez ou installez depuis la page officielle."
                                                       << false << false << 1 << 1;
    // A declined elevation still counts as one start, since the launcher was asked; it ends as a
    // cancellation, not as a failure.
    QTest::newRow("elevation declined") << "uac" << "windows_libreoffice_uac_cancelled" << "uac_cancelled"
                                        << UAC_REFUSED_MESSAGE << true << false << 1 << 1;
    QTest::newRow("cancel during the verification") << "cancel_verify" << "cancelled" << "cancelled"
                                                     << "Opération annulée." << true << false << 1 << 0;
    QTest::newRow("cancel during the download") << "cancel_download" << "windows_libreoffice_download_cancelled"
                                                << "cancelled" << "Téléchargement annulé." << true << false << 1 << 0;
    // The probe throws during the first check, which is why nothing was requested. The exception
    // becomes a failed result and does not reach the caller.
    QTest::newRow("probe raises") << "probe_raises" << "failed" << "unexpected_error"
                                  << "Une erreur inattendue est survenue." << false << true << 0 << 0;
  }

  void endings() {
    QFETCH(QString, scenario);
    QFETCH(QString, stage);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(bool, cancelled);
    QFETCH(bool, finished);
    QFETCH(int, requests);
    QFETCH(int, starts);
    ScriptedLauncher platform;
    // Set for every scenario, but it matters only where the start goes through, which is the
    // exit_1603 row; the others stop earlier or have their start refused.
    platform.exit_code = 1603;
    QString powershell = QStringLiteral("Valid|CN=Editeur Bureautique, O=Editeur Bureautique|1");
    // The signature is still reported as Valid. Only the name differs from the expected "Editeur
    // Bureautique", so the signer check is what has to refuse the file.
    if (scenario == QLatin1String("signer")) powershell = QStringLiteral("Valid|CN=Autre, O=Autre|0");
    if (scenario == QLatin1String("uac")) platform.refuse_with_error = 1223;
    if (scenario == QLatin1String("already")) QVERIFY(write_stub(soffice(program_files_), WORKING_STUB));
    LibreOfficeInstallationCollaborators c = collaborators(platform, powershell);
    // Metadata left at its defaults has none of the pinned values, and the run must end before it
    // asks the server for anything.
    if (scenario == QLatin1String("source_pending")) c.metadata = WindowsLibreOfficeInstallerMetadata{};
    if (scenario == QLatin1String("not_windows")) c.windows = false;
    if (scenario == QLatin1String("hash")) c.metadata = pinned_metadata("autre contenu");
    // The return type has to be written out: the body only throws, so it would be deduced as void
    // and would not fit a probe that returns a result.
    if (scenario == QLatin1String("probe_raises")) c.probe = []() -> LibreOfficeProbeResult { throw std::runtime_error("sonde"); };
    // The collaborators are needed to build the manager, yet one of them has to call it. The
    // lambda therefore captures this pointer by reference and reads it only during the run, after
    // it has been set below.
    LibreOfficeInstallationManager* manager_pointer = nullptr;
    if (scenario == QLatin1String("cancel_verify")) {
      // Keeps the earlier function before c.verify is replaced, so that the new one can pass the
      // call on to it.
      const auto verify = c.verify;
      c.verify = [verify, &manager_pointer](const QString& path, const InstallerVerifyOptions& options) {
        // The verification goes on and its answer is returned unchanged, so the run itself has to
        // notice the request afterwards and not start the installer.
        manager_pointer->request_cancel();  // the user presses "Annuler" while the file is verified
        return verify(path, options);
      };
    }
    if (scenario == QLatin1String("cancel_download")) {
      HttpsRoute slow = HttpsRoute::text(200, "OK", INSTALLER);
      // 200000 bytes in pieces of 8192 make 25 chunks, and at 100 ms each the transfer takes about
      // 2.5 seconds, long enough for the cancellation to arrive before the end.
      slow.chunk_bytes = 8192;
      slow.chunk_delay_ms = 100;
      fixture_.server().set_route("/slow.msi", slow);
      // The address has to be changed here, because the collaborators are moved into the manager
      // just below.
      c.metadata.direct_installer_url = fixture_.url(QStringLiteral("/slow.msi"));
    }
    LibreOfficeInstallationManager manager(nullptr, std::move(c));
    manager_pointer = &manager;
    if (scenario == QLatin1String("cancel_download")) {
      // Cancels from inside the run, at the first progress text, so the test needs neither a
      // second thread nor a timer.
      connect(&manager, &LibreOfficeInstallationManager::status_changed, &manager, [&manager](const QString& text) {
        if (text.startsWith(QStringLiteral("Téléchargement… "))) manager.request_cancel();
      });
    }
    SignalLog log(manager);
    QTemporaryDir log_home;
    if (scenario != QLatin1String("no_consent")) manager.grant_consent();

    const LibreOfficeInstallationResult result = manager.run_installation();
    // Stages are compared as text, and on failure the whole signal log is printed, which shows the
    // path the run took.
    QVERIFY2(stage_text(result.stage) == stage, qPrintable(log.lines.join(QLatin1Char('\n'))));
    QCOMPARE(stage_text(manager.stage()), stage);
    QCOMPARE(result.error_code, code);
    if (!message.isEmpty()) QCOMPARE(result.user_message, message);
    QCOMPARE(result.cancelled, cancelled);
    // Looks for the signal anywhere in the log; that it comes last is checked in
    // full_run_to_ready().
    QCOMPARE(log.lines.contains(QStringLiteral("finished")), finished);
    QCOMPARE(fixture_.server().requests().size(), requests);
    QCOMPARE(platform.starts.size(), std::size_t(starts));
    // Holds for every ending: a cancelled, rejected or failed run has to clear its temporary files
    // just as a successful one does.
    QVERIFY2(leftovers().isEmpty(), qPrintable(leftovers().join(QLatin1Char(','))));
    // Exactly zero, because a run without consent ends before any time is measured.
    if (scenario == QLatin1String("no_consent")) QCOMPARE(result.duration_seconds, 0.0);
    if (scenario == QLatin1String("source_pending")) {
      // Here the technical details repeat the error code, and the message is checked only by its
      // beginning, which is why the row leaves it empty.
      QCOMPARE(result.technical_details, QStringLiteral("source_officielle_a_valider"));
      QVERIFY(result.user_message.startsWith(QLatin1String("Source officielle en cours de validation.")));
    }
    if (scenario == QLatin1String("probe_raises")) QCOMPARE(result.technical_details, QStringLiteral("sonde"));
    if (scenario == QLatin1String("signer")) {
      const QByteArray block = test_support::read_file(default_windows_download_diagnostic_path());
      // The file can hold blocks of earlier runs, so the text is cut from the last header on;
      // otherwise an older block could satisfy the checks.
      const qsizetype start = block.lastIndexOf("===== Zorva diagnostic telechargement =====");
      const QByteArray last = block.mid(start);
      // Size and digest are ok, which places the failure after both checks. A wrong signer marks
      // the Authenticode line ko as well, although PowerShell's answer said Valid.
      for (const char* line : {"error_code=installer_rejected\n", "categorie=signature\n", "component=LibreOffice\n",
                               "technical_details=signer_mismatch\n", "validation_size=ok\n", "validation_sha256=ok\n",
                               "validation_authenticode=ko\n", "validation_signer=ko\n"}) {
        QVERIFY2(last.contains(line), last.constData());
      }
    }
  }

  void official_page_uses_the_libreoffice_list() {
    // Only the page opener is replaced, so no browser starts. Opening the page needs neither
    // consent nor a run beforehand.
    LibreOfficeInstallationCollaborators c;
    QList<QUrl> opened;
    c.page_opener = [&opened](const QUrl& url) {
      opened << url;
      return true;
    };
    LibreOfficeInstallationManager manager(nullptr, std::move(c));
    QVERIFY(manager.open_windows_official_page());
    QCOMPARE(opened, QList<QUrl>{QUrl(LEGACY_LIBREOFFICE_DOWNLOAD_PAGE)});
  }
};

// The tests need an event loop for the signals and the server but no window, so a core application
// is enough and no display is required.
QTEST_GUILESS_MAIN(TestLoWindowsManager)
#include "test_lo_windows_manager.moc"
