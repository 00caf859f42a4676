// The firm-tree writes on Windows: the folder is opened as a handle (without sharing its
// deletion, so it cannot be renamed or removed while open), its final path is read through the
// handle, and the entry is created by that final path.

#include "foundation/firm_tree_write_native.h"

#include <QDir>

#include <string>
#include <system_error>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace firm_tree_write::native {

namespace {

QString system_text(DWORD error) { return QString::fromStdString(std::system_category().message(static_cast<int>(error))); }

// Reads the path from the handle, in the long form with its prefix, and returns it without the
// prefix and with forward slashes.
std::optional<QString> final_path(int descriptor) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  wchar_t buffer[32768];
  const DWORD length = GetFinalPathNameByHandleW(handle, buffer, 32768, FILE_NAME_NORMALIZED);
  // 0 means failure; a value at or above the buffer size is the size that would have been needed,
  // with no usable path in the buffer.
  if (length == 0 || length >= 32768) return std::nullopt;
  QString path = QString::fromWCharArray(buffer, static_cast<int>(length));
  // The UNC form has to be tested first, because it also begins with the shorter prefix.
  // \\?\UNC\server\share becomes \\server\share, and \\?\C:\Actes becomes C:\Actes.
  if (path.startsWith(QLatin1String("\\\\?\\UNC\\"))) path = QStringLiteral("\\\\") + path.mid(8);
  else if (path.startsWith(QLatin1String("\\\\?\\"))) path = path.mid(4);
  return QDir::fromNativeSeparators(path);
}

// Builds the full native path of an entry from the folder's handle, since the Win32 calls below
// take a path and not a folder handle with a name.
std::wstring child_path(int folder, const QString& name) {
  return QDir::toNativeSeparators(final_path(folder).value_or(QString()) + QLatin1Char('/') + name).toStdWString();
}

// Two codes mean a taken name: CreateFileW with CREATE_NEW reports the first, CreateDirectoryW the
// second.
Creation failed(DWORD error) {
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return {Made::exists, -1, {}};
  return {Made::failed, -1, system_text(error)};
}

}  // namespace

int open_folder(const QString& folder, QString* error) {
  // FILE_FLAG_BACKUP_SEMANTICS is required for CreateFileW to open a folder at all.
  // FILE_SHARE_DELETE is left out on purpose: adding it would let the folder be renamed or removed
  // between the check and the creation.
  const HANDLE handle = CreateFileW(QDir::toNativeSeparators(folder).toStdWString().c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = system_text(GetLastError());
    return -1;
  }
  // The descriptor takes over the handle, so _close in close_folder ends both; the handle must not
  // be closed separately.
  return _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
}

void close_folder(int descriptor) {
  if (descriptor >= 0) _close(descriptor);
}

// The path comes from the open handle itself, so there is no second lookup by name to compare it
// with, and the folder argument is not needed.
std::optional<QString> opened_folder_path(int descriptor, const QString&) { return final_path(descriptor); }

Creation create_file_in(int folder, const QString& name) {
  // Sharing mode 0 keeps others from opening the new file until its handle is closed, and
  // CREATE_NEW fails if the name is taken.
  const HANDLE handle = CreateFileW(child_path(folder, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failed(GetLastError());
  // _O_BINARY keeps the runtime from turning line feeds into CR LF when it writes through the
  // descriptor.
  return {Made::made, _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY), {}};
}

Creation make_folder_in(int folder, const QString& name) {
  if (!CreateDirectoryW(child_path(folder, name).c_str(), nullptr)) return failed(GetLastError());
  return {Made::made, -1, {}};
}

// The handle from create_file_in shares nothing, so the file can be deleted only once that handle
// is closed.
void remove_file_in(int folder, const QString& name) { DeleteFileW(child_path(folder, name).c_str()); }

int current_umask() { return 0; }  // Windows gives new files the folder's permissions

void set_mode(const QString&, int) {}

}  // namespace firm_tree_write::native
