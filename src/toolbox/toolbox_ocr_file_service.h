#pragma once
// The OCR tool's job and the pieces it shares with the OCR window: source and destination path
// forms, the input and destination checks with their French messages, the error codes and their
// messages, the result records, the readiness tests, the Tesseract command line and the run of
// one Tesseract process, the preparation of an image before recognition, the analysis telling
// which pages of a document need OCR, and OcrFileService, which turns one image or PDF into a new
// searchable PDF at a destination that did not exist, leaving the source untouched.
// Nothing here shows anything or keeps state; everything runs on its caller's thread.

#include "documents/ocr_runtime_resolver.h"
#include "documents/zorva_pdf_engine.h"
#include "toolbox/detection/toolbox_dependency_manager.h"
#include "toolbox/toolbox_pdf_merge_service.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace toolbox_ocr_file_service {

using toolbox_pdf_merge_service::CancelToken;

inline const QString ENGINE_TESSERACT = QStringLiteral("tesseract");
inline const QString DEFAULT_LANGUAGE = ocr_runtime_resolver::DEFAULT_OCR_LANGUAGE_CODE;
inline constexpr int OCR_MAX_IMAGE_WIDTH = 2400;
inline constexpr int MIN_SELECTABLE_TEXT_CHARS = 32;
inline constexpr int LOW_RECOGNITION_CHAR_THRESHOLD = 24;
inline constexpr double OCR_TESSERACT_TIMEOUT = 120.0;   // seconds
inline constexpr double LANGUAGE_LIST_TIMEOUT = 5.0;     // seconds
inline constexpr double SERVICE_LANGUAGE_LIST_TIMEOUT = 8.0;
inline constexpr qint64 MIN_PDF_FONT_BYTES = 64;
inline const QString PDF_OUTPUT_CONFIG = QStringLiteral("configs/pdf");
inline const QString PDF_FONT_FILE = QStringLiteral("pdf.ttf");
inline const QString TEMPORARY_FOLDER_PREFIX = QStringLiteral("zorva_ocr_");

inline const QStringList IMAGE_EXTENSIONS{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                          QStringLiteral(".heic")};
inline const QStringList SUPPORTED_EXTENSIONS = QStringList{QStringLiteral(".pdf")} + IMAGE_EXTENSIONS;
inline const QStringList DANGEROUS_EXTENSIONS{
    QStringLiteral(".7z"),  QStringLiteral(".app"), QStringLiteral(".bat"),   QStringLiteral(".bin"),
    QStringLiteral(".cmd"), QStringLiteral(".com"), QStringLiteral(".dll"),   QStringLiteral(".dmg"),
    QStringLiteral(".dylib"), QStringLiteral(".exe"), QStringLiteral(".jar"), QStringLiteral(".js"),
    QStringLiteral(".pkg"), QStringLiteral(".ps1"), QStringLiteral(".py"),    QStringLiteral(".pyc"),
    QStringLiteral(".rar"), QStringLiteral(".scr"), QStringLiteral(".sh"),    QStringLiteral(".so"),
    QStringLiteral(".vbs"), QStringLiteral(".zip")};

inline const QString HYBRID_COVER_WARNING = QStringLiteral(
    "Une page très graphique n'a pas permis l'ajout d'une couche de texte. Elle a été conservée intacte dans le PDF "
    "final.");
inline const QString NO_TEXT_ADDED_WARNING = QStringLiteral(
    "Aucun texte n'a pu être ajouté au document. Les pages ont été conservées visuellement dans le PDF final.");
inline const QString LOW_RECOGNITION_WARNING = QStringLiteral(
    "Très peu de texte a été reconnu. La qualité du document source est peut-être insuffisante.");
inline const QString HEIC_UNSUPPORTED_MESSAGE =
    QStringLiteral("Le format HEIC n'est pas pris en charge sur cette installation.");
inline const QString ALREADY_SEARCHABLE_MESSAGE =
    QStringLiteral("Ce PDF contient déjà du texte sélectionnable. L'OCR n'est probablement pas nécessaire.");
inline const QString SUCCESS_MESSAGE = QStringLiteral("OCR terminé. Le fichier source est intact.");
inline const QString CANCELLED_MESSAGE = QStringLiteral("OCR annulé.");
inline const QString INPUT_CHANGED_MESSAGE = QStringLiteral("Le fichier source a été modifié — opération annulée.");

// Diagnostics of an analysis.
inline const QString DIAGNOSTIC_OCR_RECOMMENDED = QStringLiteral("ocr_recommended");
inline const QString DIAGNOSTIC_PARTIAL = QStringLiteral("partial");
inline const QString DIAGNOSTIC_ALREADY_SEARCHABLE = QStringLiteral("already_searchable");
inline const QString DIAGNOSTIC_DEPENDENCY_MISSING = QStringLiteral("dependency_missing");
inline const QString DIAGNOSTIC_UNSUPPORTED = QStringLiteral("unsupported");

// Stages written in a failed job's failure_stage.
inline const QString STAGE_PREPARE = QStringLiteral("prepare");
inline const QString STAGE_ANALYZE = QStringLiteral("analyze");
inline const QString STAGE_RECOGNIZE = QStringLiteral("recognize");
inline const QString STAGE_VALIDATE = QStringLiteral("validate");
inline const QString STAGE_FINALIZE = QStringLiteral("finalize");

// The outcome of one Tesseract run.
struct TesseractRunResult {
  bool success = false;
  int return_code = 0;   // 127: no start or an unusable answer; -2: time-out; -3: cancelled; -1: crashed
  QString executable_path;
  QString tessdata_path;
  QString language_code;
  QString expected_output_path;
  QStringList produced_files;  // names in the output base's folder after the run, sorted
  QString produced_pdf_path;
  QString stderr_summary;
  QString stdout_summary;
  QString stage = STAGE_RECOGNIZE;
  QString error_code;
  QString exception_type;

  // "stage=… error_code=… return_code=… executable=… tessdata=… language=… expected_output=…
  // produced_pdf=… produced_files=a,b stderr=… stdout=… exception=…", "-" for empty values, cut.
  QString to_technical_details() const;
};

// The analysis of a document before OCR.
struct OcrAnalysisResult {
  bool valid = false;
  QString source_path;
  QString source_format;
  qint64 source_size = 0;
  int page_count = 0;
  QList<int> pages_with_text;    // zero-based, ascending
  QList<int> pages_needing_ocr;  // zero-based, ascending
  QString diagnostic = DIAGNOSTIC_UNSUPPORTED;
  QString user_message;
  QString error_code;
  QString technical_details;
};

// The outcome of one OCR job.
struct OcrFileResult {
  bool success = false;
  bool cancelled = false;
  QString source_path;
  QString output_path;
  QString source_format;
  qint64 source_size = 0;
  qint64 output_size = 0;
  int page_count = 0;
  int ocr_page_count = 0;
  int preserved_text_page_count = 0;
  int recognized_character_count = 0;
  QString language = DEFAULT_LANGUAGE;
  QString engine = ENGINE_TESSERACT;
  double duration_seconds = 0.0;
  QString warning;
  QString error_code;
  QString user_message;
  QString technical_details;
  QString failure_stage;
  int pages_existing_text_preserved = 0;
  int pages_ocr_attempted = 0;
  int pages_ocr_success = 0;
  int pages_preserved_without_text = 0;
  int pages_page_errors = 0;
};

// The per-page counts of a PDF job.
struct OcrPdfPageStats {
  int total_pages = 0;
  int pages_existing_text_preserved = 0;
  int pages_ocr_attempted = 0;
  int pages_ocr_success = 0;
  int pages_preserved_without_text = 0;
  int pages_page_errors = 0;
  QString technical_details{};

  void apply_to_result(OcrFileResult& result) const;
  // The cover or no-text warning and the page-error count, joined by a blank; empty when none applies.
  QString build_warning() const;
};

// Paths.
QString normalize_unicode_text(const QString& text);
// Trimmed, "~" expanded, absolute, NFC; blank stays blank.
QString normalize_unicode_path(const QString& path);

// The fields of one source path resolution, as the "[OCR][PATH]" line writes them.
struct SourcePathResolution {
  QString raw_path;
  bool exact_exists = false;
  bool nfc_exists = false;   // false when the NFC form equals the exact one
  bool nfd_exists = false;
  QString selected_path;
};
SourcePathResolution resolve_source_path_details(const QString& path);
// The exact form when it names a regular file, else its NFC form, else its NFD form, else the exact form.
QString resolve_source_path(const QString& path);
// The destination in its written form: NFC of its canonical path.
QString ocr_output_path(const QString& path);
// The last extension, lower case, with its dot; empty when none (a leading dot opens none).
QString extension_of(const QString& path);
bool is_supported_extension(const QString& extension);
bool is_dangerous_extension(const QString& extension);
bool is_image_extension(const QString& extension);
// "<stem>_OCR.pdf", one exact "_OCR" ending of the stem dropped first; "document" for an empty stem.
QString propose_output_basename(const QString& source_path);

// Checks: the French text of the first rule that fails, or nothing.
std::optional<QString> validate_input_file(const QString& path, bool heic_ok = true);
// Creates a missing destination folder and runs the write probe.
std::optional<QString> validate_output_destination(const QString& source_path, const QString& destination_path);
QString user_message_for_ocr_error(const QString& error_code);

// Languages and readiness.
struct LanguageListOptions {
  QString tessdata_dir{};
  double timeout = LANGUAGE_LIST_TIMEOUT;
};
// The three-letter codes Tesseract lists, sorted; empty when it is not a file, fails to start or times out.
QStringList list_tesseract_languages(const QString& tesseract_path, const LanguageListOptions& options = {});
bool french_language_available(const QString& tesseract_path, const QString& tessdata_dir = {});

using DependencyRecords = QMap<QString, toolbox_dependency_manager::DependencyInfo>;
// A fresh runtime resolution at every call: (true, "") or (false, its French message).
std::pair<bool, QString> ocr_core_dependencies_ready(const DependencyRecords& records = {});
bool heic_supported(const DependencyRecords& records);
// (false, "tessdata_missing" | "pdf_config_missing" | "pdf_font_missing") or (true, "").
std::pair<bool, QString> tessdata_pdf_output_ready(const QString& tessdata_dir);
// The engine setting is accepted and Qt PDF and the PDF library are present.
bool pdf_engine_ready();

// Tesseract.
QString normalize_tesseract_output_base(const QString& output_base);

struct TesseractCommand {
  QString tesseract_path;
  QString input_image;
  QString output_base;
  QString tessdata_dir;
  QString language = DEFAULT_LANGUAGE;
};
// Program, image, output base without ".pdf", "--tessdata-dir", folder, "-l", language, "pdf".
QStringList build_tesseract_command_args(const TesseractCommand& command);

struct TesseractRunRequest {
  QString tesseract_path;
  QString tessdata_dir;
  QString input_image;
  QString output_base;
  QString language = DEFAULT_LANGUAGE;
  std::optional<double> timeout{};          // seconds; absent: OCR_TESSERACT_TIMEOUT
  const CancelToken* cancel_token = nullptr;
};

// Runs Tesseract once to make "<output base>.pdf". Never throws; a cancel request is honoured
// once the process has ended.
TesseractRunResult run_tesseract_searchable_pdf(const TesseractRunRequest& request);

// What a substitute runner may answer: a full result, a pair (return code or none, error text),
// or nothing usable.
using TesseractAnswerPair = std::pair<std::optional<int>, QString>;
using TesseractRunnerAnswer = std::variant<std::monostate, TesseractRunResult, TesseractAnswerPair>;
using TesseractRunner = std::function<TesseractRunnerAnswer(const TesseractRunRequest& request)>;

TesseractRunResult coerce_tesseract_run_result(const TesseractRunnerAnswer& answer, const TesseractRunRequest& request);

// The image made upright, in RGB or 8-bit grey, at most OCR_MAX_IMAGE_WIDTH pixels wide (Lanczos),
// written as a PNG; the French failure text or nothing.
std::optional<QString> prepare_image_for_ocr(const QString& source, const QString& png_path, bool heic_ok = true);

// Analysis.
int meaningful_text_length(const QString& text);
bool page_has_selectable_text_from_extract(const QString& page_text);
// Letters and digits of all pages together; 0 when the file cannot be read.
int count_pdf_text_chars(const QString& pdf_path);
OcrAnalysisResult analyze_document(const QString& path);

// Console lines, each on the standard output (flushed) and at error level on "zorva.ocr".
void log_ocr_path_resolution(const SourcePathResolution& resolution);

struct OcrErrorFields {
  QString stage;
  QString error_code;
  QString source;
  QString output;
  QString language;
  QList<std::pair<QString, QString>> extra;  // "details", "runtime_path", "tessdata", "exception_type", "stderr"
};
void log_ocr_error(const OcrErrorFields& fields);

// The service.
using AnalyzeFunction = std::function<OcrAnalysisResult(const QString& path)>;
using HybridOcrFunction = std::function<zorva_pdf_engine::OcrHybridResult(
    const QString& source, const QString& output, const QString& language)>;
using RuntimeResolver = std::function<ocr_runtime_resolver::OcrRuntimeResolution()>;
using StatusCallback = std::function<void(const QString& status)>;
using ProgressCallback = std::function<void(int current, int total)>;

struct OcrCollaborators {
  TesseractRunner tesseract_runner = [](const TesseractRunRequest& request) -> TesseractRunnerAnswer {
    return run_tesseract_searchable_pdf(request);
  };
  AnalyzeFunction analyze_fn = analyze_document;
  HybridOcrFunction hybrid_ocr = [](const QString& source, const QString& output, const QString& language) {
    return zorva_pdf_engine::ocr_pdf_hybrid(source, output, language);
  };
  RuntimeResolver resolve_runtime = [] { return ocr_runtime_resolver::resolve_ocr_runtime(); };
};

struct OcrJobOptions {
  QString source_path;
  QString output_path;
  QString tesseract_path;
  QString tessdata_dir{};   // empty: the resolved one
  QString language = DEFAULT_LANGUAGE;
  std::optional<OcrAnalysisResult> analysis{};
  bool heic_ok = true;
  const CancelToken* cancel_token = nullptr;
  StatusCallback status_callback{};
  ProgressCallback progress_callback{};  // (0, 0) asks for a busy indicator
};

class OcrFileService {
 public:
  explicit OcrFileService(OcrCollaborators collaborators = {});

  OcrAnalysisResult analyze(const QString& source_path) const;
  // Every ordinary failure is a result; a destination folder that vanished and cannot be made
  // again at the move throws.
  OcrFileResult run_ocr(const OcrJobOptions& options) const;

 private:
  OcrCollaborators collaborators_;
};

// Moves the product to the destination (NFC, folder created) by a rename that never replaces a
// file, or across volumes by an exclusive copy keeping times and permission bits, then deletes
// the product. The error text, or nothing.
std::optional<QString> promote_output_file(const QString& product, const QString& destination);

}  // namespace toolbox_ocr_file_service
