// How the filing step treats an attachment by its extension.

#include "filing/filing_rules.h"

#include "dashboard/rules/attachment_preview_rules.h"

#include <algorithm>

namespace filing_rules {

namespace {

QSet<QString> with_leading_dots(const QSet<QString>& extensions) {
  QSet<QString> dotted;
  for (const QString& extension : extensions) dotted.insert(normalized_ranging_ext_v0(extension));
  return dotted;
}

}  // namespace

const QSet<QString> DUAL_RANGING_OFFICE_EXTS{".doc", ".docx", ".ppt", ".pptx", ".xls", ".xlsx"};
const QSet<QString> ZIP_ORIGINAL_RANGING_EXTS{".zip"};
const QSet<QString>& DANGEROUS_RANGING_EXTS() {
  static const QSet<QString> extensions = with_leading_dots(zorva_pj_dashboard_prototype::DANGEROUS_PREVIEW_EXTENSIONS);
  return extensions;
}
const QSet<QString> CONVERTIBLE_RANGING_EXTS{".pdf",  ".bmp", ".gif",  ".jpg", ".jpeg", ".png", ".tif", ".tiff",
                                             ".webp", ".heic", ".txt", ".rtf", ".csv",  ".doc", ".docx", ".odp",
                                             ".ods",  ".odt", ".ppt",  ".pptx", ".xls", ".xlsx"};

QString normalized_ranging_ext_v0(const QString& ext) {
  const QString word = ext.trimmed().toLower();
  if (word.isEmpty() || word.startsWith(QLatin1Char('.'))) return word;
  return QLatin1Char('.') + word;
}

bool is_dual_ranging_office_ext_v0(const QString& ext) {
  return DUAL_RANGING_OFFICE_EXTS.contains(normalized_ranging_ext_v0(ext));
}

bool is_zip_original_ranging_ext_v0(const QString& ext) {
  return ZIP_ORIGINAL_RANGING_EXTS.contains(normalized_ranging_ext_v0(ext));
}

bool is_convertible_ranging_ext_v0(const QString& ext) {
  return CONVERTIBLE_RANGING_EXTS.contains(normalized_ranging_ext_v0(ext));
}

bool is_dangerous_ranging_ext_v0(const QString& ext_or_name) {
  const QString text = ext_or_name.trimmed();
  if (text.isEmpty()) return false;
  const qsizetype separator = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
  const QString last_component = text.mid(separator + 1);
  const qsizetype dot = last_component.lastIndexOf(QLatin1Char('.'));
  const QString extension =
      dot >= 0 && !text.startsWith(QLatin1Char('.')) ? last_component.mid(dot) : text;
  return DANGEROUS_RANGING_EXTS().contains(normalized_ranging_ext_v0(extension));
}

QString ranging_kind_v0(const QString& ext) {
  if (is_dangerous_ranging_ext_v0(ext)) return QString::fromLatin1(KIND_DANGEROUS);
  if (is_zip_original_ranging_ext_v0(ext)) return QString::fromLatin1(KIND_ZIP);
  if (is_convertible_ranging_ext_v0(ext)) return QString::fromLatin1(KIND_CONVERTIBLE);
  return QString::fromLatin1(KIND_ORIGINAL_SAFE);
}

}  // namespace filing_rules
