// Windows: children start without a console window, outside the program's DLL search directory,
// and a time-out ends exactly the started tree through taskkill (never by image name).
#include "foundation/external_process.h"

#include <QProcess>

#include <windows.h>

namespace zorva_windows_external_process {

namespace {

constexpr int TASKKILL_TIMEOUT_MS = 15000;

std::recursive_mutex& dll_directory_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

// A Windows build of this program is always its packaged form: it never runs from sources.
bool is_windows_frozen_v0() { return true; }

void apply_child_start_options(QProcess& process) {
  process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
    arguments->flags |= CREATE_NO_WINDOW;
    arguments->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
    arguments->startupInfo->wShowWindow = SW_HIDE;
  });
}

namespace {

void run_taskkill(qint64 pid, bool force) {
  if (pid <= 0) return;
  QStringList arguments{QStringLiteral("/PID"), QString::number(pid), QStringLiteral("/T")};
  if (force) arguments << QStringLiteral("/F");
  QProcess taskkill;
  taskkill.setProgram(QStringLiteral("taskkill"));
  taskkill.setArguments(arguments);
  taskkill.setStandardInputFile(QProcess::nullDevice());
  taskkill.setStandardOutputFile(QProcess::nullDevice());
  taskkill.setStandardErrorFile(QProcess::nullDevice());
  apply_child_start_options(taskkill);
  taskkill.start();
  if (!taskkill.waitForFinished(TASKKILL_TIMEOUT_MS)) taskkill.kill();
}

}  // namespace

void terminate_process_tree_targeted(qint64 pid) { run_taskkill(pid, false); }

void kill_process_tree_targeted_v0(qint64 pid) { run_taskkill(pid, true); }

// The program has no unpacked runtime folder, so restoring means clearing again: children never
// inherit a DLL search directory that points into the program.
TemporaryClearDllDirectory::TemporaryClearDllDirectory() : lock_(dll_directory_mutex()) {
  ::SetDllDirectoryW(nullptr);
}

TemporaryClearDllDirectory::~TemporaryClearDllDirectory() { ::SetDllDirectoryW(nullptr); }

}  // namespace zorva_windows_external_process
