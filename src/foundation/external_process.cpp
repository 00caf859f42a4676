// Outside programs run from an argument list with a time-out: the shared logic of the runner.
#include "foundation/external_process.h"

#include "foundation/runtime_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cmath>

namespace zorva_windows_external_process {

namespace {

// Upper bound on each wait that follows a kill, so that the killed child can be collected and its
// last output read without blocking the caller forever.
constexpr int OUTPUT_COLLECTION_AFTER_TIMEOUT_MS = 5000;
constexpr qint64 POLL_INTERVAL_MS = 100;

// The negated test sends NaN to 0 along with zero and negative values. 0.4 gives 400, and
// 3,000,000 s is capped at INT_MAX because the QProcess waits take an int.
int to_milliseconds(double seconds) {
  if (!(seconds > 0)) return 0;
  return static_cast<int>(std::min(std::llround(seconds * 1000.0), static_cast<long long>(INT_MAX)));
}

// canonicalFilePath resolves links but is empty for a path that does not exist, hence the fallback
// to the cleaned absolute form.
QString resolved_absolute(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  return QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
}

// Windows compares paths without regard to case, the other systems exactly.
constexpr Qt::CaseSensitivity PATH_CASE = WINDOWS_HOST ? Qt::CaseInsensitive : Qt::CaseSensitive;

void collect_outputs(QProcess& process, ExternalProcessResultV0& result) {
  result.stdout_text += QString::fromLocal8Bit(process.readAllStandardOutput());
  result.stderr_text += QString::fromLocal8Bit(process.readAllStandardError());
}

// Ends the child's tree while the runner still holds it uncollected.
void end_tree_of_running_child(QProcess& process, ExternalProcessResultV0& result) {
  // A child that has ended is already collected and its id may belong to another process, so no
  // kill is issued and `cleaned` keeps its value.
  if (process.state() == QProcess::NotRunning) return;
  kill_process_tree_targeted_v0(process.processId());
  result.cleaned = true;
}

enum class WaitEnd { finished, timed_out, cancelled, failed };

// Waits in steps of 100 ms, so that the poll callback and the cancel check run while the
// program works; QProcess keeps reading both pipes meanwhile.
WaitEnd wait_for_end(QProcess& process, const ProcessRunOptions& options) {
  // A time-out of zero or less becomes 1 ms: it expires almost at once and never means "no limit".
  const qint64 limit_ms = std::max(1, to_milliseconds(options.timeout));
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    // The last step is shortened to the time left: a limit of 250 ms gives waits of about 100, 100
    // and 50 ms.
    const qint64 left = limit_ms - clock.elapsed();
    if (left <= 0) return WaitEnd::timed_out;
    // waitForFinished also returns false when the process had already ended before the call, so
    // the state is checked too.
    if (process.waitForFinished(static_cast<int>(std::min<qint64>(POLL_INTERVAL_MS, left))) ||
        process.state() == QProcess::NotRunning) {
      return WaitEnd::finished;
    }
    // A step that merely elapsed leaves the error Timedout; any other error means the wait itself
    // failed.
    if (process.error() != QProcess::Timedout) return WaitEnd::failed;
    // The callbacks run after a full step, on the calling thread: a program that ends within the
    // first step triggers neither, and a slow callback delays the detection of the time-out.
    if (options.on_poll) options.on_poll(static_cast<double>(clock.elapsed()) / 1000.0);
    if (options.cancel_check && options.cancel_check()) return WaitEnd::cancelled;
  }
}

// A time-out or a cancel: at once the whole tree while the child is still uncollected, so that
// no signal can reach a process that took over a reused id; with a grace, first a request to
// end, then the kill of the group, whose other members may outlive its leader.
void stop_tree(QProcess& process, const ProcessRunOptions& options, ExternalProcessResultV0& result) {
  const int grace_ms = to_milliseconds(options.terminate_grace_seconds);
  if (grace_ms <= 0) {
    end_tree_of_running_child(process, result);
    return;
  }
  // The id saved at the start is used here and for the kill below, because processId() is 0 once
  // the child has been collected.
  terminate_process_tree_targeted(result.pid);
  process.waitForFinished(grace_ms);
  kill_process_tree_targeted_v0(result.pid);
  result.cleaned = true;
  process.waitForFinished(grace_ms);
}

}  // namespace

ExternalProcessError::ExternalProcessError(const QString& message) : std::runtime_error(message.toStdString()) {}

// Decodes the UTF-8 that the constructor stored, so accented letters survive the round trip.
QString ExternalProcessError::message() const { return QString::fromUtf8(what()); }

// Starts the child, waits, then records one of three endings: finished, failed, or stopped by
// time-out or cancel. Failures are told through `technical`, while `returncode` stays -1 unless
// the program exits normally.
ExternalProcessResultV0 run_external_process_v0(const QStringList& argv, const ProcessRunOptions& options) {
  ExternalProcessResultV0 result;
  if (argv.isEmpty()) {
    result.technical = QStringLiteral("empty_argv");
    return result;
  }

  const QProcessEnvironment environment = build_external_subprocess_env_v0(options.env);
  result.env_path = environment.value(QStringLiteral("PATH"));
  result.used_dll_clear = is_windows_frozen_v0();

  QProcess process;
  process.setProgram(argv.first());
  process.setArguments(argv.mid(1));
  process.setProcessEnvironment(environment);
  if (!options.cwd.isEmpty()) process.setWorkingDirectory(options.cwd);
  // The null device gives an immediate end of input, so a child that reads its input does not hang
  // until the time-out.
  if (!options.stdin_text) process.setStandardInputFile(QProcess::nullDevice());
  apply_child_start_options(process);
  {
    // The scope covers the start alone: the lock is released and the DLL directory restored before
    // the long wait.
    TemporaryClearDllDirectory dll_scope;
    process.start();
  }
  // Waits for the start without a limit; the time-out clock begins later, in wait_for_end.
  if (!process.waitForStarted(-1)) {
    result.technical = QStringLiteral("os_error:") + process.errorString();
    return result;
  }
  result.pid = process.processId();
  if (options.stdin_text) {
    process.write(*options.stdin_text);
    // The channel closes once the buffered text has been written, which gives the child its end of
    // input.
    process.closeWriteChannel();
  }

  const WaitEnd end = wait_for_end(process, options);
  if (end == WaitEnd::finished) {
    collect_outputs(process, result);
    // A crash leaves -1 with an empty `technical`; an exit with code 3 gives 3.
    if (process.exitStatus() == QProcess::NormalExit) result.returncode = process.exitCode();
  } else if (end == WaitEnd::failed) {
    // The error text is taken before the kill and its waits, which could replace it.
    result.technical = QStringLiteral("os_error:") + process.errorString();
    end_tree_of_running_child(process, result);
    collect_outputs(process, result);
  } else {
    result.timed_out = end == WaitEnd::timed_out;
    result.technical = result.timed_out ? QStringLiteral("timeout") : QStringLiteral("cancelled");
    stop_tree(process, options, result);
    // Collects the killed child and lets the pipes drain, so that output written before the stop
    // is kept.
    process.waitForFinished(OUTPUT_COLLECTION_AFTER_TIMEOUT_MS);
    collect_outputs(process, result);
  }

  // Last resort for a child that survived: one more grace, then another kill of the tree. The
  // QProcess destructor would kill only the child itself, not its descendants.
  if (process.state() != QProcess::NotRunning) {
    if (options.cleanup_grace_seconds > 0) process.waitForFinished(to_milliseconds(options.cleanup_grace_seconds));
    end_tree_of_running_child(process, result);
    process.waitForFinished(OUTPUT_COLLECTION_AFTER_TIMEOUT_MS);
  }
  return result;
}

QString resolve_libreoffice_cli_path_v0(const QString& detected_path, bool windows_rules) {
  const QString path = detected_path.trimmed();
  if (path.isEmpty() || !windows_rules) return path;
  const QString normalized = QDir::fromNativeSeparators(path);
  const int slash = normalized.lastIndexOf(QLatin1Char('/'));
  const QString file_name = normalized.mid(slash + 1);
  if (file_name.compare(QStringLiteral("soffice.exe"), Qt::CaseInsensitive) != 0) return path;
  // The separator change replaces one character by one, so `slash` is also valid in the original
  // path, whose own separators are kept.
  const QString console_launcher = path.left(slash + 1) + QStringLiteral("soffice.com");
  return QFileInfo(console_launcher).isFile() ? console_launcher : path;
}

QString user_installation_uri(const QString& absolute_folder) {
  QString path = QDir::fromNativeSeparators(absolute_folder);
  QString prefix = QStringLiteral("file://");
  if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter()) {
    // A Windows drive path, also when it is built on another system.
    prefix = QStringLiteral("file:///") + path.left(2);
    path = path.mid(2).replace(QLatin1Char('\\'), QLatin1Char('/'));
  }
  return prefix + QString::fromLatin1(QUrl::toPercentEncoding(path, QByteArrayLiteral("/")));
}

LibreOfficeCommand build_libreoffice_command(const QString& soffice_path, const QStringList& extra_args,
                                             const LibreOfficeRunOptions& options, bool windows_rules) {
  LibreOfficeCommand command;
  command.cli_resolved_from = soffice_path.trimmed();
  command.cli_path = resolve_libreoffice_cli_path_v0(command.cli_resolved_from, windows_rules);
  // Returns before the profile step, so without a launcher no folder is created.
  if (command.cli_path.isEmpty()) return command;

  command.argv << command.cli_path;
  if (options.user_installation_dir) {
    // Made absolute because the URI needs it and the child may run in another working folder.
    const QString folder = QFileInfo(*options.user_installation_dir).absoluteFilePath();
    if (!QDir().mkpath(folder)) {
      throw ProfileFolderError(QStringLiteral("Impossible de créer le dossier de profil LibreOffice : %1").arg(folder));
    }
    command.user_installation = user_installation_uri(folder);
    command.argv << QStringLiteral("-env:UserInstallation=") + command.user_installation;
  }
  command.argv << extra_args;

  if (!options.cwd.isEmpty()) {
    command.cwd = options.cwd;
  } else if (windows_rules) {
    command.cwd = QFileInfo(resolved_absolute(command.cli_path)).absolutePath();
  }
  return command;
}

ExternalProcessResultV0 run_libreoffice_argv_v0(const QString& soffice_path, const QStringList& extra_args,
                                                const LibreOfficeRunOptions& options) {
  // A ProfileFolderError from here reaches the caller before any process starts.
  const LibreOfficeCommand command = build_libreoffice_command(soffice_path, extra_args, options);
  ExternalProcessResultV0 result;
  if (command.argv.isEmpty()) {
    result.technical = QStringLiteral("missing_soffice");
  } else {
    result = run_external_process_v0(command.argv, {.cwd = command.cwd, .timeout = options.timeout});
  }
  // Filled after the run, because the assignment above replaces the whole result.
  result.extras.insert(QStringLiteral("user_installation"), command.user_installation);
  result.extras.insert(QStringLiteral("cli_path"), command.cli_path);
  result.extras.insert(QStringLiteral("cli_resolved_from"), command.cli_resolved_from);
  return result;
}

QProcessEnvironment build_external_subprocess_env_v0(const std::optional<QProcessEnvironment>& base_env) {
  QProcessEnvironment environment = base_env.value_or(QProcessEnvironment::systemEnvironment());
  if (!is_windows_frozen_v0()) return environment;
  environment.insert(QStringLiteral("PATH"),
                     filter_windows_path(environment.value(QStringLiteral("PATH")), program_folders()));
  return environment;
}

// Kept entries retain their spelling and order. "C:\App;;C:\Windows" with the folder "C:\App"
// gives "C:\Windows".
QString filter_windows_path(const QString& path_value, const QStringList& program_folders) {
  QStringList kept;
  for (const QString& entry : path_value.split(QLatin1Char(';'))) {
    if (entry.trimmed().isEmpty()) continue;
    const bool inside_program = std::any_of(program_folders.begin(), program_folders.end(),
                                            [&](const QString& folder) { return path_is_under_v0(entry, folder); });
    if (inside_program) continue;
    // This test is on text alone, so it also drops entries outside the given folders; lower case
    // and backslashes make both spellings match.
    QString marker = entry.toLower();
    marker.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (marker.contains(QStringLiteral("\\zorva juvane\\_internal"))) continue;
    kept << entry;
  }
  return kept.join(QLatin1Char(';'));
}

bool path_is_under_v0(const QString& path, const QString& root) {
  if (path.isEmpty() || root.isEmpty()) return false;
  // Resolution by QFileInfo never fails: a missing path resolves to its cleaned absolute form.
  const QString resolved_path = resolved_absolute(path);
  const QString resolved_root = resolved_absolute(root);
  if (resolved_path.compare(resolved_root, PATH_CASE) == 0) return true;
  // The trailing slash keeps "/opt/app2" from counting as below "/opt/app"; a root of "/" already
  // has one.
  const QString prefix = resolved_root.endsWith(QLatin1Char('/')) ? resolved_root : resolved_root + QLatin1Char('/');
  return resolved_path.startsWith(prefix, PATH_CASE);
}

QStringList program_folders() {
  const QString executable_folder = runtime_env::executable_folder();
  // The subfolder is listed separately, which matters when it is a link: paths are compared
  // resolved, so its target may lie outside the executable's folder.
  return {executable_folder, QDir(executable_folder).filePath(QStringLiteral("_internal"))};
}

}  // namespace zorva_windows_external_process
