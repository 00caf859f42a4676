// Outside programs: arguments, time-outs, process trees and the LibreOffice command line.
#include "test_support.h"
#include "foundation/external_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace zorva_windows_external_process;

namespace {

// Alive means present and not a zombie waiting to be collected.
bool process_running(qint64 pid) {
  // A missing entry under /proc means the process has gone and been collected. A killed process
  // that its parent has not collected yet still has one, so the state letter is read as well.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  // The line reads "pid (name) state ...", and the name may itself hold blanks or parentheses, so
  // the last ")" is the one that counts. The state follows after one blank: in "42 (a) b) Z 1" the
  // letter found is Z. Empty text gives -1 and counts as not running.
  const qsizetype name_end = text.lastIndexOf(')');
  return name_end > 0 && text.mid(name_end + 2, 1) != "Z";
}

// QVERIFY can only return from a void function, hence no result here. A failure is recorded
// against the running test, but only this helper returns early.
void write_file(const QString& path, const QByteArray& content) { QVERIFY(test_support::write_file(path, content)); }

QString helper() { return test_support::helper_program(QStringLiteral("helper_process_tree")); }

}  // namespace

// The tests read the runner's result in a fixed way: returncode is -1 when the run gave no exit
// code, technical names the reason and stays empty when the program ended by itself, pid is 0 when
// nothing was started, and cleaned tells that a running tree had to be stopped. Functions ending
// in _data supply the rows for the test of the same name.
class TestExternalProcess : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void empty_argv_starts_nothing() {
    const ExternalProcessResultV0 result = run_external_process_v0({});
    QCOMPARE(result.returncode, -1);
    QCOMPARE(result.technical, QStringLiteral("empty_argv"));
    QCOMPARE(result.pid, 0);
    QVERIFY(!result.cleaned);
  }

  void missing_program_is_an_os_error() {
    const ExternalProcessResultV0 result = run_external_process_v0({QStringLiteral("/nonexistent/zorva-no-such-program")});
    QCOMPARE(result.returncode, -1);
    // Only the prefix is compared, since the text after it comes from the system and may vary; the
    // next check makes sure that some text does follow.
    QVERIFY2(result.technical.startsWith(QStringLiteral("os_error:")), qPrintable(result.technical));
    QVERIFY(result.technical.size() > QStringLiteral("os_error:").size());
    QCOMPARE(result.pid, 0);
    QVERIFY(!result.cleaned);
    QVERIFY(!result.timed_out);
  }

  void normal_run_captures_outputs_exit_code_and_folder() {
    QTemporaryDir folder;
    // The helper echoes its arguments when the first is neither "tree" nor "sleep". One argument
    // holds a blank and the other an accent, so wrong splitting or a wrong encoding would show in
    // the output.
    const ExternalProcessResultV0 result =
        run_external_process_v0({helper(), QStringLiteral("un argument"), QStringLiteral("é")},
                                {.cwd = folder.path()});
    QCOMPARE(result.returncode, 0);
    // The child reports its folder with symbolic links resolved, so the expected path is made
    // canonical too; a temporary folder reached through a link would otherwise not match.
    QCOMPARE(result.stdout_text,
             QStringLiteral("un argument\né\ncwd=%1\n").arg(QFileInfo(folder.path()).canonicalFilePath()));
    QVERIFY(result.technical.isEmpty());
    QVERIFY(result.pid > 0);
    QVERIFY(!result.cleaned);
    QCOMPARE(result.env_path, qEnvironmentVariable("PATH"));
    QVERIFY(!result.used_dll_clear);
  }

  void exit_code_and_standard_error_of_a_failing_program() {
    const ExternalProcessResultV0 result =
        run_external_process_v0({QStringLiteral("ls"), QStringLiteral("/nonexistent/zorva")});
    // The exact code depends on the ls in use, so any positive value will do. A program that fails
    // by itself is not a failure of the runner, which is why technical stays empty.
    QVERIFY(result.returncode > 0);
    QVERIFY(!result.stderr_text.isEmpty());
    QVERIFY(result.technical.isEmpty());
  }

  void standard_input_is_the_null_device_unless_a_text_is_given() {
    // cat ends only at the end of its input. On the null device that comes at once; an inherited
    // terminal would keep it waiting until the 60 second limit.
    const ExternalProcessResultV0 silent = run_external_process_v0({QStringLiteral("cat")}, {.timeout = 60});
    QCOMPARE(silent.returncode, 0);
    QVERIFY(!silent.timed_out);
    QCOMPARE(silent.stdout_text, QString());

    const QByteArray text = QStringLiteral("mot de passe \"é\" \\ fin \n").toUtf8();
    const ExternalProcessResultV0 fed = run_external_process_v0({QStringLiteral("cat")}, {.stdin_text = text});
    QCOMPARE(fed.returncode, 0);
    // Compared as bytes, so a lost trailing blank or newline would show. cat also returns only if
    // the runner closes the input after writing.
    QCOMPARE(fed.stdout_text.toUtf8(), text);
  }

  void environment_is_given_to_the_child() {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("ZORVA_PROBE"), QStringLiteral("valeur"));
    const ExternalProcessResultV0 result = run_external_process_v0({QStringLiteral("env")}, {.env = environment});
    QCOMPARE(result.env_path, QStringLiteral("/usr/bin:/bin"));
    QVERIFY(result.stdout_text.contains(QStringLiteral("ZORVA_PROBE=valeur\n")));
    // The variable belongs to the child alone; the test's own environment must not gain it.
    QVERIFY(!qEnvironmentVariableIsSet("ZORVA_PROBE"));
  }

  void timeout_ends_the_whole_tree_and_spares_another_instance() {
    QTemporaryDir folder;
    // A second copy of the very same program, outside the runner's tree. Stopping processes by
    // name rather than by descent would end it too.
    QProcess user_instance;
    user_instance.start(helper(), {QStringLiteral("sleep")});
    QVERIFY(user_instance.waitForStarted());

    const QString pid_file = folder.filePath(QStringLiteral("child.pid"));
    // The helper sleeps for 300 seconds once it has written the pid file, so only the time-out can
    // end this run. Two seconds must be enough for it to start its child and write that file.
    const ExternalProcessResultV0 result =
        run_external_process_v0({helper(), QStringLiteral("tree"), pid_file}, {.timeout = 2.0});
    QVERIFY(result.timed_out);
    QCOMPARE(result.technical, QStringLiteral("timeout"));
    QCOMPARE(result.returncode, -1);
    QVERIFY(result.cleaned);
    QVERIFY(result.pid > 0);

    QFile file(pid_file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Empty or unreadable text converts to 0, so the next check also catches a pid file that was
    // created but not filled.
    const qint64 child_pid = file.readAll().toLongLong();
    QVERIFY(child_pid > 0);
    // The grandchild is not this process's own child and may take a moment to be collected by
    // whoever inherits it, hence the repeated check. The direct child is checked once, without
    // waiting.
    QTRY_VERIFY(!process_running(child_pid));
    QVERIFY(!process_running(result.pid));

    QVERIFY(process_running(user_instance.processId()));
    user_instance.kill();
    user_instance.waitForFinished();
  }

  // A cancel during the run stops the program and the child it started, with or without the
  // request to end before the kill.
  void cancel_check_stops_the_tree_data() {
    QTest::addColumn<double>("grace");
    QTest::newRow("immediate kill") << 0.0;
    QTest::newRow("terminate, then kill") << 2.0;
  }
  void cancel_check_stops_the_tree() {
    QFETCH(double, grace);
    QTemporaryDir folder;
    const QString pid_file = folder.filePath(QStringLiteral("child.pid"));
    QElapsedTimer clock;
    clock.start();
    // The cancel comes after 300 ms, leaving the helper time to start its child and record the
    // pid; cancelling at once would leave nothing to look for. The 60 second limit is far off, so
    // the stop can only come from the cancel.
    const ExternalProcessResultV0 result = run_external_process_v0(
        {helper(), QStringLiteral("tree"), pid_file},
        {.timeout = 60.0, .cancel_check = [&clock] { return clock.elapsed() >= 300; }, .terminate_grace_seconds = grace});
    QCOMPARE(result.technical, QStringLiteral("cancelled"));
    QCOMPARE(result.returncode, -1);
    QVERIFY(!result.timed_out);
    QVERIFY(result.cleaned);
    // The bound grows with the grace: 300 + 0 + 1000 = 1300 ms for an immediate kill, 300 + 4000 +
    // 1000 = 5300 ms with a grace of 2 seconds.
    QVERIFY(clock.elapsed() < 300 + 2 * static_cast<qint64>(grace * 1000) + 1000);
    QFile file(pid_file);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const qint64 child_pid = file.readAll().toLongLong();
    QVERIFY(child_pid > 0);
    QTRY_VERIFY(!process_running(child_pid));
    QVERIFY(!process_running(result.pid));
  }

  // A program that ignores the request to end is killed once the grace has passed.
  void terminate_grace_ends_with_a_kill() {
    QTemporaryDir folder;
    const QString script = folder.filePath(QStringLiteral("stubborn.sh"));
    // An ignored signal stays ignored in the programs a shell starts, so neither the loop nor its
    // short sleeps react to TERM; only a kill ends them.
    write_file(script, "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 0.05; done\n");
    // The script is started directly through its first line, which needs the execute right. The
    // call replaces the whole set of rights, so read and write are listed again.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QElapsedTimer clock;
    clock.start();
    const ExternalProcessResultV0 result =
        run_external_process_v0({script}, {.timeout = 0.5, .terminate_grace_seconds = 1.0});
    QVERIFY(result.timed_out);
    QCOMPARE(result.technical, QStringLiteral("timeout"));
    // The limit of 500 ms plus the grace of 1000 ms makes about 1500 ms, less 100 ms of tolerance.
    // A kill that skipped the grace would return at about 500 ms and fail here.
    QVERIFY(clock.elapsed() >= 1400);
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(!process_running(result.pid));
  }

  void on_poll_is_called_every_tenth_of_a_second() {
    QList<double> polls;
    const ExternalProcessResultV0 result = run_external_process_v0(
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("sleep 1")},
        {.timeout = 10.0, .on_poll = [&polls](double elapsed) { polls << elapsed; }});
    QCOMPARE(result.returncode, 0);
    // One second at a tenth per poll gives about ten calls; the range allows for a slow machine
    // and for one call more at the end.
    QVERIFY2(polls.size() >= 7 && polls.size() <= 11, qPrintable(QString::number(polls.size())));
    for (qsizetype index = 1; index < polls.size(); ++index) QVERIFY(polls[index] > polls[index - 1]);
    QVERIFY(polls.first() < 0.25);
  }

  void path_is_under_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("under");
    QTest::newRow("equal") << "/opt/zorva" << "/opt/zorva" << true;
    QTest::newRow("below") << "/opt/zorva/_internal/bin" << "/opt/zorva" << true;
    QTest::newRow("root with trailing slash") << "/opt/zorva/bin" << "/opt/zorva/" << true;
    // "/opt/zorva2" begins with the text "/opt/zorva", so a plain prefix comparison would wrongly
    // accept it; the match has to stop at a separator.
    QTest::newRow("sibling with same prefix") << "/opt/zorva2" << "/opt/zorva" << false;
    // Resolved step by step, the path goes back to /opt/zorva, then /opt, then down to
    // /opt/zorva/bin, which is below the root.
    QTest::newRow("dot segments") << "/opt/zorva/x/../../zorva/bin" << "/opt/zorva" << true;
    QTest::newRow("parent") << "/opt" << "/opt/zorva" << false;
    QTest::newRow("empty path") << "" << "/opt" << false;
    QTest::newRow("empty root") << "/opt" << "" << false;
  }
  void path_is_under() {
    QFETCH(QString, path);
    QFETCH(QString, root);
    QFETCH(bool, under);
    QCOMPARE(path_is_under_v0(path, root), under);
  }

  void windows_path_keeps_only_outside_folders() {
    const QStringList folders{QStringLiteral("/opt/Zorva Juvane"), QStringLiteral("/opt/Zorva Juvane/_internal")};
    // Of the eight entries, the blank and empty ones go, as do those equal to or below a listed
    // folder. The D: entry goes too, although it is below neither folder. The two left keep their
    // order.
    const QString path = QStringLiteral(
        "/opt/Zorva Juvane;/opt/Zorva Juvane/_internal;  ;/usr/bin;;"
        "D:\\Apps\\Zorva Juvane\\_internal\\qt;/opt/Zorva Juvane/_internal/lib;/usr/local/bin");
    QCOMPARE(filter_windows_path(path, folders), QStringLiteral("/usr/bin;/usr/local/bin"));
  }

  void environment_outside_the_packaged_program_is_a_copy() {
    QProcessEnvironment base;
    // The empty entry between the two semicolons must survive, which shows that the value is
    // copied and not filtered.
    base.insert(QStringLiteral("PATH"), QStringLiteral("/a;;/b"));
    QCOMPARE(build_external_subprocess_env_v0(base).value(QStringLiteral("PATH")), QStringLiteral("/a;;/b"));
    QCOMPARE(build_external_subprocess_env_v0().value(QStringLiteral("PATH")), qEnvironmentVariable("PATH"));
  }

  void launcher_choice_data() {
    QTest::addColumn<QString>("detected");
    QTest::addColumn<bool>("windows_rules");
    QTest::addColumn<bool>("with_console_launcher");
    QTest::addColumn<QString>("expected");
    QTest::newRow("windows exe with com") << "soffice.exe" << true << true << "soffice.com";
    // The file on disk is named in lower case, so on a case-sensitive disk the detected path
    // itself does not exist; the name is matched without regard to case and the result is still
    // soffice.com.
    QTest::newRow("windows exe upper case") << "SOFFICE.EXE" << true << true << "soffice.com";
    QTest::newRow("windows exe without com") << "soffice.exe" << true << false << "soffice.exe";
    QTest::newRow("windows com given") << "soffice.com" << true << true << "soffice.com";
    QTest::newRow("windows other name") << "swriter.exe" << true << true << "swriter.exe";
    QTest::newRow("mac path unchanged") << "soffice.exe" << false << true << "soffice.exe";
    QTest::newRow("empty") << "" << true << true << "";
  }
  void launcher_choice() {
    QFETCH(QString, detected);
    QFETCH(bool, windows_rules);
    QFETCH(bool, with_console_launcher);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    write_file(folder.filePath(QStringLiteral("soffice.exe")), "exe");
    if (with_console_launcher) write_file(folder.filePath(QStringLiteral("soffice.com")), "com");
    // The blanks around the path make each row check trimming as well. The empty row becomes
    // blanks only and must resolve to an empty path.
    const QString given = detected.isEmpty() ? QStringLiteral("  ") : QStringLiteral("  %1  ").arg(folder.filePath(detected));
    const QString wanted = expected.isEmpty() ? QString() : folder.filePath(expected);
    QCOMPARE(resolve_libreoffice_cli_path_v0(given, windows_rules), wanted);
  }

  void profile_uri_is_percent_encoded() {
    // Backslashes become slashes, and a drive letter needs a third slash before it to leave the
    // host part empty.
    QCOMPARE(user_installation_uri(QStringLiteral("C:\\lo profile")), QStringLiteral("file:///C:/lo%20profile"));
    // An unescaped "#" would start a fragment and cut the path short. The accented letter is
    // encoded as its two UTF-8 bytes, C3 and A9.
    QCOMPARE(user_installation_uri(QStringLiteral("/tmp/lo profile/$HOME#é")),
             QStringLiteral("file:///tmp/lo%20profile/%24HOME%23%C3%A9"));
  }

  void windows_run_without_folder_uses_the_launcher_folder() {
    QTemporaryDir folder;
    write_file(folder.filePath(QStringLiteral("soffice.exe")), "exe");
    // The options name no folder and the last argument turns the Windows rules on, so the
    // launcher's own folder is used. With the rules off, as in the last check, the folder stays
    // empty.
    const LibreOfficeCommand command =
        build_libreoffice_command(folder.filePath(QStringLiteral("soffice.exe")), {QStringLiteral("--version")}, {}, true);
    QCOMPARE(command.cwd, QFileInfo(folder.path()).canonicalFilePath());
    QCOMPARE(command.argv, QStringList({folder.filePath(QStringLiteral("soffice.exe")), QStringLiteral("--version")}));
    QCOMPARE(build_libreoffice_command(folder.filePath(QStringLiteral("soffice.exe")), {}, {}, false).cwd, QString());
  }

  void libreoffice_command_line_reaches_the_program() {
    QTemporaryDir folder;
    // Neither "profils" nor the folder below it exists yet, so the run has to create both levels.
    const QString profile = folder.filePath(QStringLiteral("profils/lo profile"));
    // The helper takes the launcher's place and echoes what it receives, so the command line can
    // be read back exactly. The profile option must come ahead of the caller's arguments, which
    // keep their order.
    const ExternalProcessResultV0 result = run_libreoffice_argv_v0(
        QStringLiteral(" %1 ").arg(helper()), {QStringLiteral("--headless"), QStringLiteral("a b")},
        {.cwd = folder.path(), .user_installation_dir = profile});
    QCOMPARE(result.returncode, 0);
    QVERIFY(QFileInfo(profile).isDir());
    const QString uri = user_installation_uri(profile);
    QVERIFY(uri.contains(QStringLiteral("lo%20profile")));
    QCOMPARE(result.stdout_text, QStringLiteral("-env:UserInstallation=%1\n--headless\na b\ncwd=%2\n")
                                     .arg(uri, QFileInfo(folder.path()).canonicalFilePath()));
    QCOMPARE(result.extras.value(QStringLiteral("user_installation")), uri);
    QCOMPARE(result.extras.value(QStringLiteral("cli_path")), helper());
    QCOMPARE(result.extras.value(QStringLiteral("cli_resolved_from")), helper());
  }

  void missing_launcher_runs_nothing() {
    const ExternalProcessResultV0 result = run_libreoffice_argv_v0(QStringLiteral("   "), {QStringLiteral("--version")});
    QCOMPARE(result.technical, QStringLiteral("missing_soffice"));
    QCOMPARE(result.returncode, -1);
    QCOMPARE(result.pid, 0);
  }

  void unwritable_profile_folder_raises() {
    // No folder can be created under /proc, even by root, whereas root would get past a folder
    // that is merely write-protected. The error arises while the command is built, before any
    // program starts.
    QVERIFY_THROWS_EXCEPTION(ProfileFolderError,
                             build_libreoffice_command(QStringLiteral("soffice"), {},
                                                       {.user_installation_dir = QStringLiteral("/proc/zorva/profile")}));
  }

  void real_libreoffice_converts_with_a_private_profile() {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    QVERIFY2(!soffice.isEmpty(), "LibreOffice is installed by scripts/setup.sh");
    QTemporaryDir folder;
    // The names of the source and of the profile folder hold blanks, so a path split on the way to
    // LibreOffice would make the conversion fail.
    const QString source = folder.filePath(QStringLiteral("note de frais.txt"));
    write_file(source, QStringLiteral("Pièce jointe de test\nDeuxième ligne\n").toUtf8());
    const QString output = folder.filePath(QStringLiteral("sortie"));
    QVERIFY(QDir().mkpath(output));
    const QString profile = folder.filePath(QStringLiteral("profil lo"));
    const ExternalProcessResultV0 result = run_libreoffice_argv_v0(
        soffice,
        {QStringLiteral("--headless"), QStringLiteral("--nologo"), QStringLiteral("--nolockcheck"),
         QStringLiteral("--nodefault"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
         QStringLiteral("pdf"), QStringLiteral("--outdir"), output, source},
        {.timeout = 90.0, .user_installation_dir = profile});
    QVERIFY2(!result.timed_out, qPrintable(result.stderr_text));
    QCOMPARE(result.returncode, 0);
    // LibreOffice keeps the source's base name and replaces its extension.
    QFile pdf(QDir(output).filePath(QStringLiteral("note de frais.pdf")));
    QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(result.stdout_text + result.stderr_text));
    // The signature at the start is checked because a file with the right name could still be
    // empty or hold something else.
    QVERIFY(pdf.read(5) == "%PDF-");
    // LibreOffice kept its profile in the private folder.
    QVERIFY(QFileInfo(QDir(profile).filePath(QStringLiteral("user"))).isDir());
  }
};

// This main creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestExternalProcess)
#include "test_external_process.moc"
