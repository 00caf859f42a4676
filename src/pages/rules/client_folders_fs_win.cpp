// Examination and listing checks of the client-folder rules through Qt's file information.

#include "pages/rules/client_folders_internal.h"
#include "pages/rules/client_folders_rules.h"

#include <QDir>
#include <QFileInfo>

namespace client_folders_page {

// Answers the same questions through QFileInfo and QDir, working out the error names from
// existence, type and readability instead of a system error code. The name reader goes through the
// listing check first, and leaves its second argument untouched.
NodeStatus examine_node(const QString& path, bool follow_links) {
  const QFileInfo info(path);
  NodeStatus node;
  // exists() looks at a link's target, so a dangling link needs the second test to count as
  // present.
  if (!info.exists() && !info.isSymLink()) {
    node.error_type = QStringLiteral("FileNotFoundError");
    return node;
  }
  if (!follow_links && info.isSymLink())
    node.kind = NodeKind::link;
  else if (info.isDir())
    node.kind = NodeKind::folder;
  else if (info.isFile())
    node.kind = NodeKind::file;
  else
    node.kind = NodeKind::other;
  node.size = info.size();
  // Case folding gives one text to spellings that differ in letter case.
  node.identity = (follow_links ? info.canonicalFilePath() : info.absoluteFilePath()).toCaseFolded();
  node.mtime = info.lastModified().toMSecsSinceEpoch() / 1000.0;
  return node;
}

std::optional<QString> listing_refusal(const QString& folder) {
  const QFileInfo info(folder);
  if (!info.exists()) return QStringLiteral("FileNotFoundError");
  if (!info.isDir()) return QStringLiteral("NotADirectoryError");
  if (!info.isReadable()) return QStringLiteral("PermissionError");
  return std::nullopt;
}

std::optional<QStringList> read_folder_names(const QString& folder, QStringList* /*undecodable*/) {
  // entryList returns an empty list for an unreadable folder as well as an empty one, so refusal
  // is settled beforehand.
  if (listing_refusal(folder)) return std::nullopt;
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

}  // namespace client_folders_page
