#pragma once
// The PDF tools' shared file routines (naming, inspection, destination checks with their write
// probe, validation of a produced PDF, digests, quiet removal) and the merge service that joins
// PDFs, in list order, into one new file without ever writing into a source or replacing a file.
// Validators return the French text to show, or nothing when the input is valid; the first
// failing rule wins. Nothing here shows anything; the merge reports every failure in its result.

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace toolbox_pdf_merge_service {

inline const QString PDF_EXTENSION = QStringLiteral(".pdf");
inline const QString DEFAULT_OUTPUT_BASENAME = QStringLiteral("Compilation.pdf");
// Refused in an output name or prefix; NUL is refused too.
inline const QString FORBIDDEN_BASENAME_CHARS = QStringLiteral("\\/:*?\"<>|");
inline constexpr qsizetype TECHNICAL_TEXT_LIMIT = 400;
inline const QString MERGE_ENGINE_LABEL = QStringLiteral("pdf_library");

// Paths are compared in lower case and written with "\" under the Windows rules.
#ifdef _WIN32
inline constexpr bool WINDOWS_PATH_RULES = true;
#else
inline constexpr bool WINDOWS_PATH_RULES = false;
#endif

// One job's cooperative cancel: set by the interface thread, read by the worker between steps;
// never reset.
class CancelToken {
 public:
  void request_cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

struct PdfSourceInfo {
  QString path;            // canonical
  int page_count = 0;      // set only when valid
  qint64 size_bytes = 0;   // set as soon as it could be read
  bool valid = true;
  QString error_message;
};

// "0 o", "1.5 Ko", "1.00 Mo" (dot as separator); "—" for a negative value.
QString format_size_bytes(qint64 bytes);
// Trimmed, "~" expanded, absolute, normalised without following links, letters kept; blank for
// blank. Under the Windows rules "/" becomes "\".
QString canonical_path(const QString& text, bool windows_rules = WINDOWS_PATH_RULES);
// The two paths name the same file: canonical forms equal, in lower case under the Windows rules.
bool same_file(const QString& first, const QString& second, bool windows_rules = WINDOWS_PATH_RULES);
// The extension (dots leading a name open none) is ".pdf" in any case.
bool is_pdf_extension(const QString& path);
QString normalize_output_basename(const QString& name);
std::optional<QString> validate_output_basename(const QString& name, bool windows_rules = WINDOWS_PATH_RULES);
QString build_output_path(const QString& folder, const QString& name);
QString propose_output_directory(const QString& first_source);
// The candidate, or stem_2, stem_3 … (unbounded) in its folder: the first name nothing exists under.
QString ensure_unique_output_path(const QString& candidate);
PdfSourceInfo inspect_pdf_source(const QString& path);
bool is_pdf_password_protected(const QString& path);
int count_pdf_pages(const QString& path);
// Creates a missing destination folder and runs the write probe, at every call.
std::optional<QString> validate_output_destination(const QStringList& source_paths, const QString& output_path,
                                                   bool windows_rules = WINDOWS_PATH_RULES);
// ".zorva_write_test_<uuid>" created exclusively in the folder, "ok" written, closed and removed.
bool folder_write_probe(const QString& folder);
std::optional<QString> validate_output_pdf(const QString& path, int expected_pages);
// "%PDF-" at the start and "%%EOF" in the last 1024 bytes (the whole file up to 2048 bytes).
bool minimal_pdf_structure_valid(const QString& path);
// Lower-case hexadecimal SHA-256 in 64 KiB chunks; throws file_sha256::FileReadError.
QString sha256_file(const QString& path);
// Deletes a regular file; ignores every failure; never touches a folder.
void safe_remove(const QString& path);
// Trimmed; above the limit cut to it with "…" appended.
QString truncate_text(const QString& text, qsizetype limit = TECHNICAL_TEXT_LIMIT);
// ".<prefix><32 hex digits of a random UUID><suffix>" in the folder.
QString hidden_temporary_path(const QString& folder, const QString& prefix, const QString& suffix);

// A file a job produced, and the name the user will know it by.
struct ProducedFile {
  QString path;
  QString shown_name;
};

// What the structural check of qpdf's command line says of a job's produced files. A produced
// file that fails is kept when a source fails the same check, since the damage came with it: the
// warning names those sources. When every source passes, the refusal names the failing file.
struct StructureVerdict {
  QString warning;  // French, empty when no source is damaged or nothing failed
  QString refusal;  // French, empty unless the output must go
  QString details;  // qpdf's words for the fault
};
// The verdict on the first file in order that fails, the files checked a few side by side; the
// sources only then.
StructureVerdict judge_output_structure(const QList<ProducedFile>& produced, const QStringList& sources);

struct PdfMergeResult {
  bool success = false;
  bool cancelled = false;
  QStringList input_paths;
  QString output_path;
  int input_count = 0;
  int total_pages = 0;
  qint64 input_total_size = 0;
  qint64 output_size = 0;
  QString engine = MERGE_ENGINE_LABEL;
  double duration_seconds = 0.0;
  QString warning;
  QString error_code;
  QString user_message;
  QString technical_details;
};

using ProgressCallback = std::function<void(int current, int total)>;
using StatusCallback = std::function<void(const QString& status)>;

// What a job's step receives beside its paths.
struct StepOptions {
  const CancelToken* cancel_token = nullptr;
  ProgressCallback progress_callback{};
  StatusCallback status_callback{};
};

// A step's answer: success and a word ("ok", "cancelled", "password", "empty" or another failure).
struct StepAnswer {
  bool success = false;
  QString word;
};

using MergeStep = std::function<StepAnswer(const QStringList& sources, const QString& temporary_output,
                                           const StepOptions& options)>;

// The default merge step: every page of each source, in order, through the PDF engine.
StepAnswer merge_pdfs_with_engine(const QStringList& sources, const QString& temporary_output, const StepOptions& options);

std::optional<QString> validate_merge_inputs(const QStringList& paths, bool windows_rules = WINDOWS_PATH_RULES);

struct MergeRequest {
  QStringList input_paths;
  QString output_path;
  const CancelToken* cancel_token = nullptr;
  StatusCallback status_callback{};
  ProgressCallback progress_callback{};
};

class PdfMergeService {
 public:
  explicit PdfMergeService(MergeStep merge_fn = merge_pdfs_with_engine);
  PdfMergeResult merge(const MergeRequest& request) const;

 private:
  MergeStep merge_fn_;
};

}  // namespace toolbox_pdf_merge_service
