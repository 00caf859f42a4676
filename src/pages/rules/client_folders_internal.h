#pragma once
// The client-folder rules' own helpers: absolute paths split into components, and what the
// rules ask of the file system beyond Qt's listing (one examination of an entry that tells a
// failure from a missing entry).

#include "pages/rules/client_folders_rules.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace client_folders_page {

enum class NodeKind { missing, folder, file, link, other };

struct NodeStatus {
  std::optional<QString> error_type;  // set when the examination failed (missing included)
  NodeKind kind = NodeKind::missing;
  qint64 size = 0;
  double mtime = 0;
  QString identity{};  // the same text for two paths of one entry (device and inode where known)
};

// One examination of the entry, following a final link or not.
NodeStatus examine_node(const QString& path, bool follow_links);

// The names of a folder's direct children ("." and ".." left out, names the system cannot
// decode left out too: no decoded form of them names the entry; their lossy forms go to
// `undecodable`); none when the listing is refused.
std::optional<QStringList> read_folder_names(const QString& folder, QStringList* undecodable = nullptr);

// (root of the file system, components) of an absolute, "/"-separated path.
std::pair<QString, QStringList> split_absolute(const QString& absolute);
QString join_path(const QString& base, const QString& name);
// Component-wise containment of two resolved paths.
bool resolved_inside(const QString& resolved_candidate, const QString& resolved_root, PathStyle style);

}  // namespace client_folders_page
