// The elevated start through the Windows shell (Win32 and the standard library only).
#include "installers/elevated_launcher.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

namespace elevated_launcher {

namespace {

// Starts a program through ShellExecuteExW and lets the caller follow it by its process handle,
// carried as an integer. start() hands the handle over, wait() may be called on it repeatedly, and
// close() must end its use, since nothing else here releases it. Failures are returned in the
// outcomes, not thrown, and the launcher itself keeps no state.
class ShellExecuteLauncher : public ElevatedLauncher {
 public:
  bool available() const override { return true; }

  std::wstring windows_folder() const override {
    const wchar_t* root = _wgetenv(L"SystemRoot");
    return root != nullptr && *root != L'\0' ? std::wstring(root) : std::wstring(L"C:\\Windows");
  }

  StartOutcome start(const StartRequest& request) override {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // Without this mask the shell returns no process handle and there would be nothing to wait on.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = L"runas";
    info.lpFile = request.file.c_str();
    info.lpParameters = request.parameters.empty() ? nullptr : request.parameters.c_str();
    info.lpDirectory = request.directory.empty() ? nullptr : request.directory.c_str();
    info.nShow = SW_SHOWNORMAL;
    StartOutcome outcome;
    if (!ShellExecuteExW(&info)) {
      outcome.last_error = GetLastError();  // read at once
      return outcome;
    }
    outcome.called = true;
    // Acceptance and a handle are separate facts: the shell can satisfy a request without a new
    // process, and this is then 0.
    outcome.process = reinterpret_cast<std::intptr_t>(info.hProcess);
    return outcome;
  }

  WaitOutcome wait(std::intptr_t process, unsigned milliseconds) override {
    const HANDLE handle = reinterpret_cast<HANDLE>(process);
    const DWORD state = WaitForSingleObject(handle, milliseconds);
    // Not an error: the program still runs and the caller may wait again. With 0 milliseconds the
    // call is a plain poll.
    if (state == WAIT_TIMEOUT) return {WaitState::running, std::nullopt};
    if (state != WAIT_OBJECT_0) return {WaitState::failed, std::nullopt};
    DWORD code = 0;
    // The end is certain even when the code cannot be read, so the state stays ended and the code
    // is absent.
    if (!GetExitCodeProcess(handle, &code)) return {WaitState::ended, std::nullopt};
    // long has 32 bits on Windows, so an exit code of 0xFFFFFFFF comes out as -1.
    return {WaitState::ended, static_cast<long>(code)};
  }

  void close(std::intptr_t process) override {
    // Accepts 0, so the value from start() can be passed on unchecked.
    if (process != 0) CloseHandle(reinterpret_cast<HANDLE>(process));
  }
};

}  // namespace

ElevatedLauncher& system_launcher() {
  static ShellExecuteLauncher launcher;
  return launcher;
}

}  // namespace elevated_launcher
