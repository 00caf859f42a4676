// Windows: the file opened for its attributes only (a reparse point not followed), its index
// on the volume, the last write and change times.
#include "tracking/state/state_file_stamp.h"

#include <windows.h>

namespace state_file_stamp {

namespace {

// 100 ns intervals since 1601 to nanoseconds since 1970.
std::int64_t nanoseconds(LARGE_INTEGER time) { return (time.QuadPart - 116444736000000000LL) * 100; }

// The two 32-bit halves are copied one by one because a FILETIME need not have the alignment of a
// 64-bit integer.
std::int64_t nanoseconds(FILETIME time) {
  LARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = static_cast<LONG>(time.dwHighDateTime);
  return nanoseconds(value);
}

}  // namespace

std::optional<FileStamp> stamp_of(const QString& path) {
  // Sharing read, write and delete keeps this brief open from standing in the way of other users
  // of the file. Backup semantics are what lets CreateFileW open a folder, which is then stamped
  // as present but not regular.
  const HANDLE handle = ::CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A missing file or a missing parent folder is a definite "nothing there"; other errors leave
    // the answer unknown.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FileStamp{};
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_BASIC_INFO basic{};
  const bool known = ::GetFileInformationByHandle(handle, &information) != 0 &&
                     ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic)) != 0;
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  FileStamp stamp;
  stamp.exists = true;
  stamp.regular_file = (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  stamp.volume = information.dwVolumeSerialNumber;
  // High and low halves make one 64-bit number: high 1 and low 5 give 4294967301.
  stamp.identity = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  stamp.size = (static_cast<std::int64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  stamp.modified_ns = nanoseconds(information.ftLastWriteTime);
  // The change time comes from FILE_BASIC_INFO because BY_HANDLE_FILE_INFORMATION does not carry
  // it.
  stamp.changed_ns = nanoseconds(basic.ChangeTime);
  return stamp;
}

}  // namespace state_file_stamp
