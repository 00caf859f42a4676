// The no-replace rename on macOS: renamex_np with RENAME_EXCL.

#include "foundation/no_replace_rename.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace no_replace_rename {

RenameResult rename_no_replace(const QString& from, const QString& to) {
  // The encoded names are temporaries that live until the whole condition is evaluated, so both
  // pointers stay valid during the call.
  if (::renamex_np(QFile::encodeName(from).constData(), QFile::encodeName(to).constData(), RENAME_EXCL) == 0) {
    return {RenameOutcome::moved, {}};
  }
  const int error = errno;
  // An occupied target is an answer of its own and carries no system text.
  if (error == EEXIST || error == ENOTEMPTY) return {RenameOutcome::target_exists, {}};
  return {RenameOutcome::failed, QString::fromLocal8Bit(std::strerror(error))};
}

}  // namespace no_replace_rename
