#pragma once
// How the system looks into the firm's client-folder tree without changing it: the resolution
// of a path (links followed, a missing tail kept) and the containment test every page and the
// filing plan decide with.

#include <QString>

#include <optional>

namespace client_folders_page {

// The absolute path with symbolic links followed and "." and ".." removed; the part of the path
// that does not exist is appended as written (folded by text). None on a loop of links or an
// error of the system.
std::optional<QString> resolve_path(const QString& path);

// True when the resolved candidate is the resolved root or lies below it, component by
// component; letter case ignored on Windows only, different Windows drives never inside one
// another; false when either path cannot be resolved. Neither path needs to exist.
bool is_path_inside_root(const QString& candidate, const QString& root);

}  // namespace client_folders_page
