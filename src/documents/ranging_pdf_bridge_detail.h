#pragma once
// What the conversion and the original copy for filing share: the base of every record, the
// write guards and the exclusive placing of a new file.

#include "documents/ranging_pdf_bridge.h"

#include <QString>

#include <optional>

namespace ranging_pdf_bridge::detail {

// The record's fields every outcome carries, paths made absolute and normalised.
ConversionResult base_record(const QString& source, const QString& target, bool allow_real_target);

// A failure before anything was written: `error`, `created` and `reused_existing` false.
ConversionResult refused(ConversionResult record, const QString& error, const QString& action = QStringLiteral("error"));

// The lower-case extension with its dot of the original name, else of the source; empty when none.
QString routing_extension(const QString& original_filename, const QString& source);
// The extension without its dot, none when empty.
std::optional<QString> format_of(const QString& extension);

// The technical-folder guard (real targets) or the temporary-area guard; the French refusal.
std::optional<QString> write_place_error(const QString& target, bool allow_real_target);
bool is_within_platform(const QString& path, const QString& folder);

// "Impossible de créer le dossier parent : {reason}" when the folders above the path cannot be made.
std::optional<QString> parent_folders_error(const QString& path);

// A new file placed at a free name: the parents created, then the exclusive copy.
struct Placed {
  exclusive_file_copy::CopyOutcome outcome;
  QString error;  // French reason when failed
};
Placed place_new_file(const QString& source, const QString& destination, const exclusive_file_copy::CopyOptions& options);

}  // namespace ranging_pdf_bridge::detail
