#pragma once
// The detached start of a program that outlives this application, in plain standard types (no
// Qt): detached_starter_win.cpp on Windows (CreateProcessW, its own process group, no console),
// detached_starter_posix.cpp elsewhere. The program is started from its argument list, never
// through a shell, and is not awaited. Tests give a recording stand-in.

#include <stdexcept>
#include <string>
#include <vector>

namespace detached_starter {

struct DetachedStartRequest {
  std::vector<std::wstring> arguments;  // the program, then its arguments
  std::wstring working_directory;       // empty: this process's
  // Standard input, output and error on the null device, no inherited handle, and on Windows
  // detached from this console and process group.
  bool isolated = true;
};

// The starter cannot honour `isolated`; the caller may start the program without it.
class IsolationUnsupported : public std::runtime_error {
 public:
  IsolationUnsupported() : std::runtime_error("isolation_unsupported") {}
};

// The program could not be started; the text names the failing call and the system's code.
class StartFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DetachedStarter {
 public:
  virtual ~DetachedStarter() = default;
  // Returns once the program runs; throws StartFailed (or IsolationUnsupported) otherwise.
  virtual void start(const DetachedStartRequest& request) = 0;
};

// The running system's starter.
DetachedStarter& system_starter();

}  // namespace detached_starter
