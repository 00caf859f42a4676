#pragma once
// Outside programs: started from an argument list (never through a shell), with a time-out,
// without a console window on Windows, and with a clean-up that ends exactly the process tree
// this program started. Also builds LibreOffice command lines with a private user profile.

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

class QProcess;

namespace zorva_windows_external_process {

// What one run gave. Filled by the runner; nothing of a run's outcome is reported by an exception.
struct ExternalProcessResultV0 {
  int returncode = -1;       // exit code; -1 when not started, failed, crashed or timed out
  QString stdout_text;       // standard output, decoded in the system's preferred encoding
  QString stderr_text;       // standard error, likewise
  bool timed_out = false;
  qint64 pid = 0;            // process id of the started program, 0 when none was started
  bool cleaned = false;      // a kill of the program's process tree was issued
  QString env_path;          // PATH given to the program
  bool used_dll_clear = false;  // started in the packaged Windows program, DLL directory cleared
  QString technical;         // "empty_argv", "missing_soffice", "timeout", "os_error:<text>" or empty
  QMap<QString, QString> extras;  // LibreOffice runs: "user_installation", "cli_path", "cli_resolved_from"
};

struct ProcessRunOptions {
  QString cwd{};                               // working folder; empty: inherited
  double timeout = 20.0;                       // seconds
  std::optional<QProcessEnvironment> env{};    // base environment; absent: the process environment
  std::optional<QByteArray> stdin_text{};      // written to standard input, then closed; absent: null device
  double cleanup_grace_seconds = 0.4;
  // Polled every 100 ms while the program runs: true stops it as a time-out does, and the run
  // ends with `technical` "cancelled".
  std::function<bool()> cancel_check{};
  // Called every 100 ms while the program runs, with the seconds elapsed since its start.
  std::function<void(double elapsed_seconds)> on_poll{};
  // Above 0, a time-out or a cancel first asks the program's tree to end and waits that long
  // before the kill (then that long again); 0 kills the tree at once.
  double terminate_grace_seconds = 0.0;
};

// The calling convention of run_external_process_v0, so that callers can take a stand-in.
using ProcessRunner = std::function<ExternalProcessResultV0(const QStringList& argv, const ProcessRunOptions& options)>;

ExternalProcessResultV0 run_external_process_v0(const QStringList& argv, const ProcessRunOptions& options = {});

// Raised only when the private LibreOffice profile folder cannot be created.
class ExternalProcessError : public std::runtime_error {
 public:
  explicit ExternalProcessError(const QString& message);
  QString message() const;
};
class ProfileFolderError : public ExternalProcessError {
 public:
  using ExternalProcessError::ExternalProcessError;
};

struct LibreOfficeRunOptions {
  QString cwd{};                                   // empty: the launcher's folder on Windows, else inherited
  double timeout = 20.0;                           // seconds
  std::optional<QString> user_installation_dir{};  // private profile folder, created when missing
};

// True when the Windows rules (launcher choice, working folder) apply on this system.
#ifdef _WIN32
inline constexpr bool WINDOWS_HOST = true;
#else
inline constexpr bool WINDOWS_HOST = false;
#endif

// The command line of one LibreOffice run, before it is run.
struct LibreOfficeCommand {
  QStringList argv;
  QString cwd;
  QString user_installation;   // the profile's file URI, or empty
  QString cli_path;            // the launcher run
  QString cli_resolved_from;   // the path the caller gave, trimmed
};

// Builds the command line: launcher, "-env:UserInstallation=<uri>" when a profile folder is
// given (the folder is created; ProfileFolderError when that fails), then the caller's arguments.
// An empty argv means no launcher.
LibreOfficeCommand build_libreoffice_command(const QString& soffice_path, const QStringList& extra_args,
                                             const LibreOfficeRunOptions& options = {},
                                             bool windows_rules = WINDOWS_HOST);

ExternalProcessResultV0 run_libreoffice_argv_v0(const QString& soffice_path, const QStringList& extra_args,
                                                const LibreOfficeRunOptions& options = {});

// The launcher to run for a detected LibreOffice program: on Windows "soffice.com" beside a
// detected "soffice.exe" when it exists; otherwise the trimmed path unchanged.
QString resolve_libreoffice_cli_path_v0(const QString& detected_path, bool windows_rules = WINDOWS_HOST);

// File URI of an absolute folder, every character but the unreserved ones and "/" percent-encoded
// ("C:/lo profile" gives "file:///C:/lo%20profile").
QString user_installation_uri(const QString& absolute_folder);

// The child's environment: a copy of the base (the process environment when absent); in the
// packaged Windows program its PATH loses the program's own folders. The process environment
// never changes.
QProcessEnvironment build_external_subprocess_env_v0(const std::optional<QProcessEnvironment>& base_env = {});

// PATH (";"-separated) without blank entries, entries equal to or below one of the program
// folders, and entries inside a "zorva juvane\_internal" folder.
QString filter_windows_path(const QString& path_value, const QStringList& program_folders);

// True when path equals root or lies below it. Empty texts give false.
bool path_is_under_v0(const QString& path, const QString& root);

// True when this is the packaged Windows program (always the case for a Windows build).
bool is_windows_frozen_v0();

// The program's own folders: the executable's folder and its "_internal" subfolder.
QStringList program_folders();

// Start options of every child: on Windows a hidden window and no console; on POSIX its own
// process group, so that its whole tree can be ended.
void apply_child_start_options(QProcess& process);

// Asks the process tree of a child this program started to end (POSIX: SIGTERM to its group;
// Windows: taskkill without /F). Errors are ignored.
void terminate_process_tree_targeted(qint64 pid);

// Ends the process tree of a child this program started and has not collected yet (so its id
// cannot have been reused): on Windows "taskkill /PID <pid> /T /F", on POSIX a kill of its
// process group. Errors are ignored.
void kill_process_tree_targeted_v0(qint64 pid);

// Scope around a process start: in the packaged Windows program it clears the DLL search
// directory under a process-wide lock and restores it when the scope ends; elsewhere nothing.
class TemporaryClearDllDirectory {
 public:
  TemporaryClearDllDirectory();
  ~TemporaryClearDllDirectory();
  TemporaryClearDllDirectory(const TemporaryClearDllDirectory&) = delete;
  TemporaryClearDllDirectory& operator=(const TemporaryClearDllDirectory&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

}  // namespace zorva_windows_external_process
