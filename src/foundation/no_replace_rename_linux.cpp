// The no-replace rename on Linux: renameat2 with RENAME_NOREPLACE; for a file on a file system
// that refuses the flag, a hard link to the new name (refused when it exists) then the old name
// removed.

#include "foundation/no_replace_rename.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace no_replace_rename {

namespace {

RenameResult from_errno(int error) {
  if (error == EEXIST || error == ENOTEMPTY) return {RenameOutcome::target_exists, {}};
  return {RenameOutcome::failed, QString::fromLocal8Bit(std::strerror(error))};
}

}  // namespace

RenameResult rename_no_replace(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(from);
  const QByteArray target = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
    return {RenameOutcome::moved, {}};
  }
  const int error = errno;
  struct stat info {};
  if (error != EINVAL || ::lstat(source.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return from_errno(error);
  if (::link(source.constData(), target.constData()) != 0) return from_errno(errno);
  ::unlink(source.constData());
  return {RenameOutcome::moved, {}};
}

}  // namespace no_replace_rename
