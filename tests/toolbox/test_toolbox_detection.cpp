// Outside-program detection over fake programs written as shell scripts, the real installed
// programs, other systems' layouts given as platform facts, and the preflight rules.

#include "toolbox/detection/toolbox_dependency_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>

using namespace toolbox_dependency_manager;
using toolbox_ghostscript_installation_models::InstallChannel;

namespace {

// A fake program: a shell script that logs each run to `log` and then runs `body`.
QString write_program(const QString& folder, const QString& name, const QString& body, const QString& log) {
  // The log line comes before the body, so a run is counted even when the body crashes or hangs.
  // Both values are filled in by one arg call, which does not look for place markers inside the
  // inserted text. The log path stands between single quotes and must not contain one.
  QDir().mkpath(folder);
  const QString path = QDir(folder).filePath(name);
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(QStringLiteral("#!/bin/sh\necho run >> '%1'\n%2\n").arg(log, body).toUtf8());
  file.close();
  // The execute right is what makes the file count as a program. The file is closed first, since
  // Linux refuses to run a file that is still open for writing.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// A log that was never written means no run, so a missing file gives 0 and is not an error.
int runs_in(const QString& log) {
  QFile file(log);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return file.readAll().count("run\n");
}

// Starts from the facts of this machine and replaces three of them. The others, such as the
// free-space function or the Program Files folders, stay real until a test sets them itself.
PlatformFacts facts_of(const QString& platform, const QString& architecture = {}, const QString& macos_version = {}) {
  PlatformFacts facts = real_platform_facts();
  facts.platform = platform;
  facts.architecture = architecture;
  facts.macos_version = macos_version;
  return facts;
}

// Only the given paths are searched, neither the PATH nor extra candidates. An empty list still
// isolates and finds nothing, which differs from leaving the field unset.
ProbeOptions isolated(const QStringList& paths, double timeout = VERSION_TIMEOUT) {
  return {.extra_candidates = {}, .which_names = {}, .version_timeout = timeout, .isolated_paths = paths};
}

// PATH (or another variable) set for one scope.
class ScopedEnv {
 public:
  // The old value is read in the initialiser list, before the body overwrites the variable. Since
  // the destructor puts it back, a QCOMPARE that fails and returns early does not leave the
  // changed PATH to the following tests.
  ScopedEnv(const char* name, const QString& value) : name_(name), old_(qgetenv(name)) { qputenv(name, value.toUtf8()); }
  ~ScopedEnv() { qputenv(name_, old_); }

 private:
  // Only the pointer is kept, so the name must outlive the object. The callers pass string
  // literals.
  const char* name_;
  QByteArray old_;
};

// Signal 0 is not delivered, it only asks whether the process exists. The guard matters because 0
// and negative numbers address process groups, and text that is not a number converts to 0. A
// process that has ended but has not been collected by its parent still counts as alive.
bool process_alive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

}  // namespace

// The tests pass what they want to be found through ProbeOptions: isolated paths, a changed PATH,
// other platform facts or a replaced runner. Fake scripts write to a log, so a test can check how
// often a program was started as well as what the record says. The last test is the exception, as
// it relies on the programs this machine really has.
class TestToolboxDetection : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void ghostscript_fake_programs_data();
  void ghostscript_fake_programs();
  void ghostscript_not_executables();
  void empty_isolated_paths_find_nothing_although_on_path();
  void program_reached_twice_runs_once();
  void hanging_ghostscript_times_out_and_leaves_nothing();
  void windows_ghostscript_candidates_in_descending_order();
  void windows_libreoffice_uses_console_program_and_throwaway_profile();
  void homebrew_probe_data();
  void homebrew_probe();
  void preflight_data();
  void preflight();
  void records_cross_as_field_maps();
  void real_programs_detected_with_versions();
};

void TestToolboxDetection::ghostscript_fake_programs_data() {
  QTest::addColumn<QString>("body");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("full_status");
  QTest::addColumn<int>("runs");

  // The last column counts the runs of the installer's probe, which is one more than the tool
  // windows' probe. A program that answers properly is therefore started once for the short record
  // and twice for the full one.
  QTest::newRow("working") << "echo 10.05.0" << "installed" << "10.05.0" << "installed" << 2;
  // A version printed with exit code 3 is enough for the short record but not for the full one,
  // which calls the program broken. The unclean exit also costs a second try, hence 3 runs and not
  // 2.
  QTest::newRow("non-zero exit with a version") << "echo 9.56.1; exit 3" << "installed" << "9.56.1" << "broken" << 3;
  // The version is also taken from standard error, and the spaces around it are removed.
  QTest::newRow("version on standard error") << "echo ' 10.0 ' >&2" << "installed" << "10.0" << "installed" << 2;
  QTest::newRow("silent") << "exit 0" << "unknown_version" << "" << "broken" << 3;
  // The shell kills itself with a signal, so there is neither output nor a normal exit code. The
  // expected record is the same as for a program that stays silent.
  QTest::newRow("crashes") << "kill -SEGV $$" << "unknown_version" << "" << "broken" << 3;
  // The version is the first line of output cut to 120 characters, here only x, and the 10.1 on
  // the second line plays no part. The row also needs the probe to keep reading, because a program
  // that writes 10 MB into a full pipe would block.
  QTest::newRow("10 MB before the version")
      << "head -c 10000000 /dev/zero | tr '\\0' x; echo; echo 10.1" << "installed" << QString(120, QLatin1Char('x'))
      << "installed" << 2;
}

// The record of the tool windows and the installer's record, with the number of runs each takes.
void TestToolboxDetection::ghostscript_fake_programs() {
  QFETCH(QString, body);
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("runs.log"));
  const QString gs = write_program(dir.filePath(QStringLiteral("bin")), QStringLiteral("gs"), body, log);

  const DependencyInfo info = probe_ghostscript(isolated({gs}));
  QFETCH(QString, status);
  QCOMPARE(info.status, status);
  QFETCH(QString, version);
  QCOMPARE(info.version, version);
  QCOMPARE(info.path, gs);
  // True in every row, even when no version could be read: in this record the flag says that the
  // program was found. In the full record below it says that the program works.
  QVERIFY(info.installed);
  QCOMPARE(info.detection_source, QStringLiteral("candidate_path"));
  const int probe_runs = runs_in(log);

  // The log is deleted between the two probes so that the second count starts from zero. The first
  // count has to be taken before this.
  QFile::remove(log);
  const GhostscriptProbeResult result = probe_ghostscript_result(isolated({gs}));
  const DependencyInfo full = ghostscript_dependency_from_probe(result);
  QFETCH(QString, full_status);
  QCOMPARE(full.status, full_status);
  QCOMPARE(full.installed, full.status == QLatin1String("installed"));
  QCOMPARE(result.repair_required, full.status == QLatin1String("broken"));
  // The details keep the status of the short record, so for a silent program they read
  // status=unknown_version while the full record says broken.
  QCOMPARE(result.technical_details, QStringLiteral("status=") + info.status);
  QFETCH(int, runs);
  QCOMPARE(runs_in(log), runs);
  QCOMPARE(runs_in(log), probe_runs + 1);
  if (full.status == QLatin1String("broken")) {
    QCOMPARE(result.message, QStringLiteral("Moteur détecté mais inutilisable — réparation nécessaire"));
    QCOMPARE(full.user_message, QStringLiteral("Moteur détecté mais inutilisable"));
  }
}

// Four candidates that must all be passed over: a blank path, a folder named gs, a file without
// the execute right and a link to nothing. None may end up as the path of the record, which stays
// empty.
void TestToolboxDetection::ghostscript_not_executables() {
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath(QStringLiteral("folder/gs")));
  QFile plain(dir.filePath(QStringLiteral("gs")));
  // A file created this way gets no execute right, and this one is left so on purpose of the test:
  // its content alone would make a valid script.
  plain.open(QIODevice::WriteOnly);
  plain.write("#!/bin/sh\necho 1\n");
  plain.close();
  // The first argument is what the link points to, the second is the link. No file named missing
  // is ever created, so the link leads nowhere.
  QFile::link(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("link")));

  const DependencyInfo info = probe_ghostscript(isolated(
      {QStringLiteral("  "), dir.filePath(QStringLiteral("folder/gs")), plain.fileName(),
       dir.filePath(QStringLiteral("link"))}));
  QCOMPARE(info.status, QStringLiteral("absent"));
  QVERIFY(!info.installed);
  QVERIFY(info.path.isEmpty());
  QCOMPARE(info.detection_source, QStringLiteral("not_found"));
  QCOMPARE(info.user_message, QStringLiteral("Moteur de compression non détecté"));

  // A broken link on the PATH is no hit either.
  ScopedEnv path("PATH", dir.path());
  QCOMPARE(probe_ghostscript({.which_names = QStringList{QStringLiteral("link")}}).status, QStringLiteral("absent"));
}

void TestToolboxDetection::empty_isolated_paths_find_nothing_although_on_path() {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("runs.log"));
  write_program(dir.path(), QStringLiteral("gs"), QStringLiteral("echo 10.0"), log);
  ScopedEnv path("PATH", dir.path());
  // This first probe shows that a program can be found without isolation. Only then does the
  // "absent" of the next line say something about the empty list.
  QCOMPARE(probe_ghostscript().status, QStringLiteral("installed"));
  QCOMPARE(probe_ghostscript(isolated({})).status, QStringLiteral("absent"));
  QCOMPARE(probe_homebrew(isolated({})).technical_details, QStringLiteral("not_found"));
}

void TestToolboxDetection::program_reached_twice_runs_once() {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("runs.log"));
  const QString tesseract = write_program(dir.path(), QStringLiteral("tesseract"), QStringLiteral("echo tesseract 5.3"), log);
  ScopedEnv path("PATH", dir.path());
  // The PATH and the two extra candidates lead to one script, the last by a path with a needless
  // "/./" in it. Comparing the paths as plain text would take them for different programs, so the
  // single run in the log is what counts.
  const DependencyInfo info = probe_tesseract({.extra_candidates = {tesseract, dir.path() + QStringLiteral("/./tesseract")}});
  QCOMPARE(info.version, QStringLiteral("tesseract 5.3"));
  QCOMPARE(runs_in(log), 1);
}

void TestToolboxDetection::hanging_ghostscript_times_out_and_leaves_nothing() {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("runs.log"));
  const QString pids = dir.filePath(QStringLiteral("pids"));
  // Each run notes its own process number, starts a sleep in the background, notes that number too
  // and waits. This leaves a parent and a child to be stopped, and stopping the parent alone would
  // leave the sleep running.
  const QString gs = write_program(
      dir.path(), QStringLiteral("gs"),
      QStringLiteral("echo $$ >> '%1'; sleep 30 & echo $! >> '%1'; wait").arg(pids), log);

  const DependencyInfo info = probe_ghostscript(isolated({gs}, 1.0));
  QCOMPARE(info.status, QStringLiteral("unknown_version"));
  QCOMPARE(info.user_message, QStringLiteral("Moteur de compression détecté (version non lue)"));
  QCOMPARE(runs_in(log), 2);
  QFile file(pids);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QList<QByteArray> started = file.readAll().trimmed().split('\n');
  // The timed-out start is tried a second time, and two runs with two processes each give four
  // numbers.
  QCOMPARE(started.size(), 4);
  // An end may take a moment to show, hence the repeated check for up to three seconds per
  // process. The sleep lasts 30 seconds, much longer than the two time-outs of one second, so a
  // process gone this early was stopped and did not finish by itself.
  for (const QByteArray& pid : started) QTRY_VERIFY_WITH_TIMEOUT(!process_alive(pid.toLongLong()), 3000);
}

void TestToolboxDetection::windows_ghostscript_candidates_in_descending_order() {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("runs.log"));
  const QString root = dir.filePath(QStringLiteral("Program Files"));
  // On a case-sensitive disk GS10.05.0 and gs10.05.0 are two folders, but on Windows they would be
  // one. The expected list holds only the lower-case one.
  for (const char* entry : {"gs10.05.0", "gs9.56.1", "GS10.05.0"}) {
    write_program(QStringLiteral("%1/gs/%2/bin").arg(root, QLatin1String(entry)), QStringLiteral("gswin64c.exe"),
                  QStringLiteral("echo 10"), log);
  }
  write_program(root + QStringLiteral("/gs/gs9.56.1/bin"), QStringLiteral("gswin32c.exe"), QStringLiteral("echo 9"), log);
  QDir().mkpath(root + QStringLiteral("/gs/gs8.0/bin"));  // no program inside
  const QString locked = dir.filePath(QStringLiteral("x86"));
  write_program(locked + QStringLiteral("/gs/gs10.0/bin"), QStringLiteral("gswin64c.exe"), QStringLiteral("echo 10"), log);
  // Without the read right the folder cannot be listed. The search must pass over it and still
  // return what it found under the other root.
  QFile::setPermissions(locked + QStringLiteral("/gs"), QFileDevice::WriteOwner);

  PlatformFacts facts = facts_of(QStringLiteral("win32"));
  facts.program_files = root;
  facts.program_files_x86 = locked;
  const QStringList candidates = ghostscript_windows_candidates(facts);
  // The super-user lists every folder: then the locked one counts like any other.
  const bool locked_listable =
      !QDir(locked + QStringLiteral("/gs")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
  // The rights are given back before any comparison, because a failing QCOMPARE leaves the
  // function and the temporary folder could then not be emptied.
  QFile::setPermissions(locked + QStringLiteral("/gs"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  // The four fixed paths come first, then the programs found on the disk. Version folders are in
  // descending order of their text and not of their number: "gs9" sorts above "gs1", so 9.56.1
  // precedes 10.05.0. Inside one folder the 64-bit program goes before the 32-bit one.
  QStringList expected{
      QStringLiteral("C:\\Program Files\\gs\\gs10.07.0\\bin\\gswin64c.exe"),
      QStringLiteral("C:\\Program Files\\gs\\gs10.05.0\\bin\\gswin64c.exe"),
      QStringLiteral("C:\\Program Files\\gs\\gs10.04.0\\bin\\gswin64c.exe"),
      QStringLiteral("C:\\Program Files (x86)\\gs\\gs10.05.0\\bin\\gswin32c.exe"),
      root + QStringLiteral("/gs/gs9.56.1/bin/gswin64c.exe"),
      root + QStringLiteral("/gs/gs9.56.1/bin/gswin32c.exe"),
      root + QStringLiteral("/gs/gs10.05.0/bin/gswin64c.exe"),
  };
  if (locked_listable) expected << locked + QStringLiteral("/gs/gs10.0/bin/gswin64c.exe");
  QCOMPARE(candidates, expected);

  // ProgramFiles unset: the usual folders, which this machine has not.
  QCOMPARE(ghostscript_windows_candidates(facts_of(QStringLiteral("win32"))), expected.mid(0, 4));
  // The probe picks the first that exists.
  ProbeOptions options{.which_names = QStringList{}, .platform = facts};
  // The first four candidates are Windows paths that do not exist here, so the first real file is
  // at index 4, the 64-bit program of gs9.56.1.
  QCOMPARE(probe_ghostscript(options).path, expected.at(4));
}

void TestToolboxDetection::windows_libreoffice_uses_console_program_and_throwaway_profile() {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("runs.log"));
  const QString program = dir.filePath(QStringLiteral("LibreOffice/program"));
  const QString soffice_exe = write_program(program, QStringLiteral("soffice.exe"), {}, log);
  // Only soffice.exe is given as a path, while the record and the command must name the
  // soffice.com that lies beside it.
  const QString soffice_com = write_program(program, QStringLiteral("soffice.com"), {}, log);

  QStringList argv;
  QString cwd;
  QString profile;
  bool profile_existed = false;
  ProbeOptions options{.isolated_paths = QStringList{soffice_exe}, .platform = facts_of(QStringLiteral("win32"))};
  // The runner stands in for the start of the process, so neither script is run. It copies the
  // command and working folder into variables outside, since they can be inspected only while the
  // probe is calling it.
  options.runner = [&](const QStringList& run_argv, const zorva_windows_external_process::ProcessRunOptions& run) {
    argv = run_argv;
    cwd = run.cwd;
    const QString prefix = QStringLiteral("-env:UserInstallation=");
    for (const QString& argument : run_argv) {
      // The profile folder is passed as a file URL, which has to be turned back into a local path
      // before its existence can be checked.
      if (argument.startsWith(prefix)) profile = QUrl(argument.mid(prefix.size())).toLocalFile();
    }
    // This has to be asked inside the runner: the probe removes the folder before it returns, as
    // the last check of this part confirms.
    profile_existed = QFileInfo(profile).isDir();
    zorva_windows_external_process::ExternalProcessResultV0 result;
    result.returncode = 0;
    result.pid = 1;
    result.stdout_text = QStringLiteral("LibreOffice 7.4.7.2\n");
    return result;
  };
  const DependencyInfo info = probe_libreoffice(options);
  QCOMPARE(info.version, QStringLiteral("LibreOffice 7.4.7.2"));
  QCOMPARE(info.path, soffice_com);
  QCOMPARE(argv.value(0), soffice_com);
  QVERIFY(argv.contains(QStringLiteral("--version")));
  QCOMPARE(cwd, program);
  QVERIFY(QFileInfo(profile).fileName().startsWith(QStringLiteral("zorva_lo_depprobe_")));
  QVERIFY(profile_existed);
  QVERIFY(!QFileInfo::exists(profile));

  // A start slower than the time-out: found, version not read.
  options.runner = [](const QStringList&, const zorva_windows_external_process::ProcessRunOptions&) {
    zorva_windows_external_process::ExternalProcessResultV0 result;
    // With no text and no exit code, the time-out alone must lead to "found, version not read". A
    // slow first start is not taken for a missing program.
    result.timed_out = true;
    return result;
  };
  const DependencyInfo slow = probe_libreoffice(options);
  QVERIFY(slow.installed);
  QCOMPARE(slow.status, QStringLiteral("unknown_version"));
  QCOMPARE(slow.user_message, QStringLiteral("LibreOffice détecté (version non lue)"));
}

void TestToolboxDetection::homebrew_probe_data() {
  QTest::addColumn<QString>("body");
  QTest::addColumn<bool>("working");
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("prefix");
  QTest::addColumn<QString>("message");

  // The prefix command prints two lines and only the first one is kept.
  QTest::newRow("working") << "case $1 in --version) echo 'Homebrew 4.2.0';; --prefix) echo /opt/homebrew; echo x;; esac"
                           << true << "Homebrew 4.2.0" << "/opt/homebrew" << "Homebrew détecté";
  // A failing prefix command leaves the prefix empty but does not count against the program, which
  // still works because its version command succeeded.
  QTest::newRow("prefix fails") << "case $1 in --version) echo 'Homebrew 4.2.0';; --prefix) exit 1;; esac" << true
                                << "Homebrew 4.2.0" << "" << "Homebrew détecté";
  // The script ignores its argument and ends with 2. Its text is still kept as the version, but
  // the program counts as found and not working, and no prefix is recorded.
  QTest::newRow("version fails") << "echo broken; exit 2" << false << "broken" << ""
                                 << "Homebrew détecté (réponse incomplète)";
}

void TestToolboxDetection::homebrew_probe() {
  QTemporaryDir dir;
  QFETCH(QString, body);
  const QString brew = write_program(dir.path(), QStringLiteral("brew"), body,
                                     dir.filePath(QStringLiteral("runs.log")));
  const HomebrewProbeResult result = probe_homebrew_result(isolated({brew}, HOMEBREW_VERSION_TIMEOUT));
  QVERIFY(result.installed);
  QFETCH(bool, working);
  QCOMPARE(result.working, working);
  QFETCH(QString, version);
  QCOMPARE(result.version, version);
  QFETCH(QString, prefix);
  QCOMPARE(result.prefix, prefix);
  QFETCH(QString, message);
  QCOMPARE(result.message, message);
  QCOMPARE(result.technical_details, QStringLiteral("source=candidate_path"));
}

void TestToolboxDetection::preflight_data() {
  QTest::addColumn<QString>("platform");
  QTest::addColumn<QString>("architecture");
  QTest::addColumn<QString>("macos_version");
  QTest::addColumn<bool>("gs_working");
  QTest::addColumn<bool>("brew_working");
  QTest::addColumn<bool>("tools");
  QTest::addColumn<qint64>("given_space");  // -1: not given
  QTest::addColumn<qint64>("measured_space");  // -1: unreadable
  QTest::addColumn<bool>("supported");
  QTest::addColumn<QString>("channel");
  QTest::addColumn<qint64>("free_space");
  QTest::addColumn<QStringList>("warnings");

  const QString low = QStringLiteral("Espace disque faible pour une installation.");
  const QString old = QStringLiteral("macOS ancien — installation automatique non garantie.");
  const QString tools = QStringLiteral("Command Line Tools absents — peut être requis selon la machine.");
  // The 1 byte that could be measured is not used here: without a given value the space stays 0 on
  // Windows, and this 0 brings no warning because nothing was measured.
  QTest::newRow("windows, space not given") << "win32" << "AMD64" << "" << false << false << true << -1LL << 1LL << true
                                            << "windows_official_installer" << 0LL << QStringList{};
  QTest::newRow("windows, gs working") << "win32" << "AMD64" << "" << true << false << true << -1LL << 1LL << true
                                       << "use_existing" << 0LL << QStringList{};
  // A working Homebrew does not help on an unsupported system, where the guided way remains the
  // answer. In the next row a working Ghostscript does win, although the platform is still marked
  // as unsupported.
  QTest::newRow("other system") << "linux" << "x86_64" << "" << false << true << true << -1LL << 1LL << false
                                << "fallback_guided" << 0LL << QStringList{};
  QTest::newRow("other system, gs working") << "linux" << "x86_64" << "" << true << false << true << 100LL << 1LL
                                            << false << "use_existing" << 100LL << QStringList{low};
  // 100 MiB is 100 × 1024 × 1024 = 104857600 bytes and still counts as low, while the 900000000
  // bytes of the next row do not. The three warnings are compared as a list, so their order
  // matters too.
  QTest::newRow("intel macOS 10.15, no tools, 100 MiB")
      << "darwin" << "x86_64" << "10.15.7" << false << false << false << 104857600LL << 1LL << true
      << "homebrew_pkg_then_brew" << 104857600LL << QStringList{low, old, tools};
  QTest::newRow("apple silicon with brew, measured") << "darwin" << "arm64" << "14.2" << false << true << true << -1LL
                                                     << 900000000LL << true << "brew_install_ghostscript"
                                                     << 900000000LL << QStringList{};
  // On macOS a failed measurement becomes 0 and does bring the low-space warning, unlike on
  // Windows. The version "x" cannot be read as a number and gives no warning about an old system.
  QTest::newRow("macOS, unreadable space, odd architecture")
      << "darwin" << "ppc" << "x" << false << false << true << -1LL << -1LL << true << "homebrew_pkg_then_brew" << 0LL
      << QStringList{QStringLiteral("Architecture non reconnue."), low};
}

void TestToolboxDetection::preflight() {
  QFETCH(QString, platform);
  QFETCH(QString, macos_version);
  QFETCH(qint64, given_space);
  QFETCH(qint64, measured_space);
  QFETCH(bool, tools);
  QFETCH(QString, architecture);
  PlatformFacts facts = facts_of(platform, architecture, macos_version);
  // Only the root folder gets an answer, so the rows with measured space also check that the probe
  // asks about "/" and no other path.
  facts.free_space = [measured_space](const QString& path) -> std::optional<qint64> {
    if (path != QLatin1String("/") || measured_space < 0) return std::nullopt;
    return measured_space;
  };
  GhostscriptProbeResult gs;
  QFETCH(bool, gs_working);
  gs.working = gs_working;
  HomebrewProbeResult brew;
  QFETCH(bool, brew_working);
  brew.working = brew_working;
  QStringList ran;
  const auto runner = [&](const QStringList& argv, const zorva_windows_external_process::ProcessRunOptions&) {
    ran << argv.join(QLatin1Char(' '));
    zorva_windows_external_process::ExternalProcessResultV0 result;
    // When the tools are missing, xcode-select -p ends with 2 and prints no path, and the replaced
    // runner answers in the same way.
    result.returncode = tools ? 0 : 2;
    result.stdout_text = tools ? QStringLiteral("/Library/Developer/CommandLineTools\n") : QString();
    return result;
  };

  const SystemPreflightResult result = run_system_preflight(
      {.gs = gs, .brew = brew, .free_space_bytes = given_space < 0 ? std::nullopt : std::optional<qint64>(given_space),
       .platform = facts, .runner = runner});
  QCOMPARE(result.platform, platform);
  QCOMPARE(result.macos_version, macos_version);
  QFETCH(bool, supported);
  QCOMPARE(result.supported, supported);
  QFETCH(QString, channel);
  QCOMPARE(toolbox_ghostscript_installation_models::channel_text(result.recommended_channel), channel);
  QFETCH(qint64, free_space);
  QCOMPARE(result.free_space_bytes, free_space);
  QFETCH(QStringList, warnings);
  QCOMPARE(result.warnings, warnings);
  // The rows for other systems carry true in this column although no command may run there, so the
  // flag is true by default and only macOS can turn it off.
  QCOMPARE(result.command_line_tools_present, tools);
  QCOMPARE(ran, platform == QLatin1String("darwin") ? QStringList{QStringLiteral("xcode-select -p")} : QStringList{});
  QCOMPARE(result.blocking_reason, result.supported ? QString()
                                                    : QStringLiteral("Plateforme non prise en charge par l'assistant d'installation."));
  QCOMPARE(result.apple_silicon, facts.architecture == QLatin1String("arm64"));
}

void TestToolboxDetection::records_cross_as_field_maps() {
  const DependencyInfo info{.dependency_id = QStringLiteral("tesseract"), .display_name = QStringLiteral("Tesseract OCR"),
                            .installed = true, .path = QStringLiteral("/usr/bin/tesseract"),
                            .version = QStringLiteral("tesseract 5.3.0"), .status = QStringLiteral("installed"),
                            .user_message = QStringLiteral("Tesseract détecté"),
                            .detection_source = QStringLiteral("candidate_path")};
  const QVariantMap fields = info.to_dict();
  // The count makes sure that no field is left out of the map. Whoever adds a field to the record
  // has to change it here and carry the field through from_dict, or the comparison below fails.
  QCOMPARE(fields.size(), 8);
  QCOMPARE(fields.value(QStringLiteral("installed")).toBool(), true);
  QCOMPARE(DependencyInfo::from_dict(fields), info);

  // A path and a version are passed in, but the library is reported as not available, so both must
  // be blank in the record.
  const DependencyInfo absent_lib = probe_library_import(QStringLiteral("imaging_heic"), QStringLiteral("libheif"), false,
                                                  QStringLiteral("libheif"), QStringLiteral("1.15"));
  QCOMPARE(absent_lib.user_message, QStringLiteral("libheif non disponible"));
  QVERIFY(absent_lib.path.isEmpty() && absent_lib.version.isEmpty());
  QCOMPARE(absent_lib.detection_source, QStringLiteral("library_import"));
  QCOMPARE(probe_qtpdf().user_message, QStringLiteral("QtPdf disponible"));
}

// The programs installed on this machine, through the full probe.
void TestToolboxDetection::real_programs_detected_with_versions() {
  // A real first start can be slow, LibreOffice's above all, so the time-out is generous.
  const QList<DependencyInfo> all = probe_all_dependencies({.version_timeout = 60});
  QStringList ids;
  for (const DependencyInfo& info : all) ids << info.dependency_id;
  // The order is checked and not just the content, because the lines below address the records by
  // position.
  QCOMPARE(ids, COMPONENT_IDS);
  // These are the outside programs, and they must be installed on the machine that runs the test:
  // a missing one makes it fail, not skip.
  for (const DependencyInfo& info : all.mid(0, 3)) {
    QVERIFY2(info.status == QLatin1String("installed"), qPrintable(info.dependency_id + ": " + info.status));
    QVERIFY(!info.version.isEmpty());
    QCOMPARE(info.detection_source, QStringLiteral("candidate_path"));
  }
  QVERIFY(all.at(0).version.at(0).isDigit());
  QVERIFY(all.at(1).version.contains(QLatin1String("LibreOffice")));
  // The fourth record reports the version of the Qt library loaded at run time, which can differ
  // from the one the test was built against.
  QCOMPARE(all.at(3).version, QString::fromLatin1(qVersion()));

  const DependencyInfo poppler = probe_poppler({.version_timeout = 30});
  QCOMPARE(poppler.status, QStringLiteral("installed"));
  QVERIFY(poppler.version.contains(QLatin1String("pdftoppm")));
}

// No test here needs a window or a display, so an application object without the GUI part is
// enough.
QTEST_GUILESS_MAIN(TestToolboxDetection)
#include "test_toolbox_detection.moc"
