// The OCR job with the real Tesseract and PDF engine on pictures and PDFs made here, and with
// injected runners and engine answers for what real runs cannot stage: third parties writing the
// destination, sources rewritten during the job, page failures, a temporary area on another volume.

#include "ocr_fixtures.h"
#include "output_capture.h"
#include "pdf_factory.h"
#include "test_support.h"
#include "toolbox/toolbox_ocr_file_service.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace toolbox_ocr_file_service;

namespace {

// The text is well over 32 letters and digits, so a PDF page holding it counts as text, and a
// picture of it should give more characters than the low recognition threshold.
const QString PARAGRAPH = QStringLiteral(
    "Conclusions récapitulatives devant le tribunal judiciaire de Lyon, audience du douze mars, pour la "
    "société Dumas contre monsieur Perrin.");

// A runner that leaves a copy of `pdf` as Tesseract's product and answers (0, ""); `before` runs first.
TesseractRunner copying_runner(const QString& pdf, std::function<void()> before = {}) {
  // Both values are captured by copy because the runner is called after this function has
  // returned. By then the service has already checked source and destination, so `before` is the
  // moment to disturb either of them. The extension is added here because Tesseract itself appends
  // it to the output base.
  return [pdf, before](const TesseractRunRequest& request) -> TesseractRunnerAnswer {
    if (before) before();
    QFile::copy(pdf, normalize_tesseract_output_base(request.output_base) + QStringLiteral(".pdf"));
    return TesseractAnswerPair{0, QString()};
  };
}

// A path that cannot be examined gives 0, so the result is only fit for comparing two existing
// paths.
dev_t device_of(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

}  // namespace

// The shared sources are made once in initTestCase and must stay unchanged. A destination that
// already exists is refused, so each test uses a name of its own, and rows that share one name
// must leave it free for the next row.
class TestOcrService : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString temporary_root_;  // the job's temporary area
  QString tesseract_;
  QString text_picture_;
  QString small_picture_;
  QString text_pdf_;
  QString two_page_pdf_;  // one text page, one scanned page

  QString path(const QString& name) const { return dir_.filePath(name); }

  // Only the three paths are set. Language, data folder, callbacks and cancel token keep their
  // defaults until a test changes them; the error lines checked further down show that the default
  // language is fra.
  OcrJobOptions job(const QString& source, const QString& destination) const {
    return {.source_path = source, .output_path = destination, .tesseract_path = tesseract_};
  }

  // A failed check in here leaves this helper but not the test that called it, so it is called as
  // the last step. The result must carry its output path even after a failure, otherwise the first
  // check would prove nothing.
  void verify_nothing_left(const OcrFileResult& result) {
    QVERIFY2(!QFileInfo::exists(result.output_path), qPrintable(result.output_path));
    QCOMPARE(ocr_fixtures::ocr_work_folders(temporary_root_), QStringList());
  }

 private Q_SLOTS:
  void initTestCase() {
    // One recognition thread per Tesseract: on a machine busy with other work its spinning
    // worker threads can slow a run past its time-out.
    qputenv("OMP_THREAD_LIMIT", "1");
    temporary_root_ = path(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temporary_root_));
    // Jobs must find this value when they ask for the temporary folder, so it is set before any of
    // them runs. The QTemporaryDir objects made inside later tests land in the same place, which
    // is why only the job's own work folders are counted there.
    qputenv("TMPDIR", temporary_root_.toUtf8());
    // Tests that do not replace the runner call this program, so the whole class needs a machine
    // with a working Tesseract.
    tesseract_ = ocr_runtime_resolver::resolve_ocr_runtime().tesseract_path;
    QVERIFY(!tesseract_.isEmpty());
    text_picture_ = path(QStringLiteral("src/Conclusions.png"));
    // Saving a picture does not create missing folders, so the folder has to exist before the
    // first save.
    QDir().mkpath(path(QStringLiteral("src")));
    QVERIFY(ocr_fixtures::text_picture(PARAGRAPH).save(text_picture_));
    small_picture_ = path(QStringLiteral("src/petite.png"));
    // This picture is small and holds one letter. It serves the tests in which an injected runner
    // or a staged failure decides the outcome, so its own text does not matter.
    QVERIFY(ocr_fixtures::text_picture(QStringLiteral("x"), {300, 120}).save(small_picture_));
    text_pdf_ = path(QStringLiteral("src/texte.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(text_pdf_, {PARAGRAPH}));
    const QString scanned = path(QStringLiteral("src/scan1.pdf"));
    QVERIFY(pdf_factory::write_scanned_pdf(scanned, {QStringLiteral("Bordereau")}));
    two_page_pdf_ = path(QStringLiteral("src/deux.pdf"));
    // The text page comes first, so recognition is expected on the second page only.
    zorva_pdf_engine::merge_pdfs({text_pdf_, scanned}, two_page_pdf_);
  }

  void picture_with_text_becomes_searchable() {
    const QString destination = path(QStringLiteral("out/Conclusions_OCR.pdf"));
    const QByteArray source_bytes = test_support::read_file(text_picture_);
    QStringList statuses;
    QList<std::pair<int, int>> steps;
    OcrJobOptions options = job(text_picture_, destination);
    // The callbacks keep references to local lists, which works because run_ocr returns only when
    // the job is over.
    options.status_callback = [&statuses](const QString& status) { statuses << status; };
    options.progress_callback = [&steps](int current, int total) { steps << std::make_pair(current, total); };
    const OcrFileResult result = OcrFileService().run_ocr(options);
    QVERIFY2(result.success, qPrintable(result.technical_details));
    QCOMPARE(result.user_message, QStringLiteral("OCR terminé. Le fichier source est intact."));
    // The exact number depends on what Tesseract reads, so only the threshold is checked. Above it
    // there must be no low recognition warning, as the empty warning below confirms.
    QVERIFY2(result.recognized_character_count > LOW_RECOGNITION_CHAR_THRESHOLD, qPrintable(QString::number(result.recognized_character_count)));
    QCOMPARE(result.ocr_page_count, 1);
    QCOMPARE(result.page_count, 1);
    QCOMPARE(result.pages_ocr_attempted, 1);
    QCOMPARE(result.warning, QString());
    QCOMPARE(result.source_format, QStringLiteral("png"));
    QCOMPARE(result.output_size, QFileInfo(destination).size());
    QCOMPARE(result.technical_details,
             QStringLiteral("engine=tesseract+qt_pdf_library PDF_ENGINE=qt_pdf_library pages=1 ocr_pages=1"));
    // The written file is opened again and its text counted anew, so the test does not rest on the
    // number reported by the service alone.
    QVERIFY(count_pdf_text_chars(destination) > 24);
    QCOMPARE(test_support::read_file(text_picture_), source_bytes);
    // A successful job has to clear its work folder as well, not just a failed one.
    QCOMPARE(ocr_fixtures::ocr_work_folders(temporary_root_), QStringList());
    QVERIFY(statuses.contains(QStringLiteral("Reconnaissance du texte…")));
    QCOMPARE(statuses.last(), QStringLiteral("Finalisation…"));
    // The first report has no total yet and gives 0 of 0. The last one must reach its total, 3 of
    // 3.
    QCOMPARE(steps.first(), std::make_pair(0, 0));
    QCOMPARE(steps.last(), std::make_pair(3, 3));
  }

  void blank_picture_gives_no_text_layer() {
    const QString blank = path(QStringLiteral("src/blanc.png"));
    // The white picture is valid and large enough to be processed, so the failure comes from the
    // lack of text and not from the input check.
    QImage white(1200, 800, QImage::Format_RGB888);
    white.fill(Qt::white);
    QVERIFY(white.save(blank));
    const OcrFileResult result = OcrFileService().run_ocr(job(blank, path(QStringLiteral("out/blanc_OCR.pdf"))));
    QVERIFY(!result.success);
    // A picture without text is a failure, whereas a scanned PDF without text is kept with a
    // warning, as a later test shows.
    QCOMPARE(result.error_code, QStringLiteral("pdf_text_layer_missing"));
    QCOMPARE(result.failure_stage, STAGE_RECOGNIZE);
    QCOMPARE(result.user_message, QStringLiteral("Le texte n'a pas pu être extrait du document. Vérifiez la qualité du scan."));
    verify_nothing_left(result);
  }

  void few_letters_warn_of_low_recognition() {
    const QString few = path(QStringLiteral("src/peu.png"));
    QVERIFY(ocr_fixtures::text_picture(QStringLiteral("AVOCAT BAR"), {1000, 300}, 48).save(few));
    const OcrFileResult result = OcrFileService().run_ocr(job(few, path(QStringLiteral("out/peu_OCR.pdf"))));
    QVERIFY2(result.success, qPrintable(result.technical_details));
    // Recognition may misread a letter of this short text, so the count is checked as a range:
    // something was read, but less than the threshold. The job still succeeds and only adds a
    // warning.
    QVERIFY(result.recognized_character_count > 0 && result.recognized_character_count < LOW_RECOGNITION_CHAR_THRESHOLD);
    QCOMPARE(result.warning, LOW_RECOGNITION_WARNING);
  }

  void mixed_pdf_keeps_text_and_covers() {
    const QString three = path(QStringLiteral("src/trois.pdf"));
    const QString blank_scan = path(QStringLiteral("src/blank_scan.pdf"));
    QVERIFY(pdf_factory::write_scanned_pdf(blank_scan, {QString()}));
    // The order is a text page, a scan with one word, then a scan with nothing on it, which gives
    // one page for each outcome: preserved, recognised and left without text.
    zorva_pdf_engine::merge_pdfs({two_page_pdf_, blank_scan}, three);
    QStringList statuses;
    OcrJobOptions options = job(three, path(QStringLiteral("out/trois_OCR.pdf")));
    options.status_callback = [&statuses](const QString& status) { statuses << status; };
    const OcrFileResult result = OcrFileService().run_ocr(options);
    QVERIFY2(result.success, qPrintable(result.technical_details));
    QCOMPARE(result.page_count, 3);
    QCOMPARE(result.pages_existing_text_preserved, 1);
    // Two pages are attempted because the text page is passed over. One of them succeeds and one
    // stays without text, so 1 + 1 + 1 accounts for the three pages.
    QCOMPARE(result.pages_ocr_attempted, 2);
    QCOMPARE(result.pages_ocr_success, 1);
    QCOMPARE(result.pages_preserved_without_text, 1);
    QCOMPARE(result.pages_page_errors, 0);
    QCOMPARE(result.ocr_page_count, 1);
    QCOMPARE(result.preserved_text_page_count, 1);
    // The warning appears because a page with its own text and a page left without text occur
    // together.
    QCOMPARE(result.warning, HYBRID_COVER_WARNING);
    // The status counts pages from 1 and within the whole document, so the first page attempted
    // here is announced as page 2 of 3.
    QVERIFY(statuses.contains(QStringLiteral("Reconnaissance du texte — page 2 sur 3…")));
    QCOMPARE(ocr_fixtures::ocr_work_folders(temporary_root_), QStringList());
  }

  void scan_without_any_text_is_kept_with_a_warning() {
    const QString blank_scan = path(QStringLiteral("src/vierge.pdf"));
    QVERIFY(pdf_factory::write_scanned_pdf(blank_scan, {QString()}));
    const OcrFileResult result = OcrFileService().run_ocr(job(blank_scan, path(QStringLiteral("out/vierge_OCR.pdf"))));
    QVERIFY2(result.success, qPrintable(result.technical_details));
    // With no page preserved and none recognised, the warning says that no text was added. The
    // copy is still delivered, so the caller has to read the warning and not just the success
    // flag.
    QCOMPARE(result.warning, NO_TEXT_ADDED_WARNING);
    QCOMPARE(result.pages_preserved_without_text, 1);
    QVERIFY(QFileInfo::exists(result.output_path));
  }

  void engine_page_failures_data() {
    QTest::addColumn<QList<int>>("ocr_pages");
    QTest::addColumn<QList<int>>("failed_pages");
    QTest::addColumn<QList<int>>("no_text_pages");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("warning_or_code");
    // One recognised page is enough for the job to succeed; the failed page is kept as a picture
    // and mentioned in the warning.
    QTest::newRow("one recognised, one failed")
        << QList<int>{0} << QList<int>{1} << QList<int>{} << true
        << "1 page(s) ont rencontré une erreur technique et ont été conservées visuellement.";
    // Nothing was recognised and one page failed, so the job fails as a whole, although the other
    // page merely had no text.
    QTest::newRow("one failed, one without text") << QList<int>{} << QList<int>{0} << QList<int>{1} << false << "tesseract_failed";
  }
  void engine_page_failures() {
    QFETCH(QList<int>, ocr_pages);
    QFETCH(QList<int>, failed_pages);
    QFETCH(QList<int>, no_text_pages);
    QFETCH(bool, success);
    QFETCH(QString, warning_or_code);
    const QString scans = path(QStringLiteral("src/scans.pdf"));
    // Both rows share this two-page source, and it is made only once because the folder outlives
    // the rows.
    if (!QFile::exists(scans)) QVERIFY(pdf_factory::write_scanned_pdf(scans, {QStringLiteral("Un"), QStringLiteral("Deux")}));
    OcrCollaborators collaborators;
    // The answer stands in for the PDF engine. It reports success in both rows and differs only in
    // its page lists, so the failure in the second row has to be worked out by the service from
    // those lists. Page numbers start at 0.
    collaborators.hybrid_ocr = [&](const QString& source, const QString& output, const QString&) {
      zorva_pdf_engine::OcrHybridResult answer;
      QFile::copy(source, output);
      answer.success = true;
      answer.output_path = output;
      answer.page_count = 2;
      answer.ocr_pages = ocr_pages;
      answer.ocr_failed_pages = failed_pages;
      answer.ocr_no_text_pages = no_text_pages;
      answer.engine = zorva_pdf_engine::PDF_ENGINE_NAME;
      return answer;
    };
    test_support::OutputCapture capture;
    const OcrFileResult result = OcrFileService(collaborators).run_ocr(job(scans, path(QStringLiteral("out/scans_OCR.pdf"))));
    capture.finish();
    QCOMPARE(result.success, success);
    QCOMPARE(result.pages_page_errors, 1);
    if (success) {
      QCOMPARE(result.warning, warning_or_code);
      QCOMPARE(result.ocr_page_count, 1);
      // The next row uses the same destination, and a file left there would make it fail in the
      // destination check instead.
      QVERIFY(QFile::remove(result.output_path));
    } else {
      QCOMPARE(result.error_code, warning_or_code);
      QCOMPARE(result.failure_stage, STAGE_RECOGNIZE);
      // The counts of both kinds must reach the technical details, since the message for the user
      // does not tell them apart.
      QVERIFY(result.technical_details.contains(QStringLiteral("failed=1 no_text=1")));
      QCOMPARE(test_support::lines_starting_with(capture.output(), "[OCR][ERROR] stage=recognize error_code=tesseract_failed").size(), 1);
      verify_nothing_left(result);
    }
  }

  void looping_source_is_refused() {
    const QString looping = path(QStringLiteral("boucle.pdf"));
    QVERIFY(pdf_factory::looping_page_tree_pdf(looping));
    // The whole job must refuse this file with the sentence of the input check, and must come to
    // an end although its page tree does not.
    const OcrFileResult result = OcrFileService().run_ocr(job(looping, path(QStringLiteral("out/boucle_OCR.pdf"))));
    QVERIFY(!result.success);
    QCOMPARE(result.user_message, QStringLiteral("PDF invalide ou illisible."));
    verify_nothing_left(result);
  }

  void refusals_before_the_work_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("tesseract");  // "real", "blank" or "absent"
    QTest::addColumn<QString>("tessdata");   // "french only", "absent" or "" (resolved)
    QTest::addColumn<QString>("error_code");
    QTest::addColumn<QString>("extra");
    // Every part of the combination must be available. French alone is there, so the pair is
    // refused rather than reduced to fra.
    QTest::newRow("fra+spa without Spanish") << "fra+spa" << "real" << "french only" << "language_missing" << "runtime_path=";
    // Splitting at the plus signs leaves no language at all. This and the empty language are
    // refused; neither falls back to the default.
    QTest::newRow("only plus signs") << "++" << "real" << "" << "language_missing" << "runtime_path=";
    QTest::newRow("empty language") << "" << "real" << "" << "language_missing" << "runtime_path=";
    // The language is valid once trimmed and put in lower case, so the refusal comes from the data
    // folder and carries a different code.
    QTest::newRow("no data folder") << " FRA " << "real" << "absent" << "dependency_missing" << "tessdata=";
    QTest::newRow("no Tesseract") << "fra" << "absent" << "" << "dependency_missing" << "runtime_path=";
    QTest::newRow("blank Tesseract") << "fra" << "blank" << "" << "dependency_missing" << "";
  }
  void refusals_before_the_work() {
    QFETCH(QString, language);
    QFETCH(QString, tesseract);
    QFETCH(QString, tessdata);
    QFETCH(QString, error_code);
    QFETCH(QString, extra);
    QTemporaryDir data;
    OcrJobOptions options = job(text_picture_, path(QStringLiteral("out/refus_OCR.pdf")));
    options.language = language;
    // The real program is kept unless the row says otherwise, so each row has a single cause for
    // its refusal.
    if (tesseract == QLatin1String("absent")) options.tesseract_path = path(QStringLiteral("absent/tesseract"));
    if (tesseract == QLatin1String("blank")) options.tesseract_path = QStringLiteral("  ");
    if (tessdata == QLatin1String("french only")) {
      options.tessdata_dir = ocr_fixtures::tessdata_folder(data.path(), 1024, true, {QStringLiteral("fra")}, true);
    }
    if (tessdata == QLatin1String("absent")) options.tessdata_dir = QDir(data.path()).filePath(QStringLiteral("absent"));
    test_support::OutputCapture capture;
    const OcrFileResult result = OcrFileService().run_ocr(options);
    capture.finish();
    QCOMPARE(result.error_code, error_code);
    QCOMPARE(result.failure_stage, STAGE_PREPARE);
    // Both codes lead to this same sentence, so only the code and the error line tell a missing
    // language from a missing program or folder.
    QCOMPARE(result.user_message, QStringLiteral("La langue OCR sélectionnée n'est pas disponible."));
    const QStringList lines = test_support::lines_starting_with(capture.output(), "[OCR][ERROR]");
    QCOMPARE(lines.size(), 1);
    // The blank after the code makes sure that the whole code is compared and not just its
    // beginning.
    QVERIFY(lines.first().startsWith(QStringLiteral("[OCR][ERROR] stage=prepare error_code=") + error_code + u' '));
    // The leading blank ties the key to the start of a field, so it cannot match the tail of a
    // longer key.
    if (!extra.isEmpty()) QVERIFY2(lines.first().contains(u' ' + extra), qPrintable(lines.first()));
    verify_nothing_left(result);
  }

  void language_is_read_trimmed_in_lower_case() {
    QString asked;
    OcrCollaborators collaborators;
    collaborators.tesseract_runner = [this, &asked](const TesseractRunRequest& request) {
      asked = request.language;
      // The one-page text PDF is an acceptable product for a picture, which has one page as well.
      // Without a product the job would fail before the language in the result could be checked.
      return copying_runner(text_pdf_)(request);
    };
    OcrJobOptions options = job(small_picture_, path(QStringLiteral("out/langue_OCR.pdf")));
    options.language = QStringLiteral(" FRA+Spa ");
    const OcrFileResult result = OcrFileService(collaborators).run_ocr(options);
    QVERIFY2(result.success, qPrintable(result.technical_details));
    // The runner must receive the cleaned form, not just the result: Tesseract looks up its data
    // files by these names, and capitals would not match on a file system that tells them apart.
    QCOMPARE(asked, QStringLiteral("fra+spa"));
    QCOMPARE(result.language, QStringLiteral("fra+spa"));
    QVERIFY(QFile::remove(result.output_path));
  }

  void cancel_before_the_work_leaves_nothing() {
    CancelToken token;
    // The request is made before the job starts, so the first look at the token has to stop it.
    // The options hold a pointer, so the token must outlive the run.
    token.request_cancel();
    bool ran = false;
    OcrCollaborators collaborators;
    collaborators.tesseract_runner = [&ran](const TesseractRunRequest&) -> TesseractRunnerAnswer {
      ran = true;
      return {};
    };
    OcrJobOptions options = job(text_picture_, path(QStringLiteral("out/annule_OCR.pdf")));
    options.cancel_token = &token;
    test_support::OutputCapture capture;
    const OcrFileResult result = OcrFileService(collaborators).run_ocr(options);
    capture.finish();
    QVERIFY(result.cancelled);
    QVERIFY(!result.success);
    QCOMPARE(result.error_code, QStringLiteral("cancelled"));
    QCOMPARE(result.user_message, QStringLiteral("OCR annulé."));
    QCOMPARE(result.failure_stage, QString());
    // The flag proves that the job stopped before recognition, not that it threw away a finished
    // result.
    QVERIFY(!ran);
    // Cancelling is the user's choice and not a failure: there is a code but no failure stage, and
    // nothing is written to the [OCR] lines.
    QVERIFY(test_support::lines_starting_with(capture.output(), "[OCR]").isEmpty());
    verify_nothing_left(result);
  }

  void source_rewritten_during_the_job() {
    const QString source = path(QStringLiteral("src/change.png"));
    // The job works on a copy because the runner changes its source, and the small picture is
    // shared with other tests.
    QVERIFY(QFile::copy(small_picture_, source));
    OcrCollaborators collaborators;
    collaborators.tesseract_runner = copying_runner(text_pdf_, [source] {
      QFile file(source);
      // Appending changes the size, so the change can be noticed even where file times are too
      // coarse to show it.
      if (file.open(QIODevice::Append)) file.write("rewritten");
    });
    test_support::OutputCapture capture;
    const OcrFileResult result = OcrFileService(collaborators).run_ocr(job(source, path(QStringLiteral("out/change_OCR.pdf"))));
    capture.finish();
    QVERIFY(!result.success);
    QVERIFY(!result.cancelled);
    // Recognition itself went well and a product exists, yet it is dropped because it may not
    // match the source any more. As with a cancelled job, no stage and no error line are recorded.
    QCOMPARE(result.error_code, QStringLiteral("input_changed"));
    QCOMPARE(result.user_message, QStringLiteral("Le fichier source a été modifié — opération annulée."));
    QCOMPARE(result.failure_stage, QString());
    QVERIFY(test_support::lines_starting_with(capture.output(), "[OCR]").isEmpty());
    verify_nothing_left(result);
  }

  void temporary_area_on_another_volume() {
    QTemporaryDir shared_memory(QStringLiteral("/dev/shm/zorva_ocr_test_XXXXXX"));
    QVERIFY(shared_memory.isValid());
    const QString destination = path(QStringLiteral("out/volume_OCR.pdf"));
    // A rename cannot cross volumes, so this case only means something when the two folders lie on
    // different ones. On a single volume the test is skipped rather than passed without having
    // tried anything.
    if (device_of(shared_memory.path()) == device_of(path(QStringLiteral("out")))) QSKIP("the temporary area and the build share a volume");
    qputenv("TMPDIR", shared_memory.path().toUtf8());
    OcrCollaborators collaborators;
    collaborators.tesseract_runner = copying_runner(text_pdf_);
    const OcrFileResult result = OcrFileService(collaborators).run_ocr(job(small_picture_, destination));
    // The variable is put back before the first check, because a failed check leaves the function
    // at once and later tests would then look for work folders in the wrong place.
    qputenv("TMPDIR", temporary_root_.toUtf8());
    QVERIFY2(result.success, qPrintable(result.technical_details));
    // The product has to arrive complete, so the bytes are compared and not just the existence of
    // the file.
    QCOMPARE(test_support::read_file(destination), test_support::read_file(text_pdf_));
    QCOMPARE(ocr_fixtures::ocr_work_folders(shared_memory.path()), QStringList());
    QVERIFY(QFile::remove(destination));
  }

  void destination_written_by_someone_else_is_left_alone() {
    const QString destination = path(QStringLiteral("out/tiers_OCR.pdf"));
    OcrCollaborators collaborators;
    // The other program writes after the destination was found free and before the product is
    // moved there. The first check cannot catch this, so the move itself must refuse to replace a
    // file.
    collaborators.tesseract_runner =
        copying_runner(text_pdf_, [destination] { test_support::write_file(destination, "written by another program"); });
    test_support::OutputCapture capture;
    const OcrFileResult result = OcrFileService(collaborators).run_ocr(job(small_picture_, destination));
    capture.finish();
    QCOMPARE(result.error_code, QStringLiteral("promote_failed"));
    QCOMPARE(result.failure_stage, STAGE_FINALIZE);
    QCOMPARE(result.user_message, QStringLiteral("Le fichier de destination ne peut pas être créé."));
    // The foreign content must survive both the failed move and the cleaning up after it.
    QCOMPARE(test_support::read_file(destination), QByteArray("written by another program"));
    QCOMPARE(ocr_fixtures::ocr_work_folders(temporary_root_), QStringList());
    const QStringList lines = test_support::lines_starting_with(capture.output(), "[OCR][ERROR]");
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().startsWith(QStringLiteral("[OCR][ERROR] stage=finalize error_code=promote_failed source=")));
    QVERIFY(lines.first().contains(QStringLiteral(" details=")));
    QVERIFY(QFile::remove(destination));
  }

  void destination_folder_removed_during_the_job_is_made_again() {
    const QString folder = path(QStringLiteral("out/disparu"));
    OcrCollaborators collaborators;
    // The destination check has already created the folder, and the runner takes it away again.
    // The move therefore cannot rely on that earlier check.
    collaborators.tesseract_runner = copying_runner(text_pdf_, [folder] { QDir(folder).removeRecursively(); });
    const OcrFileResult result =
        OcrFileService(collaborators).run_ocr(job(small_picture_, QDir(folder).filePath(QStringLiteral("x_OCR.pdf"))));
    QVERIFY2(result.success, qPrintable(result.technical_details));
    QVERIFY(QFileInfo::exists(result.output_path));
  }

  void destination_folder_that_cannot_be_made_again_raises() {
    // The folder is replaced by a file during the job: the move cannot make it again.
    const QString folder = path(QStringLiteral("out/remplace"));
    OcrCollaborators collaborators;
    // With a file in the place of the folder, creating the folder again is impossible, unlike in
    // the test above where the place was free.
    collaborators.tesseract_runner = copying_runner(text_pdf_, [folder] {
      QDir(folder).removeRecursively();
      test_support::write_file(folder, "a file where the folder was");
    });
    const QString destination = QDir(folder).filePath(QStringLiteral("x_OCR.pdf"));
    bool raised = false;
    try {
      // This failure leaves run_ocr as an exception and not as a failed result, so callers need a
      // handler of their own for it.
      OcrFileService(collaborators).run_ocr(job(small_picture_, destination));
    } catch (const std::exception&) {
      raised = true;
    }
    QVERIFY(raised);
    QCOMPARE(test_support::read_file(folder), QByteArray("a file where the folder was"));
    // The work folder must be gone even when the job ends by an exception.
    QCOMPARE(ocr_fixtures::ocr_work_folders(temporary_root_), QStringList());
    QVERIFY(QFile::remove(folder));
  }

  void each_failure_writes_one_error_line_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("line_start");
    QTest::addColumn<QString>("extra");
    QTest::newRow("input check") << "bad_input" << "[OCR][ERROR] stage=prepare error_code=invalid_input" << "details=";
    QTest::newRow("destination check") << "bad_output" << "[OCR][ERROR] stage=prepare error_code=invalid_output" << "details=";
    // The source already has text on its only page, so there is nothing to recognise and the
    // analysis ends the job.
    QTest::newRow("analysis") << "searchable" << "[OCR][ERROR] stage=analyze error_code=already_searchable" << "";
    QTest::newRow("Tesseract crash") << "crash" << "[OCR][ERROR] stage=recognize error_code=tesseract_failed" << "stderr=";
    QTest::newRow("runner raising") << "raise" << "[OCR][ERROR] stage=recognize error_code=ocr_exception" << "exception_type=";
    QTest::newRow("product test") << "two_pages" << "[OCR][ERROR] stage=validate error_code=invalid_pdf_output" << "details=";
  }
  void each_failure_writes_one_error_line() {
    QFETCH(QString, scenario);
    QFETCH(QString, line_start);
    QFETCH(QString, extra);
    QTemporaryDir work;
    OcrCollaborators collaborators;
    // All rows can share this destination because none of them succeeds.
    OcrJobOptions options = job(small_picture_, path(QStringLiteral("out/echec_OCR.pdf")));
    if (scenario == QLatin1String("bad_input")) {
      options.source_path = QDir(work.path()).filePath(QStringLiteral("facture.exe"));
      QVERIFY(test_support::write_file(options.source_path, "MZ"));
    }
    if (scenario == QLatin1String("bad_output")) options.output_path = path(QStringLiteral("out/echec.txt"));
    if (scenario == QLatin1String("searchable")) options.source_path = text_pdf_;
    if (scenario == QLatin1String("crash")) {
      // The real program does the work, then the process dies by a signal; its language listing
      // goes to the real program.
      options.tesseract_path = ocr_fixtures::fake_tesseract(
          work.path(), QStringLiteral("tesseract"),
          "case \"$*\" in *--list-langs*) exec " + tesseract_.toUtf8() + " \"$@\";; esac\n" + tesseract_.toUtf8() +
              " \"$@\" >/dev/null 2>&1\nkill -SEGV $$");
    }
    if (scenario == QLatin1String("raise")) {
      collaborators.tesseract_runner = [](const TesseractRunRequest&) -> TesseractRunnerAnswer {
        // An exception thrown by the runner is turned into a result with its own code, whereas one
        // raised while the product is being moved gets through to the caller.
        throw std::runtime_error("runner broke");
      };
    }
    if (scenario == QLatin1String("two_pages")) {
      const QString two = QDir(work.path()).filePath(QStringLiteral("two.pdf"));
      QVERIFY(pdf_factory::write_text_pdf(two, {PARAGRAPH, PARAGRAPH}));
      // The source is one picture and so one page, while the product has two. It is a readable
      // PDF, so only comparing the page counts can reject it.
      collaborators.tesseract_runner = copying_runner(two);
    }
    const ocr_fixtures::CategoryRecorder log("zorva.ocr");
    test_support::OutputCapture capture;
    const OcrFileResult result = OcrFileService(collaborators).run_ocr(options);
    capture.finish();
    QVERIFY(!result.success);
    const QStringList lines = test_support::lines_starting_with(capture.output(), "[OCR][ERROR]");
    QCOMPARE(lines.size(), 1);
    // Adding the next key to the expected start makes sure that the error code ends where the row
    // says it does.
    QVERIFY2(lines.first().startsWith(line_start + QStringLiteral(" source=")), qPrintable(lines.first()));
    QVERIFY(lines.first().contains(QStringLiteral(" language=fra")));
    if (!extra.isEmpty()) QVERIFY2(lines.first().contains(u' ' + extra), qPrintable(lines.first()));
    // Each failure goes out twice, once on the output and once in the log category at critical
    // level, with the same text. A second record in either place would break this comparison or
    // the count above.
    QCOMPARE(log.messages(), QStringList{QStringLiteral("critical ") + lines.first()});
    // The fixed name is checked because the destination check row asks for a different file, which
    // is refused for its extension.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("out/echec_OCR.pdf"))));
    QCOMPARE(ocr_fixtures::ocr_work_folders(temporary_root_), QStringList());
  }
};

QTEST_MAIN(TestOcrService)
#include "test_ocr_service.moc"
