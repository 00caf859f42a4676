// The PDFs made from sources during the filing of one attachment.
#include "documents/conversion_reuse.h"

#include "documents/exclusive_file_copy.h"
#include "documents/pdf_format_converters.h"

#include <QDir>

namespace conversion_reuse {

namespace {

// Both parts are trimmed and lower-cased, so "AB12 " with ".DOCX" becomes "ab12|.docx". find and
// keep must both go through this function, or a kept PDF would be missed.
QString key_of(const QString& source_sha256, const QString& extension) {
  return source_sha256.trimmed().toLower() + QLatin1Char('|') + extension.trimmed().toLower();
}

}  // namespace

ConversionReuse::ConversionReuse() : folder_(QDir(QDir::tempPath()).filePath(QStringLiteral("zorva_reuse_XXXXXX"))) {
  if (!folder_.isValid())
    throw pdf_format_converters::WorkFolderError(
        QStringLiteral("Dossier de travail impossible dans %1 : %2").arg(QDir::tempPath(), folder_.errorString()));
}

std::optional<KeptConversion> ConversionReuse::find(const QString& source_sha256, const QString& extension) const {
  const auto found = kept_.constFind(key_of(source_sha256, extension));
  if (found == kept_.constEnd()) return std::nullopt;
  return *found;
}

bool ConversionReuse::keep(const QString& source_sha256, const QString& extension, const QString& pdf_path,
                           const conversion_result::ConversionResult& converted) {
  const QString key = key_of(source_sha256, extension);
  // The first PDF kept for a key stays: a later call answers true without copying or comparing the
  // new one.
  if (kept_.contains(key)) return true;
  // Entries are not removed, so the count plus one gives a free name: 1.pdf, then 2.pdf. A failed
  // copy adds no entry and its number serves again.
  const QString copy = QDir(folder_.path()).filePath(QStringLiteral("%1.pdf").arg(kept_.size() + 1));
  if (!exclusive_file_copy::copy_file_exclusive(pdf_path, copy).ok()) return false;
  // Recorded after the copy succeeds, so find does not hand out a path whose copy failed.
  kept_.insert(key, {copy, converted.action(), converted.format, converted.warning, converted.libreoffice_path});
  return true;
}

}  // namespace conversion_reuse
