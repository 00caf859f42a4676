// The Ghostscript installation's collaborators: the brew plan, the synthetic test with the real
// Ghostscript and fakes, the process runner, the Homebrew package download against the loopback
// server, the package verifier through a runner stand-in, and the macOS opener off macOS.
#include "download_fixture.h"

#include "installers/ghostscript_installation_manager.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

using namespace toolbox_ghostscript_installation_manager;
using test_support::HttpsRoute;

namespace {

// The owner's execute bit is needed because the tests start these files as programs. Permissions
// are set only once the write has succeeded, so false means either step failed and the script must
// not be relied on.
bool write_script(const QString& path, const QByteArray& script) {
  return test_support::write_file(path, script) &&
         QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A runner stand-in answering pkgutil with the given output and code.
ProcessRunner pkgutil_answering(const QString& output, int code, bool hang = false) {
  return [=](const QString&, const QStringList&, const ProcessRunOptions&) {
    ProcessRunResult run;
    // A hang overrides the given code: the hanging row passes 0, yet the result carries -1 with
    // timed_out set, the same pair that the real runner gives after a timeout.
    run.returncode = hang ? -1 : code;
    run.timed_out = hang;
    run.stdout_text = output;
    return run;
  };
}

}  // namespace

// Qt Test calls the private slots in the order they are declared, initTestCase first, and runs a
// slot once per row when a slot of the same name ending in _data exists. All of them share one
// temporary folder and one HTTPS server, so tests that reuse a file name or a request count clear
// it themselves.
class TestGsCollaborators : public QObject {
  Q_OBJECT

  QTemporaryDir temp_;
  download_fixture::DownloadServer fixture_;

  QStringList leftovers(const QString& pattern) const {
    return QDir(QDir::tempPath()).entryList({pattern}, QDir::AllEntries | QDir::NoDotAndDotDot);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(temp_.isValid());
    // The folder has to exist before TMPDIR names it, since setting the variable creates nothing
    // and temporary files made there would fail.
    QVERIFY(QDir().mkpath(temp_.filePath(QStringLiteral("tmp"))));
    // On Unix QDir::tempPath() reads TMPDIR, so temporary items from here on land inside temp_,
    // away from those of other programs, and go when temp_ is destroyed.
    qputenv("TMPDIR", temp_.filePath(QStringLiteral("tmp")).toUtf8());
    QVERIFY(fixture_.start());
    // The default configuration is copied, extended with the test server's authority and put back,
    // so the system's own authorities stay accepted. It applies to the whole process and must be
    // in place before the first download, or the TLS handshake with the loopback server would
    // fail.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(fixture_.ca().certificate_path());
    QSslConfiguration::setDefaultConfiguration(configuration);
  }

  void brew_plan() {
    HomebrewProbeResult brew;
    brew.executable_path = QStringLiteral("/usr/local/bin/brew");
    brew.prefix = QStringLiteral("/usr/local");
    const BrewInstallPlan plan = build_brew_install_plan(brew);
    QCOMPARE(plan.executable, brew.executable_path);
    QCOMPARE(plan.arguments, (QStringList{QStringLiteral("install"), QStringLiteral("ghostscript")}));
    for (const char* name : {"HOMEBREW_NO_AUTO_UPDATE", "HOMEBREW_NO_ENV_HINTS", "HOMEBREW_NO_COLOR"}) {
      QCOMPARE(plan.environment.value(QString::fromLatin1(name)), QStringLiteral("1"));
    }
    // The plan puts the Homebrew folders in front of the inherited PATH rather than replacing it.
    // With the prefix /usr/local the result starts with /usr/local/bin, then /usr/local/sbin, then
    // whatever PATH held before.
    const QString path = qEnvironmentVariable("PATH");
    QCOMPARE(plan.environment.value(QStringLiteral("PATH")), QStringLiteral("/usr/local/bin:/usr/local/sbin:") + path);
    QCOMPARE(plan.environment.value(QStringLiteral("HOME")), qEnvironmentVariable("HOME"));  // a copy of the environment
    // A probe without a prefix still gives a usable plan: the folders fall back to those under
    // /opt/homebrew.
    QVERIFY(build_brew_install_plan({}).environment.value(QStringLiteral("PATH")).startsWith(
        QLatin1String("/opt/homebrew/bin:/opt/homebrew/sbin:")));
  }

  void synthetic_test_data() {
    QTest::addColumn<QString>("program");  // "gs" for the real one, else a fake script's body
    QTest::addColumn<QString>("tmp_name");
    // The expected return code: 0 for a valid PDF, the program's own code when it fails, and -1
    // when it exits with 0 but its output does not pass.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("error");
    QTest::newRow("real Ghostscript") << "gs" << "plain" << 0 << "";
    // Ghostscript reads a percent sign in its output name as a page number format. Unless it is
    // doubled, the output would go to another name than the one looked up afterwards, and this row
    // would fail.
    QTest::newRow("real Ghostscript, % in the folder") << "gs" << "cent %d pour" << 0 << "";
    // The loop goes through the script's arguments, strips the -sOutputFile= prefix and writes
    // plain text to the path that is left. The file exists and the exit code is 0, so only a look
    // at the content can reject it.
    QTest::newRow("non-PDF output") << "#!/bin/sh\nfor a; do case $a in -sOutputFile=*) echo bonjour > \"${a#-sOutputFile=}\";; esac; done\n"
                                    << "plain" << -1 << "sortie synthétique non PDF";
    QTest::newRow("no output") << "#!/bin/sh\nexit 0\n" << "plain" << -1 << "sortie synthétique absente";
    // Here the program's own code and message come through. The comparison is exact although echo
    // ends its line with a newline, so the reported text has to be trimmed.
    QTest::newRow("error code") << "#!/bin/sh\necho 'Unrecoverable error' >&2\nexit 2\n" << "plain" << 2
                                << "Unrecoverable error";
  }

  void synthetic_test() {
    QFETCH(QString, program);
    QFETCH(QString, tmp_name);
    QFETCH(int, code);
    QFETCH(QString, error);
    const QString tmp = temp_.filePath(tmp_name);
    QVERIFY(QDir().mkpath(tmp));
    // TMPDIR is swapped for this row's folder so that the test's working folder is made under it,
    // percent sign included. It is restored straight after the run and before the comparisons,
    // because a failing QCOMPARE returns from the slot at once.
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.toUtf8());
    QString gs = QStringLiteral("gs");
    if (program != QLatin1String("gs")) {
      // The row's name makes the file name unique, with spaces replaced: the row "no output" gives
      // fake_gs_no_output.
      gs = temp_.filePath(QStringLiteral("fake_gs_%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
      QVERIFY(write_script(gs, program.toUtf8()));
    }
    const ProcessRunResult result = run_synthetic_ghostscript_test(gs);
    qputenv("TMPDIR", previous);
    QCOMPARE(result.returncode, code);
    if (code != 0) QCOMPARE(result.stderr_text, error);
    // This holds for each row, so the working folder has to be removed after a failure as well as
    // after a success.
    QVERIFY(QDir(tmp).entryList({QStringLiteral("zorva_gs_test_*")}, QDir::AllEntries).isEmpty());
  }

  void output_file_argument_doubles_percent() {
    // Each percent sign is doubled on its own, even one that already has a neighbour: %d becomes
    // %%d and %% becomes %%%%.
    QCOMPARE(ghostscript_output_file_argument(QStringLiteral("/tmp/a%d/b%%.pdf")),
             QStringLiteral("-sOutputFile=/tmp/a%%d/b%%%%.pdf"));
  }

  void runner_cancel_checks() {
    const QString marker = temp_.filePath(QStringLiteral("started"));
    const QString script = temp_.filePath(QStringLiteral("touch.sh"));
    QVERIFY(write_script(script, QStringLiteral("#!/bin/sh\ntouch '%1'\necho \"$ZORVA_OVERLAY\"\n").arg(marker).toUtf8()));
    // This case has to come first: the later runs create the marker, whose absence is the proof
    // here that a cancel asked for beforehand stops the launch.
    const ProcessRunResult before = SubprocessProcessRunner().run(script, {}, {.cancel_check = [] { return true; }});
    QVERIFY(before.cancelled);
    QCOMPARE(before.returncode, -1);
    QVERIFY(!QFile::exists(marker));  // nothing started

    // The counter answers false to the first question (1 > 1) and true from the second on (2 > 1).
    // The program therefore starts, and the cancel is seen later, replacing its exit code with -1.
    int asked = 0;
    const ProcessRunResult after =
        SubprocessProcessRunner().run(script, {}, {.cancel_check = [&asked] { return ++asked > 1; }});
    QVERIFY(after.cancelled);
    QCOMPARE(after.returncode, -1);
    QVERIFY(QFile::exists(marker));  // it ran to its end

    // The script echoes the variable, which shows that the entry given in the options reaches the
    // program. The output is trimmed because echo adds a newline.
    const ProcessRunResult overlay = SubprocessProcessRunner().run(
        script, {}, {.environment = {{QStringLiteral("ZORVA_OVERLAY"), QStringLiteral("couche")}}});
    QCOMPARE(overlay.returncode, 0);
    QCOMPARE(overlay.stdout_text.trimmed(), QStringLiteral("couche"));

    // A program that cannot start is reported through the result, with -1 and a text in
    // stderr_text, so callers handle it like any other failed run.
    const ProcessRunResult missing = SubprocessProcessRunner().run(temp_.filePath(QStringLiteral("absent")), {});
    QCOMPARE(missing.returncode, -1);
    QVERIFY(!missing.stderr_text.isEmpty());
  }

  void runner_timeout_ends_the_program_and_its_child() {
    const QString pid_file = temp_.filePath(QStringLiteral("child.pid"));
    const QString script = temp_.filePath(QStringLiteral("parent.sh"));
    // The script starts a sleep in the background, saves that child's process id from $! and then
    // sleeps too. Ending only the shell would leave the child running for the rest of its minute.
    QVERIFY(write_script(script, QStringLiteral("#!/bin/sh\nsleep 60 &\necho $! > '%1'\nsleep 60\n").arg(pid_file).toUtf8()));
    QElapsedTimer clock;
    clock.start();
    const ProcessRunResult result = SubprocessProcessRunner().run(script, {}, {.timeout = 1});
    QVERIFY(result.timed_out);
    QCOMPARE(result.returncode, -1);
    // The limit is 1 second and both sleeps last 60, so a return within 15 seconds shows that the
    // runner did not wait for them, while leaving room for a slow machine.
    QVERIFY(clock.elapsed() < 15000);
    const pid_t child = test_support::read_file(pid_file).trimmed().toInt();
    // An empty or unreadable file gives 0, and kill with process id 0 addresses the caller's own
    // process group, so the check below would prove nothing.
    QVERIFY(child > 0);
    // Signal 0 sends nothing and only asks whether the process exists. The check is repeated for
    // up to 5 seconds because an ended orphan keeps its id until the system collects it.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(child, 0) != 0, 5000);
  }

  void package_download_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("max_bytes");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("success") << "/pkg" << MAX_PKG_BYTES << false << "" << "";
    QTest::newRow("redirect off the list") << "/away" << MAX_PKG_BYTES << false << "redirect_rejected"
                                           << "Redirection vers un domaine non autorisé.";
    // One byte below the 150000 of the payload, so the announced length alone is enough to refuse.
    // The message differs from that of the next row, which tells the two checks apart.
    QTest::newRow("content length above the maximum") << "/pkg" << qint64(150000 - 1) << false << "too_large"
                                                      << "Le package est trop volumineux.";
    // Without a Content-Length nothing can be refused in advance; the limit of 100000 is passed
    // while the 150000 bytes arrive.
    QTest::newRow("body past the maximum") << "/no-length" << qint64(100000) << false << "too_large"
                                           << "Le package dépasse la taille autorisée.";
    QTest::newRow("cancel") << "/pkg" << MAX_PKG_BYTES << true << "cancelled" << "Téléchargement annulé.";
    QTest::newRow("half-sent body") << "/half" << MAX_PKG_BYTES << false << "download_failed" << "Échec du téléchargement.";
    // The path is a marker, not a route: package_download turns it into an address on 127.0.0.1.
    // It is the same machine, but the list holds only localhost, and the comparison is on the host
    // as written.
    QTest::newRow("host off the list") << "off-list" << MAX_PKG_BYTES << false << "url_rejected"
                                       << "Source de téléchargement non autorisée.";
  }

  void package_download() {
    QFETCH(QString, path);
    QFETCH(qint64, max_bytes);
    QFETCH(bool, cancel);
    QFETCH(QString, code);
    QFETCH(QString, message);
    const QByteArray body = download_fixture::payload(150000, 'p');
    auto& server = fixture_.server();
    server.set_route("/pkg", HttpsRoute::text(200, "OK", body));
    HttpsRoute no_length = HttpsRoute::text(200, "OK", body);
    no_length.send_content_length = false;
    server.set_route("/no-length", no_length);
    HttpsRoute half = HttpsRoute::text(200, "OK", body);
    // The connection closes after 75000 of the 150000 announced bytes, so the body ends short of
    // its Content-Length.
    half.close_after_bytes = body.size() / 2;
    server.set_route("/half", half);
    server.set_route("/away", HttpsRoute::redirect(fixture_.url(QStringLiteral("/pkg"), QStringLiteral("127.0.0.2")).toUtf8()));
    // The counts checked at the end must concern this row only, since the server is shared by all
    // rows.
    server.reset_counts();
    const QString url = path == QLatin1String("off-list") ? fixture_.url(QStringLiteral("/pkg"), QStringLiteral("127.0.0.1"))
                                                          : fixture_.url(path);
    const QString destination = temp_.filePath(QStringLiteral("Homebrew.pkg"));
    // The rows share one destination, and a file left by the success row would break the check
    // that a failed download leaves none.
    QFile::remove(destination);
    QList<QPair<qint64, qint64>> progress;
    const DownloadResult result = HttpsPackageDownloader({QStringLiteral("localhost")})
                                      .download(url, destination,
                                                {.max_bytes = max_bytes,
                                                 .timeout = 5,
                                                 .cancel_check = [cancel] { return cancel; },
                                                 .progress_callback = [&progress](qint64 done, qint64 total) {
                                                   progress.append({done, total});
                                                 }});
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.user_message, message);
    QCOMPARE(result.cancelled, cancel);
    // The partial file must be gone after each ending: renamed or removed on success, deleted on
    // failure or cancel.
    QVERIFY(!QFile::exists(destination + QStringLiteral(".part")));
    if (code.isEmpty()) {
      QVERIFY(result.success);
      QCOMPARE(test_support::read_file(destination), body);
      QCOMPARE(progress.last(), (QPair<qint64, qint64>(body.size(), body.size())));
    } else {
      QVERIFY(!QFile::exists(destination));
    }
    if (code == QLatin1String("redirect_rejected")) {
      QCOMPARE(server.requests().size(), 1);  // the off-list host is never asked
      QVERIFY(result.technical_details.contains(QLatin1String("127.0.0.2")));
    }
    // The refusal comes before any connection is opened, not merely before the request is sent.
    if (code == QLatin1String("url_rejected")) QCOMPARE(server.connection_count(), 0);
  }

  void package_verification_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("digest");  // "right", "wrong" or "none"
    QTest::addColumn<QString>("signer");  // the configured identity
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("hang");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("technical");  // exact, or "~text" contained
    // The verifier takes the signer from the numbered certificate line: what follows "Developer ID
    // Installer: " is the identity compared with the configured one.
    const QString good = QStringLiteral("Package \"Homebrew.pkg\":\n   Status: signed by a developer certificate issued by Apple\n"
                                        "   1. Developer ID Installer: Brew Maintainers (ABCDE12345)\n");
    const QString expected = QStringLiteral("Brew Maintainers (ABCDE12345)");
    const QString refused = QStringLiteral("Package non signé ou signature invalide.");
    QTest::newRow("valid") << "Homebrew.pkg" << 100000 << "right" << expected << good << 0 << false << true << "" << "~Developer ID";
    QTest::newRow("not a package") << "Homebrew.dmg" << 100000 << "right" << expected << good << 0 << false << false
                                   << "Le fichier n'est pas un package macOS valide." << "";
    QTest::newRow("upper-case extension") << "Homebrew.PKG" << 100000 << "right" << expected << good << 0 << false << true
                                          << "" << "~Developer ID";
    // Together with the valid row this fixes the minimum size: 99999 bytes are refused and 100000
    // accepted.
    QTest::newRow("99 999 bytes") << "Homebrew.pkg" << 99999 << "right" << expected << good << 0 << false << false
                                  << "Package trop petit." << "";
    QTest::newRow("digest differs") << "Homebrew.pkg" << 100000 << "wrong" << expected << good << 0 << false << false << refused
                                    << "sha256_mismatch";
    QTest::newRow("no configured digest") << "Homebrew.pkg" << 100000 << "none" << expected << good << 0 << false << false
                                          << refused << "expected_digest_not_configured";
    // An exit code of 0 is not enough to accept a package; the text has to be read as well.
    QTest::newRow("No signature with code 0") << "Homebrew.pkg" << 100000 << "right" << expected
                                              << "Package \"Homebrew.pkg\":\n   Status: no signature\nNo signature" << 0
                                              << false << false << refused << "~No signature";
    QTest::newRow("pkgutil refuses") << "Homebrew.pkg" << 100000 << "right" << expected << "bad" << 1 << false << false
                                     << refused << "bad";
    // The package is properly signed here, but by another identity than the configured one. The
    // details name the signer found, while the user sees the same message as for a bad signature.
    QTest::newRow("other signer") << "Homebrew.pkg" << 100000 << "right" << QStringLiteral("Someone Else (ZZZ)") << good << 0
                                  << false << false << refused << "unexpected_signer:Brew Maintainers (ABCDE12345)";
    QTest::newRow("no configured signer") << "Homebrew.pkg" << 100000 << "right" << "" << good << 0 << false << false
                                          << refused << "expected_signer_not_configured";
    QTest::newRow("pkgutil hangs") << "Homebrew.pkg" << 100000 << "right" << expected << "" << 0 << true << false
                                   << "Impossible de vérifier la signature." << "timeout";
  }

  void package_verification() {
    QFETCH(QString, name);
    QFETCH(int, size);
    QFETCH(QString, digest);
    QFETCH(QString, signer);
    QFETCH(QString, output);
    QFETCH(int, code);
    QFETCH(bool, hang);
    QFETCH(bool, valid);
    QFETCH(QString, message);
    QFETCH(QString, technical);
    const QByteArray bytes = download_fixture::payload(size, 'v');
    const QString path = temp_.filePath(name);
    QVERIFY(test_support::write_file(path, bytes));
    // The wrong digest has the 64 characters of a SHA-256 in hexadecimal, so it is refused for its
    // value and not for its form. The "none" rows pass a null string, which has to be refused
    // rather than skip the comparison.
    const QString expected_digest = digest == QLatin1String("right")   ? download_fixture::sha256_hex(bytes)
                                    : digest == QLatin1String("wrong") ? QString(64, QLatin1Char('0'))
                                                                       : QString();
    const PackageVerifyResult result = MacPackageVerifier(pkgutil_answering(output, code, hang), expected_digest, signer).verify(path);
    QCOMPARE(result.valid, valid);
    QCOMPARE(result.user_message, message);
    // The tilde marks details of which only a part is fixed, and mid(1) drops it before the
    // search. Without it the text must match exactly, so an empty entry requires empty details.
    if (technical.startsWith(QLatin1Char('~'))) {
      QVERIFY2(result.technical_details.contains(technical.mid(1)), qPrintable(result.technical_details));
    } else {
      QCOMPARE(result.technical_details, technical);
    }
    if (valid) QCOMPARE(result.signer, QStringLiteral("Brew Maintainers (ABCDE12345)"));
  }

  // Off macOS the real pkgutil cannot start and open is never run: nothing counts as verified.
  void off_macos() {
    const QByteArray bytes = download_fixture::payload(100000, 'o');
    const QString path = temp_.filePath(QStringLiteral("real.pkg"));
    QVERIFY(test_support::write_file(path, bytes));
    // The size and digest are right, so the refusal can only come from the signature step, where
    // the runner fails to start pkgutil.
    const PackageVerifyResult result =
        MacPackageVerifier(default_process_runner(), download_fixture::sha256_hex(bytes), QStringLiteral("X")).verify(path);
    QVERIFY(!result.valid);
    QCOMPARE(result.user_message, QStringLiteral("Impossible de vérifier la signature."));
    bool asked = false;
    // The last argument stands for being on macOS. The runner given would report success, so the
    // false result and the untouched flag show that the platform is checked before anything is
    // run.
    QVERIFY(!open_with_macos_installer(path, [&asked](const QString&, const QStringList&, const ProcessRunOptions&) {
      asked = true;
      return ProcessRunResult{.returncode = 0};
    }, false));
    QVERIFY(!asked);
    QVERIFY(!open_with_macos_installer(path));
    QVERIFY(open_with_macos_installer(path, [](const QString&, const QStringList&, const ProcessRunOptions&) {
      return ProcessRunResult{.returncode = 0};
    }, true));
  }

  void text_enumerations_and_records() {
    QCOMPARE(channel_text(InstallChannel::BREW_INSTALL_GS), QStringLiteral("brew_install_ghostscript"));
    QCOMPARE(channel_from_text(QStringLiteral("brew_install_ghostscript")), InstallChannel::BREW_INSTALL_GS);
    QCOMPARE(stage_from_text(QStringLiteral("windows_ready")), InstallStage::WINDOWS_READY);
    // An unknown text gives no value instead of a default stage, so the caller can tell it from a
    // real one.
    QCOMPARE(stage_from_text(QStringLiteral("ready")), std::nullopt);
    // A result that nobody filled in reads as a failure, because the default code is 1 and not 0.
    QCOMPARE(ProcessRunResult{}.returncode, 1);
    const InstallationResult empty;
    QVERIFY(!empty.success && !empty.cancelled);
    QCOMPARE(empty.stage, InstallStage::CHECKING);
    QCOMPARE(validate_download_url(HOMEBREW_PKG_URL), true);
    QCOMPARE(resolve_homebrew_pkg_url().url, QString());  // no release pinned yet
  }
};

// The guiless main creates a QCoreApplication, which gives the event loop without needing a
// display. The moc file is included below because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestGsCollaborators)
#include "test_gs_collaborators.moc"
