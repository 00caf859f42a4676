// The plan's run: its folders, then the marks, the ignores and the filings through the
// operations it is handed, then the template additions.

#include "filing/filing_rules.h"
#include "filing/plan_destination_suggest_v0.h"
#include "filing/plan_rangement_execute_internal.h"
#include "filing/plan_rangement_execute_v0.h"
#include "foundation/firm_tree_write.h"
#include "tracking/attachment_identity.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <exception>

namespace plan_rangement_execute_v0 {

namespace {

using filing_records::FilingEntry;
using filing_records::FilingOutcome;
using internal::absolute_clean;
using internal::something_stands_at;
using internal::strip_outer_slashes;
namespace suggest = plan_destination_suggest_v0;

const QString FILING_FAILED = QStringLiteral("échec de rangement");
const QString USER_CANCELLED = QStringLiteral("annulé par l'utilisateur");

// The given creation, else the folder and its parents created inside the firm root.
EnsureDirectoryFn folder_maker(const PlanExecuteRequest& request, const EnsureDirectoryFn& ensure_directory_fn) {
  // A supplied function replaces the default completely, so keeping folders inside the root is
  // then left to it and to the checks made before each call.
  if (ensure_directory_fn) return ensure_directory_fn;
  const QString root_abs = absolute_clean(request.cabinet_root.trimmed());
  // The root is captured by value because the returned function outlives this call.
  return [root_abs](const QString& path) { return firm_tree_write::make_folders(path, root_abs); };
}

// An empty parent means the client folder itself; joining it blindly would give a path with a
// leading slash.
QString joined_rel(const QString& parent_rel, const QString& name) {
  return parent_rel.isEmpty() ? name : parent_rel + QLatin1Char('/') + name;
}

// The planned path with its parent read through the equivalent folders found so far.
QString mapped_parent_rel(const QString& rel, const QHash<QString, QString>& equivalent_folders) {
  // Only the direct parent is looked up, not its ancestors. That is enough because
  // ensure_plan_subfolder records a folder whose path changed through its parent, so a replacement
  // made higher up is carried down level by level. It needs parents to be handled before their
  // children.
  const qsizetype cut = rel.lastIndexOf(QLatin1Char('/'));
  if (cut < 0) return {};
  const QString parent = rel.left(cut);
  return equivalent_folders.value(parent, parent);
}

// A new client: its folder, then the template's subfolders that no equivalent folder stands for.
std::optional<QString> ensure_new_client(const PlanExecuteRequest& request, const QString& root_abs,
                                         const QString& client_abs, const EnsureDirectoryFn& ensure_directory_fn,
                                         PlanDirectoryStructure& structure) {
  const QString client = request.client_name.trimmed();
  // The preflight made the same test, but the disk is read again here, just before writing, as it
  // may have changed in between.
  if (something_stands_at(client_abs) && !QFileInfo(client_abs).isDir())
    return QStringLiteral("« %1 » existe déjà mais n'est pas un dossier.").arg(client);
  // An existing folder is reused and left out of created, which lists only what this run made.
  if (!QFileInfo(client_abs).isDir()) {
    if (auto error = ensure_directory_fn(client_abs))
      return QStringLiteral("Impossible de créer le client : %1").arg(*error);
    structure.created << client_abs;
  }
  // Asked once the client folder exists, because the answer depends on the folders already inside
  // it. Only the names in to_create are made; the others are looked at again below.
  const suggest::TemplateSubfolderResolution names =
      suggest::resolve_template_subfolder_names_for_create_v0(client_abs, request.template_subfolders);
  if (names.error) return names.error;
  for (const QString& name : names.to_create) {
    const QString folder = absolute_clean(QDir(client_abs).filePath(name.trimmed()));
    if (!is_path_under_root_v0(folder, root_abs)) return QStringLiteral("Sous-dossier modèle hors cabinet : %1").arg(name);
    if (QFileInfo(folder).isDir()) continue;
    if (auto error = ensure_directory_fn(folder))
      return QStringLiteral("Impossible de créer « %1 » : %2").arg(name, *error);
    structure.created << folder;
  }
  // The names left out of to_create have a folder standing for them. When its real name differs,
  // the pair is recorded so that pieces planned under the template name go to the real folder. If
  // the lookup gives "Pieces" for "Pièces", the map gains "Pièces" to "Pieces"; an identical name
  // needs no entry.
  for (const QString& raw : request.template_subfolders) {
    const QString name = raw.trimmed();
    if (name.isEmpty() || names.to_create.contains(name)) continue;
    const suggest::FolderEquivalenceLookupV0 lookup = suggest::find_equivalent_child_folder_v0(client_abs, name);
    if (lookup.status == QLatin1String("found") && lookup.actual_name != name)
      structure.equivalent_folders.insert(name, lookup.actual_name);
  }
  return std::nullopt;
}

// One subfolder of the plan, its parents already handled.
std::optional<QString> ensure_plan_subfolder(const PlanExecuteRequest& request, const QString& rel,
                                             const EnsureDirectoryFn& ensure_directory_fn,
                                             PlanDirectoryStructure& structure) {
  // Example: with "Pièces" mapped to "Pieces", the planned "Pièces/Photos" has the parent "Pieces"
  // and the wanted path "Pieces/Photos". The disk is searched under the wanted path, while the map
  // stays keyed by the planned one.
  const QString parent_rel = mapped_parent_rel(rel, structure.equivalent_folders);
  const QString leaf = rel.section(QLatin1Char('/'), -1);
  const QString wanted_rel = joined_rel(parent_rel, leaf);
  const DestinationResolution resolution = resolve_destination_abs_v0(request.cabinet_root, request.client_name, wanted_rel);
  if (!resolution.path) return resolution.error.value_or(QStringLiteral("Destination invalide"));
  if (QFileInfo(*resolution.path).isDir()) {
    // The folder exists, but under a replaced parent. Recording it lets its own children find the
    // right parent through mapped_parent_rel.
    if (wanted_rel != rel) structure.equivalent_folders.insert(rel, wanted_rel);
    return std::nullopt;
  }
  // No folder has the exact name, so an equivalent one is sought among its siblings before
  // creating anything; otherwise the client could end up with two folders for the same purpose.
  const suggest::FolderEquivalenceLookupV0 lookup =
      suggest::find_equivalent_child_folder_v0(QFileInfo(*resolution.path).absolutePath(), leaf);
  // Several candidates: choosing one could file pieces in the wrong place, so the run stops and
  // lists them.
  if (lookup.status == QLatin1String("ambiguous"))
    return QStringLiteral("Ambiguïté pour « %1 » : %2. Aucune création automatique.")
        .arg(rel, lookup.candidates.join(QStringLiteral(", ")));
  if (lookup.status == QLatin1String("found")) {
    structure.equivalent_folders.insert(rel, joined_rel(parent_rel, lookup.actual_name));
    return std::nullopt;
  }
  if (auto error = ensure_directory_fn(*resolution.path))
    return QStringLiteral("Impossible de créer « %1 » : %2").arg(rel, *error);
  structure.created << *resolution.path;
  // A created folder is recorded only if its path differs from the planned one. Otherwise the
  // planned path is already right and map_destination leaves it alone.
  if (wanted_rel != rel) structure.equivalent_folders.insert(rel, wanted_rel);
  return std::nullopt;
}

// Trimmed and lower-cased so that two spellings of one digest compare equal in
// group_ignore_pieces_v0.
QString content_digest(const attachment_records::Attachment& attachment) {
  return attachment.content_sha256.trimmed().toLower();
}

// A filing piece's result after the run.
PlanPieceResult filing_result(const PlanExecutePiece& piece, const SilentRunReport& report,
                              const std::optional<QString>& building_error) {
  const QString action = piece.action.trimmed();
  // Finds a piece's entry by its key and returns the first match, so pieces need distinct keys.
  // The pointer refers into the report and is valid only as long as the report is.
  const auto own = [&piece](const std::vector<FiledPlanEntry>& filed) -> const FiledPlanEntry* {
    for (const FiledPlanEntry& item : filed)
      if (item.entry.plan_piece_key == piece.key) return &item;
    return nullptr;
  };
  const auto failed = [&](const QString& error) {
    return PlanPieceResult{.key = piece.key, .action = action, .ok = false, .error = error, .filename = piece.source_full_name()};
  };
  if (own(report.successes))
    return {.key = piece.key,
            .action = action,
            .ok = true,
            .detail = action == ACTION_RANGER ? QStringLiteral("ranged") : QStringLiteral("converted"),
            .filename = piece.source_full_name()};
  if (own(report.cancelled)) return failed(USER_CANCELLED);
  // The outcome must name the same piece as the entry. If it does not, its text is not used and
  // the piece falls through to the last line.
  if (const FiledPlanEntry* failure = own(report.failures); failure && failure->outcome.piece_key == piece.key) {
    const QString error = failure->outcome.error.trimmed();
    // Trimming serves only to detect a blank error; the text itself is passed on unchanged.
    return failed(error.isEmpty() ? FILING_FAILED : failure->outcome.error);
  }
  // Reached by pieces that never became an entry, with their building issue as the reason, or the
  // general text when there is none.
  return failed(building_error.value_or(FILING_FAILED));
}

// Rethrows the stored exception to recover its type: a standard exception gives its own text,
// anything else a fixed one.
QString exception_text(const std::exception_ptr& raised) {
  try {
    std::rethrow_exception(raised);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("erreur inconnue");
  }
}

}  // namespace

// Makes the folders and collects the equivalent ones the filings need. It stops at the first
// error, and created then still lists the folders made before it.
PlanDirectoryStructure ensure_plan_directory_structure_v0(const PlanExecuteRequest& request,
                                                          const EnsureDirectoryFn& ensure_directory_fn) {
  PlanDirectoryStructure structure;
  const QString root_abs = absolute_clean(request.cabinet_root.trimmed());
  const QString client_abs = resolve_client_abs_v0(root_abs, request.client_name);
  const EnsureDirectoryFn make_folder = folder_maker(request, ensure_directory_fn);
  if (request.create_client) {
    structure.error = ensure_new_client(request, root_abs, client_abs, make_folder, structure);
  } else if (!QFileInfo(client_abs).isDir()) {
    structure.error = QStringLiteral("Dossier client introuvable : %1").arg(request.client_name.trimmed());
  }
  // Plan subfolders are placed inside the client folder, so nothing more is attempted without it.
  if (structure.error) return structure;
  for (const QString& rel : collect_pending_subfolders_v0(request.pieces, request.pending_subfolders)) {
    structure.error = ensure_plan_subfolder(request, rel, make_folder, structure);
    if (structure.error) break;
  }
  return structure;
}

// Ignored pieces with the same content and the same original name form one group, so the ignore
// operation is called once for them. For A, B, A2, where A2 matches A, the groups are [A, A2] and
// [B], in order of first appearance.
std::vector<std::vector<PlanExecutePiece>> group_ignore_pieces_v0(const std::vector<PlanExecutePiece>& pieces) {
  constexpr qsizetype MIN_DIGEST_LENGTH = 32;
  std::vector<std::vector<PlanExecutePiece>> groups;
  QHash<QString, std::size_t> group_of_key;
  for (const PlanExecutePiece& piece : pieces) {
    if (piece.action.trimmed() != ACTION_IGNORE) continue;
    // An empty key means the piece cannot be matched with certainty: no attachment, no name or too
    // short a digest. It then gets a group of its own, and such pieces are not merged with each
    // other.
    QString key;
    if (piece.attachment) {
      QString name = attachment_identity::attachment_original_filename_for_match_v0(attachment_records::fields_of(*piece.attachment));
      if (name.isEmpty()) name = piece.source_full_name();
      const QString digest = content_digest(*piece.attachment);
      // The name is part of the key, so the same content under two names stays in two groups.
      if (digest.size() >= MIN_DIGEST_LENGTH && !name.isEmpty()) key = digest + QLatin1Char('\n') + name;
    }
    if (!key.isEmpty()) {
      if (const auto found = group_of_key.constFind(key); found != group_of_key.constEnd()) {
        groups[*found].push_back(piece);
        continue;
      }
      // The size before the push below is the index the new group will have. Indexes are stored
      // rather than pointers because growing the vector can move its groups.
      group_of_key.insert(key, groups.size());
    }
    groups.push_back({piece});
  }
  return groups;
}

// Files the entries one by one, in order. A failed or cancelled entry does not stop the next ones;
// each lands in exactly one list, and success is tested before cancellation.
SilentRunReport run_ranging_entries_silent_v0(const std::vector<FilingEntry>& entries, const RangeOneFn& range_one_fn) {
  SilentRunReport report;
  for (const FilingEntry& entry : entries) {
    FilingOutcome outcome = range_one_fn(entry);
    if (outcome.ok) {
      report.successes.push_back({entry, std::move(outcome)});
      ++report.ok_count;
    } else if (outcome.user_cancelled) {
      report.cancelled.push_back({entry, std::move(outcome)});
      ++report.cancelled_count;
    } else {
      report.failures.push_back({entry, std::move(outcome)});
      ++report.fail_count;
    }
  }
  return report;
}

PlanExecuteResult execute_plan_rangement_v0(const PlanExecuteRequest& request, const RangeOneFn& range_one_fn,
                                            const MarkAlreadyFn& mark_already_fn, const IgnoreGroupFn& ignore_group_fn,
                                            const AddTemplateFn& add_template_fn, const PlanRunSteps& steps) {
  PlanExecuteResult result;
  // Needs at least one issue, since it reads the first one for the message. That message is copied
  // before the list is moved into the result.
  const auto abort_with = [&result](std::vector<PlanPreflightIssue> issues) {
    result.aborted_preflight = true;
    result.ok = false;
    result.message = issues.front().message;
    result.preflight_issues = std::move(issues);
    return result;
  };
  if (auto issues = preflight_plan_execute_v0(request); !issues.empty()) return abort_with(std::move(issues));
  // Optional hook, called once the plan has passed and before the first folder is created.
  if (steps.after_preflight_fn) steps.after_preflight_fn();
  const PlanDirectoryStructure structure = ensure_plan_directory_structure_v0(request, steps.ensure_directory_fn);
  // Stored before the error test, so that a run stopped by a folder error still reports the
  // folders it made.
  result.created_subfolders = structure.created;
  // A folder error is reported in the same way as a preflight refusal, with the code "mkdir", even
  // though folders may already exist by then. No piece has been handled at this point.
  if (structure.error) return abort_with({{QStringLiteral("mkdir"), *structure.error}});
  result.created_client = request.create_client && !structure.created.isEmpty();
  result.executed = true;

  // Counts the piece either in the counter of its action or in errors, so both totals stay in step
  // with the results list. Results therefore follow the phases, marks then ignores then filings,
  // not the order of the plan.
  const auto record = [&result](PlanPieceResult piece_result, int& ok_counter) {
    ++(piece_result.ok ? ok_counter : result.errors);
    result.results.push_back(std::move(piece_result));
  };
  for (const PlanExecutePiece& piece : request.pieces) {
    if (piece.action.trimmed() != ACTION_DEJA_RANGEE) continue;
    const std::optional<QString> error = mark_already_fn(piece);
    record({.key = piece.key, .action = ACTION_DEJA_RANGEE, .ok = !error, .error = error.value_or(QString()),
            .detail = QStringLiteral("already_ranged"), .filename = piece.source_full_name()},
           result.already_ok);
  }
  for (const std::vector<PlanExecutePiece>& group : group_ignore_pieces_v0(request.pieces)) {
    const std::optional<QString> error = ignore_group_fn(group);
    // One call decides for the whole group, but each piece gets its own result: a failed group of
    // three adds three errors.
    for (const PlanExecutePiece& piece : group)
      record({.key = piece.key, .action = ACTION_IGNORE, .ok = !error, .error = error.value_or(QString()),
              .detail = QStringLiteral("ignored"), .filename = piece.source_full_name()},
             result.ignored_ok);
  }

  // Must come after the folders are ensured, because the map of equivalent folders decides the
  // real destinations.
  const PlanEntries built = build_ranging_entries_from_plan_v0(request, structure.equivalent_folders);
  const SilentRunReport report = run_ranging_entries_silent_v0(built.entries, range_one_fn);
  // The pieces without an entry take the building issues in plan order.
  auto next_issue = built.issues.cbegin();
  for (const PlanExecutePiece& piece : request.pieces) {
    const QString action = piece.action.trimmed();
    if (action != ACTION_RANGER && action != ACTION_CONVERT_PDF) continue;
    const bool has_entry = std::any_of(built.entries.cbegin(), built.entries.cend(),
                                       [&piece](const FilingEntry& entry) { return entry.plan_piece_key == piece.key; });
    std::optional<QString> building_error;
    // Takes one issue per piece without an entry. This stays aligned because the builder skipped
    // the same non-filing pieces and gave one issue for each filing piece it could not build.
    if (!has_entry && next_issue != built.issues.cend()) building_error = (next_issue++)->message;
    PlanPieceResult piece_result = filing_result(piece, report, building_error);
    int& ok_counter = action == ACTION_RANGER ? result.ranged_ok : result.convert_ok;
    record(std::move(piece_result), ok_counter);
  }

  const QString root_abs = absolute_clean(request.cabinet_root.trimmed());
  const QString client_abs = resolve_client_abs_v0(root_abs, request.client_name);
  QStringList template_failures;
  // Done last, on the folders as they now stand: a name reaches the template only if the client
  // really has that folder inside the root. The other names are skipped without an error.
  for (const QString& raw : request.template_additions) {
    const QString name = raw.trimmed();
    const QString folder = absolute_clean(QDir(client_abs).filePath(name));
    if (name.isEmpty() || !QFileInfo(folder).isDir() || !is_path_under_root_v0(folder, root_abs)) continue;
    // Caught name by name, so one failed addition does not prevent the next or lose the results of
    // the filings already done.
    try {
      add_template_fn(name);
      result.template_updated << name;
    } catch (...) {
      template_failures << QStringLiteral("Modèle : échec ajout « %1 » (%2)").arg(name, exception_text(std::current_exception()));
    }
  }
  // A failed template addition shows only in the message. It does not count in errors, so ok can
  // be true while the message is filled.
  if (!template_failures.isEmpty()) result.message = template_failures.join(QLatin1Char('\n'));
  result.ok = result.errors == 0;
  return result;
}

}  // namespace plan_rangement_execute_v0
