#pragma once
// The name a filed attachment gets: its stem and extension, a clean proposal, the test of a
// stem typed by the user, and the joining of a stem and an extension.

#include "tracking/attachment_records.h"

#include <QString>

#include <optional>
#include <utility>

namespace zorva_pj_dashboard_prototype {

// Characters no target file name (and no folder name) may hold: < > : " | ? * NUL \ /
inline const QString INVALID_TARGET_NAME_CHARS = QStringLiteral("<>:\"|?*") + QChar(u'\0') + QStringLiteral("\\/");

inline constexpr char TARGET_FILENAME_FALLBACK_STEM[] = "piece_jointe";

// (stem, extension): the stem trimmed; the extension lower-case, without leading dots, its
// forbidden and control characters made "_" and its trailing dots and blanks removed. An empty
// stem takes stem and extension from the base name of the full name.
std::pair<QString, QString> attachment_stem_and_ext(const attachment_records::Attachment& attachment);

// A clean name: slashes become "-", forbidden and control characters "_", blanks collapsed,
// blanks and dots removed from both ends, "piece_jointe" when nothing is left; then the extension.
QString propose_target_filename(const attachment_records::Attachment& attachment);

// The French error for a stem the user typed, or none when it is acceptable.
std::optional<QString> validate_target_stem(const QString& stem);

// The trimmed stem, a dot and the cleaned extension; the stem alone without an extension.
QString build_target_filename(const QString& stem, const QString& extension);

}  // namespace zorva_pj_dashboard_prototype
