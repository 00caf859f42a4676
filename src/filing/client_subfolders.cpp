// Listing, choosing and creating the subfolders of a client folder.

#include "filing/client_subfolders.h"

#include "documents/ranging_pdf_bridge.h"
#include "filing/filing_rules.h"
#include "foundation/firm_tree_write.h"
#include "foundation/unicode_case_folding.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <utility>
#include <vector>

namespace client_subfolders {

using unicode_case_folding::fold_case;

namespace {

// Backslashes as "/", no leading or trailing "/".
QString normalized_relative(const QString& text) {
  // The text is copied because replace() changes the string it is called on. "\Factures\2024/"
  // becomes "Factures/2024"; a doubled "/" in the middle stays, and components_of drops it later.
  QString path = QString(text).replace(QLatin1Char('\\'), QLatin1Char('/'));
  while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

// Splits a relative path into its folder names. "a//b" gives a and b, while "" or "/" gives an
// empty list, which the callers read as the client folder itself.
QStringList components_of(const QString& relative) {
  return normalized_relative(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Adds one name after the other, so an empty list returns the folder unchanged.
QString joined(QString folder, const QStringList& components) {
  for (const QString& component : components) folder = QDir(folder).filePath(component);
  return folder;
}

// Depth first below one resolved folder; `prefix` is its relative path ("" for the client).
void walk(const QString& folder, const QString& prefix, int depth, const QString& client_real, QStringList& found) {
  // Depth 0 lists the client's direct subfolders, so depth 30 still adds paths of 31 names and the
  // call at depth 31 returns at once. This also bounds the recursion.
  if (depth > MAX_CLIENT_SUBFOLDER_DEPTH_V0) return;
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
  std::vector<std::pair<QString, QFileInfo>> ordered;
  ordered.reserve(static_cast<size_t>(entries.size()));
  // The folded name is computed once per entry here, not at each comparison of the sort.
  for (const QFileInfo& entry : entries) ordered.emplace_back(fold_case(entry.fileName()), entry);
  std::sort(ordered.begin(), ordered.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
  for (const auto& [folded, entry] : ordered) {
    const QString name = entry.fileName();
    // An ignored folder is skipped before the recursion, so nothing below it is listed either.
    // Links are refused here, which also keeps a link to a parent folder from causing a loop.
    if (is_ignored_client_subfolder_name(name) || entry.isSymLink() || !entry.isDir()) continue;
    // A folder that is no link, inside a resolved folder, resolves to its own path.
    const QString resolved = QDir(folder).filePath(name);
    // Tested against the resolved client folder, since `folder` is resolved too; comparing with an
    // unresolved path could fail when the client folder is reached through a link.
    if (!filing_rules::is_path_under_root(resolved, client_real)) continue;
    const QString relative = prefix.isEmpty() ? name : prefix + QLatin1Char('/') + name;
    found.append(relative);
    walk(resolved, relative, depth + 1, client_real, found);
  }
}

}  // namespace

QStringList list_immediate_subdirs(const QString& parent_folder) {
  if (parent_folder.isEmpty() || !QFileInfo(parent_folder).isDir()) return {};
  QStringList names;
  // Links to folders pass QDir::Dirs, so a client folder may itself be a link, unlike the
  // subfolders found by walk.
  for (const QFileInfo& entry : QDir(parent_folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)) {
    // Tested on the name itself, because a leading dot does not mark a file as hidden on every
    // platform.
    if (!entry.fileName().startsWith(QLatin1Char('.'))) names.append(entry.fileName());
  }
  // Compares character codes without folding: "Zoe" comes before "alpha", and "Élan" after both.
  std::sort(names.begin(), names.end());
  return names;
}

// Shared by the listing and the creation, so that no subfolder is created under a name the listing
// would then leave out.
bool is_ignored_client_subfolder_name(const QString& name) {
  return name.isEmpty() || name.startsWith(QLatin1Char('.')) || ranging_pdf_bridge::is_technical_dir_name(name);
}

QStringList list_client_subfolders_recursive(const QString& client_folder) {
  if (client_folder.isEmpty() || !QFileInfo(client_folder).isDir()) return {};
  // The canonical path is empty when the folder cannot be resolved, for instance when it vanished
  // after the test above; the list is then empty. It is the root of the walk and the bound each
  // folder is tested against.
  const QString client_real = QFileInfo(client_folder).canonicalFilePath();
  if (client_real.isEmpty()) return {};
  QStringList found;
  walk(client_real, QString(), 0, client_real, found);
  std::vector<std::pair<QString, QString>> ordered;
  ordered.reserve(static_cast<size_t>(found.size()));
  for (const QString& relative : found) ordered.emplace_back(fold_case(relative), relative);
  // The walk's order is not the order of whole paths. It yields "a", "a/c", "a b", but a space
  // sorts before "/", so the result is "a", "a b", "a/c". Paths that fold alike keep the order of
  // the walk.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  QStringList sorted;
  sorted.reserve(found.size());
  for (const auto& [folded, relative] : ordered) sorted.append(relative);
  return sorted;
}

bool ranging_new_subfolder_widget_visible_v0(bool is_new_subfolder) { return is_new_subfolder; }

QString resolve_ranging_subfolder_name_v0(bool is_new_subfolder, const QString& new_subfolder_edit_text,
                                          const QString& subfolder_combo_text) {
  // With a new subfolder the list's text is ignored and the name stands alone, without a parent.
  if (is_new_subfolder) return filing_rules::sanitize_folder_component(new_subfolder_edit_text);
  QString parent = QString(subfolder_combo_text.trimmed()).replace(QLatin1Char('\\'), QLatin1Char('/'));
  // These two list entries are choices, not folders, and must not become part of a path.
  if (parent == DIRECT_CLIENT_SUBFOLDER || parent == NEW_SUBFOLDER_CHOICE) parent.clear();
  // A blank field gives an empty child directly, without passing through the cleaning.
  const QString child = new_subfolder_edit_text.trimmed().isEmpty()
                            ? QString()
                            : filing_rules::sanitize_folder_component(new_subfolder_edit_text);
  // With "Factures\2024" in the list and "Mars" in the field, the result is "Factures/2024/Mars".
  // If only one of them is filled, that one is the result; if neither is, the result is empty and
  // means the client folder.
  if (!parent.isEmpty() && !child.isEmpty()) return parent + QLatin1Char('/') + child;
  return parent.isEmpty() ? child : parent;
}

QString resolve_ranging_destination_folder_v0(const QString& cabinet_root, const QString& client_name,
                                              bool is_new_subfolder, const QString& new_subfolder_edit_text,
                                              const QString& subfolder_combo_text) {
  const QString client = client_name.trimmed();
  if (client.isEmpty()) return {};
  const QString subfolder =
      resolve_ranging_subfolder_name_v0(is_new_subfolder, new_subfolder_edit_text, subfolder_combo_text);
  // An empty subfolder splits into no components, so the destination is then the client folder.
  // Nothing is created or checked on disk here.
  return joined(QDir(cabinet_root).filePath(client), subfolder.split(QLatin1Char('/'), Qt::SkipEmptyParts));
}

QString ranging_remembered_parent_path_v0(const QString& combo_text, const QString& previous) {
  const QString text = combo_text.trimmed();
  if (text.isEmpty() || text == DIRECT_CLIENT_SUBFOLDER) return {};
  // This entry names no folder, so the parent chosen before it is kept; without this, choosing it
  // would lose where the new subfolder goes.
  if (text == NEW_SUBFOLDER_CHOICE) return normalized_relative(previous);
  return normalized_relative(text);
}

QString new_subfolder_parent_display_v0(const QString& client_name, const QString& parent_relative) {
  const QString parent = normalized_relative(parent_relative);
  if (!parent.isEmpty()) return parent;
  const QString client = client_name.trimmed();
  return client.isEmpty() ? QStringLiteral("dossier client") : client;
}

QString new_subfolder_dialog_prompt_v0(const QString& parent_display) {
  return QStringLiteral("Nom du nouveau sous-dossier dans « %1 » :").arg(parent_display);
}

QString join_ranging_subfolder_relative_v0(const QString& parent_relative, const QString& child_name) {
  const QString child = filing_rules::sanitize_folder_component(child_name);
  const QString parent = normalized_relative(parent_relative);
  if (!parent.isEmpty() && !child.isEmpty()) return parent + QLatin1Char('/') + child;
  // Without a child the result is empty even when a parent is given, whereas
  // resolve_ranging_subfolder_name_v0 would answer the parent.
  return child;
}

SubfolderCreation create_client_subfolder_under_parent_v0(const QString& cabinet_root, const QString& client_name,
                                                          const QString& parent_relative, const QString& new_name) {
  const auto refused = [](const QString& text) { return SubfolderCreation{.error = text}; };
  const QString client = client_name.trimmed();
  if (client.isEmpty()) return refused(QStringLiteral("Choisissez un client existant avant de créer un sous-dossier."));
  // Made absolute first, so a relative root is resolved against the current directory and the
  // tests below compare full paths.
  const QString client_folder = QDir(QFileInfo(cabinet_root).absoluteFilePath()).filePath(client);
  if (!QFileInfo(client_folder).isDir())
    return refused(QStringLiteral("Le dossier client n'existe pas encore. Choisissez un client existant."));
  // The name as typed is validated before it is cleaned, so the user is told what is wrong with
  // it. The cleaned name is tested again just below, as it is the one that will be used.
  if (auto invalid = filing_rules::validate_folder_component(new_name, QStringLiteral("Nom du sous-dossier")))
    return refused(*invalid);
  const QString name = filing_rules::sanitize_folder_component(new_name);
  if (is_ignored_client_subfolder_name(name)) return refused(QStringLiteral("Ce nom de dossier n'est pas autorisé."));
  const QStringList parent = components_of(parent_relative);
  // Refused by name before joining: "A/../B" is turned down even though it would stay inside the
  // client folder.
  if (parent.contains(QStringLiteral(".")) || parent.contains(QStringLiteral("..")))
    return refused(QStringLiteral("Le dossier parent est invalide."));
  // A parent of 29 names is accepted and gives a path of 30; a parent of 30 names is refused.
  if (parent.size() >= MAX_CLIENT_SUBFOLDER_DEPTH_V0)
    return refused(QStringLiteral("La profondeur maximale de sous-dossiers est atteinte."));
  const QString parent_folder = joined(client_folder, parent);
  if (!filing_rules::is_path_under_root(parent_folder, client_folder))
    return refused(QStringLiteral("Le dossier parent doit rester sous le dossier client."));
  // The parent must already exist, so this call adds one level only and never builds a missing
  // chain of parents.
  if (!QFileInfo(parent_folder).isDir()) return refused(QStringLiteral("Le dossier parent n'existe pas."));
  const QString root = QFileInfo(cabinet_root).absoluteFilePath();
  // The earlier test bounds the parent by the client folder; this one asks the tree-writing module
  // about the firm root, the same root that is passed to make_folders.
  if (auto outside = firm_tree_write::outside_root_error(parent_folder, root)) return refused(*outside);
  const QString relative = join_ranging_subfolder_relative_v0(parent.join(QLatin1Char('/')), name);
  const QString folder = joined(client_folder, components_of(relative));
  if (!filing_rules::is_path_under_root(folder, client_folder))
    return refused(QStringLiteral("Le nouveau dossier doit rester sous le dossier client."));
  // Tested before creating, so that an existing folder is reported to the user and not taken for a
  // new one.
  if (QFileInfo(folder).isDir()) return refused(QStringLiteral("Ce sous-dossier existe déjà."));
  if (auto failed = firm_tree_write::make_folders(folder, root)) return refused(*failed);
  return {.relative_path = relative};
}

}  // namespace client_subfolders
