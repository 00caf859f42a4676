#pragma once
// What the converters' files share: private work folders, the record's start, the placing of a
// result at the target, and the LibreOffice conversion that the Office and RTF converters run.

#include "documents/pdf_format_converters.h"

#include <QTemporaryDir>

namespace pdf_format_converters::detail {

// A new folder in the system's temporary folder, removed with everything in it at scope end;
// WorkFolderError when it cannot be created.
class WorkFolder {
 public:
  explicit WorkFolder(const QString& prefix);
  QString path() const { return dir_.path(); }
  QString path(const QString& name) const { return dir_.filePath(name); }
  // Creates a subfolder; WorkFolderError when it cannot.
  QString subfolder(const QString& name) const;

 private:
  QTemporaryDir dir_;
};

// action "error", absolute paths, the format when known.
ConversionResult base_record(const QString& source_path, const QString& target_pdf_path, const QString& format);

// Copies the produced PDF to the record's target, which must be free (inside the options' firm
// root when one is given), with the produced file's times on request; on failure sets `error`.
bool place_at_target(const QString& produced, ConversionResult& record, const ConverterOptions& options,
                     bool keep_file_times = false);

// Steps 2 to 9 of the Office conversion with the detected program; `action` names a result
// reached after the run ("office_to_pdf", "rtf_to_pdf").
ConversionResult convert_with_libreoffice(const QString& source_path, const QString& target_pdf_path,
                                          const QString& soffice, const ConverterOptions& options,
                                          const QString& action, const QString& format);

}  // namespace pdf_format_converters::detail
