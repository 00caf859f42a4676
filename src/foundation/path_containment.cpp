// Containment of one path in a folder by text alone.
#include "foundation/path_containment.h"

#include <QDir>
#include <QStringList>

namespace path_containment {

QString normalized_absolute_path(const QString& path) {
  // A relative path is resolved against the current folder at the moment of the call, so its
  // result can change between calls.
  return QDir::cleanPath(QDir::current().absoluteFilePath(QDir::fromNativeSeparators(path)));
}

bool is_within(const QString& path, const QString& folder, Qt::CaseSensitivity case_rule) {
  // Skipping empty parts drops the one before the leading slash, so the folder "/" gives an empty
  // list and contains every path starting with "/".
  const QStringList path_parts = normalized_absolute_path(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  const QStringList folder_parts = normalized_absolute_path(folder).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // This also keeps the index below in range for both lists.
  if (folder_parts.size() > path_parts.size()) return false;
  for (qsizetype index = 0; index < folder_parts.size(); ++index) {
    if (path_parts.at(index).compare(folder_parts.at(index), case_rule) != 0) return false;
  }
  return true;
}

Qt::CaseSensitivity platform_case_rule() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  return Qt::CaseInsensitive;
#else
  return Qt::CaseSensitive;
#endif
}

}  // namespace path_containment
