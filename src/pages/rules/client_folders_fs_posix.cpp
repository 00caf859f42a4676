// Examination and listing checks of the client-folder rules through the POSIX calls.

#include "pages/rules/client_folders_internal.h"
#include "pages/rules/client_folders_rules.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace client_folders_page {

namespace {

// Looks at disk entries through stat, lstat, opendir and readdir, and turns a failing errno into
// an error name that callers compare as text. An examination reports failure inside its
// NodeStatus, the listing check returns a name when the folder is refused, and the name reader
// returns nothing on failure. Paths are encoded by Qt on the way in and names decoded on the way
// out.
QString error_type_name(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return QStringLiteral("PermissionError");
    case ENOENT:
      return QStringLiteral("FileNotFoundError");
    case ENOTDIR:
      return QStringLiteral("NotADirectoryError");
    default:
      return QStringLiteral("OSError");
  }
}

}  // namespace

NodeStatus examine_node(const QString& path, bool follow_links) {
  const QByteArray native = QFile::encodeName(path);
  struct stat status {};
  const int result = follow_links ? ::stat(native.constData(), &status) : ::lstat(native.constData(), &status);
  NodeStatus node;
  if (result != 0) {
    // The kind stays "missing" for any failure, so callers must read error_type to tell an absent
    // entry from a refused one.
    node.error_type = error_type_name(errno);
    return node;
  }
  if (S_ISDIR(status.st_mode))
    node.kind = NodeKind::folder;
  else if (S_ISREG(status.st_mode))
    node.kind = NodeKind::file;
  else if (S_ISLNK(status.st_mode))
    node.kind = NodeKind::link;
  else
    node.kind = NodeKind::other;
  node.size = static_cast<qint64>(status.st_size);
  // An inode number is unique only within its device, hence the pair; hard links to one file share
  // the same text.
  node.identity = QString::number(static_cast<qulonglong>(status.st_dev)) + QLatin1Char(':') +
                  QString::number(static_cast<qulonglong>(status.st_ino));
#ifdef Q_OS_MACOS
  node.mtime = static_cast<double>(status.st_mtimespec.tv_sec) + status.st_mtimespec.tv_nsec / 1e9;
#else
  node.mtime = static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9;
#endif
  return node;
}

std::optional<QString> listing_refusal(const QString& folder) {
  DIR* handle = ::opendir(QFile::encodeName(folder).constData());
  if (handle == nullptr) return error_type_name(errno);
  // readdir returns null both at the end of a folder and on failure; errno, cleared first, tells
  // them apart.
  errno = 0;
  const bool read_failed = ::readdir(handle) == nullptr && errno != 0;
  // Saved before closedir, which may overwrite errno.
  const int error = errno;
  ::closedir(handle);
  if (read_failed) return error_type_name(error);
  return std::nullopt;
}

std::optional<QStringList> read_folder_names(const QString& folder, QStringList* undecodable) {
  DIR* handle = ::opendir(QFile::encodeName(folder).constData());
  if (handle == nullptr) return std::nullopt;
  QStringList names;
  for (;;) {
    errno = 0;
    const dirent* child = ::readdir(handle);
    if (child == nullptr) break;
    const QByteArray raw(child->d_name);
    if (raw == "." || raw == "..") continue;
    const QString name = QFile::decodeName(raw);
    // A name counts as decodable when encoding it again gives back the same bytes; otherwise a
    // path built from it would not reach the entry.
    if (QFile::encodeName(name) == raw)
      names.append(name);
    else if (undecodable != nullptr)
      undecodable->append(name);
  }
  const bool failed = errno != 0;
  ::closedir(handle);
  if (failed) return std::nullopt;
  return names;
}

}  // namespace client_folders_page
