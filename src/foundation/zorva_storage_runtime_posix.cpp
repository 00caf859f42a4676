// macOS and Linux: new files get mode 0600 at creation, fsync forces them (and a folder's
// entries) to the device, rename(2) replaces atomically, and the lock is flock of the whole
// lock file.
#include "foundation/zorva_storage_runtime.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorva_storage_runtime {

namespace {

// The returned array owns the bytes that constData() points to. Used inline, it lives until the
// end of the full expression, so the pointer is valid for that one system call and must not be
// stored.
QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

int descriptor(LockFileApi::Handle handle) { return static_cast<int>(handle); }

// Writes all bytes, resuming after partial writes and interruptions; 0 or errno.
int write_all(int fd, const char* data, qsizetype remaining) {
  // If 10 bytes are asked for and 4 are taken, the next pass starts 4 bytes further with 6
  // remaining. An empty input makes no system call and returns 0.
  while (remaining > 0) {
    const ssize_t written = ::write(fd, data, remaining);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    data += written;
    remaining -= written;
  }
  return 0;
}

class PosixLockFileApi final : public LockFileApi {
 public:
  Kind kind() const override { return Kind::whole_file; }

  int open(const QString& path, Handle& handle) override {
    // Without O_TRUNC or O_EXCL, an existing lock file is opened as it stands, and FILE_MODE
    // counts only when the file is created. O_CLOEXEC keeps a program started by exec from
    // inheriting the descriptor and with it the lock.
    const int fd = ::open(encoded(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, FILE_MODE);
    if (fd < 0) return errno;
    handle = fd;
    return 0;
  }

  int size(Handle handle, qint64& size) override {
    struct stat status {};
    if (::fstat(descriptor(handle), &status) != 0) return errno;
    size = status.st_size;
    return 0;
  }

  int append_nul_byte(Handle handle) override {
    const char nul = '\0';
    return write_all(descriptor(handle), &nul, 1);
  }

  int try_lock(Handle handle) override {
    for (;;) {
      // flock belongs to the open file description, so two separate opens exclude each other even
      // within one process. A busy lock comes back at once as EWOULDBLOCK; only an interrupted
      // call is repeated here.
      if (::flock(descriptor(handle), LOCK_EX | LOCK_NB) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }

  void unlock(Handle handle) override { ::flock(descriptor(handle), LOCK_UN); }

  void close(Handle handle) override { ::close(descriptor(handle)); }
};

class PosixManagedFileApi final : public ManagedFileApi {
 public:
  int create_new(const QString& path, Handle& handle) override {
    // O_EXCL makes an existing name, even a dangling link, fail with EEXIST.
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, FILE_MODE);
    if (fd < 0) return errno;
    handle = fd;
    return 0;
  }

  int write(Handle handle, const QByteArray& bytes) override {
    return write_all(descriptor(handle), bytes.constData(), bytes.size());
  }

  int sync(Handle handle) override { return ::fsync(descriptor(handle)) == 0 ? 0 : errno; }

  int close(Handle handle) override { return ::close(descriptor(handle)) == 0 ? 0 : errno; }

  int link(const QString& existing, const QString& new_name) override {
    return ::link(encoded(existing).constData(), encoded(new_name).constData()) == 0 ? 0 : errno;
  }

  int replace(const QString& source, const QString& destination) override {
    return ::rename(encoded(source).constData(), encoded(destination).constData()) == 0 ? 0 : errno;
  }

  int sync_folder(const QString& folder) override {
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // The error is saved before close, which may overwrite errno.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
  }

  int remove(const QString& path) override { return ::unlink(encoded(path).constData()) == 0 ? 0 : errno; }
};

}  // namespace

ManagedFileApi& system_managed_file_api() {
  static PosixManagedFileApi api;
  return api;
}

LockFileApi& system_lock_file_api() {
  static PosixLockFileApi api;
  return api;
}

bool restrict_folder_to_owner(const QString& folder) {
  struct stat info {};
  // lstat does not follow a link, so a link to a folder fails S_ISDIR. Mode 0755 & 077 gives 055
  // and goes on to chmod; 0700 & 077 gives 0 and returns false.
  if (::lstat(encoded(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & 077) == 0)
    return false;
  // A refused chmod also gives false, so false does not prove the folder is private.
  return ::chmod(encoded(folder).constData(), 0700) == 0;
}

}  // namespace zorva_storage_runtime
