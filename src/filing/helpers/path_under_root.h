#pragma once
// Containment of a path below a root folder, by text only (no file access, links not resolved).

#include <QString>

namespace path_under_root {

// True when the absolute, normalised path is the absolute root itself or lies below it,
// component by component ("/a/bc" is not below "/a/b"); false when they cannot be compared.
bool is_path_under_root(const QString& path, const QString& root);

}  // namespace path_under_root
