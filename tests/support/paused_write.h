#pragma once
// The writing side of a write interrupted between its temporary file and the rename, as a crash
// interrupts it: a helper process pauses there, says "paused", and waits for the test to kill it
// (test_support::kill_paused_writer).

#include "foundation/zorva_storage_runtime.h"

#include <cstdio>

#include <unistd.h>

namespace paused_write {

[[noreturn]] inline void pause_until_killed() {
  std::puts("paused");
  std::fflush(stdout);
  for (;;) ::pause();
}

// The system's file calls, stopping for good at the rename.
class PausingFileApi final : public zorva_storage_runtime::ManagedFileApi {
 public:
  int create_new(const QString& path, Handle& handle) override { return system().create_new(path, handle); }
  int write(Handle handle, const QByteArray& bytes) override { return system().write(handle, bytes); }
  int sync(Handle handle) override { return system().sync(handle); }
  int close(Handle handle) override { return system().close(handle); }
  int link(const QString& existing, const QString& new_name) override { return system().link(existing, new_name); }
  int replace(const QString&, const QString&) override { pause_until_killed(); }
  int sync_folder(const QString& folder) override { return system().sync_folder(folder); }
  int remove(const QString& path) override { return system().remove(path); }

 private:
  static zorva_storage_runtime::ManagedFileApi& system() { return zorva_storage_runtime::system_managed_file_api(); }
};

}  // namespace paused_write
