#pragma once
// What the conversion and the original copy for filing share: the base of every record, the
// checks of the target, the write guards, the name a new file takes, the exclusive placing of a
// new file, and the reuse, collision and written records.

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

// The checks of the target before anything is written, in order: its ending (none for an empty
// extension), the name guard, the client scope (`outside_scope` when the target lies outside
// it), the firm root (its folder, links resolved, inside it), the write place; the refusal
// record, or none.
std::optional<ConversionResult> target_refusal(const ConversionResult& base, const QString& extension,
                                               const QString& scope_root, const QString& outside_scope,
                                               const QString& firm_root);

// The name a new file takes: the target while its name is free, else, with `allow_unique_name`,
// a free name beside it that passes the name guard (`refusal` when it does not); `taken` when
// the target is in the way without that permission.
struct NewFileName {
  QString path;
  bool taken = false;
  std::optional<QString> refusal{};
};
NewFileName new_file_name(const QString& target, bool allow_unique_name);

// An equivalent already in the client folder is used instead of a new file.
ConversionResult reuse_record(ConversionResult base, const QString& existing, const QString& match_kind, bool identical);
// A file in the way: the refusal with `error`; a new copy under another name stays possible.
ConversionResult collision_record(ConversionResult base, const QString& error, const QString& kind,
                                  const QString& existing);
// The new file written at `destination` by `action`, a unique name noted when it is not the target.
ConversionResult written_record(ConversionResult base, const QString& action, const QString& destination);

// "Impossible de créer le dossier parent : {reason}" when the folders above the path cannot be
// made, each inside the firm root when one is given (a folder outside it is such a reason).
std::optional<QString> parent_folders_error(const QString& path, const QString& firm_root);

// A new file placed at a free name: the parents created, then the exclusive copy, both inside
// the options' root.
struct Placed {
  exclusive_file_copy::CopyOutcome outcome;
  QString error;  // French reason when failed
};
Placed place_new_file(const QString& source, const QString& destination, const exclusive_file_copy::CopyOptions& options);

}  // namespace ranging_pdf_bridge::detail
