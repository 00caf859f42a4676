#pragma once
// Path and name helpers shared by the files of the plan module; not part of its interface.

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace plan_rangement_execute_v0::internal {

// "\" read as "/", the outer "/" removed: the form every relative folder of a plan is kept in.
inline QString strip_outer_slashes(QString path) {
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  qsizetype start = 0;
  qsizetype end = path.size();
  while (start < end && path.at(start) == QLatin1Char('/')) ++start;
  while (end > start && path.at(end - 1) == QLatin1Char('/')) --end;
  return path.mid(start, end - start);
}

inline QString absolute_clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The piece's extension trimmed, without leading dots.
inline QString bare_extension(const QString& extension) {
  QString ext = extension.trimmed();
  while (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
  return ext;
}

// Anything stands at the path: a file, a folder or a dangling link.
inline bool something_stands_at(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

}  // namespace plan_rangement_execute_v0::internal
