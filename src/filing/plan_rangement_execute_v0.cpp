// The advanced filing plan's records and its name and path rules.

#include "filing/plan_rangement_execute_v0.h"

#include "documents/ranging_pdf_bridge.h"
#include "filing/filing_rules.h"
#include "filing/plan_rangement_execute_internal.h"
#include "foundation/unicode_case_folding.h"
#include "pages/rules/client_folders_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace plan_rangement_execute_v0 {

namespace {

using internal::absolute_clean;
using internal::bare_extension;
using internal::strip_outer_slashes;
using unicode_case_folding::fold_case;

// Characters no name of the plan may hold.
const QString FORBIDDEN_NAME_CHARS = QStringLiteral("/\\:*?\"<>|") + QChar(u'\0');

// Both fields are const and must be set at construction; leaving the path unset here keeps the
// rule that only one of them is filled.
DestinationResolution refused(const QString& error) { return {.path = std::nullopt, .error = error}; }

}  // namespace

// The suffix is matched on folded text, but the cut is made in the written name, so "Scan.PDF"
// with ".pdf" gives "Scan". Cuts are tried from the end, as lengths can differ: for "x.ss" with
// extension "ß", the tail ".ss" matches at position 1 and "x" remains. A name that is only ".pdf"
// gives an empty stem.
QString PlanExecutePiece::source_stem() const {
  const QString name = filename.trimmed();
  const QString ext = bare_extension(extension);
  if (ext.isEmpty()) return name;
  const QString suffix = QLatin1Char('.') + ext;
  if (!fold_case(name).endsWith(fold_case(suffix))) return name;
  // The folded suffix may differ in length from the written one ("ß" folds to "ss").
  for (qsizetype cut = name.size(); cut >= 0; --cut)
    if (fold_case(name.mid(cut)) == fold_case(suffix)) return name.left(cut);
  // No tail of the name folds exactly to the suffix, so the name is kept whole.
  return name;
}

QString PlanExecutePiece::effective_stem() const {
  const QString planned = planned_stem.trimmed();
  return planned.isEmpty() ? source_stem() : planned;
}

// The name is rebuilt from the stem and the extension field, so the extension takes the field's
// case: "Scan.PDF" with "pdf" gives "Scan.pdf".
QString PlanExecutePiece::source_full_name() const {
  const QString ext = bare_extension(extension);
  return ext.isEmpty() ? source_stem() : source_stem() + QLatin1Char('.') + ext;
}

// The first line counts the piece results, the others come from the separate counters. Three
// results with ranged_ok 2 and errors 1 give "3 pièces traitées", "2 rangées", "1 erreur".
QStringList plan_bilan_category_lines_v0(const PlanExecuteResult& result) {
  const auto count = static_cast<int>(result.results.size());
  QStringList lines{count == 1 ? QStringLiteral("1 pièce traitée") : QStringLiteral("%1 pièces traitées").arg(count)};
  const auto add = [&lines](int n, const QString& one, const QString& many) {
    if (n > 0) lines << QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
  };
  add(result.ranged_ok, QStringLiteral("rangée"), QStringLiteral("rangées"));
  add(result.convert_ok, QStringLiteral("convertie + original"), QStringLiteral("converties + original"));
  add(result.ignored_ok, QStringLiteral("ignorée"), QStringLiteral("ignorées"));
  add(result.already_ok, QStringLiteral("déjà rangée"), QStringLiteral("déjà rangées"));
  add(result.errors, QStringLiteral("erreur"), QStringLiteral("erreurs"));
  return lines;
}

QString format_plan_bilan_text_v0(const PlanExecuteResult& result) {
  constexpr std::size_t SHOWN_ISSUES = 12;
  QStringList lines{QStringLiteral("Plan annulé (préflight)"), QString()};
  // The smaller of the two sizes bounds the index, so a short list of issues is not read past its
  // end.
  for (std::size_t index = 0; index < std::min(SHOWN_ISSUES, result.preflight_issues.size()); ++index)
    lines << QStringLiteral("- ") + result.preflight_issues[index].message;
  return lines.join(QLatin1Char('\n'));
}

// The tests run in order and the first failure picks the message. Only a trimmed copy is judged
// and nothing is returned cleaned, so a caller that goes on to use the name must trim it itself,
// as resolve_client_abs_v0 does.
std::optional<QString> validate_path_component_strict_v0(const QString& name, const QString& label) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("%1 ne peut pas être vide.").arg(label);
  if (trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
    return QStringLiteral("%1 invalide.").arg(label);
  if (trimmed.contains(QLatin1Char('/')) || trimmed.contains(QLatin1Char('\\')))
    return QStringLiteral("%1 ne doit pas contenir de slash.").arg(label);
  // This refuses two dots anywhere in the name, so "a..b" fails as well; the exact names "." and
  // ".." have already been refused above.
  if (trimmed.contains(QLatin1String(".."))) return QStringLiteral("%1 ne doit pas contenir « .. ».").arg(label);
  if (trimmed.startsWith(QLatin1Char('~'))) return QStringLiteral("%1 invalide.").arg(label);
  // Slashes and backslashes are in the forbidden set too, but they were caught earlier with a
  // message of their own.
  if (std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return FORBIDDEN_NAME_CHARS.contains(c); }))
    return QStringLiteral("%1 contient des caractères non autorisés.").arg(label);
  return windows_reserved_fs_name_error_v0(trimmed, label);
}

std::optional<QString> windows_reserved_fs_name_error_v0(const QString& name, const QString& label) {
  return ranging_pdf_bridge::reserved_file_system_name_error(name.trimmed(), label);
}

std::optional<QString> validate_relative_folder_path_strict_v0(const QString& relative_path, const QString& label) {
  const QString path = strip_outer_slashes(relative_path);
  if (path.isEmpty()) return std::nullopt;
  // This looks at the start of the whole path to give its own message; a "~" opening a later
  // segment, as in "a/~b", is refused by the component test below.
  if (path.startsWith(QLatin1Char('~'))) return QStringLiteral("%1 hors cabinet refusée.").arg(label);
  // Empty parts are skipped, so "a//b" is judged as "a" and "b", the same split
  // resolve_destination_abs_v0 uses to build the path. A segment of blanks is not an empty part
  // and is refused.
  for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
    if (auto error = validate_path_component_strict_v0(segment, label)) return error;
  return std::nullopt;
}

bool is_path_under_root_v0(const QString& path, const QString& root) {
  return client_folders_page::is_path_inside_root(path, root);
}

// The client name must have passed the strict component test first: QDir::filePath returns an
// absolute argument unchanged, and cleaning the path would resolve a ".." out of the root.
QString resolve_client_abs_v0(const QString& cabinet_root, const QString& client_name) {
  return absolute_clean(QDir(cabinet_root).filePath(client_name.trimmed()));
}

// The order matters: the root must be an existing folder, then both names are judged as text, and
// only then are they joined and the result tested for containment. The destination itself need not
// exist.
DestinationResolution resolve_destination_abs_v0(const QString& cabinet_root, const QString& client_name,
                                                 const QString& destination_rel) {
  const QString root = cabinet_root.trimmed();
  if (root.isEmpty() || !QFileInfo(absolute_clean(root)).isDir())
    return refused(QStringLiteral("Dossier cabinet indisponible."));
  const QString root_abs = absolute_clean(root);
  if (auto error = validate_path_component_strict_v0(client_name, LABEL_CLIENT_FOLDER)) return refused(*error);
  if (auto error = validate_relative_folder_path_strict_v0(destination_rel, LABEL_DESTINATION)) return refused(*error);
  const QString client_abs = resolve_client_abs_v0(root_abs, client_name);
  const QStringList segments = strip_outer_slashes(destination_rel).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  // Root "/cabinet", client "Client A" and destination "2024//Factures\" give "/cabinet/Client
  // A/2024/Factures". Without segments the client folder itself is the destination.
  const QString destination =
      segments.isEmpty() ? client_abs : absolute_clean(client_abs + QLatin1Char('/') + segments.join(QLatin1Char('/')));
  if (!is_path_under_root_v0(destination, root_abs))
    return refused(QStringLiteral("Destination hors du dossier cabinet refusée."));
  // Lying under the firm root is not enough: a path that ends in another client's folder passes
  // the test above and is refused here.
  if (!is_path_under_root_v0(destination, client_abs))
    return refused(QStringLiteral("Destination hors du dossier client refusée."));
  return {.path = destination, .error = std::nullopt};
}

// Explicit paths are taken first, then the destinations of the pieces marked for creation. Each
// path is expanded from its top folder down, so "A/B/C" yields "A", "A/B" and "A/B/C".
QStringList collect_pending_subfolders_v0(const std::vector<PlanExecutePiece>& pieces, const QStringList& explicit_paths) {
  QStringList wanted = explicit_paths;
  for (const PlanExecutePiece& piece : pieces)
    if (piece.pending_create && !piece.destination_rel.isEmpty()) wanted << piece.destination_rel;
  QStringList paths;
  QSet<QString> seen;
  for (const QString& raw : wanted) {
    const QStringList segments = strip_outer_slashes(raw).split(QLatin1Char('/'));
    for (qsizetype depth = 1; depth <= segments.size(); ++depth) {
      const QString path = segments.mid(0, depth).join(QLatin1Char('/'));
      // An empty path means the client folder, which is not a subfolder to create. Ancestors
      // shared by several paths are kept once, compared with their case.
      if (path.isEmpty() || seen.contains(path)) continue;
      seen.insert(path);
      paths << path;
    }
  }
  // Sorting by number of slashes puts a parent before its children, then by folded name within a
  // depth: "b", "b/c", "A" become "A", "b", "b/c". Paths differing only in case compare equal, and
  // the stable sort leaves them in the order they were met.
  std::stable_sort(paths.begin(), paths.end(), [](const QString& left, const QString& right) {
    const auto key = [](const QString& path) { return std::pair(path.count(QLatin1Char('/')), fold_case(path)); };
    return key(left) < key(right);
  });
  return paths;
}

// The kind comes from the source extension, not from the display name. A convertible source takes
// a PDF name; a zip named "Dossier" becomes "Dossier.zip", while "Dossier.ZIP" is left alone;
// other kinds keep the display name.
QString planned_ranging_deposit_name_v0(const QString& display_name, const QString& source_ext) {
  const QString kind = filing_rules::ranging_kind_v0(source_ext);
  if (kind == QLatin1String(filing_rules::KIND_CONVERTIBLE))
    return ranging_pdf_bridge::safe_pdf_name_from_original(display_name);
  if (kind == QLatin1String(filing_rules::KIND_ZIP) && !display_name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
    return display_name + QStringLiteral(".zip");
  return display_name;
}

// The display name must be a bare file name, since QDir::filePath would return an absolute one
// without the folder. Nothing is looked up on disk.
std::pair<QString, QString> dual_ranging_office_paths_v0(const QString& display_name, const QString& destination_folder) {
  const QString name = display_name.trimmed();
  return {name, QDir(destination_folder).filePath(name)};
}

bool is_dual_ranging_office_ext(const QString& ext) { return filing_rules::is_dual_ranging_office_ext_v0(ext); }

bool is_pdf_convertible_ranging_ext_v0(const QString& ext) { return filing_rules::is_convertible_ranging_ext_v0(ext); }

// These are two kinds for which planned_ranging_deposit_name_v0 does not switch to a PDF name.
bool is_original_only_ranging_ext(const QString& ext) {
  const QString kind = filing_rules::ranging_kind_v0(ext);
  return kind == QLatin1String(filing_rules::KIND_ZIP) || kind == QLatin1String(filing_rules::KIND_ORIGINAL_SAFE);
}

}  // namespace plan_rangement_execute_v0
