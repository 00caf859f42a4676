// Image, text and RTF converters, the text layout, the extension sets and the soffice detection,
// checked by reading the PDFs back with Qt PDF.

#include "documents/pdf_format_converters.h"
#include "ocr_fake_tree.h"
#include "test_support.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace pdf_format_converters;
using outside_program_finder::Platform;
using outside_program_finder::ToolLayout;

// Feeds small generated documents to the image, text and RTF converters and judges the PDFs by
// what a reader sees: page count, page size, pixel colours and extracted text. Helpers first build
// files byte by byte where Qt cannot write the wanted case, such as a transparent GIF, an oriented
// JPEG or a PNG with a huge declared size. The tests then take a target from `fresh_target()`,
// convert, and read the result back through `read_pdf()`. Outside programs and platforms are
// replaced through injected functions and a fake folder tree, so most branches run on one machine.
Q_DECLARE_METATYPE(Platform)

namespace {

// Computes the checksum that PNG chunks carry, bit by bit, without a table. The register starts
// with all bits set and is inverted at the end; both are part of the definition.
quint32 crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    // The cast matters where `char` is signed: a byte such as 0x89 would otherwise be
    // sign-extended and disturb the upper 24 bits.
    crc ^= static_cast<quint8>(byte);
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Each `char` conversion keeps the low eight bits of the shifted value: 60000 is 0xEA60 and gives
// 00 00 EA 60. Starting from a `QByteArray` makes the `+` signs append bytes rather than add
// integers.
QByteArray big_endian(quint32 value) {
  return QByteArray(1, char(value >> 24)) + char(value >> 16) + char(value >> 8) + char(value);
}

// The length counts the data alone, while the checksum also covers the four type letters.
QByteArray png_chunk(const QByteArray& type, const QByteArray& data) {
  return big_endian(data.size()) + type + data + big_endian(crc32(type + data));
}

// A PNG whose header declares the size but whose pixels are never there.
QByteArray png_header_only(quint32 width, quint32 height) {
  // Literals with zero bytes need their explicit length, since a plain conversion would stop at
  // the first one. The checksums are valid, so a reader gets as far as the declared width and
  // height.
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", big_endian(width) + big_endian(height) + QByteArray("\x08\x02\x00\x00\x00", 5)) +
         png_chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + png_chunk("IEND", {});
}

// A 4 x 2 GIF89a: left half colour index 0 (transparent), right half index 1 (blue). Each pixel
// follows a clear code, so the code size stays at 3 bits.
QByteArray transparent_gif() {
  // The lengths are given for each piece because most of them contain zero bytes.
  QByteArray gif("GIF89a", 6);
  gif += QByteArray("\x04\x00\x02\x00\x80\x00\x00", 7);               // 4 x 2, global table of 2 colours
  gif += QByteArray("\x00\x00\x00\x00\x00\xff", 6);                   // black, blue
  gif += QByteArray("\x21\xf9\x04\x01\x00\x00\x00\x00", 8);           // transparent index 0
  gif += QByteArray("\x2c\x00\x00\x00\x00\x04\x00\x02\x00\x00", 10);  // image descriptor
  // Both follow from the minimum code size of 2 written further down: the clear code is 1 << 2 = 4
  // and the end code is one more. The colour indexes 0 and 1 stay below them.
  const int clear = 4, end = 5;
  QList<int> codes;
  for (int row = 0; row < 2; ++row) {
    // A row becomes 4 0 4 0 4 1 4 1. Clearing before each pixel keeps the decoder's dictionary
    // from growing, which would widen the codes.
    for (int column = 0; column < 4; ++column) codes << clear << (column < 2 ? 0 : 1);
  }
  codes << end;
  QByteArray packed;
  quint32 buffer = 0;
  int bits = 0;
  for (int code : codes) {
    // Codes are packed from the low bit up. The first three, 4 0 4, make 4 + (4 << 6) = 260: byte
    // 0x04 is emitted and one bit, 1, remains for the next byte.
    buffer |= static_cast<quint32>(code) << bits;
    bits += 3;
    while (bits >= 8) {
      packed += char(buffer & 0xff);
      buffer >>= 8;
      bits -= 8;
    }
  }
  // Seventeen codes of 3 bits are 51 bits: six full bytes, then this seventh one holding the last
  // 3 bits.
  if (bits > 0) packed += char(buffer & 0xff);
  gif += char(2);  // minimum code size
  // A data block's length is a single byte, so it must stay at 255 or below; here it is 7. The
  // zero-length block ends the data.
  gif += char(packed.size()) + packed + char(0);
  gif += ';';
  return gif;
}

// A JPEG of Qt with an EXIF Orientation tag inserted after its start marker.
QByteArray jpeg_with_orientation(const QImage& image, int orientation) {
  // Qt encodes the pixels as they are stored; the orientation exists only in the tag spliced in
  // afterwards, so applying it is left to the reader.
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 95);
  // The "MM" order makes the 16-bit orientation a zero byte followed by the value. Two bytes pad
  // the field to four, and the last four zeros say that no further directory follows.
  const QByteArray tiff = QByteArray("MM\x00\x2a\x00\x00\x00\x08", 8) + QByteArray("\x00\x01", 2) +
                          QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8) + char(0) + char(orientation) +
                          QByteArray(2, '\0') + QByteArray(4, '\0');
  const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
  // A segment's length counts its own two bytes but not the marker: 6 + 26 bytes of payload give
  // 34, written as 00 22.
  const int length = payload.size() + 2;
  const QByteArray app1 = QByteArray("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + payload;
  // The first two bytes are the start marker, and the new segment must come directly after it for
  // readers that expect EXIF at the front.
  return jpeg.left(2) + app1 + jpeg.mid(2);
}

// A default value, with 0 pages, also stands for a file that could not be loaded.
struct RenderedPdf {
  int pages = 0;
  QSizeF size;
  QImage image;  // page 0 at 72 dpi
  QString text;  // every page's text
};

// A load failure is not reported separately; callers notice it because their page count or size
// comparison fails.
RenderedPdf read_pdf(const QString& path) {
  RenderedPdf rendered;
  QPdfDocument document;
  if (document.load(path) != QPdfDocument::Error::None) return rendered;
  rendered.pages = document.pageCount();
  rendered.size = document.pagePointSize(0);
  // Rendering at the size in points gives one pixel per point, so tests can address the image with
  // page coordinates.
  rendered.image = document.render(0, rendered.size.toSize());
  for (int page = 0; page < rendered.pages; ++page) rendered.text += document.getAllText(page).text() + QLatin1Char('\n');
  return rendered;
}

// Leaves room for rounding and JPEG loss around pure white.
bool whitish(const QColor& colour) { return colour.red() > 235 && colour.green() > 235 && colour.blue() > 235; }

}  // namespace

class TestFormatConverters : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Shared by all test functions. It numbers the targets, and some tests also read it before
  // calling `fresh_target()` to give each row's source its own name.
  int counter_ = 0;
  QString path(const QString& name) const { return dir_.filePath(name); }
  // A free name in an existing folder (the converters never create folders).
  QString fresh_target() {
    // Harmless when the folder exists already, so it can run on every call.
    QDir().mkpath(path(QStringLiteral("out")));
    return path(QStringLiteral("out/target_%1.pdf").arg(++counter_));
  }

 private Q_SLOTS:
  void extension_sets() {
    // A fixed total makes any added or dropped extension show up here, even one not named below.
    QCOMPARE(CONVERTIBLE_RANGING_EXTS.size(), 22);
    // RTF stays out of the office set because it has a converter of its own, with fallbacks when
    // LibreOffice is missing.
    QVERIFY(OFFICE_EXTS.contains(QStringLiteral(".xlsx")) && !OFFICE_EXTS.contains(QStringLiteral(".rtf")));
    QVERIFY(IMAGE_EXTS.contains(QStringLiteral(".heic")));
  }

  void transparency_becomes_white_data() {
    QTest::addColumn<QString>("ext");
    QTest::newRow("PNG with alpha") << QStringLiteral(".png");
    QTest::newRow("palette GIF with a transparent index") << QStringLiteral(".gif");
  }

  // Both sources are transparent on the left and blue on the right. Transparent pixels commonly
  // hold black underneath, so dropping the alpha channel without a white background would show up
  // as a dark left half.
  void transparency_becomes_white() {
    QFETCH(QString, ext);
    const QString source = path(QStringLiteral("transparent") + ext);
    if (ext == QStringLiteral(".png")) {
      // The format needs an alpha channel for the transparent fill to have any effect.
      QImage image(40, 20, QImage::Format_ARGB32);
      image.fill(Qt::transparent);
      for (int y = 0; y < 20; ++y) {
        for (int x = 20; x < 40; ++x) image.setPixelColor(x, y, Qt::blue);
      }
      QVERIFY(image.save(source));
    } else {
      QVERIFY(test_support::write_file(source, transparent_gif()));
    }
    const QString target = fresh_target();
    const ConversionResult result = convert_image_to_pdf(source, target, ext);
    QVERIFY2(result.ok(), qPrintable(result.error().value_or(QString())));
    QCOMPARE(result.action(), QStringLiteral("image_to_pdf"));
    QCOMPARE(result.format, ext.mid(1));
    const RenderedPdf pdf = read_pdf(target);
    QCOMPARE(pdf.pages, 1);
    const QSize size = pdf.image.size();
    // Fractions of the width serve both sources: a page 40 wide is sampled at x = 5 and 35, one 4
    // wide at x = 0 and 3, each well inside its half where there is room.
    QVERIFY2(whitish(pdf.image.pixelColor(size.width() / 8, size.height() / 2)),
             qPrintable(pdf.image.pixelColor(size.width() / 8, size.height() / 2).name()));
    const QColor right = pdf.image.pixelColor(size.width() * 7 / 8, size.height() / 2);
    // The limits accept some colour loss but not white, black or a mix of the two halves.
    QVERIFY2(right.blue() > 180 && right.red() < 80, qPrintable(right.name()));
  }

  // The stored corner is chosen so that applying the orientation brings the marker to the top left
  // in all eight rows. The points are corner selectors, not pixels: (1, 0) means right edge, top.
  void exif_orientation_is_applied_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QPoint>("stored_marker");  // where the marker sits in the stored 40 x 20 pixels
    QTest::newRow("1") << 1 << QPoint(0, 0);
    QTest::newRow("2 mirrored") << 2 << QPoint(1, 0);
    QTest::newRow("3 turned") << 3 << QPoint(1, 1);
    QTest::newRow("4 flipped") << 4 << QPoint(0, 1);
    QTest::newRow("5 transposed") << 5 << QPoint(0, 0);
    // A quarter turn clockwise moves the stored bottom left to the top left, hence (0, 1).
    QTest::newRow("6 quarter turn") << 6 << QPoint(0, 1);
    QTest::newRow("7 transverse") << 7 << QPoint(1, 1);
    QTest::newRow("8 three quarters") << 8 << QPoint(1, 0);
  }

  void exif_orientation_is_applied() {
    QFETCH(int, orientation);
    QFETCH(QPoint, stored_marker);
    QImage stored(40, 20, QImage::Format_RGB32);
    stored.fill(Qt::white);
    for (int y = 0; y < 6; ++y) {
      // The marker is 6 x 6, so the far edges start at 40 - 6 = 34 and 20 - 6 = 14.
      for (int x = 0; x < 6; ++x) stored.setPixelColor(stored_marker.x() * 34 + x, stored_marker.y() * 14 + y, Qt::red);
    }
    const QString source = path(QStringLiteral("oriented_%1.jpg").arg(orientation));
    QVERIFY(test_support::write_file(source, jpeg_with_orientation(stored, orientation)));
    const QString target = fresh_target();
    const ConversionResult result = convert_image_to_pdf(source, target, QStringLiteral(".jpg"));
    QVERIFY2(result.ok(), qPrintable(result.error().value_or(QString())));
    const RenderedPdf pdf = read_pdf(target);
    // Orientations 5 to 8 swap the axes, so the page must be 20 x 40. The size alone cannot tell 5
    // from 7 or 6 from 8; the marker does.
    QCOMPARE(pdf.size, orientation >= 5 ? QSizeF(20, 40) : QSizeF(40, 20));
    // Two pixels inside the marker, away from the page edge and from the blurred border that JPEG
    // leaves around the red.
    const QColor corner = pdf.image.pixelColor(2, 2);
    QVERIFY2(corner.red() > 180 && corner.green() < 90, qPrintable(corner.name()));
    // Shows that the red is confined to one corner, which a page filled with red would fail.
    const QColor opposite = pdf.image.pixelColor(pdf.image.width() - 3, pdf.image.height() - 3);
    QVERIFY(whitish(opposite));
  }

  void other_image_formats_data() {
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("two-page TIFF gives its first page") << QStringLiteral(".tiff") << QSizeF(30, 10);
    QTest::newRow("WebP") << QStringLiteral(".webp") << QSizeF(30, 10);
    QTest::newRow("BMP") << QStringLiteral(".bmp") << QSizeF(30, 10);
    QTest::newRow("grey PNG") << QStringLiteral(".png") << QSizeF(30, 10);
    QTest::newRow("HEIC") << QStringLiteral(".heic") << QSizeF(30, 10);
  }

  void other_image_formats() {
    // The extension is both the file's format, picked by `QImage::save` for most rows, and the
    // argument that tells the converter what to read.
    QFETCH(QString, ext);
    QFETCH(QSizeF, size);
    // The PNG row uses a single-channel format, so the green fill is stored as a grey; the test
    // looks at page size, not colour.
    QImage image(size.toSize(), ext == QStringLiteral(".png") ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    image.fill(QColor(0, 200, 0));
    const QString source = path(QStringLiteral("picture") + ext);
    if (ext == QStringLiteral(".tiff")) {
      // The second page differs in size, so taking it by mistake would fail the size check and
      // including both would fail the page count.
      QImage second(50, 50, QImage::Format_RGB32);
      second.fill(Qt::black);
      QVERIFY(image.save(path(QStringLiteral("first.tif"))) && second.save(path(QStringLiteral("second.tif"))));
      // Needs `tiffcp` on the machine; without it the row fails rather than being skipped. The
      // output name goes last.
      QCOMPARE(test_support::run_program(QStringLiteral("tiffcp"),
                                         {path(QStringLiteral("first.tif")), path(QStringLiteral("second.tif")), source}),
               0);
    } else if (ext == QStringLiteral(".heic")) {
      QVERIFY(image.save(path(QStringLiteral("heic_source.png"))));
      // The HEIC sample is encoded by an outside tool from a PNG, so this row depends on
      // `heif-enc` as well as on a HEIC reader.
      QCOMPARE(test_support::run_program(QStringLiteral("heif-enc"),
                                         {QStringLiteral("-o"), source, path(QStringLiteral("heic_source.png"))}),
               0);
    } else {
      QVERIFY(image.save(source));
    }
    const QString target = fresh_target();
    const ConversionResult result = convert_image_to_pdf(source, target, ext);
    QVERIFY2(result.ok(), qPrintable(result.error().value_or(QString())));
    const RenderedPdf pdf = read_pdf(target);
    QCOMPARE(pdf.pages, 1);
    // One image pixel becomes one point on the page: 30 x 10 pixels give 30 x 10 points.
    QCOMPARE(pdf.size, size);
  }

  // Forty-eight million pixels must pass the size limit that refuses the 60 000 x 60 000 image,
  // and must not be scaled down to do so.
  void large_photo_converts_at_its_size() {
    QImage photo(8000, 6000, QImage::Format_RGB32);
    photo.fill(QColor(90, 120, 150));
    const QString source = path(QStringLiteral("photo.jpg"));
    QVERIFY(photo.save(source, "JPEG", 80));
    // Frees about 192 MB (8000 x 6000 x 4 bytes) before the converter loads the picture again.
    photo = QImage();
    const QString target = fresh_target();
    const ConversionResult result = convert_image_to_pdf(source, target, QStringLiteral(".jpg"));
    QVERIFY2(result.ok(), qPrintable(result.error().value_or(QString())));
    // Only the page size is read; `read_pdf()` would render the whole page at 8000 x 6000.
    QPdfDocument document;
    QCOMPARE(document.load(target), QPdfDocument::Error::None);
    QCOMPARE(document.pagePointSize(0), QSizeF(8000, 6000));
  }

  void refused_images_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error_start");
    QTest::newRow("zero-byte PNG") << QStringLiteral("empty.png") << QByteArray() << QStringLiteral("Image illisible : ");
    QTest::newRow("zero-byte JPEG") << QStringLiteral("empty.jpg") << QByteArray() << QStringLiteral("Image illisible : ");
    // The header alone announces 3.6 billion pixels. The message quotes those dimensions, with a
    // narrow no-break space between thousands, so the size must be checked ahead of the missing
    // pixels.
    QTest::newRow("60 000 x 60 000 declared") << QStringLiteral("huge.png") << png_header_only(60000, 60000)
                                              << QStringLiteral("Image trop grande pour la conversion : 60\u202F000 × 60\u202F000\u00A0pixels.");
    // "<cut>" is a placeholder, because the real bytes have to be made from an encoded image while
    // the test runs.
    QTest::newRow("PNG cut at half") << QStringLiteral("cut.png") << QByteArray("<cut>") << QStringLiteral("Image illisible : ");
  }

  void refused_images() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error_start);
    const QString source = path(name);
    if (bytes == "<cut>") {
      QImage image(200, 200, QImage::Format_RGB32);
      for (int y = 0; y < 200; ++y) {
        // Varied pixels keep the PNG from compressing to almost nothing, so that half of the file
        // ends within the image data.
        for (int x = 0; x < 200; ++x) image.setPixel(x, y, qRgb(x, y, (x * y) & 0xff));
      }
      QVERIFY(image.save(path(QStringLiteral("whole.png"))));
      const QByteArray whole = test_support::read_file(path(QStringLiteral("whole.png")));
      bytes = whole.left(whole.size() / 2);
    }
    QVERIFY(test_support::write_file(source, bytes));
    const QString target = fresh_target();
    const ConversionResult result = convert_image_to_pdf(source, target, QLatin1Char('.') + QFileInfo(name).suffix());
    QVERIFY(!result.ok());
    QCOMPARE(result.action(), QStringLiteral("error"));
    // Comparing the start alone leaves the detail after it, which may depend on the image reader,
    // free to vary.
    QVERIFY2(result.error().value_or(QString()).startsWith(error_start), qPrintable(result.error().value_or(QString())));
    // A refused image must not leave an empty or partial PDF behind.
    QVERIFY(!QFileInfo::exists(target));
  }

  void missing_readers_are_reported() {
    const QString source = path(QStringLiteral("any.heic"));
    // One byte is not a valid image, so a decoding attempt would give another message. Getting the
    // expected text shows that availability is tested first.
    QVERIFY(test_support::write_file(source, "x"));
    const QString target = fresh_target();
    ConversionResult result =
        convert_image_to_pdf(source, target, QStringLiteral(".heic"), {.heic_reader_available = [] { return false; }});
    QCOMPARE(result.error(), QStringLiteral("HEIC non supporté : libheif indisponible"));
    QCOMPARE(result.format, QStringLiteral("heic"));
    // Replaces the general image check this time; the extension passed decides the route, not the
    // source's ".heic" name.
    result = convert_image_to_pdf(source, target, QStringLiteral(".png"), {.imaging_available = [] { return false; }});
    QCOMPARE(result.error(), QStringLiteral("Qt Image non disponible pour la conversion image"));
    QVERIFY(!QFileInfo::exists(target));
  }

  void existing_target_is_never_replaced() {
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    QVERIFY(image.save(path(QStringLiteral("small.png"))));
    QVERIFY(test_support::write_file(path(QStringLiteral("notes.txt")), "Bonjour"));
    const QString target = fresh_target();
    QVERIFY(test_support::write_file(target, "déjà là"));
    // Both conversions run before the loop body starts, since the list is built first. Their
    // results live as long as the loop, so the references stay valid.
    for (const ConversionResult& result :
         {convert_image_to_pdf(path(QStringLiteral("small.png")), target, QStringLiteral(".png")),
          convert_text_to_pdf(path(QStringLiteral("notes.txt")), target)}) {
      QVERIFY(!result.ok());
      QCOMPARE(result.error(), TARGET_EXISTS_ERROR);
    }
    // The error alone would not prove it: the old bytes must have survived both attempts.
    QCOMPARE(test_support::read_file(target), QByteArray("déjà là"));
  }

  void text_reads_back_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    // The literal is split after `\xe9` because the following "c" and "f" are hex digits and would
    // be swallowed by the escape. These bytes are not valid UTF-8, so they exercise the
    // Windows-1252 reading.
    QTest::newRow("Windows-1252 accents") << QByteArray("D\xe9""cision \xe0 Lyon, r\xe9""f\xe9r\xe9") << QStringList{QStringLiteral("Décision à Lyon, référé")};
    // Valid UTF-8 keeps letters outside Latin-1, while the long dash still becomes a hyphen
    // through the typography rules.
    QTest::newRow("euro, Greek and Cyrillic kept")
        << QStringLiteral("Montant : 1 500 € — Ωμέγα Жук").toUtf8() << QStringList{QStringLiteral("Montant : 1 500 € - Ωμέγα Жук")};
    QTest::newRow("markup characters literal") << QByteArray("a <b> & c") << QStringList{QStringLiteral("a <b> & c")};
    QTest::newRow("typography") << QStringLiteral("l’avocat « dit » “oui” – fin…").toUtf8()
                                << QStringList{QStringLiteral("l'avocat « dit » \"oui\" - fin...")};
    QTest::newRow("blank lines and CR LF") << QByteArray("Un\r\n\r\n\r\nDeux\rTrois")
                                           << QStringList{QStringLiteral("Un"), QStringLiteral("Deux"), QStringLiteral("Trois")};
    // The first two bytes could be taken for a UTF-16 mark but must come out as two Windows-1252
    // letters. The third byte is not checked.
    QTest::newRow("invalid bytes only") << QByteArray("\xff\xfe\x80") << QStringList{QStringLiteral("ÿþ")};
  }

  void text_reads_back() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, expected);
    // The counter has not moved yet at this point; `fresh_target()` increments it below, so the
    // next row gets another source name.
    const QString source = path(QStringLiteral("texte_%1.txt").arg(counter_));
    QVERIFY(test_support::write_file(source, bytes));
    const QString target = fresh_target();
    const ConversionResult result = convert_text_to_pdf(source, target);
    QVERIFY2(result.ok(), qPrintable(result.error().value_or(QString())));
    QCOMPARE(result.action(), QStringLiteral("text_to_pdf"));
    QCOMPARE(result.format, QStringLiteral("txt"));
    const RenderedPdf pdf = read_pdf(target);
    QCOMPARE(pdf.pages, 1);
    // Each expected line is searched on its own, so blank lines and the line breaks of the
    // extracted text do not matter.
    for (const QString& line : expected) QVERIFY2(pdf.text.contains(line), qPrintable(pdf.text));
  }

  void text_layout_pages() {
    QVERIFY(test_support::write_file(path(QStringLiteral("empty.txt")), {}));
    QString long_text;
    for (int line = 1; line <= 400; ++line) long_text += QStringLiteral("Ligne %1 du dossier\n").arg(line);
    QVERIFY(test_support::write_file(path(QStringLiteral("long.txt")), long_text.toUtf8()));
    const QString empty_target = fresh_target();
    QVERIFY(convert_text_to_pdf(path(QStringLiteral("empty.txt")), empty_target).ok());
    // An empty text still gives a valid document with one page rather than none.
    QCOMPARE(read_pdf(empty_target).pages, 1);
    const QString long_target = fresh_target();
    QVERIFY(convert_text_to_pdf(path(QStringLiteral("long.txt")), long_target).ok());
    QPdfDocument document;
    QCOMPARE(document.load(long_target), QPdfDocument::Error::None);
    // Five pages or more for 400 lines rules out text shrunk or run off the bottom to fit fewer
    // pages.
    QVERIFY2(document.pageCount() >= 5, qPrintable(QString::number(document.pageCount())));
    for (int page = 0; page < document.pageCount(); ++page) {
      const QSizeF size = document.pagePointSize(page);
      // A4 is about 595 x 842 points; the tolerance absorbs rounding.
      QVERIFY(qAbs(size.width() - 595) <= 1 && qAbs(size.height() - 842) <= 1);
    }
    // The final line on the final page shows that nothing was lost at the end.
    QVERIFY(document.getAllText(document.pageCount() - 1).text().contains(QStringLiteral("Ligne 400 du dossier")));
  }

  void typography_table_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("normalized");
    QTest::newRow("trailing blanks") << QStringLiteral("fin  \t ") << QStringLiteral("fin");
    QTest::newRow("no-break space") << QStringLiteral("1\u00a0500") << QStringLiteral("1 500");
    QTest::newRow("apostrophes") << QStringLiteral("l’a ‘b") << QStringLiteral("l'a 'b");
    QTest::newRow("double quotes") << QStringLiteral("“x”") << QStringLiteral("\"x\"");
    QTest::newRow("dashes") << QStringLiteral("a–b—c") << QStringLiteral("a-b-c");
    QTest::newRow("ellipsis") << QStringLiteral("suite…") << QStringLiteral("suite...");
    // The character is removed, not turned into a blank, so its neighbours join.
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << QStringLiteral("ab");
    // A tab becomes four blanks whatever its column; a tab stop every four columns would have
    // given three here.
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("a    b");
    QTest::newRow("outside Latin-1 kept") << QStringLiteral("€ Ω Ж") << QStringLiteral("€ Ω Ж");
  }

  void typography_table() {
    QFETCH(QString, line);
    QFETCH(QString, normalized);
    QCOMPARE(normalize_typography(line), normalized);
  }

  void line_splitting_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // Empty input gives one empty line, not an empty list.
    QTest::newRow("empty") << QString() << QStringList{QString()};
    // A break at the end closes the last line and does not open another one.
    QTest::newRow("final break") << QStringLiteral("a\n") << QStringList{QStringLiteral("a")};
    // CR LF counts as one break, otherwise an empty line would appear after "a". The literal is
    // cut after `\x0b` and `\x0c` because "d" and "e" are hex digits.
    QTest::newRow("every break") << QStringLiteral("a\r\nb\rc\x0b" "d\x0c" "e\u0085f\u2028g\u2029h\x1ci")
                                 << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                                                QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g"), QStringLiteral("h"),
                                                QStringLiteral("i")};
    QTest::newRow("blank lines kept") << QStringLiteral("a\n\nb") << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")};
  }

  void line_splitting() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(split_lines(text), lines);
  }

  void layout_without_gui_application() {
    QByteArray output;
    // Runs in a separate process because this test program already has a graphical application,
    // and a process has a single application object.
    const int code = test_support::run_program(test_support::helper_program(QStringLiteral("helper_text_layout_core_app")),
                                               {path(QStringLiteral("core_app.pdf"))}, &output);
    // The helper exits with 0 even when the layout is refused; the refusal arrives as text on its
    // standard output.
    QCOMPARE(code, 0);
    QCOMPARE(QString::fromUtf8(output).trimmed(), QStringLiteral("Mise en page PDF impossible : aucune application graphique Qt."));
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("core_app.pdf"))));
  }

  void simplified_rtf_data() {
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("line");
    // Shows the limits of the simplified reading: the font name stays in the text, the escaped é
    // becomes a blank, and of the euro escape only its fallback "?" remains.
    QTest::newRow("accents and euro as escapes")
        << QByteArray("{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard Conclusions d\\'e9finitives\\par Montant : 1 500 \\u8364? TTC}")
        << QStringLiteral("Helvetica; Conclusions d finitives Montant : 1 500 ? TTC");
    // The minus sign and digits belong to the control word, so "-720" must not leak into the text.
    QTest::newRow("negative parameter and braces") << QByteArray("{\\rtf1{\\li-720 Retrait}\\b gras\\b0}") << QStringLiteral("Retrait gras");
    QTest::newRow("empty document") << QByteArray("{\\rtf1}") << QString();
  }

  void simplified_rtf() {
    QFETCH(QByteArray, rtf);
    QFETCH(QString, line);
    QCOMPARE(read_rtf_text(QString::fromLatin1(rtf)), line);
    const QString source = path(QStringLiteral("simple_%1.rtf").arg(counter_));
    QVERIFY(test_support::write_file(source, rtf));
    const QString target = fresh_target();
    // An empty path means no LibreOffice, which forces the fallback even on a machine that has it
    // installed.
    const ConversionResult result = convert_rtf_to_pdf(source, target, {.detect_soffice = [] { return QString(); }});
    QVERIFY2(result.ok(), qPrintable(result.error().value_or(QString())));
    QCOMPARE(result.action(), QStringLiteral("rtf_to_pdf"));
    QCOMPARE(result.format, QStringLiteral("rtf"));
    QCOMPARE(result.warning, SIMPLIFIED_RTF_WARNING);
    // The empty row is left out because any text contains an empty string, so the check would say
    // nothing.
    if (!line.isEmpty()) QVERIFY(read_pdf(target).text.contains(line));
  }

  void textutil_on_macos() {
    const QString source = path(QStringLiteral("mac.rtf"));
    QVERIFY(test_support::write_file(source, "{\\rtf1 Brut}"));
    // The runner captures these by reference: it records its last call here, and changing `answer`
    // later alters its behaviour without rebuilding the options.
    QStringList seen_argv;
    double seen_timeout = 0;
    int answer = 0;
    const ConverterOptions options{
        .detect_soffice = [] { return QString(); },
        .textutil_runner =
            [&](const QStringList& argv, const zorva_windows_external_process::ProcessRunOptions& run_options) {
              seen_argv = argv;
              seen_timeout = run_options.timeout;
              // Stands in for textutil by writing the text to the last argument, the output path.
              // On failure nothing is written.
              if (answer == 0) test_support::write_file(argv.last(), QStringLiteral("Texte rendu par textutil é").toUtf8());
              zorva_windows_external_process::ExternalProcessResultV0 result;
              result.returncode = answer;
              return result;
            },
        .platform = Platform::macos_arm64,
        .file_exists = [](const QString& file) { return file == TEXTUTIL_PATH; },
    };
    QString target = fresh_target();
    ConversionResult result = convert_rtf_to_pdf(source, target, options);
    QVERIFY(result.ok());
    QVERIFY(!result.warning);
    // The source must be passed as an absolute clean path, so the command does not depend on the
    // working directory.
    QCOMPARE(seen_argv.mid(0, 5), (QStringList{TEXTUTIL_PATH, QStringLiteral("-convert"), QStringLiteral("txt"),
                                               outside_program_finder::absolute_clean(source), QStringLiteral("-output")}));
    QVERIFY(seen_argv.last().endsWith(QStringLiteral(".txt")));
    // The intermediate text file has to be gone once the conversion returns.
    QVERIFY(!QFileInfo::exists(seen_argv.last()));
    QCOMPARE(seen_timeout, 60.0);
    QVERIFY(read_pdf(target).text.contains(QStringLiteral("Texte rendu par textutil é")));

    answer = 1;  // a failing textutil falls through to the simplified rendering
    target = fresh_target();
    result = convert_rtf_to_pdf(source, target, options);
    QVERIFY(result.ok());
    QCOMPARE(result.warning, SIMPLIFIED_RTF_WARNING);
    QVERIFY(read_pdf(target).text.contains(QStringLiteral("Brut")));
  }

  // Each row plants decoys in places that rank lower, so that the result shows the order of the
  // search and not merely that something was found.
  void soffice_detection_data() {
    QTest::addColumn<Platform>("platform");
    QTest::addColumn<QStringList>("files");       // created in the fake tree
    QTest::addColumn<QStringList>("absolute");    // absolute paths the injected test accepts
    QTest::addColumn<QString>("expected");        // relative to the tree, or absolute
    // The `.com` launcher is preferred to the `.exe` next to it, and the first program folder wins
    // over the x86 one.
    QTest::newRow("windows: console launcher beside soffice.exe")
        << Platform::windows
        << QStringList{QStringLiteral("pf/LibreOffice/program/soffice.exe"), QStringLiteral("pf/LibreOffice/program/soffice.com"),
                       QStringLiteral("pf86/LibreOffice/program/soffice.exe")}
        << QStringList() << QStringLiteral("pf/LibreOffice/program/soffice.com");
    QTest::newRow("windows: ProgramFiles(x86) next")
        << Platform::windows << QStringList{QStringLiteral("pf86/LibreOffice/program/soffice.exe"), QStringLiteral("path/soffice.exe")}
        << QStringList() << QStringLiteral("pf86/LibreOffice/program/soffice.exe");
    QTest::newRow("windows: PATH last") << Platform::windows << QStringList{QStringLiteral("path/soffice.exe")} << QStringList()
                                        << QStringLiteral("path/soffice.exe");
    // A file without extension does not count as a program on Windows, so the result is empty.
    QTest::newRow("windows: nothing") << Platform::windows << QStringList{QStringLiteral("path/soffice")} << QStringList() << QString();
    QTest::newRow("macos: PATH first")
        << Platform::macos_arm64 << QStringList{QStringLiteral("path/soffice")}
        << QStringList{QStringLiteral("/Applications/LibreOffice.app/Contents/MacOS/soffice")} << QStringLiteral("path/soffice");
    // The bundle path cannot be created in the tree, so it is accepted through the `absolute`
    // list. Only `soffice.bin` is offered, which shows that it is tried when `soffice` is absent.
    QTest::newRow("macos: the application bundle")
        << Platform::macos_arm64 << QStringList()
        << QStringList{QStringLiteral("/Applications/LibreOffice.app/Contents/MacOS/soffice.bin")}
        << QStringLiteral("/Applications/LibreOffice.app/Contents/MacOS/soffice.bin");
    QTest::newRow("macos: the user's applications") << Platform::macos_x86_64 << QStringList{QStringLiteral("home/Applications/LibreOffice.app/Contents/MacOS/soffice")}
                                                    << QStringList() << QStringLiteral("home/Applications/LibreOffice.app/Contents/MacOS/soffice");
  }

  void soffice_detection() {
    QFETCH(Platform, platform);
    QFETCH(QStringList, files);
    QFETCH(QStringList, absolute);
    QFETCH(QString, expected);
    OcrFakeTree tree;
    // The execute bit is needed because the macOS rows are judged by `is_executable_file`, not by
    // mere existence.
    for (const QString& file : files) tree.file(file, "x", true);
    ToolLayout layout;
    layout.platform = platform;
    layout.program_files = tree.path(QStringLiteral("pf"));
    layout.program_files_x86 = tree.path(QStringLiteral("pf86"));
    layout.path = tree.path(QStringLiteral("path"));
    layout.home = tree.path(QStringLiteral("home"));
    // Fixed system paths are answered from the row's list; all others are looked up for real, with
    // the rules of the row's platform.
    const QString found = detect_libreoffice_soffice_path(layout, [&](const QString& candidate) {
      return absolute.contains(candidate) || outside_program_finder::is_executable_file(platform, candidate);
    });
    // Cuts the root and its slash, hence the + 1, so that the row can name a relative path. An
    // empty result or a system path does not start with the root and is compared unchanged.
    QCOMPARE(found.startsWith(tree.root()) ? found.mid(tree.root().size() + 1) : found, expected);
  }

  void soffice_detection_here() {
    // Uses the real machine. Where LibreOffice is not on PATH, both sides must be empty for this
    // to pass.
    QCOMPARE(detect_libreoffice_soffice_path(), QStandardPaths::findExecutable(QStringLiteral("soffice")));
  }
};

// Unlike the guiless variant, this creates a graphical application, which the PDF text layout
// refuses to work without.
QTEST_MAIN(TestFormatConverters)
#include "test_format_converters.moc"
