// The plan's checks before anything touches the disk, and the filing entries built from its
// pieces.

#include "filing/rules/target_filename.h"
#include "filing/filing_rules.h"
#include "filing/plan_rangement_execute_internal.h"
#include "filing/plan_rangement_execute_v0.h"
#include "foundation/unicode_case_folding.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace plan_rangement_execute_v0 {

namespace {

using filing_records::FilingEntry;
using internal::absolute_clean;
using internal::bare_extension;
using internal::something_stands_at;
using internal::strip_outer_slashes;
using unicode_case_folding::fold_case;

// Shared by check_piece and the entry builder, so a refused format reads the same whether the
// preflight or the build stops it.
const QString DANGEROUS_FORMAT_MESSAGE =
    QStringLiteral("Ce type de fichier ne peut pas être rangé (exécutable, script ou installateur).");
const QString CONVERSION_NOT_APPLICABLE = QStringLiteral("Conversion PDF + original non applicable à ce format.");

// Compares the exact text, so callers trim the action first. The other known actions write no file
// and need neither a destination nor a deposit key.
bool is_filing_action(const QString& action) { return action == ACTION_RANGER || action == ACTION_CONVERT_PDF; }

bool is_known_action(const QString& action) {
  return is_filing_action(action) || action == ACTION_DEJA_RANGEE || action == ACTION_IGNORE;
}

// ".ext", lower-case; empty for a piece without extension.
QString dotted_extension(const PlanExecutePiece& piece) {
  return filing_rules::normalized_ranging_ext_v0(bare_extension(piece.extension));
}

// The first rule broken wins: the general stem rules, then the names Windows reserves. Nullopt
// means the stem passes both.
std::optional<QString> stem_error(const PlanExecutePiece& piece) {
  const QString stem = piece.effective_stem();
  if (auto error = zorva_pj_dashboard_prototype::validate_target_stem(stem)) return error;
  return windows_reserved_fs_name_error_v0(stem, LABEL_FILE_NAME);
}

// The effective stem, "." and the extension in lower case.
QString display_name_of(const PlanExecutePiece& piece) {
  return zorva_pj_dashboard_prototype::build_target_filename(piece.effective_stem(),
                                                             bare_extension(piece.extension).toLower());
}

// The name the deposit will carry, as opposed to the display name. The preflight and the entry
// builder both take it from here, so their duplicate tests compare the same names.
QString written_name_of(const PlanExecutePiece& piece) {
  return planned_ranging_deposit_name_v0(display_name_of(piece), dotted_extension(piece));
}

// Both halves are case-folded because two names that differ only in case are one file on a
// case-insensitive disk. "C:/Cab/Dupont" with "Acte.PDF" and "c:/cab/dupont" with "acte.pdf" both
// give "c:/cab/dupont::acte.pdf".
QString deposit_key(const QString& destination, const QString& written_name) {
  return fold_case(destination) + QStringLiteral("::") + fold_case(written_name);
}

QString duplicate_deposit_message(const QString& written_name) {
  return QStringLiteral("Deux pièces produisent le même fichier cible « %1 » dans la même destination.").arg(written_name);
}

QString piece_message(const PlanExecutePiece& piece, const QString& text) {
  return piece.source_full_name() + QStringLiteral(" : ") + text;
}

// The fallback text covers a resolution that carries neither a path nor an error, so the user
// still gets a message.
QString resolution_error(const DestinationResolution& resolution) {
  return resolution.error.value_or(QStringLiteral("Destination invalide"));
}

// The folder checks of steps 1 to 4; the first issue, if any.
std::optional<PlanPreflightIssue> client_issue(const PlanExecuteRequest& request) {
  // The order matters: the client folder can be resolved only once the root is known to be a
  // folder and the name to be a valid single component. Each check returns at once because the
  // later ones build on it.
  const QString root = request.cabinet_root.trimmed();
  if (root.isEmpty()) return PlanPreflightIssue{QStringLiteral("cabinet_missing"), QStringLiteral("Dossier cabinet non défini.")};
  if (!QFileInfo(absolute_clean(root)).isDir())
    return PlanPreflightIssue{QStringLiteral("cabinet_missing"), QStringLiteral("Dossier cabinet introuvable : %1").arg(root)};
  const QString client = request.client_name.trimmed();
  if (auto error = validate_path_component_strict_v0(client, LABEL_CLIENT_FOLDER))
    return PlanPreflightIssue{QStringLiteral("client_invalid"), *error};
  const QString client_abs = resolve_client_abs_v0(root, client);
  // Checked on the resolved path rather than on the name, so the result itself has to lie under
  // the root.
  if (!is_path_under_root_v0(client_abs, absolute_clean(root)))
    return PlanPreflightIssue{QStringLiteral("client_outside"), QStringLiteral("Dossier client hors cabinet refusé.")};
  const QFileInfo client_info(client_abs);
  // A folder that already exists is accepted even when creation is asked for, and
  // ensure_new_client then reuses it. Only something else standing under that name, such as a
  // file, blocks the plan.
  if (request.create_client && something_stands_at(client_abs) && !client_info.isDir())
    return PlanPreflightIssue{QStringLiteral("client_exists"),
                              QStringLiteral("« %1 » existe déjà mais n'est pas un dossier.").arg(client)};
  if (!request.create_client && !client_info.isDir())
    return PlanPreflightIssue{QStringLiteral("client_missing"), QStringLiteral("Dossier client introuvable : %1").arg(client)};
  return std::nullopt;
}

// The checks of one piece (step 6); a filing piece that passes takes its deposit key.
void check_piece(const PlanExecuteRequest& request, const PlanExecutePiece& piece, QSet<QString>& deposit_keys,
                 std::vector<PlanPreflightIssue>& issues) {
  // Plan actions may carry outer spaces. They are trimmed here as at every other place that
  // compares them, so that a piece gets the same action in each phase.
  const QString action = piece.action.trimmed();
  const auto add = [&](const char* code, const QString& message) { issues.push_back({QString::fromLatin1(code), message}); };
  if (!is_known_action(action)) {
    add("action_unknown", QStringLiteral("%1 : action non reconnue (%2).").arg(piece.source_full_name(), action));
    return;
  }
  // No return here: a filing piece with a bad stem goes on to the destination and format checks,
  // so the user can see several problems of one piece at once. Marked and ignored pieces get this
  // check too, as the filing test comes after it.
  if (auto error = stem_error(piece)) add("stem_invalid", piece_message(piece, *error));
  if (!is_filing_action(action)) return;
  const DestinationResolution destination =
      resolve_destination_abs_v0(request.cabinet_root, request.client_name, piece.destination_rel);
  // Without a resolved path there is no deposit key to compute, so the piece stops here and
  // reserves nothing.
  if (!destination.path) {
    add("destination_invalid", piece_message(piece, resolution_error(destination)));
    return;
  }
  const QString ext = dotted_extension(piece);
  if (filing_rules::is_dangerous_ranging_ext_v0(ext)) {
    add("dangerous_format", piece_message(piece, DANGEROUS_FORMAT_MESSAGE));
    return;
  }
  // These formats can only be kept as they are. Filing them with ACTION_RANGER remains possible,
  // which is what the message suggests.
  if (action == ACTION_CONVERT_PDF && is_original_only_ranging_ext(ext)) {
    add("convert_unsupported", QStringLiteral("%1 : format non convertible (conservation originale seule — utilisez "
                                              "Ranger).")
                                   .arg(piece.source_full_name()));
    return;
  }
  if (action == ACTION_CONVERT_PDF && ext == QLatin1String(".pdf")) {
    add("convert_pdf_noop",
        QStringLiteral("%1 : fichier déjà PDF — utilisez Ranger plutôt que Convertir.").arg(piece.source_full_name()));
    return;
  }
  const QString written = written_name_of(piece);
  const QString key = deposit_key(*destination.path, written);
  // The set is shared by the whole plan, so the first piece keeps the name and each later one with
  // the same key is reported. Pieces refused above never reach this point and so block nobody.
  if (deposit_keys.contains(key)) {
    add("duplicate_deposit", duplicate_deposit_message(written));
    return;
  }
  deposit_keys.insert(key);
}

// The planned relative folder read through the equivalent folders: its longest mapped prefix
// is replaced by the folder standing for it.
QString map_destination(const QString& destination_rel, const QHash<QString, QString>& equivalent_folders) {
  // Keys of the map are relative paths without outer slashes, so the planned path is brought to
  // that form before the lookup.
  const QString cleaned = strip_outer_slashes(destination_rel);
  if (equivalent_folders.isEmpty() || cleaned.isEmpty()) return cleaned;
  QStringList segments = cleaned.split(QLatin1Char('/'));
  // Goes from the full path down to its first segment. With "A/B" mapped to "A/B2", the path
  // "A/B/C" misses at depth 3, matches at depth 2 and becomes "A/B2/C". The longest prefix must
  // win because its mapped value already includes any replacement made for its parents; taking "A"
  // first would lose the one made for "A/B".
  for (qsizetype depth = segments.size(); depth > 0; --depth) {
    const auto mapped = equivalent_folders.constFind(segments.mid(0, depth).join(QLatin1Char('/')));
    if (mapped == equivalent_folders.constEnd()) continue;
    // The mapped value is a whole relative path, not a single segment. When the full path matched,
    // no segments remain and the value is returned alone.
    return (QStringList{*mapped} + segments.mid(depth)).join(QLatin1Char('/'));
  }
  return cleaned;
}

}  // namespace

// Returns the problems found, an empty list meaning that the plan may run. It reads the disk but
// creates nothing.
std::vector<PlanPreflightIssue> preflight_plan_execute_v0(const PlanExecuteRequest& request) {
  // A client problem is returned alone, since each destination is resolved under that folder and
  // the piece checks would only repeat the same cause.
  if (auto issue = client_issue(request)) return {*issue};
  if (request.pieces.empty()) return {{QStringLiteral("empty_plan"), QStringLiteral("Aucune pièce dans le plan.")}};
  std::vector<PlanPreflightIssue> issues;
  QSet<QString> deposit_keys;
  // From here on issues accumulate instead of stopping at the first, so the user can correct the
  // whole plan in one pass.
  for (const PlanExecutePiece& piece : request.pieces) check_piece(request, piece, deposit_keys, issues);
  for (const QString& path : collect_pending_subfolders_v0(request.pieces, request.pending_subfolders))
    if (auto error = validate_relative_folder_path_strict_v0(path, LABEL_SUBFOLDER))
      issues.push_back({QStringLiteral("subfolder_invalid"), *error});
  // Template subfolders are created only along with a new client, so for an existing client their
  // names play no part and are not checked.
  if (request.create_client)
    for (const QString& name : request.template_subfolders)
      if (auto error = validate_path_component_strict_v0(name, LABEL_TEMPLATE_SUBFOLDER))
        issues.push_back({QStringLiteral("template_invalid"), *error});
  for (const QString& name : request.template_additions)
    if (auto error = validate_path_component_strict_v0(name, LABEL_TEMPLATE_ADDITION))
      issues.push_back({QStringLiteral("template_add_invalid"), *error});
  return issues;
}

// Builds one entry, or gives the reason there is none. It repeats the stem, destination and format
// checks rather than rely on the preflight, because the destination may have been replaced by an
// equivalent folder since then.
PlanEntryBuild build_ranging_entry_from_plan_piece_v0(const PlanExecutePiece& piece, const QString& cabinet_root,
                                                      const QString& client_name, const QString& sender_name,
                                                      const QString& sender_email, const QString& account_scope) {
  const auto failed = [](const QString& error) { return PlanEntryBuild{.entry = std::nullopt, .error = error}; };
  const QString action = piece.action.trimmed();
  if (!is_filing_action(action)) return failed(QStringLiteral("Action non rangeable : %1").arg(action));
  if (auto error = stem_error(piece)) return failed(*error);
  const DestinationResolution destination = resolve_destination_abs_v0(cabinet_root, client_name, piece.destination_rel);
  if (!destination.path) return failed(resolution_error(destination));
  const QString ext = dotted_extension(piece);
  if (filing_rules::is_dangerous_ranging_ext_v0(ext)) return failed(DANGEROUS_FORMAT_MESSAGE);
  const bool dual_office = is_dual_ranging_office_ext(ext);
  // Stricter than the preflight, which names only the original-only formats and PDFs: a format
  // passes if it is a dual office one, or if it is convertible and not already a PDF. Any other is
  // refused here and becomes a building issue.
  if (action == ACTION_CONVERT_PDF && !dual_office &&
      !(is_pdf_convertible_ranging_ext_v0(ext) && ext != QLatin1String(".pdf")))
    return failed(CONVERSION_NOT_APPLICABLE);

  const QString destination_rel = strip_outer_slashes(piece.destination_rel);
  const QString display_name = display_name_of(piece);
  FilingEntry entry;
  // With an attachment, its own full name is kept as the original name. A piece without one leaves
  // the attachment fields at their defaults.
  if (piece.attachment) {
    entry.attachment = *piece.attachment;
    entry.attachment_id = piece.attachment->attachment_id;
    entry.original_name = piece.attachment->full_name();
  } else {
    entry.original_name = piece.source_full_name();
  }
  entry.display_name = display_name;
  entry.target_name = display_name;
  // This is the same name that went into the deposit key, so the file written and the duplicate
  // test agree.
  entry.pdf_name = written_name_of(piece);
  entry.target_pdf_path = QDir(*destination.path).filePath(entry.pdf_name);
  entry.planned_path = entry.target_pdf_path;
  entry.cabinet_root_folder = absolute_clean(cabinet_root.trimmed());
  entry.client_name = client_name.trimmed();
  // The last segment only: "Procédure/Courriers" gives "Courriers". The full relative path is kept
  // apart in destination_rel.
  entry.subfolder_name = destination_rel.section(QLatin1Char('/'), -1);
  entry.destination_folder = *destination.path;
  entry.destination_rel = destination_rel;
  entry.sender_name = sender_name;
  entry.sender_email = sender_email;
  entry.account_scope = account_scope;
  // A snapshot taken at build time. An occupied target does not refuse the entry; it is only
  // flagged for the operation that files it.
  entry.target_already_exists = something_stands_at(entry.target_pdf_path);
  entry.plan_action = action;
  entry.plan_piece_key = piece.key;
  entry.original_only_ranging = action == ACTION_RANGER && is_original_only_ranging_ext(ext);
  // A dual office format filed with ACTION_RANGER gets a second target beside pdf_name, and so
  // does each conversion, even of a format that is not dual office. Any other entry leaves these
  // fields untouched.
  if ((action == ACTION_RANGER && dual_office) || action == ACTION_CONVERT_PDF) {
    const auto [office_name, office_path] = dual_ranging_office_paths_v0(display_name, *destination.path);
    entry.dual_office_ranging = true;
    entry.final_office_name = office_name;
    entry.target_office_path = office_path;
    entry.target_office_already_exists = something_stands_at(office_path);
  }
  return {.entry = entry, .error = std::nullopt};
}

// Each filing piece yields exactly one entry or one issue, both in plan order.
// execute_plan_rangement_v0 relies on this to give each issue back to its piece, so a piece must
// not be dropped silently here.
PlanEntries build_ranging_entries_from_plan_v0(const PlanExecuteRequest& request,
                                               const QHash<QString, QString>& equivalent_folders) {
  PlanEntries built;
  QSet<QString> deposit_keys;
  for (const PlanExecutePiece& planned : request.pieces) {
    if (!is_filing_action(planned.action.trimmed())) continue;
    PlanExecutePiece piece = planned;
    // Changed on a copy: the request keeps the planned path, and the entry gets the folder that
    // really exists.
    piece.destination_rel = map_destination(planned.destination_rel, equivalent_folders);
    PlanEntryBuild build = build_ranging_entry_from_plan_piece_v0(piece, request.cabinet_root, request.client_name,
                                                                  request.sender_name, request.sender_email,
                                                                  request.account_scope);
    if (build.entry) {
      const QString key = deposit_key(build.entry->destination_folder, build.entry->pdf_name);
      // The preflight compared the planned folders. Two that differed there can map to the same
      // real folder, so the names are compared again on the final paths. The first piece keeps its
      // entry and the later one becomes an issue.
      if (deposit_keys.contains(key))
        build = {.entry = std::nullopt, .error = duplicate_deposit_message(build.entry->pdf_name)};
      else
        deposit_keys.insert(key);
    }
    if (build.entry) {
      built.entries.push_back(*build.entry);
    } else {
      const QString error = build.error.value_or(QString()).trimmed();
      built.issues.push_back(
          {QStringLiteral("entry_build"), piece_message(piece, error.isEmpty() ? QStringLiteral("entrée invalide") : error)});
    }
  }
  return built;
}

}  // namespace plan_rangement_execute_v0
