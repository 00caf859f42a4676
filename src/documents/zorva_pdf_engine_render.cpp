// The PDF engine's Qt side: documents loaded by Qt PDF, page sizes, page rendering to PNG and
// PDFs built from images with QPdfWriter.

#include "documents/zorva_pdf_engine.h"
#include "documents/zorva_pdf_engine_detail.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QMetaEnum>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QTemporaryFile>

#include <cmath>

namespace zorva_pdf_engine {

namespace {

// Turns PDF pages into PNG files through Qt PDF, and image files into a PDF. Both page renderers
// open the document with load_qt_document, which refuses a damaged page tree before Qt PDF sees
// the file, and pass each page to render_page_to_png, which writes a uniquely named file and
// returns its path. The folder renderer then moves that file to its numbered name. The PDF builder
// draws into a pending output that is committed only once the painter and writer are gone.
// Failures detected here are thrown as PdfEngineError.
constexpr double INCHES_PER_METRE = 39.37007874;
// PNG quality 90 is zlib's fastest compression level: the encoding is the main cost of a render.
constexpr int FAST_PNG_QUALITY = 90;

// A point is 1/72 inch, so a 595 x 842 page at 300 dpi gives 2479 x 3508 pixels, fractions cut
// off. Only the width is capped, and a tiny page still gets one pixel each way.
QSize render_size(const QSizeF& points, int resolution) {
  int width = std::max(1, static_cast<int>(points.width() * resolution / 72.0));
  int height = std::max(1, static_cast<int>(points.height() * resolution / 72.0));
  if (width > OCR_MAX_IMAGE_WIDTH) {
    // Scaled before width is overwritten, since the ratio needs the uncapped width. The 64-bit
    // product cannot overflow as an int product could. With a cap of 2000, 2479 x 3508 would
    // become 2000 x 2830.
    height = std::max(1, static_cast<int>(static_cast<qint64>(height) * OCR_MAX_IMAGE_WIDTH / width));
    width = OCR_MAX_IMAGE_WIDTH;
  }
  return {width, height};
}

}  // namespace

namespace detail {

QString qt_error_name(int error) {
  const char* name = QMetaEnum::fromType<QPdfDocument::Error>().valueToKey(error);
  // valueToKey gives null for a value outside the enum; the message then carries the bare number.
  return name ? QString::fromLatin1(name) : QString::number(error);
}

std::unique_ptr<QPdfDocument> load_qt_document(const QString& path) {
  const auto refuse = [](QPdfDocument::Error error) {
    throw PdfEngineError(QStringLiteral("Ouverture QtPdf: ") + qt_error_name(static_cast<int>(error)));
  };
  // Qt PDF would spin for ever on a damaged page tree: such a file fails as one it cannot read.
  if (!page_tree_is_sound(path)) refuse(QPdfDocument::Error::InvalidFileFormat);
  auto document = std::make_unique<QPdfDocument>();
  const QPdfDocument::Error error = document->load(path);
  if (error != QPdfDocument::Error::None) refuse(error);
  return document;
}

// The returned file belongs to the caller, who must move or delete it.
QString render_page_to_png(QPdfDocument& document, int page_index, int resolution, const QString& file_template,
                           PngColours colours) {
  detail::check_page_index(page_index, document.pageCount());
  const QSizeF points = document.pagePointSize(page_index);
  const QSize size = render_size(points, resolution);
  const QImage rendered = document.render(page_index, size);
  if (rendered.isNull()) throw PdfEngineError(QStringLiteral("Rendu QtPdf nul"));
  // Qt PDF leaves the page's background transparent: the PNG shows it white, as on paper.
  QImage image(rendered.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.drawImage(0, 0, rendered);
  // The painter must release the image before the next line may replace it with its grey copy.
  painter.end();
  if (colours == PngColours::grey) image = image.convertToFormat(QImage::Format_Grayscale8);
  // The resolution the pixels really have, after the width cap.
  const double effective_dpi = points.width() > 0 ? size.width() * 72.0 / points.width() : resolution;
  // QImage stores dots per metre: a 595-point page capped at 2000 pixels has 242.02 dpi, stored as
  // 9528.
  const int dots_per_metre = static_cast<int>(std::lround(effective_dpi * INCHES_PER_METRE));
  image.setDotsPerMeterX(dots_per_metre);
  image.setDotsPerMeterY(dots_per_metre);

  QTemporaryFile file(file_template);
  // The file has to outlive this object, so the failure path below must delete it by hand.
  file.setAutoRemove(false);
  if (!file.open()) throw PdfEngineError(QStringLiteral("Échec sauvegarde PNG QtPdf"));
  QImageWriter writer(&file, "png");
  writer.setQuality(FAST_PNG_QUALITY);
  const bool written = writer.write(image);
  // Closing flushes buffered bytes, so the error test after it also catches a write that fails
  // late, such as on a full disk.
  file.close();
  if (!written || file.error() != QFileDevice::NoError) {
    file.remove();
    throw PdfEngineError(QStringLiteral("Échec sauvegarde PNG QtPdf"));
  }
  return file.fileName();
}

}  // namespace detail

QString QtPdfLibraryEngine::render_page(const QString& path, int page_index, int resolution) const {
  const std::unique_ptr<QPdfDocument> document = detail::load_qt_document(path);
  return detail::render_page_to_png(*document, page_index, resolution,
                                    QDir::temp().filePath(QStringLiteral("zorva_qt_render_XXXXXX.png")));
}

QStringList QtPdfLibraryEngine::render_all_pages(const QString& path, const QString& output_folder,
                                                 int resolution) const {
  const std::unique_ptr<QPdfDocument> document = detail::load_qt_document(path);
  detail::make_folder(output_folder);
  const QDir folder(output_folder);
  QStringList written;
  for (int index = 0; index < document->pageCount(); ++index) {
    // Indexes start at 0 and names at 1: index 0 becomes page_0001.png. Four digits are a minimum,
    // so page 10000 gets five.
    const QString target = folder.filePath(QStringLiteral("page_%1.png").arg(index + 1, 4, 10, QLatin1Char('0')));
    // Rendered under a temporary name in the same folder, so a failed render leaves an existing
    // target untouched. Pages already moved stay there if a later one throws.
    const QString png = detail::render_page_to_png(*document, index, resolution,
                                                   folder.filePath(QStringLiteral(".page_XXXXXX.png")));
    detail::move_over(png, target);
    written << target;
  }
  return written;
}

QString QtPdfLibraryEngine::create_pdf_from_images(const QStringList& image_paths, const QString& output_path) const {
  if (image_paths.isEmpty()) throw PdfEngineError(QStringLiteral("Aucune image."));
  detail::PendingOutput output(output_path);
  {
    // The inner block destroys painter and writer before commit(), so the PDF is fully written by
    // then. The painter is declared after the writer and so goes first, also when an exception
    // leaves the block.
    QPdfWriter writer(&output.file());
    writer.setResolution(72);  // one pixel per point
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setCreator(PDF_ENGINE_NAME);
    QPainter painter;
    for (qsizetype index = 0; index < image_paths.size(); ++index) {
      QImageReader reader(image_paths[index]);
      QImage image = reader.read();
      if (image.isNull()) {
        throw PdfEngineError(QStringLiteral("Image illisible : %1 (%2)").arg(image_paths[index], reader.errorString()));
      }
      const QImage::Format format = image.format();
      const bool rgb_or_grey = format == QImage::Format_RGB32 || format == QImage::Format_RGB888 ||
                               format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
      // Formats with an alpha channel or a palette become plain RGB before they reach the writer.
      if (!rgb_or_grey) image = image.convertToFormat(QImage::Format_RGB888);
      // ExactMatch keeps the image's own size instead of snapping to a nearby standard one: 800 x
      // 600 pixels make a page of 800 x 600 points.
      writer.setPageSize(QPageSize(QSizeF(image.width(), image.height()), QPageSize::Point, QString(),
                                   QPageSize::ExactMatch));
      // begin() opens the first page, so its size must be set beforehand. For later images the new
      // size takes effect with newPage().
      if (index == 0) {
        if (!painter.begin(&writer)) throw PdfEngineError(QStringLiteral("Écriture PDF impossible : ") + output_path);
      } else {
        writer.newPage();
      }
      painter.drawImage(QRect(0, 0, image.width(), image.height()), image);
    }
    painter.end();
  }
  output.commit();
  return output_path;
}

}  // namespace zorva_pdf_engine
