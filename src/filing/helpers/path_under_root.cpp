// Containment of a path below a root folder, by text only.
#include "filing/helpers/path_under_root.h"

#include <QDir>
#include <QStringList>

namespace path_under_root {
namespace {

// Compares two paths as lists of folder names, after making them absolute from the current
// directory and resolving "." and ".." by text. Comparison is case-sensitive.
QStringList absolute_components(const QString& path) {
  const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(QDir::fromNativeSeparators(path)));
  return absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

}  // namespace

bool is_path_under_root(const QString& path, const QString& root) {
  const QStringList path_parts = absolute_components(path);
  const QStringList root_parts = absolute_components(root);
  // Also keeps the index within path_parts in the loop below.
  if (root_parts.size() > path_parts.size()) return false;
  for (qsizetype index = 0; index < root_parts.size(); ++index) {
    if (path_parts.at(index) != root_parts.at(index)) return false;
  }
  return true;
}

}  // namespace path_under_root
