// The OCR job: checks, analysis, the image and PDF recognition steps in a private temporary
// folder, the test of the product, its move into place and the source's digest comparison.

#include "toolbox/toolbox_ocr_file_service.h"

#include "documents/exclusive_file_copy.h"
#include "documents/pdf_page_text.h"
#include "foundation/firm_tree_write.h"
#include "foundation/no_replace_rename.h"
#include "foundation/zorva_logging.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>

namespace toolbox_ocr_file_service {

namespace merge = toolbox_pdf_merge_service;

namespace {

const QString PREPARING = QStringLiteral("Préparation de l'OCR…");
const QString ASSEMBLING = QStringLiteral("Assemblage du document…");
const QString FINALIZING = QStringLiteral("Finalisation…");
const QString CANCELLED_CODE = QStringLiteral("cancelled");
const QString OUTPUT_FILE = QStringLiteral("output.pdf");

// A destination folder that cannot be made again at the move: the job raises.
class DestinationFolderError : public std::runtime_error {
 public:
  // The folder is named in the message because the exception leaves promote_output_file without a
  // result to carry it.
  explicit DestinationFolderError(const QString& folder)
      : std::runtime_error(QStringLiteral("Dossier de destination impossible à créer : %1").arg(folder).toStdString()) {}
};

// What a recognition step answers: an error code (empty on success) and its technical text.
struct StepAnswer {
  QString error_code;
  QString technical;
  // Set by pdf_job once the hybrid recognition has answered. The image step and a PDF job
  // cancelled before recognition leave it empty, and run() relies on this to tell which counters
  // to fill.
  std::optional<OcrPdfPageStats> stats{};
};

bool cancel_requested(const CancelToken* token) { return token && token->cancelled(); }

// An unreadable source gives nullopt rather than an exception. run() then records a source size of
// 0 and skips the final comparison.
std::optional<QString> source_digest(const QString& path) {
  try {
    return merge::sha256_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Looks at page one only, which is enough for the PDF made from a single image. Unreadable text,
// no page and a page without meaningful text all answer false.
bool first_page_has_text(const QString& pdf) {
  const std::optional<QStringList> texts = pdf_page_text::page_texts(pdf, 1);
  return texts && !texts->isEmpty() && meaningful_text_length(texts->first()) > 0;
}

// The accepted language: every part of a "+"-joined code listed, at least one part.
bool language_listed(const QStringList& listed, const QString& language) {
  // The resolver's test takes a whole resolution, so the list is wrapped in one with only that
  // field filled. "fra+eng" passes only if both "fra" and "eng" are listed.
  ocr_runtime_resolver::OcrRuntimeResolution listing;
  listing.available_languages = listed;
  return ocr_runtime_resolver::language_code_available(listing, language);
}

// One job: its options, collaborators, result and the console line of each failure.
class Job {
 public:
  // Keeps references, so the options and collaborators must outlive the job. run_ocr meets this by
  // building and running the Job in one expression.
  Job(const OcrJobOptions& options, const OcrCollaborators& collaborators)
      : options_(options), collaborators_(collaborators) {}

  // Meant for one call per Job, since result_ gathers values as the stages pass and is not reset.
  // Every ordinary end is a returned result, but a DestinationFolderError from the final move goes
  // through to the caller.
  OcrFileResult run();

 private:
  using Extra = QList<std::pair<QString, QString>>;

  // The stage and code, the technical details when given, the message given or the code's, and
  // the "[OCR][ERROR]" line with the failure's extra fields.
  OcrFileResult record_ocr_failure(const QString& stage, const QString& code, const QString& message = {},
                                   const std::optional<QString>& technical = std::nullopt, const Extra& extra = {}) {
    result_.failure_stage = stage;
    result_.error_code = code;
    // Without new details, those stored by an earlier stage stay in the result.
    if (technical) result_.technical_details = *technical;
    result_.user_message = message.isEmpty() ? user_message_for_ocr_error(code) : message;
    log_ocr_error({.stage = stage,
                   .error_code = code,
                   .source = result_.source_path,
                   .output = result_.output_path,
                   .language = result_.language,
                   .extra = extra});
    return result_;
  }

  // Unlike a failure, a cancellation writes no error line and sets no failure stage, as nothing
  // went wrong.
  OcrFileResult cancelled() {
    result_.cancelled = true;
    result_.success = false;
    result_.error_code = CANCELLED_CODE;
    result_.user_message = CANCELLED_MESSAGE;
    return result_;
  }

  void status(const QString& text) const {
    if (options_.status_callback) options_.status_callback(text);
  }
  void progress(int current, int total) const {
    if (options_.progress_callback) options_.progress_callback(current, total);
  }

  StepAnswer image_job(const QDir& work);
  StepAnswer pdf_job(const QDir& work);

  const OcrJobOptions& options_;
  const OcrCollaborators& collaborators_;
  OcrFileResult result_;
  // The three fields below are settled by run() during its checks and then read by the recognition
  // steps, which must not be called earlier.
  QString language_;
  QString tessdata_;
  OcrAnalysisResult analysis_;
};

OcrFileResult Job::run() {
  QElapsedTimer clock;
  clock.start();
  const QString source = resolve_source_path(options_.source_path);
  const QString destination = ocr_output_path(options_.output_path);
  language_ = options_.language.trimmed().toLower();
  // The resolved paths and the language are stored before the first check, so even the earliest
  // refusal is logged with them.
  result_.source_path = source;
  result_.output_path = destination;
  result_.language = language_;

  if (const auto refused = validate_input_file(source, options_.heic_ok)) {
    return record_ocr_failure(STAGE_PREPARE, QStringLiteral("invalid_input"), *refused, std::nullopt,
                              {{QStringLiteral("details"), *refused}});
  }
  const QString dependency_missing = QStringLiteral("dependency_missing");
  if (options_.tesseract_path.trimmed().isEmpty() || !QFileInfo(options_.tesseract_path).isFile()) {
    return record_ocr_failure(STAGE_PREPARE, dependency_missing, {}, std::nullopt,
                              {{QStringLiteral("runtime_path"), options_.tesseract_path}});
  }
  // Resolved even when the caller names a tessdata folder, because the imaging check further down
  // needs this answer too.
  const ocr_runtime_resolver::OcrRuntimeResolution runtime = collaborators_.resolve_runtime();
  // The caller's folder wins over the resolved one. Whichever is chosen must exist, as the
  // language list and the image recognition both use it.
  tessdata_ = options_.tessdata_dir.trimmed().isEmpty() ? runtime.tessdata_path : options_.tessdata_dir;
  if (tessdata_.isEmpty() || !QFileInfo(tessdata_).isDir()) {
    return record_ocr_failure(STAGE_PREPARE, dependency_missing, {}, std::nullopt,
                              {{QStringLiteral("tessdata"), tessdata_}});
  }
  // The languages are asked of the chosen executable with the chosen data folder, so the answer
  // matches what the image step will run. The time limit keeps a stuck process from blocking the
  // job.
  const QStringList listed = ocr_runtime_resolver::list_tesseract_languages(options_.tesseract_path, tessdata_,
                                                                            SERVICE_LANGUAGE_LIST_TIMEOUT)
                                 .languages;
  if (!language_listed(listed, language_)) {
    return record_ocr_failure(STAGE_PREPARE, QStringLiteral("language_missing"), {}, std::nullopt,
                {{QStringLiteral("runtime_path"), options_.tesseract_path}});
  }
  try {
    // Called for its exception alone; the name is not used here. An engine that cannot be used is
    // thus reported as a missing dependency before any work starts.
    zorva_pdf_engine::get_pdf_engine_name();
  } catch (const zorva_pdf_engine::PdfEngineError& error) {
    return record_ocr_failure(STAGE_PREPARE, dependency_missing, {}, merge::truncate_text(error.message()));
  }
  if (!pdf_engine_ready() || !runtime.imaging_available) return record_ocr_failure(STAGE_PREPARE, dependency_missing);
  if (const auto refused = validate_output_destination(source, destination)) {
    return record_ocr_failure(STAGE_PREPARE, QStringLiteral("invalid_output"), *refused, std::nullopt,
                              {{QStringLiteral("details"), *refused}});
  }

  // An analysis given by the caller is used as it stands and saves a second pass, so it must
  // describe this very source in its present state.
  analysis_ = options_.analysis ? *options_.analysis : collaborators_.analyze_fn(source);
  if (!analysis_.valid) {
    const QString code = analysis_.error_code.isEmpty() ? QStringLiteral("invalid_analysis") : analysis_.error_code;
    return record_ocr_failure(STAGE_ANALYZE, code, analysis_.user_message, analysis_.technical_details);
  }
  // Stops before any temporary folder is made: the document already has its text, and recognition
  // would add nothing.
  if (analysis_.diagnostic == DIAGNOSTIC_ALREADY_SEARCHABLE) {
    return record_ocr_failure(STAGE_ANALYZE, QStringLiteral("already_searchable"), analysis_.user_message);
  }
  if (cancel_requested(options_.cancel_token)) return cancelled();

  // Read before the recognition steps touch the source, to serve as the reference for the
  // comparison after the move.
  const std::optional<QString> digest_before = source_digest(source);
  result_.source_size = digest_before ? std::max<qint64>(0, QFileInfo(source).size()) : 0;
  const QString extension = extension_of(source);
  const bool is_pdf = extension == merge::PDF_EXTENSION;
  result_.source_format = extension.mid(1);
  // At least one page is expected, because the product is later checked against this number: an
  // analysis counting 0 pages still requires a one-page PDF.
  result_.page_count = std::max(analysis_.page_count, 1);
  result_.preserved_text_page_count = static_cast<int>(analysis_.pages_with_text.size());
  // These are forecasts from the analysis. In a five-page PDF with text on three pages, 3 are
  // preserved and 2 go to OCR; an image always counts as one page to recognise.
  result_.ocr_page_count = is_pdf ? static_cast<int>(analysis_.pages_needing_ocr.size()) : 1;

  // Removed with everything in it on every way out of the job, an exception included.
  QTemporaryDir work(QDir(QDir::tempPath()).filePath(TEMPORARY_FOLDER_PREFIX + QStringLiteral("XXXXXX")));
  status(PREPARING);
  // A total of 0 says that no count is known yet; each step then reports its own scale, three
  // stages for an image and pages for a PDF.
  progress(0, 0);
  StepAnswer answer;
  try {
    // Thrown inside the try, so a temporary folder that cannot be made is reported like an
    // exception raised by a recognition step.
    if (!work.isValid()) throw std::runtime_error(("Dossier temporaire OCR impossible : " + work.errorString()).toStdString());
    answer = is_pdf ? pdf_job(QDir(work.path())) : image_job(QDir(work.path()));
  } catch (const std::exception& error) {
    const zorva_logging::LogError described = zorva_logging::log_error_from(error);
    work.remove();
    return record_ocr_failure(STAGE_RECOGNIZE, QStringLiteral("ocr_exception"), {},
                merge::truncate_text(QStringLiteral("exception_type=%1 message=%2").arg(described.type_name, described.message)),
                {{QStringLiteral("exception_type"), described.type_name}});
  }

  result_.technical_details = answer.technical;
  // The counters are applied before the error is examined, so a failed or cancelled PDF job still
  // reports how many pages were handled.
  if (answer.stats) {
    answer.stats->apply_to_result(result_);
    const QString warning = answer.stats->build_warning();
    if (!warning.isEmpty()) result_.warning = warning;
    result_.technical_details =
        merge::truncate_text(QStringList{result_.technical_details, answer.stats->technical_details}.join(u' '));
  } else if (answer.error_code.isEmpty()) {
    result_.pages_ocr_attempted = 1;
    result_.pages_ocr_success = 1;
    result_.pages_existing_text_preserved = 0;
    result_.ocr_page_count = 1;
    result_.preserved_text_page_count = 0;
  }
  // Cancellation comes before the error code, since stopping a running recognition can itself
  // produce an error that would otherwise be shown to the user.
  if (answer.error_code == CANCELLED_CODE || cancel_requested(options_.cancel_token)) return cancelled();
  if (!answer.error_code.isEmpty()) {
    return record_ocr_failure(STAGE_RECOGNIZE, answer.error_code, {}, result_.technical_details,
                {{QStringLiteral("stderr"), result_.technical_details}});
  }

  status(FINALIZING);
  const QString product = QDir(work.path()).filePath(OUTPUT_FILE);
  // Checks the product while it is still in the temporary folder, so an invalid PDF, or one with
  // the wrong number of pages, never appears at the destination.
  if (const auto invalid = merge::validate_output_pdf(product, result_.page_count)) {
    return record_ocr_failure(STAGE_VALIDATE, QStringLiteral("invalid_pdf_output"), *invalid, std::nullopt,
                {{QStringLiteral("details"), *invalid}});
  }
  result_.recognized_character_count = count_pdf_text_chars(product);
  // Gives way to a warning already set by the page statistics, and stays silent when no page went
  // through OCR, where little text says nothing about recognition.
  if (result_.warning.isEmpty() && result_.ocr_page_count > 0 &&
      result_.recognized_character_count < LOW_RECOGNITION_CHAR_THRESHOLD) {
    result_.warning = LOW_RECOGNITION_WARNING;
  }
  // The last chance to cancel: from the move onwards the job runs to its end.
  if (cancel_requested(options_.cancel_token)) return cancelled();

  status(FINALIZING);
  // A refused move comes back as text and is recorded here. A folder that cannot be created throws
  // instead, and no handler stands around this call; the temporary folder is still removed as the
  // stack unwinds.
  if (const auto move_error = promote_output_file(product, destination)) {
    const QString details = merge::truncate_text(*move_error);
    return record_ocr_failure(STAGE_FINALIZE, QStringLiteral("promote_failed"), {}, details,
                              {{QStringLiteral("details"), details}});
  }
  work.remove();

  if (digest_before) {
    const std::optional<QString> digest_after = source_digest(source);
    // Both digests must have been read. An unreadable source at this point is not taken as a
    // changed one, and the product stays in place.
    if (digest_after && *digest_after != *digest_before) {
      // The move succeeded only onto a free name, so this deletes the job's own product and no
      // earlier file.
      QFile::remove(destination);
      result_.error_code = QStringLiteral("input_changed");
      result_.user_message = INPUT_CHANGED_MESSAGE;
      return result_;
    }
  }

  result_.output_size = std::max<qint64>(0, QFileInfo(destination).size());
  result_.duration_seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  result_.success = true;
  result_.user_message = SUCCESS_MESSAGE;
  const QString engine = zorva_pdf_engine::PDF_ENGINE_NAME;
  // The first arg() fills %1 and both places of %2 together; the next two fill %3 and then %4.
  // Five pages with two recognised end in "pages=5 ocr_pages=2".
  result_.technical_details = merge::truncate_text(QStringLiteral("engine=%1+%2 PDF_ENGINE=%2 pages=%3 ocr_pages=%4")
                                                       .arg(ENGINE_TESSERACT, engine)
                                                       .arg(result_.page_count)
                                                       .arg(result_.ocr_page_count));
  return result_;
}

// Turns the image into a PNG, has it recognised into a one-page PDF, checks that text is present
// and moves the PDF to the name run() expects. An empty answer means success.
StepAnswer Job::image_job(const QDir& work) {
  status(PREPARING);
  const QString png = work.filePath(QStringLiteral("page_0001.png"));
  if (const auto failure = prepare_image_for_ocr(result_.source_path, png, options_.heic_ok)) {
    // A failed preparation may leave a partly written PNG, so it is removed at once.
    QFile::remove(png);
    return {QStringLiteral("prepare_failed"), QStringLiteral("stage=prepare details=") + *failure};
  }
  progress(1, 3);
  status(QStringLiteral("Reconnaissance du texte…"));
  const TesseractRunRequest request{.tesseract_path = options_.tesseract_path,
                                    .tessdata_dir = tessdata_,
                                    .input_image = png,
                                    .output_base = work.filePath(QStringLiteral("ocr_output")),
                                    .language = language_,
                                    .cancel_token = options_.cancel_token};
  // The runner is a replaceable collaborator, so its answer is brought into one form before the
  // tests below read it.
  TesseractRunResult run = coerce_tesseract_run_result(collaborators_.tesseract_runner(request), request);
  // The PNG has served its purpose once the runner returns, whatever the outcome.
  QFile::remove(png);

  QString failure;
  // The order matters: a cancelled or timed-out run is also unsuccessful and would otherwise be
  // reported as a Tesseract failure. An empty code with return code -2 gives "timeout", and a
  // claimed success without a PDF path gives "tesseract_failed".
  if (run.error_code == CANCELLED_CODE || run.return_code == -3) {
    failure = CANCELLED_CODE;
  } else if (run.error_code == QStringLiteral("timeout") || run.return_code == -2) {
    failure = QStringLiteral("timeout");
  } else if (!run.success || run.produced_pdf_path.isEmpty()) {
    failure = run.error_code.isEmpty() ? QStringLiteral("tesseract_failed") : run.error_code;
  }
  if (!failure.isEmpty()) {
    if (!run.produced_pdf_path.isEmpty()) QFile::remove(run.produced_pdf_path);
    return {failure, run.to_technical_details()};
  }

  progress(2, 3);
  status(ASSEMBLING);
  // An image in which no text was found fails here instead of giving a PDF that cannot be
  // searched. The warning about few characters therefore concerns images only when some text was
  // found.
  if (!first_page_has_text(run.produced_pdf_path)) {
    QFile::remove(run.produced_pdf_path);
    run.error_code = QStringLiteral("pdf_text_layer_missing");
    return {run.error_code, run.to_technical_details()};
  }
  if (const auto move_error = promote_output_file(run.produced_pdf_path, work.filePath(OUTPUT_FILE))) {
    QFile::remove(run.produced_pdf_path);
    return {QStringLiteral("promote_failed"), merge::truncate_text(*move_error)};
  }
  progress(3, 3);
  return {};
}

// Recognition of the whole PDF is a single call that receives neither the cancel token nor the
// progress callback. A cancellation is therefore noticed just before it or, by run(), after it,
// and the progress jumps from the first page to the total.
StepAnswer Job::pdf_job(const QDir& work) {
  OcrPdfPageStats stats;
  stats.total_pages = analysis_.page_count;
  const QString engine = zorva_pdf_engine::get_pdf_engine_name();
  const int total = std::max(analysis_.page_count, 1);
  status(QStringLiteral("Analyse des pages…"));
  progress(0, total);
  if (cancel_requested(options_.cancel_token)) return {CANCELLED_CODE, {}};
  if (analysis_.pages_needing_ocr.isEmpty()) {
    status(QStringLiteral("Analyse du document…"));
    progress(0, total);
  } else {
    // Page indexes start at 0 and the display at 1: a first index of 2 in a five-page document
    // shows "page 3 sur 5".
    const int first = analysis_.pages_needing_ocr.first() + 1;
    status(QStringLiteral("Reconnaissance du texte — page %1 sur %2…").arg(first).arg(total));
    progress(first, total);
  }

  const zorva_pdf_engine::OcrHybridResult hybrid =
      collaborators_.hybrid_ocr(result_.source_path, work.filePath(OUTPUT_FILE), language_);
  stats.pages_existing_text_preserved = static_cast<int>(hybrid.preserved_pages.size());
  // Every page sent to OCR ends in one of three lists, and their sum is the number tried: 3
  // recognised, 1 failed and 1 without text make 5.
  stats.pages_ocr_attempted =
      static_cast<int>(hybrid.ocr_pages.size() + hybrid.ocr_failed_pages.size() + hybrid.ocr_no_text_pages.size());
  // Recognised pages count only if the whole call succeeded, because otherwise no product is kept
  // that could contain their text.
  stats.pages_ocr_success = hybrid.success ? static_cast<int>(hybrid.ocr_pages.size()) : 0;
  stats.pages_page_errors = static_cast<int>(hybrid.ocr_failed_pages.size());
  stats.pages_preserved_without_text = static_cast<int>(hybrid.ocr_no_text_pages.size());
  stats.technical_details = merge::truncate_text(QStringLiteral("PDF_ENGINE=%1 preserved=%2 ocr=%3 failed=%4 no_text=%5")
                                                     .arg(engine)
                                                     .arg(stats.pages_existing_text_preserved)
                                                     .arg(hybrid.ocr_pages.size())
                                                     .arg(stats.pages_page_errors)
                                                     .arg(stats.pages_preserved_without_text));
  status(ASSEMBLING);
  progress(total, total);

  if (!hybrid.success) {
    const QString error = hybrid.error.trimmed().isEmpty() ? QStringLiteral("ocr_pdf_hybrid_failed") : hybrid.error;
    // The statistics go along with the error so that run() can still fill the page counters.
    return {QStringLiteral("tesseract_failed"), merge::truncate_text(error), stats};
  }
  // Pages that failed and none that received text: an unchanged copy is no success.
  if (stats.pages_page_errors > 0 && stats.pages_ocr_success == 0) {
    return {QStringLiteral("tesseract_failed"), QStringLiteral("page_errors_without_text_layer"), stats};
  }
  return {{}, {}, stats};
}

}  // namespace

// Moves a finished PDF without replacing anything, both inside the temporary folder and to the
// final destination. Returns nullopt on success and otherwise the reason; only a folder that
// cannot be created is reported by an exception.
std::optional<QString> promote_output_file(const QString& product, const QString& destination) {
  const QString target = normalize_unicode_path(destination);
  const QString folder = QFileInfo(target).absolutePath();
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) throw DestinationFolderError(folder);
  // Applied while the file still has its temporary name, so it arrives at the destination with its
  // mode already set.
  firm_tree_write::give_document_mode(product);
  const no_replace_rename::RenameResult renamed = no_replace_rename::rename_no_replace(product, target);
  if (renamed.moved()) return std::nullopt;
  const QString taken = QStringLiteral("Un fichier existe déjà à la destination : %1").arg(target);
  // A taken name ends the attempt here, as the copy below could not use it either.
  if (renamed.outcome == no_replace_rename::RenameOutcome::target_exists) return taken;
  // Another volume, among other causes: an exclusive copy, then the product goes.
  const exclusive_file_copy::CopyResult copied =
      exclusive_file_copy::copy_file_exclusive(product, target, {.keep_file_times = true});
  // The name can be taken between the rename and the copy, so the copy makes its own exclusive
  // test and gives the same answer.
  if (copied.outcome == exclusive_file_copy::CopyOutcome::name_taken) return taken;
  if (!copied.ok()) return copied.error;
  QFile::remove(product);
  return std::nullopt;
}

OcrFileService::OcrFileService(OcrCollaborators collaborators) : collaborators_(std::move(collaborators)) {}

OcrAnalysisResult OcrFileService::analyze(const QString& source_path) const { return collaborators_.analyze_fn(source_path); }

// Each call builds a new Job, so no result or analysis passes from one run to the next; only the
// collaborators are shared.
OcrFileResult OcrFileService::run_ocr(const OcrJobOptions& options) const { return Job(options, collaborators_).run(); }

}  // namespace toolbox_ocr_file_service
