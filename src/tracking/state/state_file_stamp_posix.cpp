// macOS and Linux: lstat(2), the inode on its device, nanosecond times.
#include "tracking/state/state_file_stamp.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>

namespace state_file_stamp {

namespace {

// Takes a path's stamp with a single lstat call, so a link is described as itself. The helper
// turns each platform's timespec into one count of nanoseconds, for instance 2 s and 5 ns into
// 2000000005, and stamp_of fills the fields from the one status it read.
std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<FileStamp> stamp_of(const QString& path) {
  struct stat status {};
  if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
    // ENOTDIR means a parent in the path is not a folder, so nothing can lie there.
    if (errno == ENOENT || errno == ENOTDIR) return FileStamp{};
    return std::nullopt;
  }
  FileStamp stamp;
  stamp.exists = true;
  stamp.regular_file = S_ISREG(status.st_mode);
  stamp.volume = static_cast<std::uint64_t>(status.st_dev);
  stamp.identity = static_cast<std::uint64_t>(status.st_ino);
  stamp.size = static_cast<std::int64_t>(status.st_size);
#ifdef __APPLE__
  stamp.modified_ns = nanoseconds(status.st_mtimespec);
  stamp.changed_ns = nanoseconds(status.st_ctimespec);
#else
  stamp.modified_ns = nanoseconds(status.st_mtim);
  stamp.changed_ns = nanoseconds(status.st_ctim);
#endif
  return stamp;
}

}  // namespace state_file_stamp
