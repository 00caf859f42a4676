// The LibreOffice converter with fake soffice programs, for the failures real files cannot stage
// (the real LibreOffice's conversions have a suite of their own).

#include "documents/pdf_format_converters.h"
#include "ocr_fake_tree.h"
#include "pdf_factory.h"
#include "pdf_pages.h"
#include "test_support.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

using namespace pdf_format_converters;
namespace ep = zorva_windows_external_process;

namespace {

// The shell lines that find the "--outdir" folder and the source (the last argument).
const QByteArray FIND_ARGUMENTS =
    "out=''; for last in \"$@\"; do [ \"$previous\" = --outdir ] && out=$last; previous=$last; done\n"
    "stem=$(basename \"$last\"); stem=${stem%.*}\n";

}  // namespace

// Runs convert_office_to_pdf against shell scripts standing in for soffice and checks the action,
// error text, return code and files it leaves. A test writes a source into the shared temporary
// folder, takes a new target name and passes options whose detection returns its script. The
// scripts that succeed copy the PDF made by initTestCase, which Qt Test runs before the other
// slots. Two further cases replace the run step with a throwing function or make the work folder
// impossible to create.
class TestLibreOfficeConverter : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Written once by initTestCase. The scripts get its path in the shell variable VALID and copy it
  // as if they had converted the source.
  QString valid_pdf_;
  // Raised before use, so the names run target_1.pdf, target_2.pdf and so on. The converter
  // refuses a target that already exists, so a reused name would make a later row fail for the
  // wrong reason.
  int counter_ = 0;

  QString path(const QString& name) const { return dir_.filePath(name); }
  QString fresh_target() { return path(QStringLiteral("target_%1.pdf").arg(++counter_)); }

  // Options whose detected program is the given fake soffice.
  static ConverterOptions with_soffice(const QString& program, double timeout = LIBREOFFICE_TIMEOUT_S) {
    // The program path is captured by value, so the options stay usable after the argument is
    // gone. The timeout is in seconds.
    return {.detect_soffice = [program] { return program; }, .libreoffice_timeout = timeout};
  }

 private Q_SLOTS:
  void initTestCase() {
    valid_pdf_ = path(QStringLiteral("valid.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(valid_pdf_, {QStringLiteral("Produit par le faux soffice")}));
    // Stops the suite at once when no LibreOffice is detected, although the tests below supply
    // their own detection.
    QVERIFY(!detect_libreoffice_soffice_path().isEmpty());
  }

  // Fake soffice programs: what they do, and what the converter must answer.
  void fake_soffice_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("returncode");
    // The PDF decides, not the exit status: the script ends with 1 and the conversion still counts
    // as done. The last column is not compared for rows that succeed.
    QTest::newRow("exit 1 with a PDF") << QByteArray("cp \"$VALID\" \"$out/$stem.pdf\"\nexit 1") << true << QString() << 0;
    // Neither the stem nor the capital extension matches lettre.pdf, so the converter has to
    // accept the PDF it finds in the output folder rather than expect one name.
    QTest::newRow("PDF under another stem") << QByteArray("cp \"$VALID\" \"$out/Autre Nom.PDF\"") << true << QString() << 0;
    // In printf, "%%" prints one percent sign, so the file holds the header line and nothing more.
    // Exit code 0 must not make it pass for a PDF.
    QTest::newRow("only a truncated PDF") << QByteArray("printf '%%PDF-1.7\\n' > \"$out/$stem.pdf\"\nexit 0") << false
                                          << QStringLiteral("LibreOffice n'a pas produit de PDF") << 0;
    // The shell kills itself after writing the first 600 bytes. A death by signal is reported as
    // return code -1, not as the signal's number.
    QTest::newRow("crash after half a PDF")
        << QByteArray("head -c 600 \"$VALID\" > \"$out/$stem.pdf\"\nkill -SEGV $$") << false
        << QStringLiteral("LibreOffice n'a pas produit de PDF") << -1;
    // Stdout gets 100 pieces of 12 characters, 1200 in all, and stderr 100 pieces of 11, 1100 in
    // all. Both pass the 300 characters a result keeps. Exit code 77 also marks this row for the
    // extra checks at the end of fake_soffice.
    QTest::newRow("nothing written, long outputs")
        << QByteArray("i=0; while [ $i -lt 100 ]; do printf 'sortie n%03d ' $i; printf 'erreur %03d ' $i >&2; i=$((i+1)); done\nexit 77")
        << false << QStringLiteral("LibreOffice n'a pas produit de PDF") << 77;
  }

  void fake_soffice() {
    QFETCH(QByteArray, script);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(int, returncode);
    OcrFakeTree tree;
    // The order of the pieces matters: the row's own lines use $VALID, $out and $stem, so the
    // assignment and FIND_ARGUMENTS come first. For lettre.docx the stem is "lettre".
    const QString program =
        tree.program(QStringLiteral("bin/soffice"), "VALID='" + QFile::encodeName(valid_pdf_) + "'\n" + FIND_ARGUMENTS + script);
    const QString source = path(QStringLiteral("lettre.docx"));
    // Two bytes are enough, since the fake programs take the source's name from their arguments
    // and do not open it.
    QVERIFY(test_support::write_file(source, "PK"));
    const QString target = fresh_target();
    const ConversionResult result = convert_office_to_pdf(source, target, QStringLiteral(".docx"), with_soffice(program));
    QCOMPARE(result.ok(), ok);
    QCOMPARE(result.action(), QStringLiteral("office_to_pdf"));
    QCOMPARE(result.libreoffice_path, program);
    if (ok) {
      // Finding the text of valid_pdf_ in the target shows that the script's PDF was the one
      // delivered.
      QVERIFY(pdf_pages::page_markers(target).join(QLatin1Char(' ')).contains(QStringLiteral("Produit par le faux soffice")));
      QVERIFY(!result.error());
      return;
    }
    QCOMPARE(result.error(), error);
    QCOMPARE(result.returncode, returncode);
    // A rejected or half-written PDF must not reach the caller's target.
    QVERIFY(!QFileInfo::exists(target));
    if (returncode == 77) {
      // The limit includes the ellipsis: 299 characters of output and the mark make 300. The
      // beginning is kept, hence the check for "sortie n000".
      QCOMPARE(result.stdout_text->size(), 300);
      QVERIFY(result.stdout_text->endsWith(QStringLiteral("…")) && result.stdout_text->startsWith(QStringLiteral("sortie n000")));
      QCOMPARE(result.stderr_text->size(), 300);
      QVERIFY(result.stderr_text->endsWith(QStringLiteral("…")));
    }
  }

  // The script starts a 60-second child, notes its process number and waits, so the shell and the
  // child both outlive the 2-second limit. Ending the shell alone would leave the child running,
  // which the last checks would show.
  void hanging_soffice_is_ended_with_its_child() {
    OcrFakeTree tree;
    const QString pid_file = tree.path(QStringLiteral("child.pid"));
    const QString program = tree.program(QStringLiteral("bin/soffice"),
                                         "sleep 60 &\necho $! > '" + QFile::encodeName(pid_file) + "'\nwait");
    const QString source = path(QStringLiteral("lent.odt"));
    QVERIFY(test_support::write_file(source, "x"));
    const QString target = fresh_target();
    const ConversionResult result = convert_office_to_pdf(source, target, QStringLiteral(".odt"), with_soffice(program, 2));
    QVERIFY(!result.ok());
    QCOMPARE(result.action(), QStringLiteral("error"));
    QCOMPARE(result.error(), QStringLiteral("LibreOffice conversion timeout"));
    QCOMPARE(result.timeout, 2.0);
    QVERIFY(result.cwd && QFileInfo(*result.cwd).fileName().startsWith(QStringLiteral("zorva_lo_work_")));
    // The result still names the work folder, but the folder itself must be gone when the call
    // returns, even after a timeout.
    QVERIFY(!QFileInfo::exists(*result.cwd));
    const qint64 child = test_support::read_file(pid_file).trimmed().toLongLong();
    // A missing or unreadable number parses as 0, and kill with process 0 addresses the test's own
    // process group. The wait below would then never see the child end.
    QVERIFY(child > 0);
    // Signal 0 delivers nothing and tells whether the process exists. The check is repeated
    // because the child may vanish a moment after the converter returns.
    QTRY_VERIFY(::kill(static_cast<pid_t>(child), 0) != 0);
    QVERIFY(!QFileInfo::exists(target));
  }

  void run_preparation_errors_data() {
    QTest::addColumn<bool>("profile_error");
    QTest::newRow("profile folder error") << true;
    QTest::newRow("other system error") << false;
  }

  void run_preparation_errors() {
    QFETCH(bool, profile_error);
    ConverterOptions options = with_soffice(QStringLiteral("/opt/lo/soffice"));
    // The replaced run step throws before any process starts. The return type has to be written
    // out: a body that just throws would be deduced as void, which does not fit the expected
    // function type.
    options.libreoffice_run = [profile_error](const QString&, const QStringList&, const ep::LibreOfficeRunOptions&)
        -> ep::ExternalProcessResultV0 {
      if (profile_error) throw ep::ProfileFolderError(QStringLiteral("profil impossible"));
      throw std::runtime_error("plus de descripteurs");
    };
    const QString source = path(QStringLiteral("prep.xlsx"));
    QVERIFY(test_support::write_file(source, "x"));
    const ConversionResult result = convert_office_to_pdf(source, fresh_target(), QStringLiteral(".xlsx"), options);
    // Both exception types end in the same French prefix followed by their own message, so the
    // caller gets a result and no exception.
    QCOMPARE(result.error(), QStringLiteral("Impossible de lancer LibreOffice : ") +
                               (profile_error ? QStringLiteral("profil impossible") : QStringLiteral("plus de descripteurs")));
    QCOMPARE(result.libreoffice_path, QStringLiteral("/opt/lo/soffice"));
    QCOMPARE(result.action(), QStringLiteral("error"));
  }

  // Two refusals on one source: first detection returns an empty path, then a working program
  // meets a target that is already there.
  void missing_libreoffice_and_taken_target() {
    const QString source = path(QStringLiteral("lettre.doc"));
    QVERIFY(test_support::write_file(source, "x"));
    ConversionResult result =
        convert_office_to_pdf(source, fresh_target(), QStringLiteral(".doc"), {.detect_soffice = [] { return QString(); }});
    QCOMPARE(result.action(), QStringLiteral("libreoffice_missing"));
    QCOMPARE(result.error(), QStringLiteral("LibreOffice (soffice) introuvable"));

    OcrFakeTree tree;
    const QString program = tree.program(QStringLiteral("bin/soffice"),
                                         "VALID='" + QFile::encodeName(valid_pdf_) + "'\n" + FIND_ARGUMENTS + "cp \"$VALID\" \"$out/$stem.pdf\"");
    const QString target = fresh_target();
    QVERIFY(test_support::write_file(target, "déjà rangé"));
    result = convert_office_to_pdf(source, target, QStringLiteral(".doc"), with_soffice(program));
    QVERIFY(!result.ok());
    QCOMPARE(result.error(), TARGET_EXISTS_ERROR);
    // Return code 0 shows that the program itself succeeded; the refusal comes from the target,
    // whose bytes must stay as they were.
    QCOMPARE(result.returncode, 0);
    QCOMPARE(test_support::read_file(target), QByteArray("déjà rangé"));
  }

  // TMPDIR is pointed at a regular file, under which no folder can be made. Unlike the failures
  // above, this one leaves the converter as a WorkFolderError rather than as a result.
  void uncreatable_work_folder_reaches_the_caller() {
    QVERIFY(test_support::write_file(path(QStringLiteral("not_a_folder")), "x"));
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(path(QStringLiteral("not_a_folder"))));
    const QString source = path(QStringLiteral("x.odt"));
    test_support::write_file(source, "x");
    // The outcome is kept in a flag and checked at the end. A failing QVERIFY returns from the
    // test at once, which would leave TMPDIR broken for whatever runs next.
    bool raised = false;
    try {
      convert_office_to_pdf(source, fresh_target(), QStringLiteral(".odt"), with_soffice(QStringLiteral("/bin/true")));
    } catch (const WorkFolderError&) {
      raised = true;
    }
    // qgetenv gives an empty value for an unset variable, so an empty one is put back as unset.
    if (saved.isEmpty()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", saved);
    QVERIFY(raised);
  }
};

QTEST_MAIN(TestLibreOfficeConverter)
#include "test_libreoffice_converter.moc"
