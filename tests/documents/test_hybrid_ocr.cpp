// Hybrid OCR with the real Tesseract and its French data: pages with text kept, scanned pages
// recognised, misbehaving Tesseract stand-ins, and the clean-up of every temporary file.

#include "documents/zorva_pdf_engine.h"
#include "ocr_fake_tree.h"
#include "pdf_factory.h"
#include "test_support.h"

#include <QDir>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <signal.h>

using namespace zorva_pdf_engine;
using ocr_runtime_resolver::OcrRuntimeResolution;

namespace {

const QSizeF SMALL_PAGE{360, 160};  // small scans keep each Tesseract run short
const QString DEBIAN_TESSDATA = QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");

// A lookup that always answers the given program with the Debian data.
OcrRuntimeLookup runtime_with(const QString& program) {
  return [program] {
    OcrRuntimeResolution resolution;
    resolution.tesseract_path = program;
    resolution.tessdata_path = DEBIAN_TESSDATA;
    return resolution;
  };
}

QString text_of_page(const QString& pdf, int page) {
  QPdfDocument document;
  if (document.load(pdf) != QPdfDocument::Error::None) return {};
  return document.getAllText(page).text();
}

QSizeF size_of_page(const QString& pdf, int page) {
  QPdfDocument document;
  if (document.load(pdf) != QPdfDocument::Error::None) return {};
  return document.pagePointSize(page);
}

bool close_to(QSizeF a, QSizeF b, double tolerance) {
  return qAbs(a.width() - b.width()) <= tolerance && qAbs(a.height() - b.height()) <= tolerance;
}

}  // namespace

class TestHybridOcr : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString temp_;  // the temporary folder every run uses, checked empty after each test
  QString real_tesseract_;

  QString path(const QString& name) const { return dir_.filePath(name); }

  QString scanned(const QString& name, const QStringList& pages) {
    const QString file = path(name);
    if (!QFileInfo::exists(file)) pdf_factory::write_scanned_pdf(file, pages, SMALL_PAGE);
    return file;
  }

 private Q_SLOTS:
  void initTestCase() {
    temp_ = path(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temp_));
    qputenv("TMPDIR", QFile::encodeName(temp_));
    real_tesseract_ = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    QVERIFY(!real_tesseract_.isEmpty());
  }

  void cleanup() {
    QCOMPARE(QDir(temp_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
  }

  void text_page_kept_scanned_page_recognised() {
    const QString text_part = path(QStringLiteral("text_part.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(
        text_part, {QStringLiteral("Conclusions récapitulatives pour la société Martin contre Durand, audience du 12.")}));
    const QString scan_part = scanned(QStringLiteral("scan_part.pdf"), {QStringLiteral("Bonjour Tribunal")});
    const QString input = path(QStringLiteral("mixed.pdf"));
    QCOMPARE(test_support::run_program(QStringLiteral("qpdf"), {QStringLiteral("--empty"), QStringLiteral("--pages"),
                                                                  text_part, scan_part, QStringLiteral("--"), input}),
             0);
    const QString output = path(QStringLiteral("out/mixed_ocr.pdf"));
    const OcrHybridResult result = ocr_pdf_hybrid(input, output);
    QVERIFY2(result.success, qPrintable(result.error));
    QCOMPARE(result.output_path, output);
    QCOMPARE(result.page_count, 2);
    QCOMPARE(result.preserved_pages, QList<int>{0});
    QCOMPARE(result.ocr_pages, QList<int>{1});
    QVERIFY(result.ocr_failed_pages.isEmpty() && result.ocr_no_text_pages.isEmpty());
    QCOMPARE(result.engine, QStringLiteral("qt_pdf_library"));
    QCOMPARE(result.notes.size(), 1);
    QVERIFY(result.duration_s > 0);
    QVERIFY(pdf_factory::qpdf_check(output));
    QCOMPARE(text_of_page(output, 0), text_of_page(input, 0));
    QCOMPARE(size_of_page(output, 0), size_of_page(input, 0));
    QVERIFY2(text_of_page(output, 1).contains(QStringLiteral("tribunal"), Qt::CaseInsensitive),
             qPrintable(text_of_page(output, 1)));
    QVERIFY2(close_to(size_of_page(output, 1), SMALL_PAGE, 2), qPrintable(QStringLiteral("%1 x %2")
                                                                              .arg(size_of_page(output, 1).width())
                                                                              .arg(size_of_page(output, 1).height())));
  }

  void threshold_of_letters_and_digits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("preserved");
    QTest::newRow("31 letters and digits: recognised") << QStringLiteral("Conclusions du demandeur Martin SA, 1") << false;
    QTest::newRow("32 letters and digits: kept") << QStringLiteral("Conclusions du demandeur Martin SA, 12") << true;
  }

  void threshold_of_letters_and_digits() {
    QFETCH(QString, text);
    QFETCH(bool, preserved);
    const QString input = path(QStringLiteral("threshold.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(input, {text}, SMALL_PAGE));
    const OcrHybridResult result = ocr_pdf_hybrid(input, path(QStringLiteral("threshold_out.pdf")));
    QVERIFY2(result.success, qPrintable(result.error));
    QCOMPARE(result.preserved_pages, preserved ? QList<int>{0} : QList<int>{});
    QVERIFY2(result.ocr_failed_pages.isEmpty(), qPrintable(result.error));
    QCOMPARE(result.ocr_no_text_pages, QList<int>{});
    QCOMPARE(result.ocr_pages, preserved ? QList<int>{} : QList<int>{0});
  }

  void blank_scans_need_one_lookup() {
    const QString input = scanned(QStringLiteral("blank3.pdf"), {QString(), QString(), QString()});
    int lookups = 0;
    const OcrHybridResult result =
        ocr_pdf_hybrid(input, path(QStringLiteral("blank_out.pdf")), QStringLiteral("fra"),
                       {.resolve_runtime = [&lookups] {
                         ++lookups;
                         return ocr_runtime_resolver::resolve_ocr_runtime();
                       }});
    QVERIFY2(result.success, qPrintable(result.error));
    QCOMPARE(lookups, 1);
    QCOMPARE(result.ocr_no_text_pages, (QList<int>{0, 1, 2}));
    QVERIFY(result.ocr_pages.isEmpty());
  }

  void one_failed_page_of_two_still_succeeds() {
    OcrFakeTree tree;
    const QString program =
        tree.program(QStringLiteral("bin/tesseract"), "case \"$2\" in *ocr_0002) exit 3;; esac\nexec " +
                                                          QFile::encodeName(real_tesseract_) + " \"$@\"");
    const QString input = scanned(QStringLiteral("two_scans.pdf"), {QString(), QString()});
    const QString output = path(QStringLiteral("two_scans_out.pdf"));
    const OcrHybridResult result =
        ocr_pdf_hybrid(input, output, QStringLiteral("fra"), {.resolve_runtime = runtime_with(program)});
    QVERIFY2(result.success, qPrintable(result.error));
    QCOMPARE(result.ocr_no_text_pages, QList<int>{0});
    QCOMPARE(result.ocr_failed_pages, QList<int>{1});
    QCOMPARE(pdf_factory::pdfinfo_field(output, QStringLiteral("Pages")), QStringLiteral("2"));
  }

  // The next page renders while Tesseract works on one, yet Tesseract sees the pages one at a time
  // and never more than two rendered images wait in the work folder.
  void pages_reach_tesseract_one_at_a_time() {
    OcrFakeTree tree;
    const QByteArray log = QFile::encodeName(tree.path(QStringLiteral("runs.log")));
    const QString program = tree.program(
        QStringLiteral("bin/tesseract"),
        "work=$(dirname \"$1\")\n"
        "if [ -e \"$work/running\" ]; then echo together >> '" + log + "'; fi\n"
        "touch \"$work/running\"\n"
        "ls \"$work\" | grep -c '^render_' >> '" + log + "'\n"
        + QFile::encodeName(real_tesseract_) + " \"$@\"; code=$?\n"
        "rm -f \"$work/running\"\nexit $code");
    const QString input = scanned(QStringLiteral("blank4.pdf"), {QString(), QString(), QString(), QString()});
    const OcrHybridResult result = ocr_pdf_hybrid(input, path(QStringLiteral("blank4_out.pdf")), QStringLiteral("fra"),
                                                  {.resolve_runtime = runtime_with(program)});
    QVERIFY2(result.success, qPrintable(result.error));
    QCOMPARE(result.ocr_no_text_pages, (QList<int>{0, 1, 2, 3}));
    const QList<QByteArray> runs = test_support::read_file(QFile::decodeName(log)).trimmed().split('\n');
    QCOMPARE(runs.size(), 4);
    for (const QByteArray& images : runs) QVERIFY2(images == "1" || images == "2", images.constData());
  }

  // Each stand-in fails the only page: the call fails, writes nothing, leaves nothing behind.
  void misbehaving_tesseract_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("error_start");
    QTest::newRow("hangs with a child") << QByteArray("sleep 60 &\necho $! > \"$PIDFILE\"\nwait")
                                        << QStringLiteral("OCR impossible : Tesseract staging échec rc=-1 stderr=timeout");
    QTest::newRow("killed by a signal") << QByteArray("kill -SEGV $$")
                                        << QStringLiteral("OCR impossible : Tesseract staging échec rc=-1");
    QTest::newRow("exit 0 without PDF") << QByteArray("echo rien >&2\nexit 0")
                                        << QStringLiteral("OCR impossible : Tesseract staging échec rc=0 stderr=rien");
    QTest::newRow("truncated PDF") << QByteArray("printf '%%PDF-1.7\\n1 0 obj <<' > \"$2.pdf\"")
                                   << QStringLiteral("OCR impossible : ");
    QTest::newRow("fails") << QByteArray("echo 'Error opening data file' >&2\nexit 1")
                           << QStringLiteral("OCR impossible : Tesseract staging échec rc=1 stderr=Error opening data file");
  }

  void misbehaving_tesseract() {
    QFETCH(QByteArray, script);
    QFETCH(QString, error_start);
    OcrFakeTree tree;
    const QString pid_file = tree.path(QStringLiteral("child.pid"));
    const QString program = tree.program(QStringLiteral("bin/tesseract"),
                                         "PIDFILE='" + QFile::encodeName(pid_file) + "'\n" + script);
    const QString input = scanned(QStringLiteral("one_scan.pdf"), {QStringLiteral("Bonjour")});
    const QString output = path(QStringLiteral("misbehaving/out.pdf"));
    const OcrHybridResult result = ocr_pdf_hybrid(
        input, output, QStringLiteral("fra"), {.tesseract_timeout = 1.0, .resolve_runtime = runtime_with(program)});
    QVERIFY(!result.success);
    QVERIFY2(result.error.startsWith(error_start), qPrintable(result.error));
    QCOMPARE(result.ocr_failed_pages, QList<int>{0});
    QVERIFY(result.output_path.isEmpty());
    QVERIFY(!QFileInfo::exists(output));
    if (QFileInfo::exists(pid_file)) {
      const qint64 child = test_support::read_file(pid_file).trimmed().toLongLong();
      QVERIFY(child > 0);
      QTRY_VERIFY(::kill(static_cast<pid_t>(child), 0) != 0);
    }
  }

  void no_runtime_at_all_is_a_failure() {
    const QString input = scanned(QStringLiteral("one_scan.pdf"), {QStringLiteral("Bonjour")});
    const QString output = path(QStringLiteral("none/out.pdf"));
    const OcrHybridResult result = ocr_pdf_hybrid(input, output, QStringLiteral("fra"), {.resolve_runtime = [] {
      OcrRuntimeResolution nothing;
      nothing.user_message = QStringLiteral("Tesseract non détecté.");
      return nothing;
    }});
    QVERIFY(!result.success);
    QCOMPARE(result.error, QStringLiteral("OCR impossible : Tesseract non détecté."));
    QCOMPARE(result.ocr_failed_pages, QList<int>{0});
    QVERIFY(!QFileInfo::exists(output));
  }

  void refused_inputs_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("user password") << QStringLiteral("protected") << QStringLiteral("PDF protégé.");
    QTest::newRow("not a PDF") << QStringLiteral("text") << QStringLiteral("PDF illisible : ");
    QTest::newRow("refused engine") << QStringLiteral("engine")
                                    << QStringLiteral("ZORVA_PDF_ENGINE inconnu: 'foo' (attendu: qt_pdf_library)");
  }

  void refused_inputs() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QString input = scanned(QStringLiteral("one_scan.pdf"), {QStringLiteral("Bonjour")});
    if (kind == QStringLiteral("protected")) {
      const QString locked = path(QStringLiteral("locked.pdf"));
      QVERIFY(pdf_factory::user_password_copy(input, locked));
      input = locked;
    } else if (kind == QStringLiteral("text")) {
      input = path(QStringLiteral("note.pdf"));
      QVERIFY(test_support::write_file(input, "pas un PDF"));
    } else {
      qputenv("ZORVA_PDF_ENGINE", "foo");
    }
    const QString output = path(QStringLiteral("refused/out.pdf"));
    const OcrHybridResult result = ocr_pdf_hybrid(input, output);
    qunsetenv("ZORVA_PDF_ENGINE");
    QVERIFY(!result.success);
    QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
    QVERIFY(!QFileInfo::exists(output));
  }

  void two_threads_at_once() {
    const QString first = scanned(QStringLiteral("thread_a.pdf"), {QStringLiteral("Audience")});
    const QString second = scanned(QStringLiteral("thread_b.pdf"), {QStringLiteral("Tribunal")});
    OcrHybridResult results[2];
    const QString inputs[2] = {first, second};
    std::unique_ptr<QThread> threads[2];
    for (int index = 0; index < 2; ++index) {
      threads[index].reset(QThread::create([&, index] {
        results[index] = ocr_pdf_hybrid(inputs[index], path(QStringLiteral("thread_out_%1.pdf").arg(index)));
      }));
      threads[index]->start();
    }
    for (auto& thread : threads) QVERIFY(thread->wait(120000));
    for (const OcrHybridResult& result : results) {
      QVERIFY2(result.success, qPrintable(result.error));
      QCOMPARE(result.ocr_pages, QList<int>{0});
    }
    QVERIFY(text_of_page(results[1].output_path, 0).contains(QStringLiteral("tribunal"), Qt::CaseInsensitive));
  }
};

QTEST_MAIN(TestHybridOcr)
#include "test_hybrid_ocr.moc"
