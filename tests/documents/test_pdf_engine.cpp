// PDF engine: validation, encryption test, page counts and sizes, rendering, page operations and
// the engine name, over PDFs written by Qt, by Ghostscript and by hand.

#include "documents/zorva_pdf_engine.h"
#include "pdf_factory.h"
#include "test_support.h"

#include <QDir>
#include <QImage>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace zorva_pdf_engine;

namespace {

// A hand-written one-page PDF; `page_extra` goes into the page dictionary, `startxref` as given.
QByteArray hand_made_pdf(const QByteArray& page_extra, const QByteArray& startxref = "0") {
  // There is no cross-reference table, so a reader has to find the objects by scanning. With
  // "/Rotate 45" as page_extra, object 3 becomes a 300 x 200 point page carrying that rotation.
  return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
         "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
         "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] " +
         page_extra + " >> endobj\ntrailer << /Root 1 0 R /Size 4 >>\nstartxref\n" + startxref + "\n%%EOF\n";
}

// Hidden files are included so that a leftover temporary file starting with a dot is noticed. The
// list is sorted by name, and a folder that does not exist gives an empty list.
QStringList files_in(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); }

// The engine refuses the name set for the scope.
struct EngineSetting {
  // The variable belongs to the whole process, so it affects every engine call until the
  // destructor runs. engine_name() also uses this type with values the engine accepts.
  explicit EngineSetting(const QByteArray& value) { qputenv("ZORVA_PDF_ENGINE", value); }
  // Runs on early returns and exceptions too, so a failed check does not leave the name set for
  // later tests. It removes the variable rather than restoring an earlier value.
  ~EngineSetting() { qunsetenv("ZORVA_PDF_ENGINE"); }
};

}  // namespace

// initTestCase() builds a set of sample PDFs once, and the tests then only read them. Anything a
// test writes goes under another name in the same temporary folder, which is deleted with the
// object. Page indexes given to the engine start at 0, while pdfinfo and the rotation text passed
// to the factory count from 1.
class TestPdfEngine : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Empty until initTestCase() has run. The _data functions can use them because Qt Test calls
  // those later, just before their own test.
  QString qt_pdf_, gs_pdf_, user_pdf_, owner_pdf_, zero_pdf_, truncated_pdf_, rotated_pdf_, true_a4_pdf_, text_file_;
  QString looping_pdf_, deep_pdf_, too_deep_pdf_;

  QString path(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  // If a check fails here, Qt Test skips the other tests, so none of them runs on a missing
  // sample. qt_pdf_ has to come first, as the password, truncated and rotated samples are made
  // from it.
  void initTestCase() {
    qt_pdf_ = path(QStringLiteral("qt.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(qt_pdf_, {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")}));
    gs_pdf_ = path(QStringLiteral("gs.pdf"));
    QVERIFY(pdf_factory::write_ghostscript_pdf(gs_pdf_, {QStringLiteral("Un"), QStringLiteral("Deux")}));
    true_a4_pdf_ = gs_pdf_;
    user_pdf_ = path(QStringLiteral("user.pdf"));
    QVERIFY(pdf_factory::user_password_copy(qt_pdf_, user_pdf_));
    owner_pdf_ = path(QStringLiteral("owner.pdf"));
    QVERIFY(pdf_factory::owner_password_copy(qt_pdf_, owner_pdf_));
    zero_pdf_ = path(QStringLiteral("zero.pdf"));
    QVERIFY(pdf_factory::zero_page_pdf(zero_pdf_));
    truncated_pdf_ = path(QStringLiteral("truncated.pdf"));
    QVERIFY(pdf_factory::truncated_copy(qt_pdf_, truncated_pdf_));
    rotated_pdf_ = path(QStringLiteral("rotated.pdf"));
    // Turns the second page by 90 degrees. The engine calls that page index 1.
    QVERIFY(pdf_factory::rotated_copy(qt_pdf_, rotated_pdf_, QStringLiteral("+90:2")));
    text_file_ = path(QStringLiteral("texte.pdf"));
    QVERIFY(test_support::write_file(text_file_, "Ceci n'est pas un PDF.\n"));
    looping_pdf_ = path(QStringLiteral("boucle.pdf"));
    QVERIFY(pdf_factory::looping_page_tree_pdf(looping_pdf_));
    deep_pdf_ = path(QStringLiteral("profond_100.pdf"));
    QVERIFY(pdf_factory::deep_page_tree_pdf(deep_pdf_, 100));
    too_deep_pdf_ = path(QStringLiteral("profond_10000.pdf"));
    QVERIFY(pdf_factory::deep_page_tree_pdf(too_deep_pdf_, 10000));
  }

  // The bytes column also carries instructions for validation(): empty leaves the file alone, "-"
  // makes an empty file, "deep:N" generates a page tree of N levels, and anything else is written
  // as it stands.
  void validation_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");  // written to the file when not empty
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << path(QStringLiteral("absent.pdf")) << QByteArray() << false << false << 0
                             << QStringLiteral("Fichier introuvable.");
    QTest::newRow("folder") << dir_.path() << QByteArray() << false << false << 0 << QStringLiteral("Fichier introuvable.");
    // An empty value already means "do not write", so a file of zero bytes needs this marker.
    QTest::newRow("zero bytes") << path(QStringLiteral("vide.pdf")) << QByteArray("-") << false << false << 0
                                << QStringLiteral("PDF invalide.");
    QTest::newRow("text named .pdf") << text_file_ << QByteArray() << false << false << 0 << QStringLiteral("PDF invalide.");
    QTest::newRow("user password") << user_pdf_ << QByteArray() << false << true << 0 << QStringLiteral("PDF protégé.");
    // Starts with a PDF header, unlike the text file above, so the expected error is the one from
    // opening it and not "PDF invalide.".
    QTest::newRow("random bytes after header")
        << path(QStringLiteral("random.pdf")) << QByteArray("%PDF-1.7\n\x01\x9f\xee garbage \xff\x00\x13 no objects")
        << false << false << 0 << QStringLiteral("Ouverture QtPdf: InvalidFileFormat");
    // get_page_count() returns 0 for this same file without an error. Only validation treats it as
    // a failure.
    QTest::newRow("zero pages") << zero_pdf_ << QByteArray() << false << false << 0 << QStringLiteral("PDF sans pages.");
    // Such a file opens without a password, so it counts as valid and is not reported as
    // encrypted.
    QTest::newRow("owner password only") << owner_pdf_ << QByteArray() << true << false << 3 << QString();
    QTest::newRow("written by Qt") << qt_pdf_ << QByteArray() << true << false << 3 << QString();
    QTest::newRow("written by Ghostscript") << gs_pdf_ << QByteArray() << true << false << 2 << QString();
    // Qt PDF would spin for ever on these two: the page-tree check refuses them first.
    QTest::newRow("page tree looping at 100 levels")
        << looping_pdf_ << QByteArray() << false << false << 0 << QStringLiteral("Ouverture QtPdf: InvalidFileFormat");
    QTest::newRow("page tree 10 000 levels deep")
        << too_deep_pdf_ << QByteArray() << false << false << 0 << QStringLiteral("Ouverture QtPdf: InvalidFileFormat");
    QTest::newRow("page tree 100 levels deep") << deep_pdf_ << QByteArray() << true << false << 1 << QString();
    // 1024 is the deepest tree still accepted, so the limit is inclusive.
    QTest::newRow("page tree at the renderer's depth limit")
        << path(QStringLiteral("profond_limite.pdf")) << QByteArray("deep:1024") << true << false << 1 << QString();
    // The offset lies far beyond the end of this small file. The page must still be found, with a
    // count of 1.
    QTest::newRow("cross-reference past the end")
        << path(QStringLiteral("xref.pdf")) << hand_made_pdf("", "999999") << true << false << 1 << QString();
  }

  void validation() {
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(bool, encrypted);
    QFETCH(int, pages);
    QFETCH(QString, error);
    // The two markers have to be tested before the general case, or they would be written to the
    // file as text. For "deep:1024", mid(5) leaves "1024".
    if (bytes == "-") QVERIFY(test_support::write_file(file, {}));
    else if (bytes.startsWith("deep:")) QVERIFY(pdf_factory::deep_page_tree_pdf(file, bytes.mid(5).toInt()));
    else if (!bytes.isEmpty()) QVERIFY(test_support::write_file(file, bytes));
    const PdfValidation validation = validate_pdf(file);
    // Compared first because QCOMPARE leaves the test at the first mismatch, and the message says
    // most about what went wrong.
    QCOMPARE(validation.error, error);
    QCOMPARE(validation.ok, ok);
    QCOMPARE(validation.encrypted, encrypted);
    QCOMPARE(validation.page_count, pages);
  }

  void page_tree_check_data() {
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<PageTreeCheck>("check");
    QTest::newRow("one level") << 1 << false << PageTreeCheck::sound;
    QTest::newRow("100 levels") << 100 << false << PageTreeCheck::sound;
    // This row and the next pin the limit from both sides: MAX_PAGE_TREE_DEPTH levels are sound,
    // one more is damaged.
    QTest::newRow("1 024 levels") << MAX_PAGE_TREE_DEPTH << false << PageTreeCheck::sound;
    QTest::newRow("1 025 levels") << MAX_PAGE_TREE_DEPTH + 1 << false << PageTreeCheck::damaged;
    QTest::newRow("10 000 levels") << 10000 << false << PageTreeCheck::damaged;
    // The shortest loop. A check that only compared a node with its grandparents or older nodes
    // would miss it.
    QTest::newRow("node listing itself") << 1 << true << PageTreeCheck::damaged;
    QTest::newRow("loop at 2 levels") << 2 << true << PageTreeCheck::damaged;
    QTest::newRow("loop at 100 levels") << 100 << true << PageTreeCheck::damaged;
  }

  void page_tree_check() {
    QFETCH(int, depth);
    QFETCH(bool, loop);
    QFETCH(PageTreeCheck, check);
    // The same file is rewritten for each row, so the engine must look at the contents each time.
    const QString file = path(QStringLiteral("arbre.pdf"));
    QVERIFY(loop ? pdf_factory::looping_page_tree_pdf(file, depth) : pdf_factory::deep_page_tree_pdf(file, depth));
    QCOMPARE(check_page_tree(file), check);
  }

  void page_tree_check_of_other_files() {
    QCOMPARE(check_page_tree(qt_pdf_), PageTreeCheck::sound);
    // A tree without pages is not damaged. Rejecting it is left to validate_pdf().
    QCOMPARE(check_page_tree(zero_pdf_), PageTreeCheck::sound);
    // Text, a password-protected file and a missing file share a third result, kept apart from
    // damaged because no tree could be examined.
    QCOMPARE(check_page_tree(text_file_), PageTreeCheck::unreadable);
    QCOMPARE(check_page_tree(user_pdf_), PageTreeCheck::unreadable);
    QCOMPARE(check_page_tree(path(QStringLiteral("absent.pdf"))), PageTreeCheck::unreadable);
    // Two branches sharing one node of 30 levels, 2^30 paths: walked once per depth reached.
    QByteArray shared = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    // Nodes 2 to 31 make 30 levels, and each lists the next one twice. The paths double at every
    // level, giving 2^30, over a billion. Following each path would practically never end, and
    // treating a second visit as a loop would wrongly report damage.
    for (int node = 2; node <= 31; ++node) {
      const QByteArray next = QByteArray::number(node + 1) + " 0 R";
      shared += QByteArray::number(node) + " 0 obj << /Type /Pages /Kids [" + next + " " + next + "] /Count 2 >> endobj\n";
    }
    // Object 32 is the single page at the bottom. /Size is the highest object number plus one,
    // hence 33.
    shared += "32 0 obj << /Type /Page /MediaBox [0 0 100 100] >> endobj\ntrailer << /Root 1 0 R /Size 33 >>\n%%EOF\n";
    const QString diamond = path(QStringLiteral("partage.pdf"));
    QVERIFY(test_support::write_file(diamond, shared));
    QCOMPARE(check_page_tree(diamond), PageTreeCheck::sound);
  }

  // Validation is not the only way in: each function that opens a file for drawing or measuring
  // must run the tree check itself, or the call would hang instead of failing.
  void renderer_never_sees_a_damaged_tree() {
    for (const QString& file : {looping_pdf_, too_deep_pdf_}) {
      for (const std::function<void()>& call : std::initializer_list<std::function<void()>>{
               [&file] { render_page(file, 0); },
               [&file] { get_page_dimensions(file, 0); },
               [&file, this] { render_all_pages(file, path(QStringLiteral("rendus_boucle"))); }}) {
        try {
          call();
          // Reached only when the call returned normally. An exception of another type is not
          // caught below and fails the test as well.
          QFAIL("no error");
        } catch (const PdfEngineError& error) {
          QCOMPARE(error.message(), QStringLiteral("Ouverture QtPdf: InvalidFileFormat"));
        }
      }
    }
  }

  void truncated_copy_is_never_accepted_silently() {
    // Qt PDF and qpdf may recover a cut file; either it validates with a page count or it fails
    // with a French message, and nothing throws.
    const PdfValidation validation = validate_pdf(truncated_pdf_);
    // Two results are ruled out: success with no pages, and failure without a message.
    QVERIFY(validation.ok ? validation.page_count > 0 : !validation.error.isEmpty());
  }

  // A false answer does not mean that the file can be opened: unreadable and missing files give
  // false as well, without an exception. Only a file that needs a password to open gives true.
  void encryption_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("user password") << user_pdf_ << true;
    QTest::newRow("owner password only") << owner_pdf_ << false;
    QTest::newRow("plain") << qt_pdf_ << false;
    QTest::newRow("unreadable") << text_file_ << false;
    QTest::newRow("missing") << path(QStringLiteral("absent.pdf")) << false;
  }

  void encryption() {
    QFETCH(QString, file);
    QFETCH(bool, encrypted);
    QCOMPARE(is_pdf_encrypted(file), encrypted);
  }

  void page_counts_and_sizes() {
    QCOMPARE(get_page_count(qt_pdf_), 3);
    QCOMPARE(get_page_count(gs_pdf_), 2);
    QCOMPARE(get_page_count(zero_pdf_), 0);
    // The count throws where validate_pdf() would return an error text, so callers need a try
    // block.
    QVERIFY_THROWS_EXCEPTION(PdfEngineError, get_page_count(text_file_));
    QVERIFY_THROWS_EXCEPTION(PdfEngineError, get_page_count(user_pdf_));

    const PageDimensions a4 = get_page_dimensions(qt_pdf_, 0);
    // A4 is 595.28 x 841.89 points. The tolerance of one point allows for a writer that rounds to
    // whole points.
    QVERIFY(qAbs(a4.width_pt - 595) <= 1 && qAbs(a4.height_pt - 842) <= 1);
    QCOMPARE(a4.rotation, 0);
    QCOMPARE(get_page_dimensions(rotated_pdf_, 1).rotation, 90);
    QCOMPARE(get_page_dimensions(rotated_pdf_, 0).rotation, 0);
    const QString odd = path(QStringLiteral("rotate45.pdf"));
    // 45 is not a multiple of 90, yet the value is reported as the file states it, neither rounded
    // nor reset to 0.
    QVERIFY(test_support::write_file(odd, hand_made_pdf("/Rotate 45")));
    QCOMPARE(get_page_dimensions(odd, 0).rotation, 45);
    try {
      get_page_dimensions(text_file_, 0);
      QFAIL("no error");
    } catch (const PdfEngineError& error) {
      QCOMPARE(error.message(), QStringLiteral("Ouverture QtPdf: InvalidFileFormat"));
    }
  }

  // Width is capped at 2400 pixels and height follows in proportion. For 595 x 842 at 300 dpi the
  // full size is 2479 x 3508, and 3508 * 2400 / 2479 = 3396.2, giving 3396.
  void render_sizes_data() {
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<bool>("ghostscript");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<QSize>("pixels");
    QTest::newRow("A4 of Qt at 300 dpi") << QSizeF(595, 842) << false << 300 << QSize(2400, 3396);
    QTest::newRow("A4 of Qt at 72 dpi") << QSizeF(595, 842) << false << 72 << QSize(595, 842);
    // The expected height fits cutting to whole pixels twice: 2480 x 3507 first, then 3507 * 2400
    // / 2480 = 3393.87, cut to 3393. Scaling the point size in one step would give 3394.
    QTest::newRow("true A4 at 300 dpi") << QSizeF(595.28, 841.89) << true << 300 << QSize(2400, 3393);
    QTest::newRow("true A4 at 72 dpi") << QSizeF(595.28, 841.89) << true << 72 << QSize(595, 841);
    QTest::newRow("10 x 10 inches") << QSizeF(720, 720) << false << 300 << QSize(2400, 2400);
    QTest::newRow("200 x 200 inches") << QSizeF(14400, 14400) << false << 300 << QSize(2400, 2400);
    // 10 points at 7 dpi is 0.97 pixel and 5 points is 0.49. Both would be cut to 0, so each side
    // is kept at 1 or more.
    QTest::newRow("tiny page") << QSizeF(10, 5) << false << 7 << QSize(1, 1);
  }

  void render_sizes() {
    QFETCH(QSizeF, page);
    QFETCH(bool, ghostscript);
    QFETCH(int, resolution);
    QFETCH(QSize, pixels);
    const QString pdf = path(QStringLiteral("render.pdf"));
    QVERIFY(ghostscript ? pdf_factory::write_ghostscript_pdf(pdf, {QStringLiteral("x")}, page)
                        : pdf_factory::write_text_pdf(pdf, {QStringLiteral("x")}, page));
    const QString png = render_page(pdf, 0, resolution);
    // render_page() leaves its PNG in the system's temporary folder, and the caller has to delete
    // it.
    QVERIFY(QFileInfo(png).fileName().startsWith(QStringLiteral("zorva_qt_render_")));
    QCOMPARE(QFileInfo(png).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    const QImage image(png);
    // The image is already in memory, so the file can go before the size and colour checks, which
    // may leave the test early.
    QFile::remove(png);
    QCOMPARE(image.size(), pixels);
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1), QColor(Qt::white));  // paper, not transparency
    // The effective resolution, after the width cap, is recorded in the PNG.
    const double dpi = image.dotsPerMeterX() / 39.37007874;
    // For the capped A4 page this expects 2400 * 72 / 595 = 290.4 dpi, not the 300 asked for. The
    // margin of 1 covers pixel rounding: the tiny page gives 7.2 against 7.
    QVERIFY2(qAbs(dpi - pixels.width() * 72.0 / page.width()) < 1.0, qPrintable(QString::number(dpi)));
  }

  void render_failures() {
    try {
      render_page(text_file_, 0);
      QFAIL("no error");
    } catch (const PdfEngineError& error) {
      QCOMPARE(error.message(), QStringLiteral("Ouverture QtPdf: InvalidFileFormat"));
    }
    try {
      // Index 3 is the first one past a document of three pages. The message repeats the index as
      // it was passed, counted from 0.
      render_page(qt_pdf_, 3);
      QFAIL("no error past the last page");
    } catch (const PdfEngineError& error) {
      QCOMPARE(error.message(), QStringLiteral("Page hors limites : 3 (le document a 3\u00A0pages)"));
    }
  }

  void render_all_and_split_name_pages_in_order() {
    const QString renders = path(QStringLiteral("renders"));
    // A stale file with the name of a page about to be rendered. It must be replaced, which the
    // size check on images[1] proves.
    QVERIFY(test_support::write_file(renders + QStringLiteral("/page_0002.png"), "ancien"));
    const QStringList images = render_all_pages(gs_pdf_, renders, 36);
    QCOMPARE(images, (QStringList{renders + QStringLiteral("/page_0001.png"), renders + QStringLiteral("/page_0002.png")}));
    // An exact listing, so a temporary file left beside the pages would fail here.
    QCOMPARE(files_in(renders), (QStringList{QStringLiteral("page_0001.png"), QStringLiteral("page_0002.png")}));
    // At 36 dpi each point is half a pixel: 595.28 gives 297.64 and 841.89 gives 420.9, both cut
    // down.
    QCOMPARE(QImage(images[1]).size(), QSize(297, 420));

    const QString pages = path(QStringLiteral("split"));
    const QStringList parts = split_pdf(qt_pdf_, pages);
    QCOMPARE(files_in(pages), (QStringList{QStringLiteral("page_0001.pdf"), QStringLiteral("page_0002.pdf"),
                                           QStringLiteral("page_0003.pdf")}));
    QCOMPARE(parts.size(), 3);
    QPdfDocument third;
    QCOMPARE(third.load(parts[2]), QPdfDocument::Error::None);
    QCOMPARE(third.pageCount(), 1);
    // The word drawn on the third page shows that the numbering follows the page order of the
    // source.
    QVERIFY(third.getAllText(0).text().contains(QStringLiteral("Gamma")));
  }

  void merge_extract_rotate_pass_the_oracles() {
    // The page count must be 3 + 2 + 3 = 8, so naming the same input twice is allowed. The test
    // does not make the folder "out", so merging has to.
    const QString merged = merge_pdfs({qt_pdf_, gs_pdf_, qt_pdf_}, path(QStringLiteral("out/merged.pdf")));
    QVERIFY(pdf_factory::qpdf_check(merged));
    QCOMPARE(pdf_factory::pdfinfo_field(merged, QStringLiteral("Pages")), QStringLiteral("8"));
    // Page 4 is the first one from the Ghostscript file. Its fractional size must survive next to
    // the pages written by Qt.
    QVERIFY(pdf_factory::pdfinfo_field(merged, QStringLiteral("size"), 4).startsWith(QStringLiteral("595.28 x 841.89")));

    // The list sets the order of the output, and an index may occur twice.
    const QString extracted = extract_pages(qt_pdf_, {2, 0, 2}, path(QStringLiteral("extracted.pdf")));
    QVERIFY(pdf_factory::qpdf_check(extracted));
    QPdfDocument document;
    QCOMPARE(document.load(extracted), QPdfDocument::Error::None);
    QCOMPARE(document.pageCount(), 3);
    QStringList words;
    for (int page = 0; page < 3; ++page) words << document.getAllText(page).text().trimmed();
    QCOMPARE(words, (QStringList{QStringLiteral("Gamma"), QStringLiteral("Alpha"), QStringLiteral("Gamma")}));

    // Angles are added to the rotation a page already has. The second page is at 90 and gets 90
    // more, giving 180, while -90 on an upright page is stored as 270.
    const QString rotated = rotate_pages(rotated_pdf_, {{0, 270}, {1, 90}, {2, -90}}, path(QStringLiteral("turned.pdf")));
    QVERIFY(pdf_factory::qpdf_check(rotated));
    QCOMPARE(pdf_factory::pdfinfo_field(rotated, QStringLiteral("rot"), 1), QStringLiteral("270"));
    QCOMPARE(pdf_factory::pdfinfo_field(rotated, QStringLiteral("rot"), 2), QStringLiteral("180"));
    QCOMPARE(pdf_factory::pdfinfo_field(rotated, QStringLiteral("rot"), 3), QStringLiteral("270"));
  }

  // Several of these lists begin with a good page or file, so the error may come after work has
  // started. No partial output may remain then.
  void failures_leave_no_output() {
    const QString folder = path(QStringLiteral("failures"));
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/out.pdf");
    QVERIFY_THROWS_EXCEPTION(PdfEngineError, extract_pages(qt_pdf_, {0, 3}, target));
    QVERIFY_THROWS_EXCEPTION(PdfEngineError, extract_pages(qt_pdf_, {-1}, target));
    QVERIFY_THROWS_EXCEPTION(PdfEngineError, merge_pdfs({qt_pdf_, text_file_}, target));
    QVERIFY_THROWS_EXCEPTION(PdfEngineError, merge_pdfs({qt_pdf_, user_pdf_}, target));
    // Only multiples of 90 are accepted for turning a page, although get_page_dimensions() does
    // report a 45 found in a file.
    QVERIFY_THROWS_EXCEPTION(PdfEngineError, rotate_pages(qt_pdf_, {{0, 45}}, target));
    QVERIFY_THROWS_EXCEPTION(PdfEngineError, rotate_pages(qt_pdf_, {{5, 90}}, target));
    try {
      create_pdf_from_images({}, target);
      QFAIL("no error");
    } catch (const PdfEngineError& error) {
      QCOMPARE(error.message(), QStringLiteral("Aucune image."));
    }
    QVERIFY_THROWS_EXCEPTION(PdfEngineError, create_pdf_from_images({text_file_}, target));
    // Hidden files count too, so a temporary file left by any of the calls above would show up.
    QCOMPARE(files_in(folder), QStringList());

    // A failure never touches the file already at the output.
    QVERIFY(test_support::write_file(target, "ancien"));
    QVERIFY_THROWS_EXCEPTION(PdfEngineError, extract_pages(qt_pdf_, {9}, target));
    QCOMPARE(test_support::read_file(target), QByteArray("ancien"));
    QCOMPARE(files_in(folder), QStringList{QStringLiteral("out.pdf")});
  }

  // One pixel becomes one point, so a 300 x 200 image gives a page of 300 x 200 points. A colour
  // and a grey image of different shapes show that each page takes its own size and pixel format.
  void images_become_pages_of_their_pixel_size() {
    QImage colour(300, 200, QImage::Format_ARGB32);
    colour.fill(QColor(200, 30, 30));
    const QString colour_path = path(QStringLiteral("colour.png"));
    QVERIFY(colour.save(colour_path));
    QImage grey(120, 400, QImage::Format_Grayscale8);
    grey.fill(128);
    const QString grey_path = path(QStringLiteral("grey.png"));
    QVERIFY(grey.save(grey_path));
    const QString pdf = create_pdf_from_images({colour_path, grey_path}, path(QStringLiteral("images/out.pdf")));
    QVERIFY(pdf_factory::qpdf_check(pdf));
    QPdfDocument document;
    QCOMPARE(document.load(pdf), QPdfDocument::Error::None);
    QCOMPARE(document.pageCount(), 2);
    QCOMPARE(document.pagePointSize(0), QSizeF(300, 200));
    QCOMPARE(document.pagePointSize(1), QSizeF(120, 400));
    const QImage page = document.render(0, QSize(300, 200));
    const QColor centre = page.pixelColor(150, 100);
    // The margins allow small colour shifts. If red and blue were swapped, red would read about 30
    // instead of 200 and fail.
    QVERIFY2(qAbs(centre.red() - 200) < 12 && centre.green() < 45, qPrintable(centre.name()));
  }

  // Spaces around the name and its letter case are ignored, and a value of blanks only counts as
  // no choice.
  void engine_name_data() {
    QTest::addColumn<QByteArray>("value");  // "<unset>" for no variable
    QTest::addColumn<bool>("accepted");
    QTest::newRow("unset") << QByteArray("<unset>") << true;
    QTest::newRow("blanks") << QByteArray("  ") << true;
    QTest::newRow("name in capitals, blanks around") << QByteArray(" QT_PDF_LIBRARY ") << true;
    QTest::newRow("another word") << QByteArray("foo") << false;
  }

  void engine_name() {
    QFETCH(QByteArray, value);
    QFETCH(bool, accepted);
    // Optional, so that the "unset" row really runs without the variable. When it is set, leaving
    // the function removes it, including through the early return.
    std::optional<EngineSetting> setting;
    if (value != "<unset>") setting.emplace(value);
    if (accepted) {
      QCOMPARE(get_pdf_engine_name(), QStringLiteral("qt_pdf_library"));
      // A real operation is run as well, because each one checks the engine name for itself.
      QCOMPARE(get_page_count(qt_pdf_), 3);
      return;
    }
    try {
      get_pdf_engine_name();
      QFAIL("no error");
    } catch (const PdfEngineError& error) {
      // The quoted word is fixed here, so another refused row would need its own expected text.
      QCOMPARE(error.message(), QStringLiteral("ZORVA_PDF_ENGINE inconnu: 'foo' (attendu: qt_pdf_library)"));
    }
  }

  // With a refused engine name every operation throws and writes nothing.
  void refused_engine_data() {
    // An index into the calls array of refused_engine(). The names must stay in the same order and
    // number as that array, or a row would run a different operation from the one it is named
    // after.
    QTest::addColumn<int>("operation");
    const char* names[] = {"validate_pdf", "is_pdf_encrypted", "get_page_count", "get_page_dimensions", "render_page",
                           "render_all_pages", "merge_pdfs", "split_pdf", "extract_pages", "rotate_pages",
                           "create_pdf_from_images", "get_pdf_engine"};
    for (int index = 0; index < 12; ++index) QTest::newRow(names[index]) << index;
  }

  void refused_engine() {
    QFETCH(int, operation);
    const QString out = path(QStringLiteral("refused"));
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    // A real image is needed so that create_pdf_from_images() can fail only because of the engine
    // name.
    QVERIFY(image.save(path(QStringLiteral("white.png"))));
    // From here to the end of the function every engine call sees the refused name.
    const EngineSetting setting("foo");
    // The lambdas capture by reference, which is fine because the chosen one runs before this
    // function returns. Even is_pdf_encrypted(), which answers false for an unreadable file, has
    // to throw here.
    const std::function<void()> calls[] = {
        [&] { validate_pdf(qt_pdf_); },
        [&] { is_pdf_encrypted(qt_pdf_); },
        [&] { get_page_count(qt_pdf_); },
        [&] { get_page_dimensions(qt_pdf_, 0); },
        [&] { render_page(qt_pdf_, 0); },
        [&] { render_all_pages(qt_pdf_, out); },
        [&] { merge_pdfs({qt_pdf_}, out + QStringLiteral("/m.pdf")); },
        [&] { split_pdf(qt_pdf_, out); },
        [&] { extract_pages(qt_pdf_, {0}, out + QStringLiteral("/e.pdf")); },
        [&] { rotate_pages(qt_pdf_, {{0, 90}}, out + QStringLiteral("/r.pdf")); },
        [&] { create_pdf_from_images({path(QStringLiteral("white.png"))}, out + QStringLiteral("/i.pdf")); },
        [&] { get_pdf_engine(); },
    };
    QVERIFY_THROWS_EXCEPTION(PdfEngineError, calls[operation]());
    // Nothing else in the test creates this folder, so its absence shows that the name is checked
    // before any output folder is made.
    QVERIFY(!QFileInfo::exists(out));
  }
};

// Drawing text and rendering pages need Qt's fonts, so this test runs with a GUI application
// object and not the guiless one.
QTEST_MAIN(TestPdfEngine)
#include "test_pdf_engine.moc"
