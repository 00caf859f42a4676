#pragma once
// The client folders of a firm root and the subfolders of one client for the filing dialogs,
// the dialog's choices turned into a relative subfolder and a destination, the parent remembered
// for a new subfolder, and the creation of that subfolder. Listing never follows a symbolic
// link, never shows a folder resolving outside the client folder and never shows a technical
// or hidden folder. Relative paths are "/"-separated, without a leading or trailing "/".

#include <QString>
#include <QStringList>

#include <optional>

namespace client_subfolders {

inline constexpr int MAX_CLIENT_SUBFOLDER_DEPTH_V0 = 30;
inline const QString DIRECT_CLIENT_SUBFOLDER = QStringLiteral("— Ranger directement dans le dossier client —");
inline const QString NEW_SUBFOLDER_CHOICE = QStringLiteral("— Nouveau sous-dossier —");

// The folders of a firm root (links to folders included, hidden names left out) in plain
// character order; empty for no folder or a listing error.
QStringList list_immediate_subdirs(const QString& parent_folder);
// Empty, hidden, or a technical folder name.
bool is_ignored_client_subfolder_name(const QString& name);
// Every subfolder of the client folder, at most 31 levels deep, sorted by case-folded path.
QStringList list_client_subfolders_recursive(const QString& client_folder);

// The new-subfolder field is shown exactly while the new-subfolder entry is chosen.
bool ranging_new_subfolder_widget_visible_v0(bool is_new_subfolder);
// The relative subfolder chosen: the list's subfolder with the field's cleaned name below it.
QString resolve_ranging_subfolder_name_v0(bool is_new_subfolder, const QString& new_subfolder_edit_text,
                                          const QString& subfolder_combo_text);
// The root, the client and the chosen subfolder's components; empty without a client.
QString resolve_ranging_destination_folder_v0(const QString& cabinet_root, const QString& client_name,
                                              bool is_new_subfolder, const QString& new_subfolder_edit_text,
                                              const QString& subfolder_combo_text);
// The parent under which a new subfolder is created, after the list's choice changed.
QString ranging_remembered_parent_path_v0(const QString& combo_text, const QString& previous);
QString new_subfolder_parent_display_v0(const QString& client_name, const QString& parent_relative);
QString new_subfolder_dialog_prompt_v0(const QString& parent_display);
QString join_ranging_subfolder_relative_v0(const QString& parent_relative, const QString& child_name);

// Exactly one of the two is set.
struct SubfolderCreation {
  std::optional<QString> relative_path = std::nullopt;
  std::optional<QString> error = std::nullopt;
};
// Creates the cleaned name below the parent of the client folder; a French refusal, or the
// system's error, and nothing created otherwise.
SubfolderCreation create_client_subfolder_under_parent_v0(const QString& cabinet_root, const QString& client_name,
                                                          const QString& parent_relative, const QString& new_name);

}  // namespace client_subfolders
