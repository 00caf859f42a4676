#pragma once
// A scripted stand-in for the Windows elevated start: what it answers, and what it was asked.

#include "installers/elevated_launcher.h"

#include <functional>
#include <vector>

namespace launcher_stand_in {

class ScriptedLauncher : public elevated_launcher::ElevatedLauncher {
 public:
  bool is_windows = true;
  unsigned long refuse_with_error = 0;  // non-zero: the shell refuses with this last error
  std::intptr_t handle = 42;            // 0: no process handle comes back
  int waits_before_end = 1;             // -1: the process never ends
  std::optional<long> exit_code = 0;
  std::function<void()> on_start{};     // runs when the installer "starts" (e.g. puts a program in place)

  std::vector<elevated_launcher::StartRequest> starts;
  int waits = 0;
  std::vector<std::intptr_t> closed;

  bool available() const override { return is_windows; }
  std::wstring windows_folder() const override { return L"C:\\Windows"; }
  elevated_launcher::StartOutcome start(const elevated_launcher::StartRequest& request) override {
    starts.push_back(request);
    if (refuse_with_error != 0) return {false, refuse_with_error, 0};
    if (on_start) on_start();
    return {true, 0, handle};
  }
  elevated_launcher::WaitOutcome wait(std::intptr_t, unsigned) override {
    ++waits;
    if (waits_before_end >= 0 && waits >= waits_before_end) return {elevated_launcher::WaitState::ended, exit_code};
    return {elevated_launcher::WaitState::running, std::nullopt};
  }
  void close(std::intptr_t process) override { closed.push_back(process); }
};

}  // namespace launcher_stand_in
