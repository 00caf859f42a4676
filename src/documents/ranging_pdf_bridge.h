#pragma once
// Names of the files the filing step writes: the readable PDF name derived from an original
// name, and the guard every written name passes (names a firm's file systems cannot hold).

#include <QString>

#include <optional>

namespace ranging_pdf_bridge {

inline constexpr char PDF_EXT[] = ".pdf";
inline constexpr char TARGET_NAME_LABEL[] = "Le nom de fichier";

// The last path component of the name, cleaned of forbidden characters, without its extension,
// followed by ".pdf"; "document.pdf" when nothing is left.
QString safe_pdf_name_from_original(const QString& original_name);

// A name ending in a dot or a space, or whose part before the first dot (trailing spaces and
// dots removed) is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any letter case):
// the French refusal opened by the label; none otherwise, and for an empty name.
std::optional<QString> reserved_file_system_name_error(const QString& name, const QString& label);

// The guard of a base name about to be written: the reserved-name refusal with the label "Le
// nom de fichier", or a name longer than the file systems hold (255 bytes in UTF-8, 255 UTF-16
// units on Windows).
std::optional<QString> target_name_guard_error(const QString& base_name);

}  // namespace ranging_pdf_bridge
