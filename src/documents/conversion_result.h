#pragma once
// The record every conversion to PDF and every original copy for filing returns: one of four
// outcomes (a file written, an existing one reused, a collision, a refusal), each with what it
// needs, and the fields every outcome shares. Read as a string-keyed record, an absent field
// means something (an absent `created` on a successful direct conversion counts as true): the
// accessors give each field as the record holds it, none when it is absent.

#include <QString>

#include <optional>
#include <variant>

namespace conversion_result {

enum class ConversionOutcome { written, reused, collision, refused };

// What a written file's record says besides the file: a converter's own record leaves `created`
// and `reused_existing` out; a copy states them; a copy made after looking for the same document
// also states that it is no identical file and that nothing needs to be filed anyway.
enum class WrittenRecord { converter, copy, checked_copy };

// A new file at `target_pdf_path`.
struct Written {
  QString action{};  // "copy_pdf", "image_to_pdf", "text_to_pdf", "rtf_to_pdf", "office_to_pdf", "convert_to_pdf", "copy_original"
  WrittenRecord record = WrittenRecord::converter;
  bool unique_name_applied = false;  // written under another name than the one asked for
};

// An existing file, at `target_pdf_path`, used instead of a new one.
struct Reused {
  std::optional<QString> match_kind{};  // "documentary_sha" (conversion) or "binary_sha" (original copy)
  std::optional<bool> binary_identical{};
};

// Something already in the way; filing anyway under a new name stays possible.
struct Collision {
  QString error{};
  QString kind{};  // "documentary" (an equivalent document) or "target_name" (something else under the name)
  QString existing_path{};
};

// Nothing made available.
struct Refused {
  QString action{};  // "error", "unsupported", "libreoffice_missing", or the converter's family
  std::optional<QString> error{};
  // The bridge's refusals state `created` and `reused_existing` false; a converter's own leave them out.
  bool states_nothing_written = false;
};

struct ConversionResult {
  QString source_path;      // absolute, normalised
  QString target_pdf_path;  // the file written or reused; on failure the requested target
  std::variant<Refused, Written, Reused, Collision> detail{};
  // The caller's flag, echoed by the bridge's records, which also tell whether the target
  // exists; a converter's own record carries neither.
  std::optional<bool> allow_real_target;
  std::optional<QString> format;              // the extension without its dot ("png", "txt", "rtf" ...)
  std::optional<QString> warning;             // a converter's remark on a success
  std::optional<QString> pdf_content_sha256;  // the candidate's documentary fingerprint
  std::optional<QString> file_sha256;         // the original's SHA-256, on an original copy's reuse, collision or success
  // Office conversions through LibreOffice.
  std::optional<QString> libreoffice_path;
  std::optional<int> returncode;
  std::optional<QString> stdout_text;  // shortened to 300 characters
  std::optional<QString> stderr_text;
  std::optional<double> timeout;  // seconds, on a time-out
  std::optional<QString> cwd;     // the run's private working folder, on a time-out

  ConversionOutcome outcome() const;
  // A file is now available at `target_pdf_path`, written or reused.
  bool ok() const;
  // What was done or attempted: the written file's or the refusal's action, "reuse_existing" or "error".
  QString action() const;
  // Makes the record a refusal with that reason; a refusal keeps its action and what it states.
  void fail(const QString& error);

  std::optional<bool> target_exists() const;
  std::optional<QString> error() const;
  std::optional<bool> created() const;
  std::optional<bool> reused_existing() const;
  std::optional<QString> match_kind() const;
  std::optional<bool> binary_identical() const;
  std::optional<bool> documentary_equivalent() const;
  std::optional<QString> existing_path() const;
  std::optional<QString> collision_kind() const;
  std::optional<bool> range_anyway_eligible() const;
  std::optional<bool> unique_name_applied() const;
  std::optional<bool> original_copy() const;
};

}  // namespace conversion_result
