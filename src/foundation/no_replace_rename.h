#pragma once
// Moves a file or a folder to a new name in one step that never replaces anything: when the
// target exists (a file, or a folder even empty) the move is refused and both sides stay as they
// were. Linux renameat2(RENAME_NOREPLACE), macOS renamex_np(RENAME_EXCL), Windows MoveFileExW
// without MOVEFILE_REPLACE_EXISTING; never a test followed by a rename.

#include <QString>

namespace no_replace_rename {

enum class RenameOutcome { moved, target_exists, failed };

struct RenameResult {
  RenameOutcome outcome = RenameOutcome::failed;
  QString error;  // the system's text when failed
  bool moved() const { return outcome == RenameOutcome::moved; }
};

RenameResult rename_no_replace(const QString& from, const QString& to);

}  // namespace no_replace_rename
