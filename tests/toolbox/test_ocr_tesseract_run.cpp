// One Tesseract run against fake Tesseract programs (each a hostile behaviour) and the real one,
// the command line, and the reading of a substitute runner's answers.

#include "ocr_fixtures.h"
#include "pdf_factory.h"
#include "test_support.h"
#include "toolbox/toolbox_ocr_file_service.h"

#include <QDir>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace toolbox_ocr_file_service;

namespace {

// The process is gone (or a zombie nobody will wait for).
bool process_gone(qint64 pid) {
  // An empty read counts as gone: /proc holds no stat file for a process that has ended and been
  // reaped.
  const QByteArray stat = test_support::read_file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (stat.isEmpty()) return true;
  // The program name stands in parentheses and may itself hold spaces or a closing parenthesis, so
  // the last one marks its end. In "77 (sleep) Z 1" it sits at index 9, and the state letter two
  // places on, at 11. A line without one gives -1 and the process counts as still there.
  const qsizetype close = stat.lastIndexOf(')');
  return close > 0 && stat.mid(close + 2, 1) == "Z";
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and initTestCase once before them
// all; a slot ending in _data supplies the rows for the slot of the same name. The fixtures made
// in initTestCase are shared and only read afterwards, while each test writes its output to a
// temporary folder of its own. Most tests build a request, run it and compare the result's codes,
// summary and files; substitute_answers instead passes ready-made answers to the conversion.
class TestOcrTesseractRun : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString tessdata_;
  QString image_;
  QString text_pdf_;

  QString path(const QString& name) const { return dir_.filePath(name); }

  // Builds a request that passes the checks made before a start, so that a test changes only the
  // part it is about. The work folder is created here because the scripts write beside the output
  // base. Members not named, such as the cancel token, keep their defaults.
  TesseractRunRequest request(const QString& program, const QString& work, double timeout = 20) const {
    QDir().mkpath(work);
    return {.tesseract_path = program,
            .tessdata_dir = tessdata_,
            .input_image = image_,
            .output_base = QDir(work).filePath(QStringLiteral("ocr_output")),
            .language = QStringLiteral("fra"),
            .timeout = timeout};
  }

 private Q_SLOTS:
  void initTestCase() {
    // One recognition thread per Tesseract: on a machine busy with other work its spinning
    // worker threads can slow a run past its time-out.
    qputenv("OMP_THREAD_LIMIT", "1");
    // With no further arguments the fixture makes a data folder complete enough for a run; the
    // refusal cases pass a font size or a flag to get a faulty one.
    tessdata_ = ocr_fixtures::tessdata_folder(path(QStringLiteral("tessdata")));
    image_ = path(QStringLiteral("page.png"));
    QVERIFY(ocr_fixtures::text_picture(QStringLiteral("Bordereau de pièces")).save(image_));
    text_pdf_ = path(QStringLiteral("text.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(text_pdf_, {QStringLiteral("Bordereau de pièces communiquées")}));
  }

  // In each script $2 is the output base, since the picture comes first on the command line.
  // pdf_left says whether the result names a PDF, which is separate from success: a crashed run
  // can leave one too.
  void fake_tesseracts_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("return_code");
    QTest::addColumn<QString>("error_code");
    QTest::addColumn<QString>("stderr_summary");
    QTest::addColumn<bool>("pdf_left");
    // An exit code of 0 is not enough for success. A text file without a PDF is reported as a
    // missing PDF configuration, whereas no output at all gives pdf_not_produced.
    QTest::newRow("text only") << QByteArray("echo texte > \"$2.txt\"") << 0 << "pdf_config_missing"
                               << "produced_txt_fallback" << false;
    QTest::newRow("exit 1") << QByteArray("echo 'Error opening data file' >&2; exit 1") << 1 << "tesseract_failed"
                            << "Error opening data file" << false;
    // The shell kills itself with a signal, so there is no ordinary exit code and -1 is expected.
    // The truncated file is still reported in produced_pdf_path, but the run counts as failed.
    QTest::newRow("crash after half a PDF") << QByteArray("printf '%%PDF-1.5\\n1 0 obj' > \"$2.pdf\"; kill -SEGV $$") << -1
                                            << "tesseract_failed" << "" << true;
    QTest::newRow("nothing written") << QByteArray("echo fini") << 0 << "pdf_not_produced" << "" << false;
    // A PDF with no text on it is a success at this stage: the run is judged by its exit code and
    // its files, not by what was recognised.
    QTest::newRow("PDF without text") << QByteArray("cp \"$TEXTLESS\" \"$2.pdf\"") << 0 << "" << "" << true;
  }
  void fake_tesseracts() {
    QFETCH(QByteArray, script);
    QFETCH(int, return_code);
    QFETCH(QString, error_code);
    QFETCH(QString, stderr_summary);
    QFETCH(bool, pdf_left);
    QTemporaryDir work;
    const QString textless = path(QStringLiteral("textless.pdf"));
    if (!QFile::exists(textless)) QVERIFY(pdf_factory::write_scanned_pdf(textless, {QString()}));
    // The script expands TEXTLESS only when it runs, from the environment it inherits, so the
    // variable must be set before the run. start_failure_and_cancel points the same variable at
    // another file.
    qputenv("TEXTLESS", textless.toUtf8());
    const QString program = ocr_fixtures::fake_tesseract(work.path(), QStringLiteral("tesseract"), script);
    const TesseractRunResult run = run_tesseract_searchable_pdf(request(program, QDir(work.path()).filePath(QStringLiteral("out"))));
    QCOMPARE(run.return_code, return_code);
    QCOMPARE(run.error_code, error_code);
    QCOMPARE(run.success, error_code.isEmpty());
    // An expected empty summary must match exactly. Otherwise only the end is compared, which lets
    // other text stand before the message.
    if (stderr_summary.isEmpty()) {
      QCOMPARE(run.stderr_summary, QString());
    } else {
      QVERIFY2(run.stderr_summary.endsWith(stderr_summary), qPrintable(run.stderr_summary));
    }
    QCOMPARE(!run.produced_pdf_path.isEmpty(), pdf_left);
    QCOMPARE(run.stage, STAGE_RECOGNIZE);
    // The expected path is filled in for failed runs as well, from the output base and not from
    // what was found on disk.
    QCOMPARE(run.expected_output_path, QDir(work.path()).filePath(QStringLiteral("out/ocr_output.pdf")));
  }

  void time_out_ends_the_process_and_its_children() {
    QTemporaryDir work;
    // The shell starts a sleep in the background and records that child's process number ($!) and
    // its own ($$). The second sleep keeps the shell itself alive past the time-out, so both
    // processes have to be ended by the runner.
    const QString program = ocr_fixtures::fake_tesseract(
        work.path(), QStringLiteral("tesseract"), "sleep 60 &\necho $! > \"$2.child\"\necho $$ > \"$2.self\"\nsleep 60");
    const TesseractRunRequest run_request = request(program, work.path(), 0.5);
    const TesseractRunResult run = run_tesseract_searchable_pdf(run_request);
    QCOMPARE(run.return_code, -2);
    QCOMPARE(run.error_code, QStringLiteral("timeout"));
    QCOMPARE(run.stderr_summary, QStringLiteral("timeout"));
    // Produced files are listed by bare name, not by path, and include files that are neither PDF
    // nor text.
    QVERIFY(run.produced_files.contains(QStringLiteral("ocr_output.child")));
    const qint64 child = test_support::read_file(run_request.output_base + QStringLiteral(".child")).trimmed().toLongLong();
    const qint64 self = test_support::read_file(run_request.output_base + QStringLiteral(".self")).trimmed().toLongLong();
    // A missing or unreadable number converts to 0. Without this check process_gone(0) would find
    // no /proc/0/stat and answer true, and the test would pass without having watched anything.
    QVERIFY(child > 0 && self > 0);
    // Polls, because a killed process may take a moment to disappear. The limit of 5 seconds is
    // far below the 60 seconds of sleep, so a process that merely ran to its end could not satisfy
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(process_gone(child) && process_gone(self), 5000);
  }

  // The rows carry a case name instead of a ready request, because the faulty files must lie in a
  // work folder that exists only once the test runs.
  void refusals_before_any_start_data() {
    QTest::addColumn<QString>("case_name");
    QTest::addColumn<QString>("error_code");
    QTest::addColumn<QString>("stderr_summary");
    QTest::newRow("no program") << "no_program" << "tesseract_missing" << "executable_missing";
    QTest::newRow("no image") << "no_image" << "input_missing" << "input_image_missing";
    QTest::newRow("empty image") << "empty_image" << "input_empty" << "input_image_empty";
    // A font file that exists but is far too small gets the same code as a missing one.
    QTest::newRow("10-byte font") << "small_font" << "pdf_font_missing" << "pdf_font_missing";
    QTest::newRow("no PDF configuration") << "no_config" << "pdf_config_missing" << "pdf_config_missing";
    QTest::newRow("no data folder") << "no_tessdata" << "tessdata_missing" << "tessdata_missing";
  }
  void refusals_before_any_start() {
    QFETCH(QString, case_name);
    QFETCH(QString, error_code);
    QFETCH(QString, stderr_summary);
    QTemporaryDir work;
    const QString marker = QDir(work.path()).filePath(QStringLiteral("started"));
    // The program's only act is to create the marker file, so the marker's absence at the end
    // proves that the refusal came before any start.
    const QString program =
        ocr_fixtures::fake_tesseract(work.path(), QStringLiteral("tesseract"), "touch '" + marker.toUtf8() + "'");
    TesseractRunRequest run_request = request(program, QDir(work.path()).filePath(QStringLiteral("out")));
    if (case_name == QLatin1String("no_program")) run_request.tesseract_path = QDir(work.path()).filePath(QStringLiteral("absent"));
    if (case_name == QLatin1String("no_image")) run_request.input_image = QDir(work.path()).filePath(QStringLiteral("absent.png"));
    if (case_name == QLatin1String("empty_image")) {
      run_request.input_image = QDir(work.path()).filePath(QStringLiteral("empty.png"));
      QVERIFY(test_support::write_file(run_request.input_image, {}));
    }
    if (case_name == QLatin1String("small_font")) {
      run_request.tessdata_dir = ocr_fixtures::tessdata_folder(QDir(work.path()).filePath(QStringLiteral("data")), 10);
    }
    if (case_name == QLatin1String("no_config")) {
      // The font keeps an acceptable size of 1024 bytes here, so that the missing configuration is
      // the only fault; with a small font this case could end in pdf_font_missing.
      run_request.tessdata_dir = ocr_fixtures::tessdata_folder(QDir(work.path()).filePath(QStringLiteral("data")), 1024, false);
    }
    if (case_name == QLatin1String("no_tessdata")) run_request.tessdata_dir = QDir(work.path()).filePath(QStringLiteral("nowhere"));
    const TesseractRunResult run = run_tesseract_searchable_pdf(run_request);
    QCOMPARE(run.error_code, error_code);
    QCOMPARE(run.stderr_summary, stderr_summary);
    QVERIFY(!run.success);
    QVERIFY(!QFile::exists(marker));
  }

  void start_failure_and_cancel() {
    QTemporaryDir work;
    const QString not_executable = QDir(work.path()).filePath(QStringLiteral("tesseract"));
    QVERIFY(test_support::write_file(not_executable, "#!/bin/sh\nexit 0\n"));
    // The file exists, so this is not the tesseract_missing refusal: the attempt to start it
    // fails. The result then carries 127, the shell's usual code for a command that cannot be
    // found, together with an exception type and a summary.
    const TesseractRunResult refused = run_tesseract_searchable_pdf(request(not_executable, work.path()));
    QCOMPARE(refused.return_code, 127);
    QCOMPARE(refused.error_code, QStringLiteral("tesseract_start_failed"));
    QVERIFY(!refused.exception_type.isEmpty());
    QVERIFY(!refused.stderr_summary.isEmpty());

    // A cancel request waits for the process: the program ran to its end and wrote its PDF.
    const QString program = ocr_fixtures::fake_tesseract(work.path(), QStringLiteral("ends"), "sleep 0.3; cp \"$TEXTLESS\" \"$2.pdf\"");
    // Despite its name the variable now points at the PDF with text; the script copies whatever it
    // names when it runs.
    qputenv("TEXTLESS", text_pdf_.toUtf8());
    CancelToken token;
    // The request is made before the run begins, so the outcome does not depend on timing. The
    // token is passed by pointer and must outlive the run.
    token.request_cancel();
    TesseractRunRequest run_request = request(program, QDir(work.path()).filePath(QStringLiteral("cancel")));
    run_request.cancel_token = &token;
    const TesseractRunResult cancelled = run_tesseract_searchable_pdf(run_request);
    QCOMPARE(cancelled.return_code, -3);
    QCOMPARE(cancelled.error_code, QStringLiteral("cancelled"));
    QCOMPARE(cancelled.stderr_summary, QStringLiteral("cancelled"));
    // The PDF is there although the result says cancelled, so a caller cannot take the file's
    // existence as a sign of success.
    QVERIFY(QFile::exists(cancelled.expected_output_path));
  }

  // The output base is given with spaces around it and an upper-case suffix: " /w/ocr_output.PDF "
  // must become "/w/ocr_output". Tesseract adds the suffix itself, so keeping it would yield
  // ocr_output.PDF.pdf.
  void command_line() {
    const TesseractCommand command{.tesseract_path = QStringLiteral("/opt/t/tesseract"),
                                   .input_image = QStringLiteral("/w/page_0001.png"),
                                   .output_base = QStringLiteral(" /w/ocr_output.PDF "),
                                   .tessdata_dir = QStringLiteral("/opt/t/tessdata"),
                                   .language = QStringLiteral("fra+spa")};
    // The order matters: picture and output base come first, then the options, and the name of the
    // configuration that asks for a PDF comes last.
    const QStringList expected{QStringLiteral("/opt/t/tesseract"), QStringLiteral("/w/page_0001.png"), QStringLiteral("/w/ocr_output"),
                               QStringLiteral("--tessdata-dir"),   QStringLiteral("/opt/t/tessdata"),  QStringLiteral("-l"),
                               QStringLiteral("fra+spa"),          QStringLiteral("pdf")};
    QCOMPARE(build_tesseract_command_args(command), expected);

    // What the process receives, in its working folder: the output base's folder.
    QTemporaryDir work;
    // Writes one argument per line, so an argument that was split or joined on the way would show
    // up in the comparison.
    const QString program = ocr_fixtures::fake_tesseract(work.path(), QStringLiteral("tesseract"),
                                                         "pwd > \"$2.cwd\"\nfor a in \"$@\"; do echo \"$a\"; done > \"$2.args\"");
    TesseractRunRequest run_request = request(program, QDir(work.path()).filePath(QStringLiteral("out")));
    // The suffix is added to check that a real run strips it too. If it stayed, the script would
    // write ocr_output.pdf.args and the reads below would find nothing.
    run_request.output_base += QStringLiteral(".pdf");
    run_tesseract_searchable_pdf(run_request);
    const QString base = QDir(work.path()).filePath(QStringLiteral("out/ocr_output"));
    // The script's "$@" leaves out the program itself, hence mid(1) on the expected list.
    QCOMPARE(QString::fromUtf8(test_support::read_file(base + QStringLiteral(".args"))).split(u'\n', Qt::SkipEmptyParts),
             build_tesseract_command_args({.tesseract_path = program,
                                           .input_image = image_,
                                           .output_base = base,
                                           .tessdata_dir = tessdata_,
                                           .language = QStringLiteral("fra")})
                 .mid(1));
    QCOMPARE(test_support::read_file(base + QStringLiteral(".cwd")).trimmed(), QDir(work.path()).filePath(QStringLiteral("out")).toUtf8());
  }

  void substitute_answers_data() {
    QTest::addColumn<int>("kind");  // 0: pair, 1: nothing usable
    QTest::addColumn<int>("code");  // -100: no code
    QTest::addColumn<QString>("leaves");  // "pdf", "txt" or ""
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("return_code");
    QTest::addColumn<QString>("error_code");
    QTest::newRow("0 with PDF") << 0 << 0 << "pdf" << true << 0 << "";
    // A missing code is read as 0 when a PDF is present.
    QTest::newRow("no code with PDF") << 0 << -100 << "pdf" << true << 0 << "";
    QTest::newRow("0, text only") << 0 << 0 << "txt" << false << 0 << "pdf_config_missing";
    QTest::newRow("0, nothing") << 0 << 0 << "" << false << 0 << "pdf_not_produced";
    QTest::newRow("time-out") << 0 << -2 << "" << false << -2 << "timeout";
    // The code outweighs the files: with -3, or with the 3 of the next row, a PDF on disk does not
    // make the run a success.
    QTest::newRow("cancelled") << 0 << -3 << "pdf" << false << -3 << "cancelled";
    QTest::newRow("failure with PDF") << 0 << 3 << "pdf" << false << 3 << "tesseract_failed";
    QTest::newRow("unusable") << 1 << 0 << "pdf" << false << 127 << "tesseract_failed";
  }
  void substitute_answers() {
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QString, leaves);
    QFETCH(bool, success);
    QFETCH(int, return_code);
    QFETCH(QString, error_code);
    QTemporaryDir work;
    const TesseractRunRequest run_request = request(QStringLiteral("/usr/bin/tesseract"), work.path());
    // The files are put in place before the conversion, standing for what a substitute runner
    // would have left at the output base.
    if (leaves == QLatin1String("pdf")) QVERIFY(QFile::copy(text_pdf_, run_request.output_base + QStringLiteral(".pdf")));
    if (leaves == QLatin1String("txt")) QVERIFY(test_support::write_file(run_request.output_base + QStringLiteral(".txt"), "t"));
    TesseractRunnerAnswer answer;
    // For kind 1 the answer stays default-constructed, which is the unusable case; the row's code
    // is then ignored and 127 is expected.
    if (kind == 0) answer = TesseractAnswerPair{code == -100 ? std::nullopt : std::optional<int>(code), QString(500, u'x')};
    const TesseractRunResult run = coerce_tesseract_run_result(answer, run_request);
    QCOMPARE(run.success, success);
    QCOMPARE(run.return_code, return_code);
    QCOMPARE(run.error_code, error_code);
    QCOMPARE(run.stage, STAGE_RECOGNIZE);
    QCOMPARE(run.executable_path, QStringLiteral("/usr/bin/tesseract"));
    // The 500 characters given are cut to 401. This holds for the time-out and cancelled rows as
    // well, so the runner's own text is kept there and not replaced by a fixed word.
    if (kind == 0) QCOMPARE(run.stderr_summary.size(), 401);
    if (kind == 1) QCOMPARE(run.stderr_summary, QStringLiteral("invalid_tesseract_runner_result"));

    // A complete result is passed through: its error code survives whatever files the current row
    // has left on disk.
    TesseractRunResult given;
    given.error_code = QStringLiteral("kept");
    given.return_code = 9;
    QCOMPARE(coerce_tesseract_run_result(given, run_request).error_code, QStringLiteral("kept"));
  }

  // Needs Tesseract at /usr/bin with the French data installed; without them the test fails and is
  // not skipped. The request names no time-out and so uses the structure's default.
  void real_tesseract_makes_a_searchable_page() {
    QTemporaryDir work;
    const TesseractRunResult run = run_tesseract_searchable_pdf({.tesseract_path = QStringLiteral("/usr/bin/tesseract"),
                                                                 .tessdata_dir = ocr_fixtures::SYSTEM_TESSDATA,
                                                                 .input_image = image_,
                                                                 .output_base = QDir(work.path()).filePath(QStringLiteral("ocr_output")),
                                                                 .language = QStringLiteral("fra")});
    QVERIFY2(run.success, qPrintable(run.to_technical_details()));
    QCOMPARE(run.return_code, 0);
    QCOMPARE(run.produced_pdf_path, QDir(work.path()).filePath(QStringLiteral("ocr_output.pdf")));
    QVERIFY(run.produced_files.contains(QStringLiteral("ocr_output.pdf")));
    QPdfDocument document;
    QCOMPARE(document.load(run.produced_pdf_path), QPdfDocument::Error::None);
    QCOMPARE(document.pageCount(), 1);
    const QString text = document.getAllText(0).text();
    // Looks for two words and not the whole line, so differences in spacing or line breaks do not
    // matter. The accented word also shows that French letters survive recognition and the PDF's
    // text layer.
    QVERIFY2(text.contains(QStringLiteral("Bordereau")) && text.contains(QStringLiteral("pièces")), qPrintable(text));
  }
};

// Supplies main() with the Qt application object. The .moc file has to be included below because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestOcrTesseractRun)
#include "test_ocr_tesseract_run.moc"
