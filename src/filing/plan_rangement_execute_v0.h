#pragma once
// The advanced filing plan: its records (pieces, request, preflight issues, results), the name
// and path rules it applies before anything touches the disk, and the executor that runs it over
// the operations the main window hands in.

#include "filing/filing_records.h"
#include "tracking/attachment_records.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace plan_rangement_execute_v0 {

// ----- plan actions ----------------------------------------------------------------------------

inline const QString ACTION_RANGER = QStringLiteral("Ranger");
inline const QString ACTION_CONVERT_PDF = QStringLiteral("Convertir en PDF + conserver original");
inline const QString ACTION_DEJA_RANGEE = QStringLiteral("Déjà rangée");
inline const QString ACTION_IGNORE = QStringLiteral("Ignorer");

// ----- labels the callers open their messages with -----------------------------------------------

inline const QString LABEL_CLIENT_FOLDER = QStringLiteral("Dossier client");
inline const QString LABEL_DESTINATION = QStringLiteral("Destination");
inline const QString LABEL_SUBFOLDER = QStringLiteral("Sous-dossier");
inline const QString LABEL_TEMPLATE_SUBFOLDER = QStringLiteral("Sous-dossier du modèle");
inline const QString LABEL_TEMPLATE_ADDITION = QStringLiteral("Ajout au modèle");
inline const QString LABEL_NEW_SUBFOLDER_NAME = QStringLiteral("Nom de sous-dossier");
inline const QString LABEL_FILE_NAME = QStringLiteral("Le nom de fichier");

// ----- records ---------------------------------------------------------------------------------

// One piece of a plan; `key` is unique within the plan.
struct PlanExecutePiece {
  QString key = {};
  QString action = {};
  QString destination_rel = {};  // below the client folder, "/"-separated; empty: the client folder
  bool pending_create = false;   // the destination is to be created by the plan
  QString planned_stem = {};     // empty keeps the source name
  QString filename = {};         // the source base name as received
  QString extension = {};        // without its dot
  std::optional<attachment_records::Attachment> attachment = std::nullopt;  // a copy of the displayed one

  // The file name trimmed, without ".{extension}" when it ends so (full case folding).
  QString source_stem() const;
  // The planned stem trimmed, else the source stem.
  QString effective_stem() const;
  // The source stem, "." and the extension; the stem alone without an extension.
  QString source_full_name() const;
};

struct PlanExecuteRequest {
  QString cabinet_root = {};
  QString client_name = {};
  bool create_client = false;
  QString sender_name = {};
  QString sender_email = {};
  QString account_scope = {};
  std::vector<PlanExecutePiece> pieces = {};
  QStringList pending_subfolders = {};
  QStringList template_additions = {};
  QStringList template_subfolders = {};
};

struct PlanPreflightIssue {
  const QString code;
  const QString message;
};

struct PlanPieceResult {
  const QString key;
  const QString action;
  const bool ok;
  const QString error = {};
  const QString detail = {};  // "already_ranged", "ignored", "ranged" or "converted" on success
  const QString filename = {};
};

// Filled by the executor as the plan runs.
struct PlanExecuteResult {
  bool ok = false;
  bool aborted_preflight = false;
  std::vector<PlanPreflightIssue> preflight_issues = {};
  std::vector<PlanPieceResult> results = {};
  bool created_client = false;
  QStringList created_subfolders = {};
  QStringList template_updated = {};
  int ranged_ok = 0;
  int convert_ok = 0;
  int already_ok = 0;
  int ignored_ok = 0;
  int errors = 0;
  bool executed = false;
  QString message = {};
};

// ----- report texts ----------------------------------------------------------------------------

// "{n} pièces traitées" ("1 pièce traitée"), then each count above 0 with its word: rangée(s),
// convertie(s) + original, ignorée(s), déjà rangée(s), erreur(s).
QStringList plan_bilan_category_lines_v0(const PlanExecuteResult& result);
// The report of a plan stopped by its preflight: "Plan annulé (préflight)", an empty line and
// the first 12 issues as "- {message}".
QString format_plan_bilan_text_v0(const PlanExecuteResult& result);

// ----- name and path rules ---------------------------------------------------------------------

// The French refusal of one folder or file name (judged without its surrounding blanks), or none.
std::optional<QString> validate_path_component_strict_v0(const QString& name, const QString& label = QStringLiteral("Nom"));
// A trailing dot or a Windows device name before the first dot, on the trimmed name.
std::optional<QString> windows_reserved_fs_name_error_v0(const QString& name, const QString& label = QStringLiteral("Nom"));
// A folder path below the client folder ("\" read as "/", outer "/" ignored, empty: the client
// folder itself), each segment judged by the strict name test.
std::optional<QString> validate_relative_folder_path_strict_v0(const QString& relative_path,
                                                               const QString& label = QStringLiteral("Destination"));

// The path is the root or lies below it, links resolved.
bool is_path_under_root_v0(const QString& path, const QString& root);
// The absolute firm root joined with the trimmed client name; nothing is verified.
QString resolve_client_abs_v0(const QString& cabinet_root, const QString& client_name);

// Exactly one of the two is set.
struct DestinationResolution {
  const std::optional<QString> path;
  const std::optional<QString> error;
};
DestinationResolution resolve_destination_abs_v0(const QString& cabinet_root, const QString& client_name,
                                                 const QString& destination_rel);

// The relative folders a plan creates, ancestors included, parents before children.
QStringList collect_pending_subfolders_v0(const std::vector<PlanExecutePiece>& pieces, const QStringList& explicit_paths);

// The name of the file the filing writes for a display name and a source extension (with its dot).
QString planned_ranging_deposit_name_v0(const QString& display_name, const QString& source_ext);
// (final Office name, target Office path) of a kept Office original.
std::pair<QString, QString> dual_ranging_office_paths_v0(const QString& display_name, const QString& destination_folder);

// Extension predicates (extension with its dot).
bool is_dual_ranging_office_ext(const QString& ext);
bool is_pdf_convertible_ranging_ext_v0(const QString& ext);
bool is_original_only_ranging_ext(const QString& ext);

// ----- the executor ----------------------------------------------------------------------------

// The operations the window hands the executor. A missing error text means success.
using RangeOneFn = std::function<filing_records::FilingOutcome(const filing_records::FilingEntry&)>;
using MarkAlreadyFn = std::function<std::optional<QString>(const PlanExecutePiece&)>;
using IgnoreGroupFn = std::function<std::optional<QString>(const std::vector<PlanExecutePiece>&)>;
using AddTemplateFn = std::function<void(const QString&)>;  // may throw
using EnsureDirectoryFn = std::function<std::optional<QString>(const QString&)>;

struct PlanRunSteps {
  // Creates a folder with its parents; none: each one is created inside the firm root, checked
  // at its creation.
  EnsureDirectoryFn ensure_directory_fn = {};
  // Runs once the preflight passed, before anything is written.
  std::function<void()> after_preflight_fn = {};
};

// Runs the plan: preflight, folders, marks, ignores, filings, template additions. Nothing is
// rolled back; the exceptions of the three piece operations leave the executor.
PlanExecuteResult execute_plan_rangement_v0(const PlanExecuteRequest& request, const RangeOneFn& range_one_fn,
                                            const MarkAlreadyFn& mark_already_fn, const IgnoreGroupFn& ignore_group_fn,
                                            const AddTemplateFn& add_template_fn, const PlanRunSteps& steps = {});

// Every reason the plan may not run, in the order they are looked for; empty when it may.
std::vector<PlanPreflightIssue> preflight_plan_execute_v0(const PlanExecuteRequest& request);

struct PlanDirectoryStructure {
  QStringList created = {};  // absolute paths, in creation order
  std::optional<QString> error = std::nullopt;
  // A planned relative folder that was not created because one equivalent folder exists, and
  // the relative path of that folder.
  QHash<QString, QString> equivalent_folders = {};
};
// Creates the client folder (with the template's subfolders for a new client) and the plan's
// subfolders, parents first, each inside the firm root unless ensure_directory_fn is given;
// stops at the first failure, removing nothing.
PlanDirectoryStructure ensure_plan_directory_structure_v0(const PlanExecuteRequest& request,
                                                          const EnsureDirectoryFn& ensure_directory_fn = {});

struct PlanEntryBuild {
  std::optional<filing_records::FilingEntry> entry = std::nullopt;
  std::optional<QString> error = std::nullopt;
};
// The filing entry of one "Ranger" or "Convertir en PDF + conserver original" piece.
PlanEntryBuild build_ranging_entry_from_plan_piece_v0(const PlanExecutePiece& piece, const QString& cabinet_root,
                                                      const QString& client_name, const QString& sender_name,
                                                      const QString& sender_email, const QString& account_scope);

struct PlanEntries {
  std::vector<filing_records::FilingEntry> entries = {};
  std::vector<PlanPreflightIssue> issues = {};  // "entry_build"
};
// The entries of every filing piece in plan order, each destination first read through the
// equivalent folders; two entries writing one file make an issue for the later one.
PlanEntries build_ranging_entries_from_plan_v0(const PlanExecuteRequest& request,
                                               const QHash<QString, QString>& equivalent_folders = {});

// The "Ignorer" pieces grouped by content (digest and original file name), in plan order.
std::vector<std::vector<PlanExecutePiece>> group_ignore_pieces_v0(const std::vector<PlanExecutePiece>& pieces);

struct FiledPlanEntry {
  filing_records::FilingEntry entry;
  filing_records::FilingOutcome outcome;
};
struct SilentRunReport {
  std::vector<FiledPlanEntry> successes = {};
  std::vector<FiledPlanEntry> cancelled = {};
  std::vector<FiledPlanEntry> failures = {};
  int ok_count = 0;
  int cancelled_count = 0;
  int fail_count = 0;
};
// Files the entries in order through range_one_fn, showing nothing itself.
SilentRunReport run_ranging_entries_silent_v0(const std::vector<filing_records::FilingEntry>& entries,
                                              const RangeOneFn& range_one_fn);

}  // namespace plan_rangement_execute_v0
