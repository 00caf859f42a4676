#pragma once
// Takes one PDF apart without any user interface: every page into its own one-page PDF inside a
// new folder, or a selection of pages into one new PDF. The source is only read; the output is
// produced in a hidden working folder (or file) beside the destination, validated, and put in
// place by one rename that never replaces anything.

#include "toolbox/toolbox_pdf_merge_service.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace toolbox_pdf_split_service {

using toolbox_pdf_merge_service::CancelToken;
using toolbox_pdf_merge_service::ProgressCallback;
using toolbox_pdf_merge_service::StatusCallback;
using toolbox_pdf_merge_service::StepAnswer;
using toolbox_pdf_merge_service::StepOptions;
using toolbox_pdf_merge_service::WINDOWS_PATH_RULES;

inline const QString MODE_SPLIT_ALL = QStringLiteral("split_all");
inline const QString MODE_EXTRACT_SELECTION = QStringLiteral("extract_selection");

struct PdfSplitResult {
  bool success = false;
  bool cancelled = false;
  QString source_path;
  QString output_directory;
  QStringList output_paths;
  QString mode;
  int source_page_count = 0;
  QList<int> extracted_page_numbers;  // from 1, ascending
  int output_file_count = 0;
  int output_total_pages = 0;
  qint64 source_size = 0;
  qint64 output_total_size = 0;
  QString engine = toolbox_pdf_merge_service::MERGE_ENGINE_LABEL;
  double duration_seconds = 0.0;
  QString warning;
  QString error_code;
  QString user_message;
  QString technical_details;
};

// A split-all step's answer: the page files it wrote, in page order.
struct SplitAllAnswer {
  bool success = false;
  QString word;
  QStringList files;
};

using SplitAllStep = std::function<SplitAllAnswer(const QString& source, const QString& working_folder,
                                                  const QString& prefix, const StepOptions& options)>;
using ExtractStep = std::function<StepAnswer(const QString& source, const QString& temporary_output,
                                             const QList<int>& page_numbers, const StepOptions& options)>;

// The default steps, through the PDF engine.
SplitAllAnswer split_all_pages_with_engine(const QString& source, const QString& working_folder, const QString& prefix,
                                           const StepOptions& options);
StepAnswer extract_pages_with_engine(const QString& source, const QString& temporary_output,
                                     const QList<int>& page_numbers, const StepOptions& options);

QString source_stem(const QString& path);
QString propose_output_prefix(const QString& source_path);
QString propose_extract_basename(const QString& source_path);
// "{stem}_pages" in the parent (or the source's folder), then "_2", "_3" …: the first free one.
QString propose_split_subdirectory(const QString& source_path, const QString& parent_folder = {});
// prefix + "_page_" + the number zero-filled to max(3, digits of the page count) + ".pdf".
QString build_split_page_filename(const QString& prefix, int page_number, int page_count);

struct PageSelection {
  QList<int> pages;  // sorted, distinct; empty on error
  QString error;     // French message, empty when the selection is valid
};
// "3, 1-3" on 10 pages gives 1, 2, 3. A range is checked from its bounds, numbers beyond 64 bits
// compared as digit strings: nothing is built per page beyond the document.
PageSelection parse_page_selection(const QString& text, int page_count);

std::optional<QString> validate_output_prefix(const QString& prefix, bool windows_rules = WINDOWS_PATH_RULES);
std::optional<QString> validate_split_mode(const QString& mode);
// Creates a missing parent folder and runs the write probe (unless an existing folder is
// accepted at once under auto naming).
std::optional<QString> validate_split_subdirectory(const QString& folder, bool auto_name);
std::optional<QString> validate_extract_destination(const QString& source_path, const QString& output_path,
                                                    bool windows_rules = WINDOWS_PATH_RULES);

struct SplitInputs {
  QString source_path;
  QString mode;
  QString page_selection;
  QString output_prefix;
  QString extract_basename;
  QString output_directory;
  QString output_file_path;
  bool auto_subdirectory = true;
};
std::optional<QString> validate_split_inputs(const SplitInputs& inputs);
// The first page file in order that fails validate_output_pdf, the files validated a few side by side.
std::optional<QString> validate_split_outputs(const QStringList& paths, int expected_pages_each, int expected_file_count);

struct SplitRequest {
  QString source_path{};
  QString mode{};
  QString output_directory{};
  QString output_file_path{};
  QString output_prefix{};
  QString extract_basename{};
  QString page_selection{};
  bool auto_subdirectory = true;
  const CancelToken* cancel_token = nullptr;
  StatusCallback status_callback{};
  ProgressCallback progress_callback{};
};

class PdfSplitService {
 public:
  explicit PdfSplitService(SplitAllStep split_all_fn = split_all_pages_with_engine,
                           ExtractStep extract_fn = extract_pages_with_engine);
  PdfSplitResult split(const SplitRequest& request) const;

 private:
  SplitAllStep split_all_fn_;
  ExtractStep extract_fn_;
};

}  // namespace toolbox_pdf_split_service
