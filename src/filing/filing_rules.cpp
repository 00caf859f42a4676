// The rules every filing road obeys.

#include "filing/filing_rules.h"

#include "filing/rules/attachment_preview_rules.h"
#include "filing/rules/target_filename.h"
#include "documents/pdf_format_converters.h"
#include "documents/ranging_pdf_bridge.h"
#include "filing/helpers/path_under_root.h"
#include "foundation/firm_tree_write.h"
#include "foundation/path_containment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace filing_rules {

namespace {

// Sorts attachment extensions into filing kinds, cleans or refuses folder names, checks paths and
// removes an office copy. The extension tests bring their argument to one spelling through
// normalized_ranging_ext_v0 before looking it up, so "ZIP" and " .zip" answer alike.
// ranging_kind_v0 asks those tests in a fixed order and returns the first that claims the
// extension. The helper here gives the preview's refused extensions the same dotted form, without
// which the lookups would miss them.
QSet<QString> with_leading_dots(const QSet<QString>& extensions) {
  QSet<QString> dotted;
  for (const QString& extension : extensions) dotted.insert(normalized_ranging_ext_v0(extension));
  return dotted;
}

}  // namespace

const QSet<QString> DUAL_RANGING_OFFICE_EXTS{".doc", ".docx", ".ppt", ".pptx", ".xls", ".xlsx"};
const QSet<QString> ZIP_ORIGINAL_RANGING_EXTS{".zip"};
// Built on the first call and then shared, so a later change to the preview's set would not show
// here.
const QSet<QString>& DANGEROUS_RANGING_EXTS() {
  static const QSet<QString> extensions = with_leading_dots(zorva_pj_dashboard_prototype::DANGEROUS_PREVIEW_EXTENSIONS);
  return extensions;
}
const QSet<QString> CONVERTIBLE_RANGING_EXTS = pdf_format_converters::CONVERTIBLE_RANGING_EXTS;
const QStringList FORBIDDEN_TECHNICAL_DIR_NAMES = ranging_pdf_bridge::TECHNICAL_DIR_NAMES;

// Repairs a name instead of refusing it. The result can be empty, when only dots and blanks are
// left, so a caller has to test for that.
QString sanitize_folder_component(const QString& name) {
  static const QRegularExpression separator_runs(QStringLiteral("[/\\\\]+"));
  static const QRegularExpression blank_runs(QStringLiteral("\\s+"));
  // Runs before the character loop so that a whole run of separators becomes one dash: "a\//b"
  // gives "a-b".
  QString cleaned = name.trimmed().replace(separator_runs, QStringLiteral("-"));
  for (QChar& character : cleaned)
    if (zorva_pj_dashboard_prototype::INVALID_TARGET_NAME_CHARS.contains(character)) character = QLatin1Char('_');
  cleaned.replace(blank_runs, QStringLiteral(" "));
  qsizetype start = 0;
  qsizetype end = cleaned.size();
  // Windows drops final dots and blanks from a folder name, so keeping them would make the stored
  // name differ from the one on disk. Trimming the front also keeps "." and ".." from coming out
  // as names.
  const auto strippable = [](QChar character) { return character == QLatin1Char(' ') || character == QLatin1Char('.'); };
  while (start < end && strippable(cleaned.at(start))) ++start;
  while (end > start && strippable(cleaned.at(end - 1))) --end;
  return cleaned.mid(start, end - start);
}

// Emptiness is judged on the sanitized name but characters on the raw one, so a name that
// sanitizing could repair is still refused. The result is the French message to show, or nullopt
// when the name is accepted.
std::optional<QString> validate_folder_component(const QString& name, const QString& label) {
  if (sanitize_folder_component(name).isEmpty()) return QStringLiteral("%1 ne peut pas être vide.").arg(label);
  const bool refused = std::any_of(name.begin(), name.end(), [](QChar character) {
    return zorva_pj_dashboard_prototype::INVALID_TARGET_NAME_CHARS.contains(character);
  });
  if (refused) return QStringLiteral("%1 contient des caractères non autorisés.").arg(label);
  return std::nullopt;
}

bool is_path_under_root(const QString& path, const QString& root) { return path_under_root::is_path_under_root(path, root); }

// Looks at the whole absolute path, including the folders above the client's: a cabinet placed
// below a technical folder makes this true for everything in it.
bool path_uses_technical_subdir_name(const QString& path) {
  const QStringList components =
      path_containment::normalized_absolute_path(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return std::any_of(components.begin(), components.end(), ranging_pdf_bridge::is_technical_dir_name);
}

std::optional<QString> ensure_directory(const QString& path) { return firm_tree_write::make_folders(path); }

void rollback_created_office_copy_v0(const QString& target_office_path) {
  const QString path = target_office_path.trimmed();
  if (path.isEmpty()) return;
  const QFileInfo info(path);
  // isFile follows links, so the isSymLink test is what leaves a link in place; folders are left
  // too.
  if (info.isFile() && !info.isSymLink()) QFile::remove(path);
}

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
  // The later separator of either style starts the last component, so a dot in a folder name is
  // not taken for an extension.
  const qsizetype separator = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
  const QString last_component = text.mid(separator + 1);
  const qsizetype dot = last_component.lastIndexOf(QLatin1Char('.'));
  const QString extension =
      dot >= 0 && !text.startsWith(QLatin1Char('.')) ? last_component.mid(dot) : text;
  return DANGEROUS_RANGING_EXTS().contains(normalized_ranging_ext_v0(extension));
}

// The dangerous test comes first so that an extension also present in another set is still classed
// as dangerous. What no set claims becomes KIND_ORIGINAL_SAFE.
QString ranging_kind_v0(const QString& ext) {
  if (is_dangerous_ranging_ext_v0(ext)) return QString::fromLatin1(KIND_DANGEROUS);
  if (is_zip_original_ranging_ext_v0(ext)) return QString::fromLatin1(KIND_ZIP);
  if (is_convertible_ranging_ext_v0(ext)) return QString::fromLatin1(KIND_CONVERTIBLE);
  return QString::fromLatin1(KIND_ORIGINAL_SAFE);
}

}  // namespace filing_rules
