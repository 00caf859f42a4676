// The Lanczos resize against Pillow's on a photograph-like picture, and the preparation of an
// image for OCR: size limit, EXIF orientation and the conversion of other pixel formats.

#include "test_support.h"
#include "toolbox/lanczos_resampler.h"
#include "toolbox/toolbox_ocr_file_service.h"

#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <vector>

using lanczos_resampler::resize_lanczos;
using toolbox_ocr_file_service::prepare_image_for_ocr;

namespace {

// An absolute path, so that another Python found earlier in PATH, perhaps without Pillow, is not
// used.
const QString DEBIAN_PYTHON = QStringLiteral("/usr/bin/python3");

// Gradients, a noisy texture, sharp edges and small text: what a photographed page holds.
QImage photograph_like(QSize size, QImage::Format format) {
  // Drawn as three bytes per pixel, which the loop below writes directly, and converted to the
  // requested format only at the end.
  QImage image(size, QImage::Format_RGB888);
  // The fixed seed gives the same noise in each run, so the measured differences can be repeated.
  QRandomGenerator noise(42);
  std::vector<int> wave(static_cast<std::size_t>(size.width()));
  // One value per column, computed once instead of for each row. It stays between 128 − 60 = 68
  // and 128 + 60 = 188.
  for (int x = 0; x < size.width(); ++x) wave[static_cast<std::size_t>(x)] = 128 + static_cast<int>(60 * std::sin(x / 7.0));
  for (int y = 0; y < size.height(); ++y) {
    // Each row is fetched on its own because QImage pads rows to a multiple of four bytes: 1150
    // pixels take 3450 bytes but occupy 3452.
    uchar* line = image.scanLine(y);
    for (int x = 0; x < size.width(); ++x) {
      // bounded(41) gives 0 to 40, so the grain runs from −20 to 20.
      const int grain = static_cast<int>(noise.bounded(41)) - 20;
      // Without the clamp a sum below zero would wrap: −20 stored in a byte becomes 236, a bright
      // dot in a dark area.
      line[3 * x] = static_cast<uchar>(std::clamp(x * 255 / size.width() + grain, 0, 255));
      line[3 * x + 1] = static_cast<uchar>(std::clamp(y * 255 / size.height() + grain, 0, 255));
      line[3 * x + 2] = static_cast<uchar>(std::clamp(wave[static_cast<std::size_t>(x)] + grain, 0, 255));
    }
  }
  QPainter painter(&image);
  painter.fillRect(QRect(size.width() / 5, size.height() / 5, size.width() / 4, size.height() / 6), Qt::black);
  painter.fillRect(QRect(size.width() / 2, size.height() / 2, size.width() / 3, 3), Qt::white);
  painter.setPen(Qt::black);
  painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
  painter.drawText(QRect(20, size.height() - 80, size.width() - 40, 60), Qt::TextWordWrap,
                   QStringLiteral("Procès-verbal de constat, page 3 sur 12 — signé le 14 mars."));
  // The painter must let go of the image before it is converted.
  painter.end();
  return image.convertToFormat(format);
}

// A PNG stored without compression: the same pixels, without the time of deflating noise.
bool save_uncompressed_png(const QImage& image, const QString& path) { return image.save(path, "PNG", 100); }

// Pillow's LANCZOS resize of the PNG, run by the system's Python.
QImage pillow_resize(const QString& png, QSize target, const QString& output) {
  // Paths and sizes are passed as arguments and not pasted into the script, so no character in a
  // path needs quoting.
  const QString script = QStringLiteral(
      "import sys\nfrom PIL import Image\n"
      "Image.open(sys.argv[1]).resize((int(sys.argv[2]), int(sys.argv[3])), Image.LANCZOS).save(sys.argv[4])\n");
  QByteArray errors;
  const int code = test_support::run_program(DEBIAN_PYTHON, {QStringLiteral("-c"), script, png, QString::number(target.width()),
                                                             QString::number(target.height()), output},
                                             nullptr, &errors);
  if (code != 0) qWarning("%s", errors.constData());
  // If the script failed there is no file to load and the image is null, which the caller tests
  // for.
  return QImage(output);
}

struct Difference {
  double mean = 0;
  int max = 0;
};

// The loops follow the size of the first picture, so the second must be at least as large. Both
// are brought to RGB888 first; a grey picture then counts as three equal channels, which leaves
// the mean as it was.
Difference compare(const QImage& a, const QImage& b) {
  const QImage left = a.convertToFormat(QImage::Format_RGB888);
  const QImage right = b.convertToFormat(QImage::Format_RGB888);
  Difference difference;
  qint64 total = 0;
  for (int y = 0; y < left.height(); ++y) {
    const uchar* l = left.constScanLine(y);
    const uchar* r = right.constScanLine(y);
    // Stops at three bytes per pixel, so the padding at the end of a row is not compared.
    for (int i = 0; i < left.width() * 3; ++i) {
      const int delta = std::abs(l[i] - r[i]);
      total += delta;
      difference.max = std::max(difference.max, delta);
    }
  }
  difference.mean = static_cast<double>(total) / (static_cast<double>(left.width()) * left.height() * 3);
  return difference;
}

// Colour type and bit depth of a PNG's header.
std::pair<int, int> png_colour_and_depth(const QString& path) {
  const QByteArray bytes = test_support::read_file(path);
  // A PNG starts with 8 signature bytes, then 4 for the length and 4 for the name of the header
  // chunk, then 4 each for width and height. The depth is therefore at offset 24 and the colour
  // type at 25, so 26 bytes are needed.
  if (bytes.size() < 26) return {-1, -1};
  return {static_cast<uchar>(bytes[25]), static_cast<uchar>(bytes[24])};
}

// A JPEG whose stored pixels must be turned by EXIF orientation 6 (90° clockwise) to stand upright.
bool write_jpeg_with_orientation_6(const QImage& image, const QString& path) {
  QByteArray jpeg;
  {
    // The block closes this file before the same path is written again below.
    QFile temporary(path);
    if (!image.save(path, "JPEG", 85)) return false;
    if (!temporary.open(QIODevice::ReadOnly)) return false;
    jpeg = temporary.readAll();
  }
  // APP1 "Exif": big-endian TIFF header, one IFD entry (0x0112, SHORT, 1, value 6), no next IFD.
  const QByteArray tiff = QByteArray::fromHex("4d4d002a00000008" "0001" "011200030000000100060000" "00000000");
  // The length is given because the text contains zero bytes, at which a plain C string would end.
  QByteArray segment = QByteArray("Exif\0\0", 6) + tiff;
  // The JPEG length counts its own two bytes but not the marker: 6 + 26 + 2 = 34, written as 00 22
  // with the high byte first.
  const int length = static_cast<int>(segment.size()) + 2;
  segment.prepend(QByteArray::fromHex("ffe1") + QByteArray(1, static_cast<char>(length >> 8)) +
                  QByteArray(1, static_cast<char>(length & 0xff)));
  jpeg.insert(2, segment);  // right after the start-of-image marker
  return test_support::write_file(path, jpeg);
}

}  // namespace

class TestLanczosResampler : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString path(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  // The ratios are uneven, 1150 / 500 = 2.3 for instance, so the filter's weights differ from
  // pixel to pixel. One row leaves the height at 400, and the last enlarges instead of shrinking.
  void agrees_with_pillow_data() {
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::newRow("colour shrink by 2.3") << QImage::Format_RGB888 << QSize(1150, 860) << QSize(500, 374);
    QTest::newRow("grey shrink by 1.67") << QImage::Format_Grayscale8 << QSize(1000, 750) << QSize(600, 450);
    QTest::newRow("colour shrink, one axis") << QImage::Format_RGB888 << QSize(900, 400) << QSize(611, 400);
    QTest::newRow("colour enlargement") << QImage::Format_RGB888 << QSize(300, 220) << QSize(451, 331);
  }
  void agrees_with_pillow() {
    QFETCH(QImage::Format, format);
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    const QImage picture = photograph_like(source, format);
    const QString png = path(QStringLiteral("source.png"));
    QVERIFY(save_uncompressed_png(picture, png));
    const QImage reference = pillow_resize(png, target, path(QStringLiteral("pillow.png")));
    // A missing Pillow makes the test fail, not skip.
    QVERIFY2(!reference.isNull(), "Pillow (python3-pil) did not resize the picture");
    const QImage ours = resize_lanczos(picture, target);
    QCOMPARE(ours.size(), target);
    // A grey picture must come back grey, not widened to colour.
    QCOMPARE(ours.format(), format);
    const Difference difference = compare(ours, reference);
    // Two limits together: the mean catches a general shift, and the maximum catches a few wrong
    // pixels that the mean would hide. Up to 8 levels are allowed for differences in rounding.
    QVERIFY2(difference.mean < 1.0, qPrintable(QStringLiteral("mean difference %1").arg(difference.mean)));
    QVERIFY2(difference.max <= 8, qPrintable(QStringLiteral("largest difference %1").arg(difference.max)));
  }

  void constant_picture_stays_constant() {
    for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_Grayscale8}) {
      QImage flat(777, 333, format);
      flat.fill(QColor(93, 93, 93));
      const QImage resized = resize_lanczos(flat, {301, 129});
      QCOMPARE(resized.size(), QSize(301, 129));
      QCOMPARE(resized.format(), format);
      for (int y = 0; y < resized.height(); ++y) {
        // Holds only if the weights add up to one everywhere, also at the borders where part of
        // the filter falls outside. With equal channels qGray gives back the same 93.
        for (int x = 0; x < resized.width(); ++x) QCOMPARE(qGray(resized.pixel(x, y)), 93);
      }
    }
  }

  // A null picture, a zero side and a format with alpha each give a null image. Formats other than
  // the two filtered above must therefore be converted before the call.
  void refuses_what_it_cannot_filter() {
    QVERIFY(resize_lanczos(QImage(), {10, 10}).isNull());
    QVERIFY(resize_lanczos(QImage(20, 20, QImage::Format_RGB888), {0, 10}).isNull());
    QVERIFY(resize_lanczos(QImage(20, 20, QImage::Format_ARGB32), {10, 10}).isNull());
  }

  void wide_photograph_reaches_ocr_at_2400_pixels() {
    const QString source = path(QStringLiteral("wide.png"));
    QVERIFY(save_uncompressed_png(photograph_like({4000, 3000}, QImage::Format_RGB888), source));
    const QString prepared = path(QStringLiteral("wide_prepared.png"));
    QCOMPARE(prepare_image_for_ocr(source, prepared), std::nullopt);
    // 3000 × 2400 / 4000 = 1800 keeps the proportions. QImageReader takes the size without
    // decoding the picture.
    QCOMPARE(QImageReader(prepared).size(), QSize(2400, 1800));

    // A narrower picture keeps its size.
    const QString narrow = path(QStringLiteral("narrow.png"));
    // Its height of 3000 is above 2400 and still kept, so the limit applies to the width alone.
    QVERIFY(save_uncompressed_png(photograph_like({1200, 3000}, QImage::Format_RGB888), narrow));
    QCOMPARE(prepare_image_for_ocr(narrow, path(QStringLiteral("narrow_prepared.png"))), std::nullopt);
    QCOMPARE(QImageReader(path(QStringLiteral("narrow_prepared.png"))).size(), QSize(1200, 3000));
  }

  void exif_orientation_is_applied_before_the_resize() {
    // Stored sideways: 4000 × 3000 with a red block in the stored top-left corner, which stands
    // at the top-right once the picture is turned upright.
    QImage stored(4000, 3000, QImage::Format_RGB888);
    stored.fill(Qt::white);
    // The unnamed painter is destroyed at the end of this statement, so the drawing is finished
    // before the image is saved.
    QPainter(&stored).fillRect(QRect(0, 0, 600, 600), Qt::red);
    const QString jpeg = path(QStringLiteral("sideways.jpg"));
    QVERIFY(write_jpeg_with_orientation_6(stored, jpeg));
    const QString prepared = path(QStringLiteral("upright.png"));
    QCOMPARE(prepare_image_for_ocr(jpeg, prepared), std::nullopt);
    const QImage upright(prepared);
    // Turned first, the picture is 3000 × 4000 and shrinks to 2400 × 3200. Resizing first would
    // give 2400 × 1800 and, once turned, 1800 × 2400.
    QCOMPARE(upright.size(), QSize(2400, 3200));
    // The block of 600 pixels shrinks by 0.8 to 480, so it covers x from 1920 to 2400 and y from 0
    // to 480. The wide thresholds allow for the loss in JPEG.
    QVERIFY(qRed(upright.pixel(2300, 100)) > 200 && qGreen(upright.pixel(2300, 100)) < 60);
    QVERIFY(qGreen(upright.pixel(100, 100)) > 200);
  }

  void other_pixel_formats_become_rgb_first_data() {
    QTest::addColumn<QImage::Format>("stored");
    QTest::newRow("palette") << QImage::Format_Indexed8;
    QTest::newRow("16-bit colour") << QImage::Format_RGBX64;
    QTest::newRow("16-bit grey") << QImage::Format_Grayscale16;
    QTest::newRow("with alpha") << QImage::Format_ARGB32;
  }
  void other_pixel_formats_become_rgb_first() {
    QFETCH(QImage::Format, stored);
    QImage picture = photograph_like({2600, 400}, QImage::Format_RGB888);
    // Threshold dithering picks a palette colour for each pixel on its own, without spreading the
    // error to its neighbours.
    picture = stored == QImage::Format_Indexed8 ? picture.convertToFormat(stored, Qt::ThresholdDither)
                                                : picture.convertToFormat(stored);
    const QString source = path(QStringLiteral("stored.png"));
    QVERIFY(save_uncompressed_png(picture, source));
    const QString prepared = path(QStringLiteral("stored_prepared.png"));
    QCOMPARE(prepare_image_for_ocr(source, prepared), std::nullopt);
    // 400 × 2400 / 2600 = 369.2, rounded to 369. The source is wider than 2400, so the resize has
    // to accept the converted picture.
    QCOMPARE(QImageReader(prepared).size(), QSize(2400, 369));
    const auto [colour_type, depth] = png_colour_and_depth(prepared);
    QCOMPARE(depth, 8);
    QCOMPARE(colour_type, 2);  // 8-bit RGB
  }

  void unreadable_pictures_fail_in_french() {
    QVERIFY(test_support::write_file(path(QStringLiteral("broken.png")), "not a picture"));
    QCOMPARE(prepare_image_for_ocr(path(QStringLiteral("broken.png")), path(QStringLiteral("broken_out.png"))),
             std::optional<QString>(QStringLiteral("Impossible de préparer l'image pour l'OCR.")));
    // The last argument says that HEIC is not available. The file does not exist, so this message
    // can come only from its extension, before any attempt to read it.
    QCOMPARE(prepare_image_for_ocr(path(QStringLiteral("photo.heic")), path(QStringLiteral("x.png")), false),
             std::optional<QString>(QStringLiteral("Le format HEIC n'est pas pris en charge sur cette installation.")));
    // A failed preparation must not leave an output that could be taken for a usable picture.
    QVERIFY(!QFile::exists(path(QStringLiteral("broken_out.png"))));
  }
};

// A GUI application is needed because photograph_like draws text with a font.
QTEST_MAIN(TestLanczosResampler)
#include "test_lanczos_resampler.moc"
