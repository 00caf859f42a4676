#pragma once
// The record every conversion to PDF and every original copy for filing returns. A field that is
// absent means something (an absent `created` on a successful direct conversion counts as true),
// so every field but the first four is optional.

#include <QString>

#include <optional>

namespace conversion_result {

struct ConversionResult {
  bool ok = false;              // a file is now available at target_pdf_path
  QString source_path;          // absolute, normalised
  QString target_pdf_path;      // the file written or reused; on failure the requested target
  QString action;               // what was done or attempted ("image_to_pdf", "office_to_pdf", "error" ...)
  std::optional<bool> allow_real_target;
  std::optional<bool> target_exists;
  std::optional<QString> error;     // French reason, failures only
  std::optional<QString> format;    // the extension without its dot ("png", "txt", "rtf" ...)
  std::optional<QString> warning;   // a converter's remark on a success
  std::optional<bool> created;
  std::optional<bool> reused_existing;
  std::optional<QString> pdf_content_sha256;
  std::optional<QString> file_sha256;
  std::optional<QString> match_kind;
  std::optional<bool> binary_identical;
  std::optional<bool> documentary_equivalent;
  std::optional<QString> existing_path;
  std::optional<QString> collision_kind;
  std::optional<bool> range_anyway_eligible;
  std::optional<bool> unique_name_applied;
  std::optional<bool> original_copy;
  // Office conversions through LibreOffice.
  std::optional<QString> libreoffice_path;
  std::optional<int> returncode;
  std::optional<QString> stdout_text;   // shortened to 300 characters
  std::optional<QString> stderr_text;
  std::optional<double> timeout;        // seconds, on a time-out
  std::optional<QString> cwd;           // the run's private working folder, on a time-out
};

}  // namespace conversion_result
