// Installer verification (extensions, digest, PE architecture, PowerShell's answer through a
// runner stand-in), the elevated launch through a scripted Windows layer, the pinned records,
// the temporary folder and the official page.
#include "launcher_stand_in.h"
#include "pe_fixture.h"
#include "test_support.h"

#include "installers/windows_installer_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace toolbox_windows_installer_service;
using launcher_stand_in::ScriptedLauncher;
using zorva_windows_external_process::ExternalProcessResultV0;
using zorva_windows_external_process::ProcessRunOptions;

namespace {

QString sha256_of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// PowerShell as a runner stand-in printing the given output (or hanging past its time-out).
zorva_windows_authenticode::PowerShellAccess powershell_printing(const QString& output, bool hang = false,
                                                                QStringList* argv = nullptr,
                                                                ProcessRunOptions* seen = nullptr) {
  return {.runner =
              [=](const QStringList& arguments, const ProcessRunOptions& options) {
                if (argv) *argv = arguments;
                if (seen) *seen = options;
                ExternalProcessResultV0 run;
                run.returncode = hang ? -1 : 0;
                run.timed_out = hang;
                run.technical = hang ? QStringLiteral("timeout") : QString();
                run.stdout_text = output;
                return run;
              },
          .windows = true};
}

}  // namespace

class TestInstallerVerify : public QObject {
  Q_OBJECT

  QTemporaryDir folder_;

  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = folder_.filePath(name);
    test_support::write_file(path, bytes);
    return path;
  }

 private Q_SLOTS:
  void extensions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("allowed");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("package_type");
    QTest::addColumn<QString>("architecture");
    QTest::newRow("upper-case .EXE") << "setup.EXE" << QStringList{".exe"} << "hash_ok_authenticode_skipped" << "exe" << "x64";
    QTest::newRow("msi without a dot") << "setup.msi" << QStringList{"msi"} << "hash_ok_authenticode_skipped" << "msi"
                                       << "unknown";
    QTest::newRow("blank entries ignored") << "setup.msi" << QStringList{" ", " .MSI "} << "hash_ok_authenticode_skipped"
                                           << "msi" << "unknown";
    QTest::newRow("exe not allowed") << "setup.exe" << QStringList{".msi"} << "bad_extension" << "" << "";
    QTest::newRow("other allowed extension") << "setup.bin" << QStringList{"bin"} << "hash_ok_authenticode_skipped" << ""
                                             << "unknown";
  }

  void extensions() {
    QFETCH(QString, name);
    QFETCH(QStringList, allowed);
    QFETCH(QString, status);
    QFETCH(QString, package_type);
    QFETCH(QString, architecture);
    const QString path = write(name, pe_fixture::executable());
    const AuthenticodeVerifyResult result =
        verify_windows_installer_authenticode(path, {.require_authenticode = false, .allowed_extensions = allowed});
    QCOMPARE(result.status, status);
    QCOMPARE(result.valid, status == QLatin1String("hash_ok_authenticode_skipped"));
    QCOMPARE(result.package_type, package_type);
    QCOMPARE(result.architecture, architecture);
  }

  void pe_architecture_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("architecture");
    QByteArray past_end = pe_fixture::executable().left(64);
    pe_fixture::put32(past_end, 60, 100000);
    QByteArray no_zeros = pe_fixture::executable();
    no_zeros[66] = 'X';
    QTest::newRow("x64") << "a.exe" << pe_fixture::executable(pe_fixture::MACHINE_X64) << "x64";
    QTest::newRow("x86") << "b.exe" << pe_fixture::executable(pe_fixture::MACHINE_X86) << "x86";
    QTest::newRow("ARM64") << "c.exe" << pe_fixture::executable(pe_fixture::MACHINE_ARM64) << "unknown";
    QTest::newRow("40 bytes") << "d.exe" << pe_fixture::executable().left(40) << "unknown";
    QTest::newRow("e_lfanew past the end") << "e.exe" << past_end << "unknown";
    QTest::newRow("PE without its zeros") << "f.exe" << no_zeros << "unknown";
    QTest::newRow("not MZ") << "g.exe" << QByteArray(200, 'x') << "unknown";
    QTest::newRow("msi never read") << "h.MSI" << pe_fixture::executable() << "unknown";
  }

  void pe_architecture() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, architecture);
    QCOMPARE(detect_pe_architecture(write(name, bytes)), architecture);
  }

  void digest_and_platform() {
    const QByteArray bytes = pe_fixture::executable();
    const QString path = write(QStringLiteral("digest.exe"), bytes);
    const AuthenticodeVerifyResult skipped = verify_windows_installer_authenticode(
        path, {.expected_sha256 = QStringLiteral(" ") + sha256_of(bytes).toUpper(), .require_authenticode = false});
    QVERIFY(skipped.valid);
    QCOMPARE(skipped.status, QStringLiteral("hash_ok_authenticode_skipped"));
    QCOMPARE(skipped.user_message, QStringLiteral("Fichier accepté (Authenticode non exigé)."));

    const AuthenticodeVerifyResult no_pin = verify_windows_installer_authenticode(path, {.require_authenticode = false});
    QCOMPARE(no_pin.sha256, sha256_of(bytes));

    const AuthenticodeVerifyResult mismatch =
        verify_windows_installer_authenticode(path, {.expected_sha256 = QString(64, QLatin1Char('0'))});
    QCOMPARE(mismatch.status, QStringLiteral("hash_mismatch"));
    QCOMPARE(mismatch.technical_message, QStringLiteral("sha256_mismatch"));
    QVERIFY(!mismatch.valid);

    // Off Windows, with Authenticode required: never valid, whatever the digest says.
    const AuthenticodeVerifyResult off_windows = verify_windows_installer_authenticode(
        path, {.expected_sha256 = sha256_of(bytes), .powershell = {.windows = false}});
    QCOMPARE(off_windows.status, QStringLiteral("not_windows"));
    QCOMPARE(off_windows.user_message, QStringLiteral("Vérification Authenticode disponible uniquement sous Windows."));
    QVERIFY(!off_windows.valid);

    QCOMPARE(verify_windows_installer_authenticode(folder_.filePath(QStringLiteral("absent.exe"))).status,
             QStringLiteral("missing"));
    QCOMPARE(verify_windows_installer_authenticode(write(QStringLiteral("empty.exe"), {})).status, QStringLiteral("empty"));
  }

  void powershell_answers_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("hang");
    QTest::addColumn<QStringList>("signers");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("timestamp");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("technical");
    const QStringList editeur{QStringLiteral("Editeur X SA"), QStringLiteral("Editeur X")};
    const QString refused = QStringLiteral("Signature Authenticode absente ou invalide — installation refusée.");
    QTest::newRow("nothing printed") << "" << false << editeur << false << "" << "" << false << refused << "status=";
    QTest::newRow("valid publisher") << "Valid|CN=Editeur X, O=Editeur X|1" << false << editeur << true << "Valid"
                                     << "CN=Editeur X, O=Editeur X" << true << "Installateur vérifié." << "";
    QTest::newRow("other signer") << "Valid|CN=Autre, O=Autre|0" << false << editeur << false << "unexpected_signer"
                                  << "CN=Autre, O=Autre" << false
                                  << "Le signataire ne correspond pas à l'éditeur officiel attendu." << "signer_mismatch";
    QTest::newRow("any signer without expected names") << "Valid|CN=Autre|0" << false << QStringList() << true << "Valid"
                                                       << "CN=Autre" << false << "Installateur vérifié." << "";
    QTest::newRow("short form in other capitals") << "Valid|CN=EDITEUR X, O=EDITEUR X|0" << false << editeur << true
                                                  << "Valid" << "CN=EDITEUR X, O=EDITEUR X" << false
                                                  << "Installateur vérifié." << "";
    QTest::newRow("not signed") << "NotSigned||0" << false << editeur << false << "NotSigned" << "" << false << refused
                                << "status=NotSigned";
    QTest::newRow("hash mismatch") << "HashMismatch|CN=Editeur X|1" << false << editeur << false << "HashMismatch"
                                   << "CN=Editeur X" << true << refused << "status=HashMismatch";
    QTest::newRow("last line counts") << "Valid|CN=Editeur X|1\r\nNotSigned||0\r\n" << false << editeur << false
                                      << "NotSigned" << "" << false << refused << "status=NotSigned";
    QTest::newRow("flag missing") << "Valid|CN=Editeur X" << false << editeur << true << "Valid" << "CN=Editeur X" << false
                                  << "Installateur vérifié." << "";
    QTest::newRow("hang past the time-out") << "" << true << editeur << false << "authenticode_probe_failed" << "" << false
                                            << "Impossible de vérifier la signature Authenticode." << "timeout";
  }

  void powershell_answers() {
    QFETCH(QString, output);
    QFETCH(bool, hang);
    QFETCH(QStringList, signers);
    QFETCH(bool, valid);
    QFETCH(QString, status);
    QFETCH(QString, subject);
    QFETCH(bool, timestamp);
    QFETCH(QString, message);
    QFETCH(QString, technical);
    ProcessRunOptions seen;
    const QString path = write(QStringLiteral("signed.exe"), pe_fixture::executable());
    const AuthenticodeVerifyResult result = verify_windows_installer_authenticode(
        path, {.expected_signer_substrings = signers, .powershell = powershell_printing(output, hang, nullptr, &seen)});
    QCOMPARE(result.valid, valid);
    QCOMPARE(result.status, status);
    QCOMPARE(result.signer_subject, subject);
    QCOMPARE(result.timestamp_present, timestamp);
    QCOMPARE(result.user_message, message);
    QCOMPARE(result.technical_message, technical);
    QCOMPARE(seen.timeout, 60.0);
  }

  void path_reaches_powershell_as_data_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("typographic quote") << "Jean’s setup.exe";
    QTest::newRow("single quote") << "l'installateur.exe";
    QTest::newRow("subexpression") << "$(Start-Process calc).exe";
    QTest::newRow("backtick and blank") << "a `b c.exe";
  }

  void path_reaches_powershell_as_data() {
    QFETCH(QString, name);
    const QString path = write(name, pe_fixture::executable());
    QStringList argv;
    ProcessRunOptions seen;
    verify_windows_installer_authenticode(path, {.powershell = powershell_printing(QStringLiteral("Valid||0"), false, &argv, &seen)});
    QCOMPARE(argv.size(), 5);
    QCOMPARE(argv.mid(0, 4), (QStringList{QStringLiteral("powershell.exe"), QStringLiteral("-NoProfile"),
                                          QStringLiteral("-NonInteractive"), QStringLiteral("-Command")}));
    for (const QString& argument : argv) QVERIFY2(!argument.contains(QFileInfo(path).completeBaseName()), qPrintable(argument));
    QVERIFY(argv[4].contains(QStringLiteral("-LiteralPath $env:ZORVA_VERIFY_PATH")));
    QCOMPARE(seen.env->value(QStringLiteral("ZORVA_VERIFY_PATH")), path);
  }

  void launches_data() {
    QTest::addColumn<unsigned>("refuse");
    QTest::addColumn<qlonglong>("handle");
    QTest::addColumn<int>("waits_before_end");
    QTest::addColumn<int>("cancel_after_checks");  // -1: never
    QTest::addColumn<double>("timeout");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("uac");
    QTest::addColumn<bool>("timed_out");
    QTest::addColumn<int>("exit_code");  // -1: none
    QTest::newRow("declined elevation") << 1223u << 42LL << 1 << -1 << 3600.0 << false << "uac_cancelled"
                                        << "Accès refusé par l'utilisateur." << true << false << -1;
    QTest::newRow("shell failure") << 2u << 42LL << 1 << -1 << 3600.0 << false << "shellexecute_failed"
                                   << "Impossible de démarrer l'installateur Windows." << false << false << -1;
    QTest::newRow("exit 1603 reported, not judged") << 0u << 42LL << 3 << -1 << 3600.0 << true << "" << "Installateur terminé."
                                                    << false << false << 1603;
    QTest::newRow("no handle") << 0u << 0LL << 1 << -1 << 3600.0 << true << "" << "Installateur démarré." << false << false
                               << -1;
    QTest::newRow("never ends, 2 s time-out") << 0u << 42LL << -1 << -1 << 2.0 << true << "timeout"
                                              << "Délai dépassé pendant l'installation." << false << true << -1;
    QTest::newRow("cancel during the wait") << 0u << 42LL << -1 << 3 << 3600.0 << true << "cancelled"
                                            << "Opération annulée." << false << false << -1;
    QTest::newRow("cancel before the start") << 0u << 42LL << 1 << 0 << 3600.0 << false << "cancelled"
                                             << "Opération annulée." << false << false << -1;
  }

  void launches() {
    QFETCH(unsigned, refuse);
    QFETCH(qlonglong, handle);
    QFETCH(int, waits_before_end);
    QFETCH(int, cancel_after_checks);
    QFETCH(double, timeout);
    QFETCH(bool, started);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(bool, uac);
    QFETCH(bool, timed_out);
    QFETCH(int, exit_code);
    ScriptedLauncher platform;
    platform.refuse_with_error = refuse;
    platform.handle = static_cast<std::intptr_t>(handle);
    platform.waits_before_end = waits_before_end;
    platform.exit_code = 1603;
    int checks = 0;
    const QString path = write(QStringLiteral("setup.exe"), pe_fixture::executable());
    const ElevateLaunchResult result = ShellExecuteRunAsLauncher(platform).launch_and_wait(
        path, {.timeout = timeout,
               .cancel_check = [&] { return cancel_after_checks >= 0 && checks++ >= cancel_after_checks; },
               .uac_cancel_user_message = QStringLiteral("Accès refusé par l'utilisateur.")});
    QCOMPARE(result.started, started);
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.user_message, message);
    QCOMPARE(result.cancelled_uac, uac);
    QCOMPARE(result.timed_out, timed_out);
    QCOMPARE(result.exit_code.value_or(-1), exit_code);
    QCOMPARE(platform.starts.size(), std::size_t(cancel_after_checks == 0 ? 0 : 1));
    if (started && handle != 0) QCOMPARE(platform.closed, std::vector<std::intptr_t>{42});  // closed on every way out
    if (timed_out) QCOMPARE(platform.waits, 4);                                            // 2 s in 500 ms slices
    if (code == QLatin1String("shellexecute_failed")) QCOMPARE(result.technical_message, QStringLiteral("GetLastError=2"));
  }

  void launch_messages_and_msi() {
    ScriptedLauncher platform;
    platform.refuse_with_error = 1223;
    const QString msi = write(QStringLiteral("dossier temp/LibreOffice.msi"), QByteArray("not parsed"));
    const ElevateLaunchResult declined = ShellExecuteRunAsLauncher(platform).launch_and_wait(msi);
    QCOMPARE(declined.user_message,
             QStringLiteral("Autorisation administrateur refusée. Zorva continue de fonctionner ; seule la compression PDF "
                            "reste indisponible."));
    QCOMPARE(platform.starts.size(), std::size_t(1));
    QCOMPARE(QString::fromStdWString(platform.starts[0].file), QStringLiteral("C:\\Windows\\System32\\msiexec.exe"));
    QCOMPARE(QString::fromStdWString(platform.starts[0].parameters),
             QStringLiteral("/i \"%1\"").arg(QDir::toNativeSeparators(msi)));
    QCOMPARE(QString::fromStdWString(platform.starts[0].directory), QDir::toNativeSeparators(QFileInfo(msi).absolutePath()));

    ScriptedLauncher off_windows;
    off_windows.is_windows = false;
    QCOMPARE(ShellExecuteRunAsLauncher(off_windows).launch_and_wait(msi).error_code, QStringLiteral("not_windows"));
    QCOMPARE(ShellExecuteRunAsLauncher().launch_and_wait(msi).error_code, QStringLiteral("not_windows"));
    QCOMPARE(ShellExecuteRunAsLauncher(platform).launch_and_wait(folder_.filePath(QStringLiteral("absent.exe"))).error_code,
             QStringLiteral("missing"));
  }

  void pinned_records_wait_for_the_release_configuration() {
    const WindowsLibreOfficeInstallerMetadata libreoffice = default_windows_libreoffice_metadata();
    QVERIFY(!libreoffice.download_enabled);
    QCOMPARE(libreoffice.source_status, QStringLiteral("source_officielle_a_valider"));
    QCOMPARE(libreoffice.official_page_url, LEGACY_LIBREOFFICE_DOWNLOAD_PAGE);
    QCOMPARE(libreoffice.filename, QStringLiteral("LibreOffice_Windows_x64.msi"));
    QCOMPARE(libreoffice.expected_signer_substrings.size(), 2);
    const WindowsGhostscriptInstallerMetadata ghostscript = default_windows_ghostscript_metadata();
    QVERIFY(!ghostscript.download_enabled);
    QCOMPARE(ghostscript.filename, QStringLiteral("ghostscript-windows-x64.exe"));
    QVERIFY(ghostscript.expected_sha256.isEmpty());
    QVERIFY(validate_windows_https_url(LEGACY_GHOSTSCRIPT_DOWNLOAD_PAGE, ALLOWED_GS_DOWNLOAD_HOSTS));
    QVERIFY(validate_windows_https_url(LEGACY_LIBREOFFICE_DOWNLOAD_PAGE, ALLOWED_LO_DOWNLOAD_HOSTS));
  }

  void temporary_folders() {
    for (const auto& [prefix, expected] : {std::pair{QStringLiteral("zorva_lo_win_"), QStringLiteral("zorva_lo_win_")},
                                           std::pair{QStringLiteral("  "), QStringLiteral("zorva_gs_win_")}}) {
      const QString made = make_temp_installer_dir(prefix);
      QVERIFY(QFileInfo(made).isDir());
      QVERIFY(QFileInfo(made).fileName().startsWith(expected));
      QCOMPARE(QFileInfo(made).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
      QVERIFY(QDir(made).removeRecursively());
    }
    QVERIFY(make_temp_installer_dir() != make_temp_installer_dir());
  }

  void official_page() {
    QList<QUrl> opened;
    const BrowserOpener opener = [&opened](const QUrl& url) {
      opened << url;
      return true;
    };
    QVERIFY(!open_official_download_page(QStringLiteral("https://elsewhere.example/page"), opener));
    QVERIFY(!open_official_download_page(QStringLiteral("http://www.ghostscript.com/releases/gsdnld.html"), opener));
    QVERIFY(opened.isEmpty());
    QVERIFY(open_official_download_page(LEGACY_GHOSTSCRIPT_DOWNLOAD_PAGE, opener));
    QVERIFY(open_official_download_page(LEGACY_LIBREOFFICE_DOWNLOAD_PAGE, opener, ALLOWED_LO_DOWNLOAD_HOSTS));
    QCOMPARE(opened.size(), 2);
    QVERIFY(!open_official_download_page(LEGACY_LIBREOFFICE_DOWNLOAD_PAGE, opener));  // not on the Ghostscript list
    QVERIFY(!open_official_download_page(LEGACY_GHOSTSCRIPT_DOWNLOAD_PAGE,
                                         [](const QUrl&) -> bool { throw std::runtime_error("no browser"); }));
  }
};

QTEST_GUILESS_MAIN(TestInstallerVerify)
#include "test_installer_verify.moc"
