#pragma once
// The rules every filing road obeys: cleaning and checking a folder name, containment below a
// root, the technical folder names, and how an attachment's extension decides the way it is filed
// (the extension sets and the four filing kinds "dangerous", "zip", "convertible",
// "original_safe").

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace filing_rules {

// Lower-case extensions with their leading dot.
extern const QSet<QString> DUAL_RANGING_OFFICE_EXTS;  // filed as PDF plus a byte copy of the original
extern const QSet<QString> ZIP_ORIGINAL_RANGING_EXTS;
// Never filed: the extensions the attachment preview refuses, with their dot.
const QSet<QString>& DANGEROUS_RANGING_EXTS();
extern const QSet<QString> CONVERTIBLE_RANGING_EXTS;  // converted to PDF
// Folder names reserved for the system's technical use.
extern const QStringList FORBIDDEN_TECHNICAL_DIR_NAMES;

inline constexpr char KIND_DANGEROUS[] = "dangerous";
inline constexpr char KIND_ZIP[] = "zip";
inline constexpr char KIND_CONVERTIBLE[] = "convertible";
inline constexpr char KIND_ORIGINAL_SAFE[] = "original_safe";

// The cleaned folder name, possibly empty: trimmed, runs of slashes and backslashes as one "-",
// other refused characters as "_", runs of white space as one blank, blanks and dots stripped
// from both ends.
QString sanitize_folder_component(const QString& name);
// The French error built on the label ("{label} ne peut pas être vide.", "{label} contient des
// caractères non autorisés."), or none when the name may be used in its cleaned form.
std::optional<QString> validate_folder_component(const QString& name, const QString& label);
// The path is the root or lies below it, the root's components spelt exactly as written.
bool is_path_under_root(const QString& path, const QString& root);
// Some component of the absolute path, the last one included, is a technical folder name.
bool path_uses_technical_subdir_name(const QString& path);
// Creates the folder and its missing parents; the system's error text on failure, none on
// success (also when the folder already existed).
std::optional<QString> ensure_directory(const QString& path);
// Deletes the byte copy of an Office original made by the current attempt: only a regular file,
// every system error swallowed.
void rollback_created_office_copy_v0(const QString& target_office_path);

// Trimmed, lower-cased, with a leading dot added when missing; empty stays empty.
QString normalized_ranging_ext_v0(const QString& ext);
bool is_dual_ranging_office_ext_v0(const QString& ext);
bool is_zip_original_ranging_ext_v0(const QString& ext);
bool is_convertible_ranging_ext_v0(const QString& ext);
// Takes an extension (with or without its dot) or a file name or path.
bool is_dangerous_ranging_ext_v0(const QString& ext_or_name);
// One of the four kind codes.
QString ranging_kind_v0(const QString& ext);

}  // namespace filing_rules
