// Detached starts through CreateProcessW (Win32 and the standard library only): no shell, no
// console, a new process group, the three standard streams on the null device, and no handle
// inherited but that null device.
#include "installers/detached_starter.h"

#include <windows.h>

#include <string>

namespace detached_starter {

namespace {

// One argument quoted as the C runtime of the started program splits its command line.
std::wstring quoted_argument(const std::wstring& argument) {
  // An empty argument must be quoted or it would vanish from the line. Backslashes alone need no
  // quoting, because they are special only before a quote: C:\tools\a.exe passes unchanged.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  // Length of the current run of backslashes, held back because how many to write depends on the
  // character after them.
  std::size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    if (character == L'"') {
      // The run is doubled to stay literal and one more escapes the quote: one backslash before a
      // quote becomes three.
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(character);
  }
  // A run at the end stands before the closing quote, so it is doubled too; otherwise the last
  // backslash would escape that quote and the next argument would be joined to this one.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring command_line(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    // Even an empty first argument yields two quotes, so an empty line means that nothing was
    // added yet. The arguments a.exe, x y and an empty one give a.exe "x y" "".
    if (!line.empty()) line.push_back(L' ');
    line += quoted_argument(argument);
  }
  return line;
}

// The code is a parameter so that callers can save it before any cleanup call changes the thread's
// last error.
[[noreturn]] void fail(const char* call, DWORD code) {
  throw StartFailed(std::string(call) + ": " + std::to_string(code));
}

// Owns one handle and closes it on every exit, exceptions included. Win32 calls signal failure
// with either null or INVALID_HANDLE_VALUE, so neither is closed; copying is forbidden because two
// owners would close the same handle twice.
class HandleGuard {
 public:
  explicit HandleGuard(HANDLE handle) : handle_(handle) {}
  ~HandleGuard() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class CreateProcessStarter : public DetachedStarter {
 public:
  void start(const DetachedStartRequest& request) override {
    if (request.arguments.empty()) throw StartFailed("CreateProcessW: no program");
    // Not const: CreateProcessW requires a command line buffer it may write to.
    std::wstring line = command_line(request.arguments);
    const wchar_t* directory = request.working_directory.empty() ? nullptr : request.working_directory.c_str();
    PROCESS_INFORMATION process{};
    if (!request.isolated) {
      STARTUPINFOW startup{};
      startup.cb = sizeof(startup);
      // The program is also given as the application name, so Windows does not have to guess where
      // it ends in the line. This branch inherits no handles and sets no creation flags.
      if (!CreateProcessW(request.arguments.front().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory,
                          &startup, &process)) {
        fail("CreateProcessW", GetLastError());
      }
    } else {
      start_isolated(request.arguments.front(), line, directory, process);
    }
    // Both branches throw on failure, so the handles are valid here. Closing them does not end the
    // program; it only gives up this process's hold on it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }

 private:
  static void start_isolated(const std::wstring& program, std::wstring& line, const wchar_t* directory,
                             PROCESS_INFORMATION& process) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof(inheritable);
    // The handle list below accepts only inheritable handles.
    inheritable.bInheritHandle = TRUE;
    const HandleGuard null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (null_device.get() == INVALID_HANDLE_VALUE) fail("CreateFileW", GetLastError());

    SIZE_T list_size = 0;
    // This first call is expected to fail: it serves to write the needed size into list_size.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_storage(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) fail("InitializeProcThreadAttributeList", GetLastError());
    // The attribute list keeps a pointer to this variable, not a copy, so it must live until the
    // list is deleted.
    HANDLE inherited = null_device.get();
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited, sizeof(inherited), nullptr,
                                   nullptr)) {
      // Saved before the deletion, which may change the last error. The list has no guard, so each
      // path after its initialization deletes it by hand.
      const DWORD code = GetLastError();
      DeleteProcThreadAttributeList(attributes);
      fail("UpdateProcThreadAttribute", code);
    }

    STARTUPINFOEXW startup{};
    // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT, makes
    // Windows read lpAttributeList.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = null_device.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = attributes;
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT;
    // Inheritance must be TRUE for the standard handles to reach the program; the attribute list
    // narrows it to the null device.
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, directory,
                                        &startup.StartupInfo, &process);
    const DWORD code = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!started) fail("CreateProcessW", code);
  }
};

}  // namespace

DetachedStarter& system_starter() {
  static CreateProcessStarter starter;
  return starter;
}

}  // namespace detached_starter
