#pragma once
// How the filing step treats an attachment by its extension: the extension sets and the four
// filing kinds ("dangerous", "zip", "convertible", "original_safe").

#include <QSet>
#include <QString>

namespace filing_rules {

// Lower-case extensions with their leading dot.
extern const QSet<QString> DUAL_RANGING_OFFICE_EXTS;  // filed as PDF plus a byte copy of the original
extern const QSet<QString> ZIP_ORIGINAL_RANGING_EXTS;
// Never filed: the extensions the attachment preview refuses, with their dot.
const QSet<QString>& DANGEROUS_RANGING_EXTS();
extern const QSet<QString> CONVERTIBLE_RANGING_EXTS;  // converted to PDF

inline constexpr char KIND_DANGEROUS[] = "dangerous";
inline constexpr char KIND_ZIP[] = "zip";
inline constexpr char KIND_CONVERTIBLE[] = "convertible";
inline constexpr char KIND_ORIGINAL_SAFE[] = "original_safe";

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
