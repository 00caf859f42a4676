// Windows: new files are created with CREATE_NEW and forced to the device with
// FlushFileBuffers, MoveFileExW replaces atomically and returns once the move is on the disk
// (MOVEFILE_WRITE_THROUGH, so there is no folder to sync), and the lock is LockFileEx of the
// lock file's first byte. Windows has no modes to give.
#include "foundation/zorva_storage_runtime.h"

#include <QDir>

#include <windows.h>

#include <string>

namespace zorva_storage_runtime {

namespace {

std::wstring native(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

HANDLE file_handle(LockFileApi::Handle handle) { return reinterpret_cast<HANDLE>(handle); }

int last_error() { return static_cast<int>(::GetLastError()); }

// Writes all bytes in pieces WriteFile can take; 0 or the Windows error code.
int write_all(HANDLE file, const char* data, qsizetype remaining) {
  constexpr qsizetype MAX_PIECE = qsizetype(1) << 30;
  while (remaining > 0) {
    const DWORD piece = static_cast<DWORD>(remaining > MAX_PIECE ? MAX_PIECE : remaining);
    DWORD written = 0;
    if (!::WriteFile(file, data, piece, &written, nullptr)) return last_error();
    if (written == 0) return ERROR_WRITE_FAULT;  // never loop without progress
    data += written;
    remaining -= written;
  }
  return 0;
}

// The locked range: one byte at offset 0 (LockFileEx takes the offset from the OVERLAPPED).
constexpr DWORD LOCKED_BYTES = 1;

class WindowsLockFileApi final : public LockFileApi {
 public:
  Kind kind() const override { return Kind::first_byte; }

  // Reading and appending; other handles may still open and write the file, as on POSIX. The
  // handle is not inherited by child processes.
  int open(const QString& path, Handle& handle) override {
    const HANDLE file = ::CreateFileW(native(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    handle = reinterpret_cast<Handle>(file);
    return 0;
  }

  int size(Handle handle, qint64& size) override {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(file_handle(handle), &length)) return last_error();
    size = length.QuadPart;
    return 0;
  }

  // The handle has append access only, so the byte lands at the end. WriteFile keeps nothing
  // in the program: once it returns, every other handle sees the byte, so nothing is left to
  // flush (FlushFileBuffers, which forces to the device, wants GENERIC_WRITE access besides).
  int append_nul_byte(Handle handle) override {
    const char nul = '\0';
    return write_all(file_handle(handle), &nul, 1);
  }

  int try_lock(Handle handle) override {
    OVERLAPPED first_byte{};
    return ::LockFileEx(file_handle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, LOCKED_BYTES, 0,
                        &first_byte)
               ? 0
               : last_error();
  }

  void unlock(Handle handle) override {
    OVERLAPPED first_byte{};
    ::UnlockFileEx(file_handle(handle), 0, LOCKED_BYTES, 0, &first_byte);
  }

  void close(Handle handle) override { ::CloseHandle(file_handle(handle)); }
};

class WindowsManagedFileApi final : public ManagedFileApi {
 public:
  int create_new(const QString& path, Handle& handle) override {
    const HANDLE file = ::CreateFileW(native(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    handle = reinterpret_cast<Handle>(file);
    return 0;
  }

  int write(Handle handle, const QByteArray& bytes) override {
    return write_all(file_handle(handle), bytes.constData(), bytes.size());
  }

  int sync(Handle handle) override { return ::FlushFileBuffers(file_handle(handle)) ? 0 : last_error(); }

  int close(Handle handle) override { return ::CloseHandle(file_handle(handle)) ? 0 : last_error(); }

  int link(const QString& existing, const QString& new_name) override {
    return ::CreateHardLinkW(native(new_name).c_str(), native(existing).c_str(), nullptr) ? 0 : last_error();
  }

  int replace(const QString& source, const QString& destination) override {
    return ::MoveFileExW(native(source).c_str(), native(destination).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : last_error();
  }

  int sync_folder(const QString&) override { return 0; }

  int remove(const QString& path) override { return ::DeleteFileW(native(path).c_str()) ? 0 : last_error(); }
};

}  // namespace

ManagedFileApi& system_managed_file_api() {
  static WindowsManagedFileApi api;
  return api;
}

LockFileApi& system_lock_file_api() {
  static WindowsLockFileApi api;
  return api;
}

bool restrict_folder_to_owner(const QString&) { return false; }

}  // namespace zorva_storage_runtime
