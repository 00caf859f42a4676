// The Tesseract command line, one searchable-PDF run, the reading of a substitute runner's
// answer, and the preparation of an image before recognition.

#include "toolbox/lanczos_resampler.h"
#include "toolbox/toolbox_ocr_file_service.h"

#include "documents/imaging_support.h"
#include "foundation/external_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <filesystem>

namespace toolbox_ocr_file_service {

namespace merge = toolbox_pdf_merge_service;
namespace ep = zorva_windows_external_process;

namespace {

const QString PREPARE_FAILED = QStringLiteral("Impossible de préparer l'image pour l'OCR.");
// HEIC photographs above this many pixels are not decoded.
constexpr qint64 MAX_HEIC_PIXELS = 100'000'000;

// An empty field shows as "-", so a key in the details text is not left without a value.
QString or_dash(const QString& value) { return value.isEmpty() ? QStringLiteral("-") : value; }

// A bare base such as "scan" gives ".", so the run's working folder and the listing both stay in
// the current directory.
QString output_folder(const QString& output_base) {
  const QString folder = QFileInfo(output_base).path();
  return folder.isEmpty() ? QStringLiteral(".") : folder;
}

// Hidden and system entries and sub-folders are listed too. The names are whatever the folder
// holds at that moment, so files from before the run appear as well. Sorting makes the list
// independent of the file system's order.
QStringList folder_names(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

// The preset of every run: paths, language, expected output, stage.
TesseractRunResult preset(const TesseractRunRequest& request) {
  TesseractRunResult result;
  result.executable_path = request.tesseract_path;
  result.tessdata_path = request.tessdata_dir;
  result.language_code = request.language;
  // The extension is stripped before one is added, so a base given with or without it leads to the
  // same expected path.
  result.expected_output_path = normalize_tesseract_output_base(request.output_base) + merge::PDF_EXTENSION;
  return result;
}

// Works on its own copy: the caller's result changes only if the return value is assigned back.
// Checks made before the start pass 0 as return code, so there the error code alone tells the
// failure.
TesseractRunResult failed(TesseractRunResult result, const QString& code, const QString& summary, int return_code) {
  result.error_code = code;
  result.stderr_summary = summary;
  result.return_code = return_code;
  return result;
}

// The outcome of an ended run: the produced files, the PDF, success or the error of its code.
void conclude(TesseractRunResult& result) {
  // The exit code and the presence of the PDF decide together. A PDF left by a failing run is
  // still recorded in produced_pdf_path, but success stays false.
  result.produced_files = folder_names(output_folder(result.expected_output_path));
  const bool pdf_exists = QFileInfo(result.expected_output_path).isFile();
  if (pdf_exists) result.produced_pdf_path = result.expected_output_path;
  // -2 and -3 stand for a timeout and a cancellation. The real run returns before this point in
  // both cases, so these branches serve the codes given by a substitute runner.
  if (result.return_code == -2) {
    result.error_code = QStringLiteral("timeout");
  } else if (result.return_code == -3) {
    result.error_code = QStringLiteral("cancelled");
  } else if (result.return_code != 0) {
    result.error_code = QStringLiteral("tesseract_failed");
  } else if (!pdf_exists) {
    // Exit code 0 without the PDF: any name ending in ".txt" in the output folder is read as a
    // sign that Tesseract fell back to plain text because its "pdf" configuration was not found.
    const bool text_fallback = std::any_of(result.produced_files.cbegin(), result.produced_files.cend(),
                                           [](const QString& name) { return name.endsWith(QStringLiteral(".txt")); });
    result.error_code = text_fallback ? QStringLiteral("pdf_config_missing") : QStringLiteral("pdf_not_produced");
    if (text_fallback) result.stderr_summary = merge::truncate_text(result.stderr_summary + QStringLiteral(" produced_txt_fallback"));
  }
  result.success = result.return_code == 0 && pdf_exists;
  if (result.success) result.error_code.clear();
}

// The picture upright, in RGB or 8-bit grey.
QImage read_upright(const QString& source, const QString& extension) {
  if (extension == QStringLiteral(".heic")) return imaging_support::read_heic_image(source, MAX_HEIC_PIXELS).image;
  QImageReader reader(source);
  // QImageReader ignores the orientation stored in a photograph unless asked; without this, a
  // picture taken sideways would reach Tesseract sideways.
  reader.setAutoTransform(true);
  return reader.read();
}

// Palette, 16-bit and transparent pictures become 24-bit RGB. Grey pictures are left as they are,
// at one byte per pixel instead of three.
QImage in_ocr_mode(const QImage& image) {
  if (image.format() == QImage::Format_RGB888 || image.format() == QImage::Format_Grayscale8) return image;
  return image.convertToFormat(QImage::Format_RGB888);
}

}  // namespace

QString TesseractRunResult::to_technical_details() const {
  const QList<std::pair<QString, QString>> pairs{
      {QStringLiteral("stage"), stage},
      {QStringLiteral("error_code"), error_code},
      {QStringLiteral("return_code"), QString::number(return_code)},
      {QStringLiteral("executable"), executable_path},
      {QStringLiteral("tessdata"), tessdata_path},
      {QStringLiteral("language"), language_code},
      {QStringLiteral("expected_output"), expected_output_path},
      {QStringLiteral("produced_pdf"), produced_pdf_path},
      {QStringLiteral("produced_files"), produced_files.join(u',')},
      {QStringLiteral("stderr"), stderr_summary},
      {QStringLiteral("stdout"), stdout_summary},
      {QStringLiteral("exception"), exception_type}};
  QStringList parts;
  for (const auto& [key, value] : pairs) parts << key + u'=' + or_dash(value);
  return merge::truncate_text(parts.join(u' '));
}

// "out/scan.PDF " becomes "out/scan". Tesseract appends the extension itself, so a base that kept
// it would produce "scan.pdf.pdf".
QString normalize_tesseract_output_base(const QString& output_base) {
  const QString base = output_base.trimmed();
  return base.endsWith(merge::PDF_EXTENSION, Qt::CaseInsensitive) ? base.chopped(merge::PDF_EXTENSION.size()) : base;
}

// Image and output base come first, then the options; the closing "pdf" names the configuration
// that makes Tesseract write a searchable PDF instead of text.
QStringList build_tesseract_command_args(const TesseractCommand& command) {
  return {command.tesseract_path,          command.input_image,  normalize_tesseract_output_base(command.output_base),
          QStringLiteral("--tessdata-dir"), command.tessdata_dir, QStringLiteral("-l"),
          command.language,                 QStringLiteral("pdf")};
}

// The inputs are checked before the process starts, so that a missing program, image or language
// folder gets its own error code rather than a general Tesseract failure.
TesseractRunResult run_tesseract_searchable_pdf(const TesseractRunRequest& request) {
  TesseractRunResult result = preset(request);
  if (!QFileInfo(request.tesseract_path).isFile()) {
    return failed(result, QStringLiteral("tesseract_missing"), QStringLiteral("executable_missing"), 0);
  }
  const QFileInfo image(request.input_image);
  if (!image.isFile()) return failed(result, QStringLiteral("input_missing"), QStringLiteral("input_image_missing"), 0);
  std::error_code size_error;
  // The overload with an error code does not throw: a file that exists but whose size cannot be
  // read becomes an ordinary failed result.
  const auto size = std::filesystem::file_size(std::filesystem::path(request.input_image.toStdU16String()), size_error);
  if (size_error) return failed(result, QStringLiteral("input_missing"), QStringLiteral("input_image_unreadable"), 0);
  if (size == 0) return failed(result, QStringLiteral("input_empty"), QStringLiteral("input_image_empty"), 0);
  if (const auto [ready, issue] = tessdata_pdf_output_ready(request.tessdata_dir); !ready) {
    return failed(result, issue, issue, 0);
  }

  const QString base = normalize_tesseract_output_base(request.output_base);
  const QStringList argv = build_tesseract_command_args({.tesseract_path = request.tesseract_path,
                                                         .input_image = request.input_image,
                                                         .output_base = base,
                                                         .tessdata_dir = request.tessdata_dir,
                                                         .language = request.language});
  const ep::ExternalProcessResultV0 run = ep::run_external_process_v0(
      argv, {.cwd = output_folder(base), .timeout = request.timeout.value_or(OCR_TESSERACT_TIMEOUT)});
  // A pid of 0 means that no process was started. The text after the first colon is kept:
  // "os_error:access denied" gives "access denied".
  if (run.pid == 0) {
    result.exception_type = QStringLiteral("ProcessStartError");
    return failed(result, QStringLiteral("tesseract_start_failed"),
                  merge::truncate_text(run.technical.section(u':', 1)), 127);
  }
  // Tested before the return code, which says nothing useful about a process that was stopped. The
  // folder is still listed, to show what had been written.
  if (run.timed_out) {
    result = failed(result, QStringLiteral("timeout"), QStringLiteral("timeout"), -2);
    result.produced_files = folder_names(output_folder(base));
    return result;
  }
  // The token is read after the process has ended, so a run that finished its PDF is still
  // reported as cancelled if the request came meanwhile.
  if (request.cancel_token && request.cancel_token->cancelled()) {
    return failed(result, QStringLiteral("cancelled"), QStringLiteral("cancelled"), -3);
  }
  // A process ended by a signal gives the runner's -1: a crash is a failure, never a success.
  result.return_code = run.returncode;
  result.stderr_summary = merge::truncate_text(run.stderr_text);
  result.stdout_summary = merge::truncate_text(run.stdout_text);
  conclude(result);
  return result;
}

// A full result is returned untouched. Other answers start from the preset and go through
// conclude, so they are judged by the same folder and PDF checks as a real run.
TesseractRunResult coerce_tesseract_run_result(const TesseractRunnerAnswer& answer, const TesseractRunRequest& request) {
  if (const auto* full = std::get_if<TesseractRunResult>(&answer)) return *full;
  TesseractRunResult result = preset(request);
  if (const auto* pair = std::get_if<TesseractAnswerPair>(&answer)) {
    // A missing code counts as 0; success then depends on the PDF being there.
    result.return_code = pair->first.value_or(0);
    result.stderr_summary = merge::truncate_text(pair->second);
  } else {
    // The non-zero code makes conclude report tesseract_failed even if a PDF already lies at the
    // expected path.
    result.return_code = 127;
    result.stderr_summary = QStringLiteral("invalid_tesseract_runner_result");
  }
  conclude(result);
  return result;
}

// Returns nothing on success, otherwise the message for the user. The PNG is written last, so
// earlier failures leave png_path untouched.
std::optional<QString> prepare_image_for_ocr(const QString& source, const QString& png_path, bool heic_ok) {
  const QString extension = extension_of(source);
  if (extension == QStringLiteral(".heic") && (!heic_ok || !imaging_support::heic_reader_available())) {
    return HEIC_UNSUPPORTED_MESSAGE;
  }
  if (!imaging_support::imaging_available()) return PREPARE_FAILED;
  QImage image = read_upright(source, extension);
  if (image.isNull()) return PREPARE_FAILED;
  image = in_ocr_mode(image);
  if (image.width() > OCR_MAX_IMAGE_WIDTH) {
    // The height follows the width, rounded down: with a limit of 2000, 4000 x 3001 gives 2000 x
    // 1500. The product is taken in 64 bits so it cannot overflow, and at least one row is kept
    // for very flat pictures.
    const qint64 height = std::max<qint64>(1, static_cast<qint64>(image.height()) * OCR_MAX_IMAGE_WIDTH / image.width());
    image = lanczos_resampler::resize_lanczos(image, QSize(OCR_MAX_IMAGE_WIDTH, static_cast<int>(height)));
    if (image.isNull()) return PREPARE_FAILED;
  }
  QImageWriter writer(png_path, "png");
  writer.setQuality(80);  // Qt's PNG writer maps this to zlib level 1: fast, Tesseract reads the file once
  if (!writer.write(image)) {
    // A failed write can leave a partial file, which must not be taken for a prepared image.
    QFile::remove(png_path);
    return PREPARE_FAILED;
  }
  return std::nullopt;
}

}  // namespace toolbox_ocr_file_service
