#pragma once
// The PDFs made from sources during the filing of one attachment, so that one source is converted
// once: kept by the source's content SHA-256 and the lower-case extension it was converted as, in
// a private folder that goes away with the object.

#include "documents/conversion_result.h"

#include <QHash>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace conversion_reuse {

// A kept conversion: the PDF and what the converter said of it.
struct KeptConversion {
  QString pdf_path;
  QString action;
  std::optional<QString> format;
  std::optional<QString> warning;
  std::optional<QString> libreoffice_path;
};

class ConversionReuse {
 public:
  // Throws pdf_format_converters::WorkFolderError when the private folder cannot be created.
  ConversionReuse();
  ConversionReuse(const ConversionReuse&) = delete;
  ConversionReuse& operator=(const ConversionReuse&) = delete;

  // The PDF kept for those bytes converted as that extension; none when there is none.
  std::optional<KeptConversion> find(const QString& source_sha256, const QString& extension) const;
  // Keeps a copy of the converted PDF with the converter's record; false when it cannot be copied.
  bool keep(const QString& source_sha256, const QString& extension, const QString& pdf_path,
            const conversion_result::ConversionResult& converted);
  QString folder() const { return folder_.path(); }

 private:
  QTemporaryDir folder_;
  QHash<QString, KeptConversion> kept_;
};

}  // namespace conversion_reuse
