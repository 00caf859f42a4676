// The tests' PDF factories.

#include "pdf_factory.h"

#include "test_support.h"

#include <QFile>
#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace pdf_factory {

namespace {

// Paints one page per text, through the given drawing.
template <typename Draw>
bool write_pages(const QString& path, const QStringList& page_texts, QSizeF page_size, Draw draw) {
  // At 72 dots per inch one painter unit is one point, so drawings use page_size directly. Without
  // margins the origin is the corner of the sheet, and the exact match keeps an unusual size from
  // becoming a standard one.
  QPdfWriter writer(path);
  writer.setResolution(72);
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  writer.setPageSize(QPageSize(page_size, QPageSize::Point, QString(), QPageSize::ExactMatch));
  QPainter painter;
  if (!painter.begin(&writer)) return false;
  for (qsizetype index = 0; index < page_texts.size(); ++index) {
    // painter.begin() has already opened the first page, so only later texts need a new one. An
    // empty list still gives one blank page.
    if (index > 0) writer.newPage();
    draw(painter, page_texts[index]);
  }
  return painter.end();
}

// Leaves 18 points on each side: a page of 595 by 842 gives an area of 559 by 806.
QRectF text_area(QSizeF page) { return QRectF(18, 18, page.width() - 36, page.height() - 36); }

}  // namespace

bool write_text_pdf(const QString& path, const QStringList& page_texts, QSizeF page_size) {
  return write_pages(path, page_texts, page_size, [page_size](QPainter& painter, const QString& text) {
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
    painter.drawText(text_area(page_size), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
  });
}

namespace {

// A page drawn into an image, like a scanner's: at 200 dpi on white paper, or at 300 dpi on
// grainy paper.
QImage scanned_page(QSizeF page_size, const QString& text, bool grainy) {
  // Pixels per point. At 200 dpi a page of 595 by 842 points becomes an image of 1653 by 2339
  // pixels.
  const double scale = (grainy ? 300.0 : 200.0) / 72.0;
  QImage image((page_size * scale).toSize(), QImage::Format_RGB32);
  image.fill(Qt::white);
  if (grainy) {
    // The fixed seed gives the same grain in each run, and on each page of the same size.
    QRandomGenerator grain(20261227);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        // About one pixel in eight gets a grey from 200 to 255, the others stay white. The upper
        // bounds of bounded() are exclusive.
        const int level = grain.bounded(8) == 0 ? 200 + static_cast<int>(grain.bounded(56)) : 255;
        line[x] = qRgb(level, level, level);
      }
    }
  }
  QPainter image_painter(&image);
  // After scaling, the font size and the text area are given in points, as for a text page.
  image_painter.scale(scale, scale);
  image_painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 20));
  image_painter.drawText(text_area(page_size), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
  image_painter.end();
  return image;
}

}  // namespace

bool write_scanned_pdf(const QString& path, const QStringList& page_texts, QSizeF page_size) {
  return write_pages(path, page_texts, page_size, [page_size](QPainter& painter, const QString& text) {
    // The page holds only this picture, so its words exist as pixels and not as text that can be
    // extracted.
    painter.drawImage(QRectF(QPointF(0, 0), page_size), scanned_page(page_size, text, false));
  });
}

bool write_grainy_scan_pdf(const QString& path, const QStringList& page_texts, QSizeF page_size) {
  return write_pages(path, page_texts, page_size, [page_size](QPainter& painter, const QString& text) {
    painter.drawImage(QRectF(QPointF(0, 0), page_size), scanned_page(page_size, text, true));
  });
}

// Writes a PostScript program next to the target and has Ghostscript convert it. Lines are neither
// wrapped nor carried to another page, so the texts must fit. Characters outside Latin-1 are lost
// in the conversion.
bool write_ghostscript_pdf(const QString& path, const QStringList& page_texts, QSizeF page_size) {
  QByteArray script = "%!PS\n<< /PageSize [" + QByteArray::number(page_size.width()) + " " +
                      QByteArray::number(page_size.height()) + "] >> setpagedevice\n/Helvetica findfont 14 scalefont setfont\n";
  for (const QString& text : page_texts) {
    // PostScript counts y from the bottom edge: on a page 842 high the baselines are at 782, 762
    // and so on.
    double y = page_size.height() - 60;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      QByteArray escaped = line.toLatin1();
      // Backslashes are doubled first; done last, that would also double those added before the
      // parentheses. "(a)" becomes "\(a\)".
      escaped.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)");
      script += "50 " + QByteArray::number(y) + " moveto (" + escaped + ") show\n";
      y -= 20;
    }
    script += "showpage\n";
  }
  const QString source = path + QStringLiteral(".ps");
  if (!test_support::write_file(source, script)) return false;
  const int code = test_support::run_program(
      QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                             QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
                             QStringLiteral("-sOutputFile=") + path, source});
  // The script is removed whether the conversion succeeded or not.
  QFile::remove(source);
  return code == 0;
}

// The rotation goes to qpdf as it stands. As in the other qpdf calls here, only exit code 0 counts
// as success, so a mere warning also gives false.
bool rotated_copy(const QString& source, const QString& target, const QString& rotation) {
  return test_support::run_program(QStringLiteral("qpdf"),
                                   {source, QStringLiteral("--rotate=") + rotation, QStringLiteral("--"), target}) == 0;
}

// qpdf expects the user password, the owner password and the key length in bits, in this order,
// with "--" ending the encryption options.
bool user_password_copy(const QString& source, const QString& target) {
  return test_support::run_program(QStringLiteral("qpdf"),
                                   {QStringLiteral("--encrypt"), QStringLiteral("lecture"), QStringLiteral("proprio"),
                                    QStringLiteral("256"), QStringLiteral("--"), source, target}) == 0;
}

bool owner_password_copy(const QString& source, const QString& target) {
  return test_support::run_program(QStringLiteral("qpdf"),
                                   {QStringLiteral("--encrypt"), QString(), QStringLiteral("proprio"),
                                    QStringLiteral("256"), QStringLiteral("--"), source, target}) == 0;
}

bool zero_page_pdf(const QString& target) {
  return test_support::run_program(QStringLiteral("qpdf"), {QStringLiteral("--empty"), target}) == 0;
}

// The cast rounds down: half of 1001 bytes keeps 500. A fraction of 1 or more keeps the whole
// file.
bool truncated_copy(const QString& source, const QString& target, double fraction) {
  const QByteArray bytes = test_support::read_file(source);
  return test_support::write_file(target, bytes.left(static_cast<qsizetype>(bytes.size() * fraction)));
}

namespace {

// A copy whose stream that `pick` finds is replaced by corrupt FlateDecode bytes.
template <typename Pick>
bool copy_with_damaged_stream(const QString& source, const QString& target, Pick pick) {
  // The copy is written under a side name, because qpdf still reads from the source while writing,
  // and takes the target's place only once complete.
  const QString written = target + QStringLiteral(".damaged");
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(source).constData());
    QPDFObjectHandle stream = pick(pdf);
    // A zlib header, then a block of the reserved type 3: inflate stops at once.
    stream.replaceStreamData(std::string("\x78\x9c\x07 illisible", 13), QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
    const QByteArray file_name = QFile::encodeName(written);
    QPDFWriter writer(pdf, file_name.constData());
    writer.setDecodeLevel(qpdf_dl_none);  // the corrupt bytes go out as they are
    writer.setCompressStreams(false);
    writer.write();
  } catch (const std::exception&) {
    // Also reached when `pick` throws because it found no stream; an existing target is then left
    // as it was.
    QFile::remove(written);
    return false;
  }
  // QFile::rename() does not overwrite, so an old target has to go first.
  QFile::remove(target);
  return QFile::rename(written, target);
}

}  // namespace

bool damaged_stream_copy(const QString& source, const QString& target, int page_index) {
  return copy_with_damaged_stream(source, target, [page_index](QPDF& pdf) {
    // Pages count from 0, and at() throws for an index out of range, which makes the copy fail.
    // When the contents are an array, only the first stream is damaged.
    QPDFObjectHandle contents = QPDFPageDocumentHelper(pdf).getAllPages().at(page_index).getObjectHandle().getKey("/Contents");
    return contents.isArray() ? contents.getArrayItem(0) : contents;
  });
}

bool damaged_font_file_copy(const QString& source, const QString& target) {
  return copy_with_damaged_stream(source, target, [](QPDF& pdf) {
    for (QPDFObjectHandle& object : pdf.getAllObjects()) {
      // /Length1 is an entry of embedded font programs. The first such stream is taken, so other
      // fonts stay readable.
      if (object.isStream() && object.getDict().hasKey("/Length1")) return object;
    }
    throw std::runtime_error("no embedded font file");
  });
}

namespace {

// Objects 1 (catalog), 2 .. depth + 1 (the /Pages nodes, each the only kid of the one above),
// then the font, the page and its content; with `loop` the deepest node's first kid is the root.
QByteArray page_tree_pdf(int depth, bool loop) {
  // These numbers must follow the order in which the objects are appended below. With a depth of 3
  // the nodes are 2, 3 and 4, the font is 5, the page 6 and the content 7. The depth must be at
  // least 1, as the catalog points to object 2.
  const int font = depth + 2;
  const int page = depth + 3;
  const int content = depth + 4;
  const auto ref = [](int object) { return QByteArray::number(object) + " 0 R"; };
  QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int node = 2; node <= depth + 1; ++node) {
    const QByteArray parent = node == 2 ? QByteArray() : " /Parent " + ref(node - 1);
    // With a depth of 3, node 2 has the kid 3 and node 4 has the page 6; with `loop` node 4 lists
    // 2 and then 6. /Count stays 1 throughout, even with the loop.
    const QByteArray kids = node <= depth ? ref(node + 1) : (loop ? ref(2) + " " : QByteArray()) + ref(page);
    objects << "<< /Type /Pages" + parent + " /Kids [" + kids + "] /Count 1 >>";
  }
  // The text goes in unescaped, so it must not contain backslashes or unbalanced parentheses.
  const QByteArray text = "BT /F1 18 Tf 60 760 Td (" + PAGE_TREE_TEXT.toLatin1() + ") Tj ET";
  objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
          << "<< /Type /Page /Parent " + ref(depth + 1) + " /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                 ref(font) + " >> >> /Contents " + ref(content) + " >>"
          << "<< /Length " + QByteArray::number(text.size()) + " >>\nstream\n" + text + "\nendstream";
  QByteArray file = "%PDF-1.4\n";
  QList<qsizetype> offsets;
  for (qsizetype index = 0; index < objects.size(); ++index) {
    // Taken before the object is appended, as the cross-reference table needs the byte at which
    // each object starts. The first is 9, the length of the header line.
    offsets << file.size();
    file += QByteArray::number(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
  }
  const qsizetype xref = file.size();
  // The count includes the free entry 0, so 7 objects give 8.
  file += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
  // Each entry must be exactly 20 bytes long, so the blank before the line feed matters: offset 9
  // becomes "0000000009 00000 n " and a line feed.
  for (const qsizetype offset : offsets) file += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  file += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
          QByteArray::number(xref) + "\n%%EOF\n";
  return file;
}

}  // namespace

bool deep_page_tree_pdf(const QString& target, int depth) {
  return test_support::write_file(target, page_tree_pdf(depth, false));
}

bool looping_page_tree_pdf(const QString& target, int depth) {
  return test_support::write_file(target, page_tree_pdf(depth, true));
}

// Page 0 or less reads the fields of the whole document; pages count from 1. The result is empty
// when pdfinfo fails or the field is absent.
QString pdfinfo_field(const QString& path, const QString& field, int page) {
  QStringList arguments;
  if (page > 0) arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l") << QString::number(page);
  arguments << path;
  QByteArray output;
  if (test_support::run_program(QStringLiteral("pdfinfo"), arguments, &output) != 0) return {};
  // Lines about one page carry its number before the field: for "size" on page 2, "Page    2 size:
  // 595 x 842 pts" gives "595 x 842 pts".
  const QString prefix = page > 0 ? QStringLiteral("Page\\s+%1\\s+").arg(page) : QString();
  // The multiline option lets the anchors match at each line of the output, and escaping keeps
  // signs in the field name literal.
  const QRegularExpression pattern(QStringLiteral("^") + prefix + QRegularExpression::escape(field) +
                                   QStringLiteral(":\\s*(.*)$"),
                                   QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(output));
  return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

bool qpdf_check(const QString& path) {
  return test_support::run_program(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}) == 0;
}

}  // namespace pdf_factory
