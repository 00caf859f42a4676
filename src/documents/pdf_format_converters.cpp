// The image, text and RTF converters, the text layout and the soffice detection.

#include "documents/pdf_format_converters.h"

#include "documents/exclusive_file_copy.h"
#include "documents/imaging_support.h"
#include "documents/pdf_format_converters_detail.h"
#include "documents/zorva_pdf_engine.h"
#include "foundation/french_numbers.h"
#include "foundation/zorva_logging.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <mutex>

namespace pdf_format_converters {

namespace ep = zorva_windows_external_process;

// Turns images, plain text and RTF into PDFs and finds LibreOffice's soffice program. Each
// converter starts from a record that already says "error", builds its PDF in a temporary
// WorkFolder and lets place_at_target copy it out; the record becomes Written only after that copy
// succeeds. Text and RTF share one path: bytes are decoded, split into lines, normalised and laid
// out by write_text_pdf. RTF tries up to three ways in turn, the last being a simplified rendering
// with a warning. The work folder must stay alive until the copy is done, because the produced
// file lies inside it.
WorkFolderError::WorkFolderError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString WorkFolderError::message() const { return QString::fromStdString(what()); }

namespace detail {

// QTemporaryDir replaces the six X with characters that make the name unique, so conversions
// running at the same time with one prefix get separate folders.
WorkFolder::WorkFolder(const QString& prefix) : dir_(QDir::temp().filePath(prefix + QStringLiteral("XXXXXX"))) {
  if (!dir_.isValid()) {
    throw WorkFolderError(QStringLiteral("Dossier de travail impossible dans %1 : %2").arg(QDir::tempPath(), dir_.errorString()));
  }
}

QString WorkFolder::subfolder(const QString& name) const {
  const QString path = dir_.filePath(name);
  // mkdir also returns false when the folder already exists, so each name can be asked for only
  // once per work folder.
  if (!QDir().mkdir(path)) throw WorkFolderError(QStringLiteral("Dossier de travail impossible : ") + path);
  return path;
}

ConversionResult base_record(const QString& source_path, const QString& target_pdf_path, const QString& format) {
  ConversionResult record;
  record.source_path = outside_program_finder::absolute_clean(source_path);
  record.target_pdf_path = outside_program_finder::absolute_clean(target_pdf_path);
  // Starting as a refusal means that a path which never reaches the Written assignment cannot pass
  // for a success.
  record.detail = conversion_result::Refused{.action = QStringLiteral("error")};
  if (!format.isEmpty()) record.format = format;
  return record;
}

bool place_at_target(const QString& produced, ConversionResult& record, const ConverterOptions& options,
                     bool keep_file_times) {
  const exclusive_file_copy::CopyResult copy = exclusive_file_copy::copy_file_exclusive(
      produced, record.target_pdf_path, {.keep_file_times = keep_file_times, .inside_root = options.inside_root});
  // A taken name is tested before the general failure so that it gets its own fixed message
  // instead of the copy's error text.
  if (copy.outcome == exclusive_file_copy::CopyOutcome::name_taken) {
    record.fail(TARGET_EXISTS_ERROR);
    return false;
  }
  if (!copy.ok()) {
    record.fail(copy.error);
    return false;
  }
  return true;
}

}  // namespace detail

using detail::base_record;
using detail::place_at_target;
using detail::WorkFolder;

namespace {

// Qt's reader refuses images above its process-wide allocation limit: raised once to what the
// largest allowed image needs (four bytes a pixel).
void allow_large_images(qint64 max_pixels) {
  static std::once_flag once;
  // The first call sets the limit for the whole process; max_pixels of later calls is not looked
  // at. Taking the larger of it and the default keeps a small first value from setting a low
  // limit.
  std::call_once(once, [max_pixels] {
    // With the default, 150,000,000 pixels * 4 bytes / 1,048,576 gives 572 after integer division,
    // and the added 1 covers the dropped fraction: 573 MB.
    const qint64 needed_mb = std::max(max_pixels, MAX_IMAGE_PIXELS_DEFAULT) * 4 / (1024 * 1024) + 1;
    if (QImageReader::allocationLimit() < needed_mb) QImageReader::setAllocationLimit(static_cast<int>(needed_mb));
  });
}

QString too_large(QSize size) {
  return QStringLiteral("Image trop grande pour la conversion : %1 × %2.")
      .arg(french_numbers::format_integer(size.width()),
           french_numbers::count_with_noun(size.height(), QStringLiteral("pixel"), QStringLiteral("pixels")));
}

// The first frame, upright by its EXIF orientation; the size is checked before anything is decoded.
QImage read_upright_image(const QString& path, const QString& ext, qint64 max_pixels, QString* error) {
  if (ext == QStringLiteral(".heic")) {
    const imaging_support::HeicImage heic = imaging_support::read_heic_image(path, max_pixels);
    // A null image with an empty error text is taken as the size refusal, so the message is then
    // built from the reported size.
    if (heic.image.isNull()) {
      *error = heic.error.isEmpty() ? too_large(heic.size) : QStringLiteral("Image illisible : ") + heic.error;
    }
    return heic.image;
  }
  QImageReader reader(path);
  // The rotation is applied by read(), while size() reports the stored width and height. The pixel
  // count is the same either way, so the limit test below holds for rotated images too.
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // The cast comes before the multiplication because an int would overflow: 50,000 × 50,000 is
  // 2,500,000,000, above 2,147,483,647. A format whose size cannot be known beforehand gives an
  // invalid size and goes on to decoding. An image of exactly max_pixels is accepted.
  if (size.isValid() && static_cast<qint64>(size.width()) * size.height() > max_pixels) {
    *error = too_large(size);
    return {};
  }
  // Must run before read(), which applies Qt's allocation limit while decoding.
  allow_large_images(max_pixels);
  const QImage image = reader.read();
  if (image.isNull()) *error = QStringLiteral("Image illisible : ") + reader.errorString();
  return image;
}

// Alpha (also a palette's transparent colour) composed over white; any other mode made RGB.
QImage to_rgb(const QImage& image) {
  if (image.hasAlphaChannel()) {
    QImage composed(image.size(), QImage::Format_RGB888);
    // A new QImage holds undefined pixels, so the white must be laid down before drawing. A black
    // pixel with alpha 128 then comes out as a grey of about 127.
    composed.fill(Qt::white);
    QPainter painter(&composed);
    painter.drawImage(0, 0, image);
    painter.end();
    return composed;
  }
  // These two formats carry no alpha and are returned as they are, which shares the pixel data
  // instead of converting it.
  if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_RGB888) return image;
  return image.convertToFormat(QImage::Format_RGB888);
}

// Lays the lines out in the work folder and places the PDF at the target.
void lay_out_and_place(const QStringList& lines, ConversionResult& record, const QString& success_action,
                       const ConverterOptions& options) {
  const WorkFolder work(QStringLiteral("zorva_text_work_"));
  const QString produced = work.path(QStringLiteral("text.pdf"));
  const QString error = write_text_pdf(lines, produced);
  if (!error.isEmpty()) {
    record.fail(error);
    return;
  }
  // When the copy fails, place_at_target has already put the reason in the record, so there is
  // nothing to add here.
  if (place_at_target(produced, record, options)) record.detail = conversion_result::Written{.action = success_action};
}

// An absent result means the failure is already in the record, and callers just return it. An
// empty file is not a failure: it gives empty bytes, which become a page with one blank line.
std::optional<QByteArray> read_bytes(const QString& path, ConversionResult& record) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    record.fail(QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString()));
    return std::nullopt;
  }
  return file.readAll();
}

// macOS textutil's plain text of the RTF; absent when it is not there or fails.
std::optional<QString> textutil_text(const QString& source, const ConverterOptions& options) {
  if (!outside_program_finder::is_macos(options.platform) || !options.file_exists(TEXTUTIL_PATH)) return std::nullopt;
  try {
    // Created inside the try, so a WorkFolderError is caught here and only makes the RTF
    // conversion move on, whereas in the other converters it reaches the caller.
    const WorkFolder work(QStringLiteral("zorva_textutil_"));
    const QString output = work.path(QStringLiteral("texte.txt"));
    const ep::ExternalProcessResultV0 run = options.textutil_runner(
        {TEXTUTIL_PATH, QStringLiteral("-convert"), QStringLiteral("txt"), source, QStringLiteral("-output"), output},
        {.timeout = options.textutil_timeout});
    QFile file(output);
    // A zero return code alone is not enough; the output file must also open, or the next way is
    // tried.
    if (run.returncode != 0 || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    return read_text_file(file.readAll());
  } catch (const std::exception&) {
    return std::nullopt;  // falls through to the next way
  }
}

}  // namespace

QString read_text_file(const QByteArray& bytes) {
  // Stateless makes a sequence cut off at the end of the bytes count as an error instead of being
  // kept for a next call. A lone byte E9, "é" in Latin-1, therefore fails as UTF-8 and is read
  // correctly by the fallback.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes);
}

QStringList split_lines(const QString& text) {
  // The pair "\r\n" must be the first alternative, or each Windows line end would count as two
  // breaks and add a blank line.
  static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\x0b\x0c\x1c\x1d\x1e\u0085\u2028\u2029]"));
  QStringList lines = text.split(breaks);
  // A final break ends a line and does not open another: "a\n" splits into "a" and "", and the ""
  // is dropped. Only one is removed, so "a\n\n" keeps one blank line.
  if (!lines.isEmpty() && lines.last().isEmpty() && text.size() > 0) lines.removeLast();  // as splitlines
  if (lines.isEmpty()) lines << QString();
  return lines;
}

QString normalize_typography(const QString& line) {
  // Only the end is trimmed, so indentation at the start of a line survives into the PDF.
  qsizetype end = line.size();
  while (end > 0 && line.at(end - 1).isSpace()) --end;
  QString text = line.left(end);
  // As an ordinary space it also becomes a place where the layout may wrap the line.
  text.replace(QChar(0x00A0), QLatin1Char(' '));
  text.replace(QChar(0x2019), QLatin1Char('\'')).replace(QChar(0x2018), QLatin1Char('\''));
  text.replace(QChar(0x201C), QLatin1Char('"')).replace(QChar(0x201D), QLatin1Char('"'));
  text.replace(QChar(0x2013), QLatin1Char('-')).replace(QChar(0x2014), QLatin1Char('-'));
  text.replace(QChar(0x2026), QStringLiteral("..."));
  text.remove(QChar(0));
  // Each tab becomes four spaces wherever it stands; columns are not aligned to tab stops.
  text.replace(QLatin1Char('\t'), QStringLiteral("    "));
  return text;
}

QString read_rtf_text(const QString& rtf_source) {
  // Hex escapes become a space and are not decoded, so accented letters written that way are lost.
  // "{\rtf1 Caf\'e9\par B}" ends as "Caf B".
  static const QRegularExpression hex_escape(QStringLiteral("\\\\'[0-9a-fA-F]{2}"));
  static const QRegularExpression control_word(QStringLiteral("\\\\[a-zA-Z]+-?\\d* ?"));
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  QString text = rtf_source;
  text.replace(hex_escape, QStringLiteral(" "));
  text.replace(control_word, QStringLiteral(" "));
  text.replace(QLatin1Char('{'), QLatin1Char(' ')).replace(QLatin1Char('}'), QLatin1Char(' '));
  // Line ends of the source are blanks too, which is why the result is a single line however many
  // paragraphs the RTF has.
  text.replace(blanks, QStringLiteral(" "));
  return text.trimmed();
}

QString write_text_pdf(const QStringList& lines, const QString& target_pdf_path) {
  // Fonts and text layout need a QGuiApplication. With a plain QCoreApplication, or none at all,
  // the cast gives null and the caller gets an error text before any file is opened.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    return QStringLiteral("Mise en page PDF impossible : aucune application graphique Qt.");
  }
  QPdfWriter writer(target_pdf_path);
  // At 72 dots per inch one device pixel is one point, so the line heights and margins given below
  // are in points.
  writer.setResolution(72);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageMargins(QMarginsF(36, 36, 36, 36), QPageLayout::Point);
  writer.setCreator(zorva_pdf_engine::PDF_ENGINE_NAME);

  QTextDocument document;
  // The layout must measure on the writer before the page size is set, or it lays out at screen resolution.
  document.documentLayout()->setPaintDevice(&writer);
  // A4 is 595 × 842 points; less 36 on each side, a page of 523 × 770 remains. Setting this size
  // makes the document paginated, and print() then takes its pages as they are.
  document.setPageSize(writer.pageLayout().paintRectPixels(writer.resolution()).size());
  // The margins are already in the writer's page layout; the document's own default margin would
  // be added to them.
  document.setDocumentMargin(0);

  QFont font(QStringLiteral("Helvetica"));
  font.setPointSizeF(10);
  QTextCharFormat characters;
  characters.setFont(font);
  QTextBlockFormat paragraph;
  paragraph.setAlignment(Qt::AlignLeft);
  paragraph.setLineHeight(13, QTextBlockFormat::FixedHeight);
  paragraph.setTopMargin(6);
  paragraph.setBottomMargin(6);
  QTextBlockFormat spacer;
  // A blank line takes 6 points without margins, less than the 13 points plus margins of a text
  // line.
  spacer.setLineHeight(6, QTextBlockFormat::FixedHeight);

  QTextCursor cursor(&document);
  for (qsizetype index = 0; index < lines.size(); ++index) {
    const QString line = normalize_typography(lines[index]);
    const QTextBlockFormat& format = line.trimmed().isEmpty() ? spacer : paragraph;
    // A new document already holds one empty block. The first line formats that block, since
    // inserting another would leave an empty one at the top of the page.
    if (index == 0) {
      cursor.setBlockFormat(format);
      cursor.setBlockCharFormat(characters);
    } else {
      cursor.insertBlock(format, characters);
    }
    if (!line.trimmed().isEmpty()) cursor.insertText(line, characters);  // inserted as text: "<&>" stay literal
  }
  document.print(&writer);
  return {};
}

ConversionResult convert_image_to_pdf(const QString& source_path, const QString& target_pdf_path, const QString& ext,
                                      const ConverterOptions& options) {
  // mid(1) drops the dot: ".jpg" is recorded as "jpg".
  ConversionResult record = base_record(source_path, target_pdf_path, ext.mid(1));
  if (!options.imaging_available()) {
    record.fail(imaging_support::IMAGING_LIBRARY_NAME + QStringLiteral(" non disponible pour la conversion image"));
    return record;
  }
  if (ext == QStringLiteral(".heic") && !options.heic_reader_available()) {
    record.fail(QStringLiteral("HEIC non supporté : ") + imaging_support::HEIC_READER_NAME + QStringLiteral(" indisponible"));
    return record;
  }
  QString error;
  const QImage image = read_upright_image(record.source_path, ext, options.max_image_pixels, &error);
  if (image.isNull()) {
    record.fail(error);
    return record;
  }
  // Stands outside the try on purpose of scope: a WorkFolderError here leaves the function, while
  // exceptions thrown further down are turned into a failed record.
  const WorkFolder work(QStringLiteral("zorva_image_work_"));
  try {
    const QString png = work.path(QFileInfo(record.target_pdf_path).fileName() + QStringLiteral(".zorva_rgb.png"));
    QImageWriter writer(png, "png");
    writer.setQuality(90);  // fast compression
    if (!writer.write(to_rgb(image))) {
      record.fail(QStringLiteral("Image illisible : ") + writer.errorString());
      return record;
    }
    zorva_logging::product_log(QStringLiteral("PDF"), QStringLiteral("image_to_pdf"),
                               {{QStringLiteral("PDF_ENGINE"), zorva_pdf_engine::get_pdf_engine_name()}});
    const QString produced = zorva_pdf_engine::create_pdf_from_images({png}, work.path(QStringLiteral("image.pdf")));
    // The uncompounded picture is no longer needed once the PDF exists, so its space is freed
    // before the copy to the target.
    QFile::remove(png);
    if (place_at_target(produced, record, options))
      record.detail = conversion_result::Written{.action = QStringLiteral("image_to_pdf")};
  } catch (const std::exception& failure) {
    record.fail(QString::fromStdString(failure.what()));
  }
  return record;
}

ConversionResult convert_text_to_pdf(const QString& source_path, const QString& target_pdf_path,
                                     const ConverterOptions& options) {
  ConversionResult record = base_record(source_path, target_pdf_path, QStringLiteral("txt"));
  const std::optional<QByteArray> bytes = read_bytes(record.source_path, record);
  if (!bytes) return record;
  lay_out_and_place(split_lines(read_text_file(*bytes)), record, QStringLiteral("text_to_pdf"), options);
  return record;
}

ConversionResult convert_rtf_to_pdf(const QString& source_path, const QString& target_pdf_path,
                                    const ConverterOptions& options) {
  ConversionResult record = base_record(source_path, target_pdf_path, QStringLiteral("rtf"));
  // Once textutil has given text, its outcome is final: if the layout or the copy then fails, that
  // failure is returned and LibreOffice is not tried.
  if (const std::optional<QString> text = textutil_text(record.source_path, options)) {
    lay_out_and_place(split_lines(*text), record, QStringLiteral("rtf_to_pdf"), options);
    return record;
  }
  const QString soffice = options.detect_soffice();
  if (!soffice.isEmpty()) {
    ConversionResult converted = detail::convert_with_libreoffice(record.source_path, record.target_pdf_path, soffice,
                                                                  options, QStringLiteral("rtf_to_pdf"), QStringLiteral("rtf"));
    // A failed LibreOffice record is dropped and the untouched first record carries on to the
    // simplified way. If the target was already taken, place_at_target refuses it again there, so
    // nothing is overwritten.
    if (converted.ok()) return converted;
  }
  const std::optional<QByteArray> bytes = read_bytes(record.source_path, record);
  if (!bytes) return record;
  lay_out_and_place(split_lines(read_rtf_text(read_text_file(*bytes))), record, QStringLiteral("rtf_to_pdf"), options);
  // The warning belongs only to a PDF that was really written; a failed record keeps just its
  // error.
  if (record.ok()) record.warning = SIMPLIFIED_RTF_WARNING;
  return record;
}

QString detect_libreoffice_soffice_path(const outside_program_finder::ToolLayout& layout, const ProgramTest& usable) {
  const bool windows = outside_program_finder::is_windows(layout.platform);
  QStringList candidates;
  if (windows) {
    // Windows tries the two Program Files folders before PATH; the other platforms try PATH first
    // and then the application folders.
    candidates << outside_program_finder::join(outside_program_finder::program_files_folder(layout), QStringLiteral("LibreOffice/program/soffice.exe"))
               << outside_program_finder::join(outside_program_finder::program_files_x86_folder(layout),
                                    QStringLiteral("LibreOffice/program/soffice.exe"));
    const QString on_path = outside_program_finder::find_on_path(layout, QStringLiteral("soffice.exe"), usable);
    if (on_path.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) candidates << on_path;
  } else {
    candidates << outside_program_finder::find_on_path(layout, QStringLiteral("soffice"), usable);
    // The empty root gives the system-wide "/Applications/..." and the second the same folder
    // under the user's home.
    for (const QString& root : {QString(), layout.home}) {
      const QString base = root + QStringLiteral("/Applications/LibreOffice.app/Contents/MacOS/");
      candidates << outside_program_finder::absolute_clean(base + QStringLiteral("soffice"))
                 << outside_program_finder::absolute_clean(base + QStringLiteral("soffice.bin"));
    }
  }
  QSet<QString> seen;
  for (const QString& candidate : candidates) {
    // find_on_path returns an empty text when it finds nothing.
    if (candidate.isEmpty()) continue;
    const QString key = outside_program_finder::path_key(layout.platform, outside_program_finder::absolute_clean(candidate));
    if (seen.contains(key)) continue;
    // The key is stored before the test, so a rejected program is not tested again. A LibreOffice
    // folder in Program Files that is also on PATH counts once, even when the letter case differs.
    seen.insert(key);
    if (!usable(candidate)) continue;
    if (!windows) return candidate;
    if (!candidate.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) continue;
    const QString console = ep::resolve_libreoffice_cli_path_v0(candidate, true);
    // Without a resolved console program the ".exe" itself is the answer.
    return console.isEmpty() ? candidate : console;
  }
  return {};
}

QString detect_libreoffice_soffice_path() {
  const outside_program_finder::ToolLayout layout = outside_program_finder::current_tool_layout();
  // The platform is copied into the test, which therefore holds no reference to the local layout.
  return detect_libreoffice_soffice_path(
      layout, [platform = layout.platform](const QString& path) { return outside_program_finder::is_executable_file(platform, path); });
}

}  // namespace pdf_format_converters
