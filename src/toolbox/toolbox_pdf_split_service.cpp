// The split job in its two modes, its names, selection and destination rules, and its default steps.

#include "toolbox/toolbox_pdf_split_service.h"

#include "documents/zorva_pdf_engine.h"
#include "foundation/firm_tree_write.h"
#include "foundation/no_replace_rename.h"
#include "toolbox/first_failure_in_order.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace toolbox_pdf_split_service {

namespace merge = toolbox_pdf_merge_service;

namespace {

const QString FORMAT_MESSAGE = QStringLiteral("Utilisez un format comme 1-3, 5, 8-10.");
const QString NO_PAGE_MESSAGE = QStringLiteral("Indiquez au moins une page.");
// Shared by both destination checks, for a folder that cannot be read, created or written to.
const QString NO_ACCESS = QStringLiteral("Le dossier de destination n'est pas accessible.");

// QFileInfo::exists follows links and answers false for one whose target is gone. The second test
// makes such a dangling link count as a taken name.
bool something_exists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

// Digits without their leading zeros ("" for zero).
QString significant(const QString& digits) {
  // "007" becomes "7" and "000" becomes the empty string, which parse_page_selection refuses as
  // page zero.
  qsizetype start = 0;
  while (start < digits.size() && digits[start] == QLatin1Char('0')) ++start;
  return digits.mid(start);
}

// Compares two numbers written as significant digits.
int compare_numbers(const QString& a, const QString& b) {
  // Without leading zeros the longer number is the larger one, so "9" sorts before "10" by length
  // alone. Equal lengths compare digit by digit, which gives numeric order without any conversion
  // that could overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// A null token means the job cannot be cancelled, not that it is.
bool token_set(const StepOptions& options) { return options.cancel_token && options.cancel_token->cancelled(); }

void remove_folder(const QString& folder) {
  // QDir of an empty path is the current directory, so without this test an empty name would
  // delete the process's own working folder.
  if (!folder.isEmpty()) QDir(folder).removeRecursively();
}

// A hash that throws becomes "unknown" instead of ending the job; digest_changed decides what
// unknown means.
std::optional<QString> source_digest(const QString& path) {
  try {
    return merge::sha256_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Answers true only when both digests were obtained and differ. A source that could not be hashed
// before or after counts as unchanged.
bool digest_changed(const std::optional<QString>& before, const QString& path) {
  if (!before) return false;
  const std::optional<QString> now = source_digest(path);
  return now && *now != *before;
}

// The page files under the names they keep once their folder is in place.
QList<merge::ProducedFile> page_files(const QStringList& files) {
  QList<merge::ProducedFile> produced;
  for (const QString& file : files) produced.append({file, QFileInfo(file).fileName()});
  return produced;
}

// Turns a step's short word into the text shown to the user. "cancelled" does not reach this
// function, since split() handles it first; other words such as "rename_failed" get the general
// text.
QString step_message(const QString& word) {
  if (word == QStringLiteral("password")) return QStringLiteral("PDF protégé par mot de passe.");
  if (word == QStringLiteral("empty")) return QStringLiteral("Aucune page n'a pu être extraite.");
  return QStringLiteral("Échec de l'extraction.");
}

}  // namespace

QString source_stem(const QString& path) {
  // completeBaseName drops only the last suffix: "bilan.v2.pdf" gives "bilan.v2". A file named
  // just ".pdf" leaves nothing, hence the fallback "document".
  const QString stem = QFileInfo(merge::canonical_path(path)).completeBaseName();
  return stem.isEmpty() ? QStringLiteral("document") : stem;
}

QString propose_output_prefix(const QString& source_path) { return source_stem(source_path); }

QString propose_extract_basename(const QString& source_path) { return source_stem(source_path) + QStringLiteral("_extrait.pdf"); }

QString propose_split_subdirectory(const QString& source_path, const QString& parent_folder) {
  // A blank parent means the folder that holds the source.
  const QString parent = parent_folder.trimmed().isEmpty() ? QFileInfo(merge::canonical_path(source_path)).path()
                                                          : merge::canonical_path(parent_folder);
  const QString base = QDir(parent).filePath(source_stem(source_path) + QStringLiteral("_pages"));
  if (!something_exists(base)) return base;
  // The name found is free only at the moment of the check and nothing reserves it. The rename at
  // the end of split() settles whether it can still be used.
  for (qint64 counter = 2;; ++counter) {
    const QString variant = QStringLiteral("%1_%2").arg(base).arg(counter);
    if (!something_exists(variant)) return variant;
  }
}

QString build_split_page_filename(const QString& prefix, int page_number, int page_count) {
  // The width comes from the page count, not the page number, so all files of one job have equally
  // long numbers: page 7 of 12 is "007", page 7 of 1200 is "0007". split() relies on this when it
  // sorts the names to get page order.
  const int width = std::max(3, static_cast<int>(QString::number(page_count).size()));
  return QStringLiteral("%1_page_%2.pdf").arg(prefix).arg(page_number, width, 10, QLatin1Char('0'));
}

// Marks each requested page in a table indexed by page number, then reads the table in order.
// Duplicates and overlaps merge by themselves and the result is ascending whatever order was
// typed. The first bad piece ends the parse with its message and no pages.
PageSelection parse_page_selection(const QString& text, int page_count) {
  if (text.trimmed().isEmpty()) return {{}, NO_PAGE_MESSAGE};
  // Accepts one number or two joined by a hyphen, with spaces around either: "5", "1 - 3". An open
  // range such as "4-" or "-4" does not match.
  static const QRegularExpression piece_pattern(QStringLiteral("^\\s*(\\d+)\\s*(?:-\\s*(\\d+)\\s*)?$"));
  const QString count = QString::number(std::max(page_count, 0));
  // One slot more than the page count, so that page numbers index it directly; slot 0 stays
  // unused. A negative count is treated as zero.
  QList<bool> taken(std::max(page_count, 0) + 1, false);
  bool any_piece = false;
  for (const QString& raw : text.split(QLatin1Char(','))) {
    const QString piece = raw.trimmed();
    // Stray commas are tolerated: "1,,3" reads as 1 and 3. A text of commas alone leaves any_piece
    // false and gets the "no page" message below.
    if (piece.isEmpty()) continue;
    any_piece = true;
    const QRegularExpressionMatch match = piece_pattern.match(piece);
    if (!match.hasMatch()) return {{}, FORMAT_MESSAGE};
    const QString start = significant(match.captured(1));
    // A single number is handled as a range of one page, so "5" runs as 5-5.
    const QString end = match.captured(2).isEmpty() ? start : significant(match.captured(2));
    // Refuses page zero at either end and reversed ranges: "0-3" and "8-5" are both format errors.
    if (start.isEmpty() || end.isEmpty() || compare_numbers(end, start) < 0) return {{}, FORMAT_MESSAGE};
    // Both bounds are compared as text because the typed number may be too long for an int. For
    // "12-15" on 10 pages the message names page 12.
    if (compare_numbers(start, count) > 0) return {{}, QStringLiteral("La page %1 n'existe pas dans ce document.").arg(start)};
    if (compare_numbers(end, count) > 0) {
      // The range starts inside the document but runs past it, so the message names the first page
      // that does not exist: "8-99" on 10 pages reports page 11.
      return {{}, QStringLiteral("La page %1 n'existe pas dans ce document.").arg(page_count + 1)};
    }
    // Both bounds are now known to be from 1 to page_count, so toInt cannot overflow and the index
    // stays inside the table.
    for (int page = start.toInt(); page <= end.toInt(); ++page) taken[page] = true;
  }
  if (!any_piece) return {{}, NO_PAGE_MESSAGE};
  PageSelection selection;
  for (int page = 1; page <= page_count; ++page) {
    if (taken[page]) selection.pages << page;
  }
  return selection;
}

std::optional<QString> validate_output_prefix(const QString& prefix, bool windows_rules) {
  const QString trimmed = prefix.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("Le préfixe des fichiers est obligatoire.");
  // The name rules, with the prefix's own texts.
  if (const auto error = merge::validate_output_basename(trimmed, windows_rules)) {
    // These comparisons depend on the exact texts returned by validate_output_basename. If a text
    // changes there, its case here falls through to the general "Préfixe invalide.".
    if (*error == QStringLiteral("Indiquez uniquement un nom de fichier, pas un chemin complet.")) {
      return QStringLiteral("Indiquez uniquement un préfixe, pas un chemin complet.");
    }
    if (*error == QStringLiteral("Le nom ne doit pas contenir de séparateur de chemin.")) {
      return QStringLiteral("Le préfixe ne doit pas contenir de séparateur de chemin.");
    }
    if (*error == QStringLiteral("Le nom contient des caractères non autorisés.")) {
      return QStringLiteral("Le préfixe contient des caractères non autorisés.");
    }
    return QStringLiteral("Préfixe invalide.");
  }
  // The page suffix and extension are added later; a prefix "a.pdf" would give
  // "a.pdf_page_001.pdf".
  if (trimmed.endsWith(merge::PDF_EXTENSION, Qt::CaseInsensitive)) {
    return QStringLiteral("N'indiquez pas l'extension .pdf dans le préfixe.");
  }
  return std::nullopt;
}

std::optional<QString> validate_split_mode(const QString& mode) {
  if (mode == MODE_SPLIT_ALL || mode == MODE_EXTRACT_SELECTION) return std::nullopt;
  return QStringLiteral("Mode d'extraction invalide.");
}

// Besides checking, this can change the disk: it creates the parent folder when missing and probes
// it for writing. The destination folder itself is not created here, because split() needs that
// name free for its final rename.
std::optional<QString> validate_split_subdirectory(const QString& folder, bool auto_name) {
  if (folder.trimmed().isEmpty()) return QStringLiteral("Aucun dossier de destination sélectionné.");
  const QString path = merge::canonical_path(folder);
  const QFileInfo info(path);
  if (info.isFile()) return QStringLiteral("La destination doit être un dossier.");
  if (something_exists(path)) {
    // Under auto naming an existing folder passes without being read or probed. split() still
    // removes it only if it is empty, and its rename refuses a name that remains taken.
    if (auto_name) return std::nullopt;
    QDir directory(path);
    if (!directory.isReadable()) return NO_ACCESS;
    // An existing folder is acceptable only when empty, since split() removes it to free the name.
    // Hidden and system entries count as content.
    if (!directory.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      return QStringLiteral("Ce dossier existe déjà. Choisissez un autre nom.");
    }
  }
  const QString parent = info.path().isEmpty() ? QStringLiteral(".") : info.path();
  if (!QDir().mkpath(parent)) return QStringLiteral("Le dossier parent n'est pas accessible.");
  if (!merge::folder_write_probe(parent)) return NO_ACCESS;
  return std::nullopt;
}

std::optional<QString> validate_extract_destination(const QString& source_path, const QString& output_path,
                                                    bool windows_rules) {
  // Both kinds of slash are treated as separators, so the name rules see the last component of a
  // Windows-style path on any platform.
  const QString slashed = QString(output_path).replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QString last = slashed.mid(slashed.lastIndexOf(QLatin1Char('/')) + 1);
  if (const auto error = merge::validate_output_basename(last, windows_rules)) return error;
  // Tested before the existence check, which would otherwise answer with the less precise "already
  // exists" message when the user picks the source itself.
  if (merge::same_file(source_path, output_path, windows_rules)) {
    return QStringLiteral("Le fichier extrait ne peut pas remplacer le PDF source.");
  }
  const QString destination = merge::canonical_path(output_path, windows_rules);
  if (!merge::is_pdf_extension(destination)) return QStringLiteral("La destination doit être un fichier PDF.");
  if (something_exists(destination)) return QStringLiteral("Ce fichier existe déjà. Choisissez un autre nom.");
  const QString folder = QFileInfo(destination).absolutePath();
  // The folder is created before the probe, which needs a place to write. It comes last so that a
  // refused name leaves no new folder behind.
  if (!QDir().mkpath(folder) || !merge::folder_write_probe(folder)) return NO_ACCESS;
  return std::nullopt;
}

// Returns the first refusal. The source is inspected first because the selection can only be
// judged against its page count. Only the fields of the chosen mode are checked: the selection is
// ignored when splitting all pages, and the prefix when extracting.
std::optional<QString> validate_split_inputs(const SplitInputs& inputs) {
  const merge::PdfSourceInfo source = merge::inspect_pdf_source(inputs.source_path);
  if (!source.valid) return source.error_message;
  if (const auto error = validate_split_mode(inputs.mode)) return error;
  if (inputs.mode == MODE_SPLIT_ALL) {
    if (const auto error = validate_output_prefix(inputs.output_prefix)) return error;
    return validate_split_subdirectory(inputs.output_directory, inputs.auto_subdirectory);
  }
  const PageSelection selection = parse_page_selection(inputs.page_selection, source.page_count);
  if (!selection.error.isEmpty()) return selection.error;
  if (const auto error = merge::validate_output_basename(inputs.extract_basename)) return error;
  return validate_extract_destination(inputs.source_path, inputs.output_file_path);
}

std::optional<QString> validate_split_outputs(const QStringList& paths, int expected_pages_each, int expected_file_count) {
  // Checked before any file is opened: a missing or surplus page file fails the whole job even if
  // every file is valid by itself.
  if (paths.size() != expected_file_count) return QStringLiteral("Le nombre de fichiers produits est incorrect.");
  return first_failure_in_order::first_failure<QString>(static_cast<std::size_t>(paths.size()), [&](std::size_t index) {
    return merge::validate_output_pdf(paths[static_cast<qsizetype>(index)], expected_pages_each);
  });
}

// Writes every page into the working folder, then walks the files to name them and report
// progress. On failure or cancellation it leaves what it wrote on disk; split() removes the
// folder.
SplitAllAnswer split_all_pages_with_engine(const QString& source, const QString& working_folder, const QString& prefix,
                                           const StepOptions& options) {
  // Asked before counting pages, so that a protected file gets its own word and message instead of
  // "empty".
  if (zorva_pdf_engine::is_pdf_encrypted(source)) return {false, QStringLiteral("password"), {}};
  int total = 0;
  try {
    total = zorva_pdf_engine::get_page_count(source);
  } catch (const std::exception&) {
    return {false, QStringLiteral("empty"), {}};
  }
  if (total <= 0) return {false, QStringLiteral("empty"), {}};
  QDir().mkpath(working_folder);
  if (token_set(options)) return {false, QStringLiteral("cancelled"), {}};
  // Announced ahead of the engine call, which writes all the pages in one go without receiving the
  // token or the callbacks. A cancellation during that call is noticed only in the loop below.
  if (options.status_callback) options.status_callback(QStringLiteral("Page 1 sur %1").arg(total));
  QStringList written;
  try {
    zorva_pdf_engine::get_pdf_engine_name();
    written = zorva_pdf_engine::split_pdf(source, working_folder, [&prefix](int page_number, int page_count) {
      return build_split_page_filename(prefix, page_number, page_count);
    });
  } catch (const std::exception&) {
    return {false, QStringLiteral("empty"), {}};
  }
  QStringList moved;
  for (qsizetype index = 0; index < written.size(); ++index) {
    // The engine's list is taken to be in page order: index 0 is page 1.
    const int page_number = static_cast<int>(index) + 1;
    if (token_set(options)) return {false, QStringLiteral("cancelled"), moved};
    if (options.status_callback) options.status_callback(QStringLiteral("Page %1 sur %2").arg(page_number).arg(total));
    if (options.progress_callback) options.progress_callback(page_number, total);
    // The name is rebuilt from the total counted above, so a file the engine named otherwise is
    // brought to the expected name.
    const QString target = QDir(working_folder).filePath(build_split_page_filename(prefix, page_number, total));
    if (target != written[index]) {
      // QFile::rename does not overwrite, so a leftover file under the target name has to go
      // first.
      QFile::remove(target);
      if (!QFile::rename(written[index], target)) return {false, QStringLiteral("rename_failed"), moved};
    }
    moved << target;
  }
  return {true, QStringLiteral("ok"), moved};
}

StepAnswer extract_pages_with_engine(const QString& source, const QString& temporary_output,
                                     const QList<int>& page_numbers, const StepOptions& options) {
  if (zorva_pdf_engine::is_pdf_encrypted(source)) return {false, QStringLiteral("password")};
  if (token_set(options)) return {false, QStringLiteral("cancelled")};
  const int total = static_cast<int>(page_numbers.size());
  if (total > 0 && options.status_callback) options.status_callback(QStringLiteral("Extraction 1 sur %1").arg(total));
  // The total is raised to at least 1, so an empty selection does not report a step out of zero.
  if (options.progress_callback) options.progress_callback(1, std::max(total, 1));
  try {
    zorva_pdf_engine::get_pdf_engine_name();
    QList<int> indexes;
    // Page numbers start at 1 and engine indexes at 0: pages 1, 3, 5 become 0, 2, 4.
    for (int page : page_numbers) indexes << page - 1;
    zorva_pdf_engine::extract_pages(source, indexes, temporary_output);
  } catch (const std::exception&) {
    return {false, QStringLiteral("empty")};
  }
  // QFileInfo gives size 0 for a missing file too, so this catches both an absent and an empty
  // output.
  if (QFileInfo(temporary_output).size() <= 0) return {false, QStringLiteral("empty")};
  if (options.progress_callback) options.progress_callback(std::max(total, 1), std::max(total, 1));
  return {true, QStringLiteral("ok")};
}

PdfSplitService::PdfSplitService(SplitAllStep split_all_fn, ExtractStep extract_fn)
    : split_all_fn_(split_all_fn ? std::move(split_all_fn) : split_all_pages_with_engine),
      extract_fn_(extract_fn ? std::move(extract_fn) : extract_pages_with_engine) {}

// Both modes follow the same path: validate the inputs, hash the source, let the step write under
// a hidden name, check the output, rename it into place, then hash the source again. Each exit
// between the step and the rename must remove the hidden output, and a new early return there has
// to do the same.
PdfSplitResult PdfSplitService::split(const SplitRequest& request) const {
  QElapsedTimer clock;
  clock.start();
  PdfSplitResult result;
  result.source_path = merge::canonical_path(request.source_path);
  result.mode = request.mode;
  const bool split_all = request.mode == MODE_SPLIT_ALL;
  const auto status = [&request](const QString& text) {
    if (request.status_callback) request.status_callback(text);
  };
  const auto token = [&request] { return request.cancel_token && request.cancel_token->cancelled(); };
  // Fills the shared result and returns a copy. What was already recorded, such as the source path
  // and page count, therefore stays in a failed result.
  const auto fail = [&result](const QString& code, const QString& message, const QString& details = {}) {
    result.error_code = code;
    result.user_message = message;
    result.technical_details = merge::truncate_text(details);
    return result;
  };
  const auto cancelled = [&result, &fail] {
    result.cancelled = true;
    return fail(QStringLiteral("cancelled"), QStringLiteral("Extraction annulée."));
  };

  if (const auto error = validate_split_inputs({.source_path = result.source_path, .mode = request.mode,
                                                .page_selection = request.page_selection,
                                                .output_prefix = request.output_prefix,
                                                .extract_basename = request.extract_basename,
                                                .output_directory = request.output_directory,
                                                .output_file_path = request.output_file_path,
                                                .auto_subdirectory = request.auto_subdirectory})) {
    return fail(QStringLiteral("invalid_input"), *error);
  }
  // Inspected again because validate_split_inputs returns only an error text, not the page count
  // and size needed here.
  const merge::PdfSourceInfo source = merge::inspect_pdf_source(result.source_path);
  result.source_page_count = source.page_count;
  result.source_size = source.size_bytes;
  if (token()) return cancelled();
  // Taken before the step reads the source, as the reference for the comparison after the rename.
  const std::optional<QString> digest = source_digest(result.source_path);
  const StepOptions step_options{.cancel_token = request.cancel_token, .progress_callback = request.progress_callback,
                                 .status_callback = request.status_callback};

  if (split_all) {
    const QString final_folder = merge::canonical_path(request.output_directory);
    const QString parent = QFileInfo(final_folder).path();
    QDir().mkpath(parent);
    // The working folder sits in the same parent as the final one, so the last step is a rename
    // between neighbours and not a copy.
    const QString working = merge::hidden_temporary_path(parent, QStringLiteral(".zorva_split_"), QString());
    status(QStringLiteral("Préparation…"));
    SplitAllAnswer answer;
    try {
      // Trimmed here because validate_output_prefix judged the trimmed text.
      answer = split_all_fn_(result.source_path, working, request.output_prefix.trimmed(), step_options);
    } catch (const std::exception& error) {
      remove_folder(working);
      return fail(QStringLiteral("split_exception"), QStringLiteral("Échec de l'extraction."), QString::fromStdString(error.what()));
    }
    // The token is asked as well as the word, because a supplied step may finish normally without
    // ever looking at the token.
    if (answer.word == QStringLiteral("cancelled") || token()) {
      remove_folder(working);
      return cancelled();
    }
    if (!answer.success) {
      remove_folder(working);
      // The step's word becomes the error code seen by the caller, so renaming a word changes the
      // codes split() returns.
      return fail(answer.word.isEmpty() ? QStringLiteral("split_failed") : answer.word, step_message(answer.word));
    }
    status(QStringLiteral("Validation…"));
    // A 12-page source must give exactly 12 files of one page each.
    if (const auto error = validate_split_outputs(answer.files, 1, result.source_page_count)) {
      remove_folder(working);
      return fail(QStringLiteral("invalid_pdf_output"), *error);
    }
    // The files are still in the working folder but are judged under their final names, against
    // the source they came from.
    const merge::StructureVerdict structure = merge::judge_output_structure(page_files(answer.files), {result.source_path});
    if (!structure.refusal.isEmpty()) {
      remove_folder(working);
      return fail(QStringLiteral("invalid_pdf_output"), structure.refusal, structure.details);
    }
    // Last point where a cancellation is honoured; from here the job goes on to the rename.
    if (token()) {
      remove_folder(working);
      return cancelled();
    }
    status(QStringLiteral("Finalisation…"));
    // An empty folder of that name goes (rmdir refuses any other); the rename never replaces.
    if (QFileInfo(final_folder).isDir() && !QFileInfo(final_folder).isSymLink()) QDir().rmdir(final_folder);
    // Done before the rename, so the files already have their mode when they appear under the
    // final name.
    firm_tree_write::give_document_mode(answer.files);
    const no_replace_rename::RenameResult promoted = no_replace_rename::rename_no_replace(working, final_folder);
    if (!promoted.moved()) {
      remove_folder(working);
      const QString details = promoted.outcome == no_replace_rename::RenameOutcome::target_exists
                                  ? QStringLiteral("Le dossier existe déjà : ") + final_folder
                                  : promoted.error;
      return fail(QStringLiteral("promote_failed"), QStringLiteral("Impossible d'enregistrer les fichiers extraits."), details);
    }
    if (digest_changed(digest, result.source_path)) {
      // The rename succeeded only because nothing held this name, so the folder removed here is
      // the one this job just put in place.
      remove_folder(final_folder);
      return fail(QStringLiteral("input_changed"), QStringLiteral("Le PDF source a été modifié — opération annulée."));
    }
    // The step's paths still point into the working folder, which no longer exists under that
    // name, so they are rebuilt on the final folder. Sorting by name gives page order thanks to
    // the zero-filled numbers.
    QStringList names;
    for (const QString& file : answer.files) names << QFileInfo(file).fileName();
    names.sort();
    for (const QString& name : names) {
      const QString file = QDir(final_folder).filePath(name);
      result.output_paths << file;
      result.output_total_size += std::max<qint64>(0, QFileInfo(file).size());
    }
    for (int page = 1; page <= result.source_page_count; ++page) result.extracted_page_numbers << page;
    result.output_directory = final_folder;
    result.output_file_count = static_cast<int>(result.output_paths.size());
    result.output_total_pages = result.source_page_count;
    result.duration_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    result.success = true;
    result.warning = structure.warning;
    result.user_message = QStringLiteral("Extraction terminée. Le PDF source est intact.");
    result.technical_details =
        QStringLiteral("engine=%1 mode=%2 files=%3").arg(result.engine, MODE_SPLIT_ALL).arg(result.output_file_count);
    return result;
  }

  // Parsed against the page count of the second inspection. If the source changed since validation
  // and the selection no longer fits, the error leaves the list empty and the next line stops the
  // job.
  const QList<int> pages = parse_page_selection(request.page_selection, result.source_page_count).pages;
  if (pages.isEmpty()) return fail(QStringLiteral("invalid_selection"), NO_PAGE_MESSAGE);
  result.extracted_page_numbers = pages;
  const QString destination = merge::canonical_path(request.output_file_path);
  const QString folder = QFileInfo(destination).absolutePath();
  QDir().mkpath(folder);
  // Beside the destination for the same reason as the working folder above.
  const QString temporary = merge::hidden_temporary_path(folder, QStringLiteral(".zorva_extract_"), merge::PDF_EXTENSION);
  status(QStringLiteral("Préparation…"));
  StepAnswer answer;
  try {
    answer = extract_fn_(result.source_path, temporary, pages, step_options);
  } catch (const std::exception& error) {
    merge::safe_remove(temporary);
    return fail(QStringLiteral("extract_exception"), QStringLiteral("Échec de l'extraction."), QString::fromStdString(error.what()));
  }
  if (answer.word == QStringLiteral("cancelled") || token()) {
    merge::safe_remove(temporary);
    return cancelled();
  }
  if (!answer.success) {
    merge::safe_remove(temporary);
    return fail(answer.word.isEmpty() ? QStringLiteral("extract_failed") : answer.word, step_message(answer.word));
  }
  status(QStringLiteral("Validation…"));
  // Expects the number of distinct pages, not of typed ones: "3, 1-3" must give a PDF of 3 pages.
  if (const auto error = merge::validate_output_pdf(temporary, static_cast<int>(pages.size()))) {
    merge::safe_remove(temporary);
    return fail(QStringLiteral("invalid_pdf_output"), *error);
  }
  const merge::StructureVerdict structure =
      merge::judge_output_structure({{temporary, QFileInfo(destination).fileName()}}, {result.source_path});
  if (!structure.refusal.isEmpty()) {
    merge::safe_remove(temporary);
    return fail(QStringLiteral("invalid_pdf_output"), structure.refusal, structure.details);
  }
  if (token()) {
    merge::safe_remove(temporary);
    return cancelled();
  }
  status(QStringLiteral("Finalisation…"));
  firm_tree_write::give_document_mode(temporary);
  const no_replace_rename::RenameResult promoted = no_replace_rename::rename_no_replace(temporary, destination);
  if (!promoted.moved()) {
    merge::safe_remove(temporary);
    const QString details = promoted.outcome == no_replace_rename::RenameOutcome::target_exists
                                ? QStringLiteral("La destination existe déjà : ") + destination
                                : promoted.error;
    return fail(QStringLiteral("promote_failed"), QStringLiteral("Impossible d'enregistrer le PDF extrait."), details);
  }
  if (digest_changed(digest, result.source_path)) {
    // As in the other mode, the output is withdrawn after the rename: a file extracted from a
    // source that changed meanwhile is not kept.
    merge::safe_remove(destination);
    return fail(QStringLiteral("input_changed"), QStringLiteral("Le PDF source a été modifié — opération annulée."));
  }
  result.output_directory = folder;
  result.output_paths = {destination};
  result.output_file_count = 1;
  result.output_total_pages = static_cast<int>(pages.size());
  result.output_total_size = std::max<qint64>(0, QFileInfo(destination).size());
  result.duration_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  result.success = true;
  // A structure verdict can carry a warning without a refusal; the job then succeeds and passes
  // the warning on.
  result.warning = structure.warning;
  result.user_message = QStringLiteral("Extraction terminée. Le PDF source est intact.");
  result.technical_details =
      QStringLiteral("engine=%1 mode=%2 pages=%3").arg(result.engine, MODE_EXTRACT_SELECTION).arg(pages.size());
  return result;
}

}  // namespace toolbox_pdf_split_service
