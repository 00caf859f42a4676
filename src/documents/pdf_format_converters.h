#pragma once
// The converters that turn one source file into a PDF at a given path: images, plain text, RTF
// and Office documents through LibreOffice; the extension sets that route a file to them; and the
// detection of LibreOffice's soffice program.
//
// Every converter works in a private folder of its own and places its result at the target with
// the exclusive copy: an existing target is never replaced ("Le fichier PDF cible existe déjà —
// écrasement refusé"). Every converter reports its failures in the record; only the creation of
// a working folder throws (WorkFolderError). The text layout needs a QGuiApplication.

#include "documents/conversion_result.h"
#include "documents/imaging_support.h"
#include "documents/outside_program_finder.h"
#include "foundation/external_process.h"

#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>

namespace pdf_format_converters {

using conversion_result::ConversionResult;

// Lower case, dot included.
inline const QSet<QString> PDF_EXT = {QStringLiteral(".pdf")};
inline const QSet<QString> IMAGE_EXTS = {QStringLiteral(".bmp"),  QStringLiteral(".gif"),  QStringLiteral(".jpg"),
                                         QStringLiteral(".jpeg"), QStringLiteral(".png"),  QStringLiteral(".tif"),
                                         QStringLiteral(".tiff"), QStringLiteral(".webp"), QStringLiteral(".heic")};
inline const QSet<QString> TEXT_EXTS = {QStringLiteral(".txt")};
inline const QSet<QString> RTF_EXTS = {QStringLiteral(".rtf")};
inline const QSet<QString> OFFICE_EXTS = {QStringLiteral(".csv"), QStringLiteral(".doc"),  QStringLiteral(".docx"),
                                          QStringLiteral(".odp"), QStringLiteral(".ods"),  QStringLiteral(".odt"),
                                          QStringLiteral(".ppt"), QStringLiteral(".pptx"), QStringLiteral(".xls"),
                                          QStringLiteral(".xlsx")};
inline const QSet<QString> CONVERTIBLE_RANGING_EXTS = PDF_EXT + IMAGE_EXTS + TEXT_EXTS + RTF_EXTS + OFFICE_EXTS;

inline const QString TARGET_EXISTS_ERROR = QStringLiteral("Le fichier PDF cible existe déjà — écrasement refusé");
inline const QString SIMPLIFIED_RTF_WARNING = QStringLiteral("Rendu RTF simplifié (textutil indisponible ou échec)");
inline const QString TEXTUTIL_PATH = QStringLiteral("/usr/bin/textutil");

inline constexpr double LIBREOFFICE_TIMEOUT_S = 90.0;
inline constexpr double TEXTUTIL_TIMEOUT_S = 60.0;
inline constexpr qint64 MAX_IMAGE_PIXELS_DEFAULT = 150'000'000;

// A working folder or one of its subfolders cannot be created.
class WorkFolderError : public std::runtime_error {
 public:
  explicit WorkFolderError(const QString& message);
  QString message() const;
};

// The calling convention of run_libreoffice_argv_v0.
using LibreOfficeRun = std::function<zorva_windows_external_process::ExternalProcessResultV0(
    const QString& soffice_path, const QStringList& arguments,
    const zorva_windows_external_process::LibreOfficeRunOptions& options)>;

// An existing regular file that the user may run (the execute bit is not needed on Windows).
using ProgramTest = std::function<bool(const QString& path)>;

// The candidates in order, each once; the first usable one (on Windows ".exe" only, resolved to
// its console "soffice.com" when that file exists). Starts no process. Empty when none.
QString detect_libreoffice_soffice_path(const outside_program_finder::ToolLayout& layout, const ProgramTest& usable);
QString detect_libreoffice_soffice_path();

// Collaborators and limits of the converters, each defaulting to the real one.
struct ConverterOptions {
  LibreOfficeRun libreoffice_run = [](const QString& soffice, const QStringList& arguments,
                                      const zorva_windows_external_process::LibreOfficeRunOptions& run_options) {
    return zorva_windows_external_process::run_libreoffice_argv_v0(soffice, arguments, run_options);
  };
  std::function<QString()> detect_soffice = [] { return detect_libreoffice_soffice_path(); };
  zorva_windows_external_process::ProcessRunner textutil_runner = zorva_windows_external_process::run_external_process_v0;
  outside_program_finder::Platform platform = outside_program_finder::current_platform();  // textutil is tried on macOS
  std::function<bool(const QString&)> file_exists = [](const QString& path) { return QFileInfo(path).isFile(); };
  std::function<bool()> imaging_available = imaging_support::imaging_available;
  std::function<bool()> heic_reader_available = imaging_support::heic_reader_available;
  double libreoffice_timeout = LIBREOFFICE_TIMEOUT_S;
  double textutil_timeout = TEXTUTIL_TIMEOUT_S;
  qint64 max_image_pixels = MAX_IMAGE_PIXELS_DEFAULT;
  QString inside_root{};  // the firm root the written PDF must stay in; empty for none
};

// "image_to_pdf" on success, "error" on failure; `ext` is the lower-case extension with its dot.
ConversionResult convert_image_to_pdf(const QString& source_path, const QString& target_pdf_path, const QString& ext,
                                      const ConverterOptions& options = {});
// "text_to_pdf" or "error".
ConversionResult convert_text_to_pdf(const QString& source_path, const QString& target_pdf_path,
                                     const ConverterOptions& options = {});
// "rtf_to_pdf" or "error": textutil on macOS, else LibreOffice when detected, else the simplified
// rendering with its warning.
ConversionResult convert_rtf_to_pdf(const QString& source_path, const QString& target_pdf_path,
                                    const ConverterOptions& options = {});
// "office_to_pdf", "libreoffice_missing" or "error".
ConversionResult convert_office_to_pdf(const QString& source_path, const QString& target_pdf_path, const QString& ext,
                                       const ConverterOptions& options = {});

// The helpers the converters share, exposed for their tests.

// UTF-8, else Latin-1 (every byte one character).
QString read_text_file(const QByteArray& bytes);
// Split at every line break Python's str.splitlines knows; an empty text is one empty line.
QStringList split_lines(const QString& text);
// The layout normalisation of one line (trailing blanks, typographic characters, NUL, tabs).
QString normalize_typography(const QString& line);
// The simplified one-line rendering of an RTF source.
QString read_rtf_text(const QString& rtf_source);
// The lines laid out on A4 pages with 36 pt margins, Helvetica 10 pt; an error text or empty.
QString write_text_pdf(const QStringList& lines, const QString& target_pdf_path);
// The PDF LibreOffice produced in `folder`: the non-empty ".pdf" whose stem is the source's (any
// case), else the one modified last; empty when none.
QString find_generated_pdf(const QString& folder, const QString& source_stem);
// Trimmed, line feeds as spaces, at most 299 characters and "…".
QString shorten_output(const QString& text);

}  // namespace pdf_format_converters
