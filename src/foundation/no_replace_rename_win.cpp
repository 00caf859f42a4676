// The no-replace rename on Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING.

#include "foundation/no_replace_rename.h"

#include <QDir>

#include <windows.h>

namespace no_replace_rename {

RenameResult rename_no_replace(const QString& from, const QString& to) {
  const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
  const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
  // With no flags at all, an existing target is refused, and so is a file's move to another
  // volume, because MOVEFILE_COPY_ALLOWED is absent too.
  if (::MoveFileExW(source.c_str(), target.c_str(), 0)) return {RenameOutcome::moved, {}};
  // Read at once, as a later system call may overwrite it.
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return {RenameOutcome::target_exists, {}};
  return {RenameOutcome::failed, qt_error_string(static_cast<int>(error))};
}

}  // namespace no_replace_rename
