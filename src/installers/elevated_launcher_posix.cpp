// Systems without elevated starts through the Windows shell: nothing is ever started.
#include "installers/elevated_launcher.h"

namespace elevated_launcher {

namespace {

class UnavailableLauncher : public ElevatedLauncher {
 public:
  bool available() const override { return false; }
  std::wstring windows_folder() const override { return {}; }
  StartOutcome start(const StartRequest&) override { return {}; }
  WaitOutcome wait(std::intptr_t, unsigned) override { return {}; }
  void close(std::intptr_t) override {}
};

}  // namespace

ElevatedLauncher& system_launcher() {
  static UnavailableLauncher launcher;
  return launcher;
}

}  // namespace elevated_launcher
