// macOS and Linux: a thin pass-through; each child leads a process group of its own, so that the
// tree it starts can be ended with one signal to the group.
#include "foundation/external_process.h"

#include <QProcess>

#include <signal.h>
#include <unistd.h>

namespace zorva_windows_external_process {

bool is_windows_frozen_v0() { return false; }

void apply_child_start_options(QProcess& process) {
  process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void terminate_process_tree_targeted(qint64 pid) {
  if (pid <= 0) return;
  ::killpg(static_cast<pid_t>(pid), SIGTERM);
}

void kill_process_tree_targeted_v0(qint64 pid) {
  if (pid <= 0) return;
  ::killpg(static_cast<pid_t>(pid), SIGKILL);
}

TemporaryClearDllDirectory::TemporaryClearDllDirectory() = default;
TemporaryClearDllDirectory::~TemporaryClearDllDirectory() = default;

}  // namespace zorva_windows_external_process
