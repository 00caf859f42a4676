#pragma once
// The elevated start of a program through the Windows shell ("runas": Windows' own consent
// prompt) and the calls that wait for its end, in plain standard types (no Qt):
// elevated_launcher_win.cpp on Windows, elevated_launcher_posix.cpp elsewhere (nothing starts).
// The decisions around these calls are made by the caller; tests give a scripted stand-in.

#include <cstdint>
#include <optional>
#include <string>

namespace elevated_launcher {

// ERROR_CANCELLED: the user declined the elevation prompt.
inline constexpr unsigned long ERROR_CANCELLED_BY_USER = 1223;

struct StartRequest {
  std::wstring file;        // the program to start
  std::wstring parameters;  // its command line after the program; may be empty
  std::wstring directory;   // its working folder
};

struct StartOutcome {
  bool called = false;            // the shell accepted the request
  unsigned long last_error = 0;   // the thread's last error when it did not
  std::intptr_t process = 0;      // the process handle, 0 when none came back
};

enum class WaitState { running, ended, failed };

struct WaitOutcome {
  WaitState state = WaitState::failed;
  std::optional<long> exit_code;  // once ended
};

class ElevatedLauncher {
 public:
  virtual ~ElevatedLauncher() = default;
  // False where no elevated start exists (every system but Windows).
  virtual bool available() const = 0;
  // The Windows folder (SystemRoot, "C:\Windows" when unset).
  virtual std::wstring windows_folder() const = 0;
  virtual StartOutcome start(const StartRequest& request) = 0;
  // Waits up to the given milliseconds for the process to end.
  virtual WaitOutcome wait(std::intptr_t process, unsigned milliseconds) = 0;
  virtual void close(std::intptr_t process) = 0;
};

// The running system's launcher.
ElevatedLauncher& system_launcher();

}  // namespace elevated_launcher
