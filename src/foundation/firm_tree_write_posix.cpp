// The firm-tree writes on macOS and Linux: openat/mkdirat relative to a folder descriptor whose
// identity (device and inode) is compared with the folder its path resolves to.

#include "foundation/firm_tree_write_native.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace firm_tree_write::native {

namespace {

QString system_text(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// EEXIST is kept apart from the other errors and carries no text, so that callers can treat a
// taken name as an ordinary outcome. Pass errno in at once, before another call can change it.
Creation failed(int error) {
  if (error == EEXIST) return {Made::exists, -1, {}};
  return {Made::failed, -1, system_text(error)};
}

}  // namespace

// O_DIRECTORY makes the call fail on anything but a folder, and O_CLOEXEC keeps the descriptor
// from programs started later.
int open_folder(const QString& folder, QString* error) {
  const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0 && error != nullptr) *error = system_text(errno);
  return descriptor;
}

void close_folder(int descriptor) {
  if (descriptor >= 0) ::close(descriptor);
}

// The path is resolved by name, then device and inode are compared with the open descriptor. If
// the name has come to lead elsewhere since the opening, the numbers differ and the answer is
// none, which open_checked turns into a refusal.
std::optional<QString> opened_folder_path(int descriptor, const QString& folder) {
  char resolved[PATH_MAX];
  if (::realpath(QFile::encodeName(folder).constData(), resolved) == nullptr) return std::nullopt;
  struct stat opened {};
  struct stat named {};
  if (::fstat(descriptor, &opened) != 0 || ::stat(resolved, &named) != 0) return std::nullopt;
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return std::nullopt;
  return QFile::decodeName(resolved);
}

// O_EXCL fails with EEXIST on an existing name, even a dangling link. The system itself takes the
// umask off 0666.
Creation create_file_in(int folder, const QString& name) {
  const int descriptor = ::openat(folder, QFile::encodeName(name).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) return failed(errno);
  return {Made::made, descriptor, {}};
}

Creation make_folder_in(int folder, const QString& name) {
  if (::mkdirat(folder, QFile::encodeName(name).constData(), 0777) != 0) return failed(errno);
  return {Made::made, -1, {}};
}

// With flags 0 a folder of that name is not removed; the result is ignored.
void remove_file_in(int folder, const QString& name) { ::unlinkat(folder, QFile::encodeName(name).constData(), 0); }

int current_umask() {
  // Linux tells the umask without changing it; elsewhere it is read by setting it back at once.
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (!line.startsWith("Umask:")) continue;
      bool ok = false;
      // A line "Umask:\t0022" leaves "0022" after the cut and the trim; read in base 8 it is 18,
      // that is 022.
      const int mask = line.mid(6).trimmed().toInt(&ok, 8);
      if (ok) return mask;
    }
  }
  // The lock keeps two readings apart: otherwise the second could read the temporary 022 of the
  // first and put that back as the lasting umask.
  static std::mutex reading;
  const std::lock_guard<std::mutex> lock(reading);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<int>(mask);
}

void set_mode(const QString& path, int mode) { ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)); }

}  // namespace firm_tree_write::native
