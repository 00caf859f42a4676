#pragma once
// The "Compresser PDF" tool without interface: three compression profiles, the checks of the
// source and of the destination, and the job that runs Ghostscript's pdfwrite device into a
// hidden file beside the destination, watches it for a cancel and a time-out, checks what it
// produced, keeps it only when it is smaller than the source (unless told otherwise) and moves it
// into place without ever replacing a file. The source is only read. Every failure is a result,
// never an exception; the result has no error code, its short codes go to technical_details.

#include "foundation/external_process.h"
#include "toolbox/detection/toolbox_dependency_manager.h"
#include "toolbox/toolbox_pdf_merge_service.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace toolbox_pdf_compression_service {

using toolbox_dependency_manager::DependencyInfo;
using zorva_windows_external_process::ProcessRunner;

inline constexpr int DEFAULT_TIMEOUT_SECONDS = 300;
inline const QString OUTPUT_SUFFIX = QStringLiteral("_compresse");
inline const QString PDF_EXTENSION = QStringLiteral(".pdf");
inline const QString DEFAULT_PROFILE_ID = QStringLiteral("balanced");
inline const QString TEMPORARY_PREFIX = QStringLiteral(".zorva_gs_");
inline const QString NO_GAIN_MESSAGE =
    QStringLiteral("Aucun gain utile n'a été obtenu. Le fichier original a été conservé.");
inline const QString BUSY_STATUS = QStringLiteral("Compression en cours…");

struct CompressionProfile {
  QString profile_id;
  QString title;
  QString description;
  QString pdfsettings;  // Ghostscript's -dPDFSETTINGS value
  QString warning{};
};

// In the order of display.
const std::vector<CompressionProfile>& COMPRESSION_PROFILES();
// The profile with that id, else the balanced one.
const CompressionProfile& get_profile(const QString& profile_id);

struct PdfCompressionResult {
  bool success = false;
  bool cancelled = false;
  QString input_path;
  QString output_path;
  qint64 input_size = 0;
  qint64 output_size = 0;
  qint64 saved_bytes = 0;
  double saved_percent = 0.0;
  QString profile_id;  // the id asked for
  double duration_seconds = 0.0;
  QString warning;
  QString technical_details;
  QString user_message;
  bool no_useful_gain = false;  // produced, but not kept because it was not smaller
};

// Set by the interface thread, read by the job; never reset.
using toolbox_pdf_merge_service::CancelToken;
using toolbox_pdf_merge_service::count_pdf_pages;
using toolbox_pdf_merge_service::format_size_bytes;

// "Aucune réduction", or "-1.50 Mo (37.5 %)".
QString format_saved_summary(qint64 saved_bytes, double saved_percent);
std::optional<QString> validate_input_pdf(const QString& path);
// Creates a missing destination folder and runs the write probe at every call.
std::optional<QString> validate_output_destination(const QString& input_path, const QString& output_path);
// "<stem>_compresse.pdf" beside the source, made unique.
QString propose_output_path(const QString& source);
// The candidate when free, else "<stem>_compresse_2.pdf", "_3" … (a stem already ending with
// "_compresse" keeps it once).
QString ensure_unique_output_path(const QString& candidate);
// An unknown PDF settings value becomes "/ebook".
QStringList build_ghostscript_command(const QString& gs_executable, const QString& source,
                                      const QString& temporary_output, const QString& pdfsettings);
// With the source's page count (above 0), only an output that opens with exactly as many pages
// passes; without it, one page or the minimal structure is enough.
std::optional<QString> validate_output_pdf(const QString& path, int expected_pages = 0);
// The given record when it is usable or says not installed; otherwise a fresh probe.
DependencyInfo resolve_ghostscript(const std::optional<DependencyInfo>& dependency);
// Each argument in double quotes, inner quotes and backslashes escaped, joined by spaces.
QString quoted_command_line(const QStringList& argv);
// The French message for a failed Ghostscript run, from its two outputs.
QString interpret_ghostscript_error(const QString& stderr_text, const QString& stdout_text);

using ProgressCallback = std::function<void(int done, int total)>;
using StatusCallback = std::function<void(const QString& text)>;

struct CompressRequest {
  QString input_path;
  QString output_path;
  QString profile_id = DEFAULT_PROFILE_ID;
  bool keep_only_if_smaller = true;
  const CancelToken* cancel_token = nullptr;
  ProgressCallback progress_callback{};
  StatusCallback status_callback{};
  ProcessRunner subprocess_runner{};  // takes precedence over the service's
};

// How long a stopped Ghostscript is given between the polite stop and the kill.
inline constexpr double STOP_GRACE_SECONDS = 2.0;

class PdfCompressionService {
 public:
  explicit PdfCompressionService(std::optional<DependencyInfo> ghostscript = std::nullopt,
                                 int timeout_seconds = DEFAULT_TIMEOUT_SECONDS, ProcessRunner subprocess_runner = {},
                                 double stop_grace_seconds = STOP_GRACE_SECONDS);

  PdfCompressionResult compress(const CompressRequest& request);

  // Safe from any thread: the running Ghostscript is stopped by the job's own thread at its next
  // check, within 100 ms, then within 4 seconds.
  void request_cancel() { cancel_requested_.store(true); }

 private:
  std::optional<DependencyInfo> ghostscript_;
  int timeout_seconds_;
  ProcessRunner subprocess_runner_;
  double stop_grace_seconds_;
  std::atomic<bool> cancel_requested_{false};
};

}  // namespace toolbox_pdf_compression_service
