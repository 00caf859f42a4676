// The structural check against its oracle, "qpdf --check", on sound files of several producers
// and on files damaged in the ways the check must catch.

#include "documents/pdf_structure_check.h"
#include "pdf_factory.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QTest>

using pdf_structure_check::check_pdf_structure;

// Each row states whether a file should pass, then holds the report against both that verdict and
// the one of pdf_factory::qpdf_check. A disagreement between the two checkers therefore fails even
// when the table itself is right about one of them.
class TestPdfStructureCheck : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Written once and then only read: the damaged, linearized and password rows work on copies
  // under other names.
  QString text_pdf_;

  QString path(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  // QtTest runs this before the data function, which needs text_pdf_ for its first row and for its
  // copies.
  void initTestCase() {
    text_pdf_ = path(QStringLiteral("texte.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(text_pdf_, {QStringLiteral("Premier"), QStringLiteral("Second"), QStringLiteral("Tiers")}));
  }

  void agrees_with_the_command_line_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("problem");  // a part of qpdf's words for the fault
    QTest::newRow("written by Qt") << text_pdf_ << true << QString();
    const QString ghostscript = path(QStringLiteral("gs.pdf"));
    QVERIFY(pdf_factory::write_ghostscript_pdf(ghostscript, {QStringLiteral("Un"), QStringLiteral("Deux")}));
    QTest::newRow("written by Ghostscript") << ghostscript << true << QString();
    const QString scanned = path(QStringLiteral("scan.pdf"));
    QVERIFY(pdf_factory::write_scanned_pdf(scanned, {QStringLiteral("Numérisé")}));
    QTest::newRow("scanned page, its JPEG decoded") << scanned << true << QString();
    const QString linearized = path(QStringLiteral("lineaire.pdf"));
    // This row needs the qpdf program on the machine; an exit code other than 0 ends the data
    // function here, before the later rows are added.
    QCOMPARE(test_support::run_program(QStringLiteral("qpdf"), {QStringLiteral("--linearize"), text_pdf_, linearized}), 0);
    QTest::newRow("linearized") << linearized << true << QString();
    const QString owner = path(QStringLiteral("proprio.pdf"));
    // A PDF with only an owner password opens without asking for one, so the check must read it
    // like a plain file.
    QVERIFY(pdf_factory::owner_password_copy(text_pdf_, owner));
    QTest::newRow("owner password only") << owner << true << QString();
    const QString zero = path(QStringLiteral("zero.pdf"));
    QVERIFY(pdf_factory::zero_page_pdf(zero));
    QTest::newRow("no page") << zero << true << QString();
    const QString damaged = path(QStringLiteral("abime.pdf"));
    // The index counts from 0 while the message counts from 1, so damage at 1 is reported as "page
    // 2".
    QVERIFY(pdf_factory::damaged_stream_copy(text_pdf_, damaged, 1));
    QTest::newRow("damaged content stream") << damaged << false << QStringLiteral("page 2: content stream");
    const QString damaged_font = path(QStringLiteral("police_abimee.pdf"));
    QVERIFY(pdf_factory::damaged_font_file_copy(text_pdf_, damaged_font));
    // The command line leaves a deflated stream undecoded when it writes it compressed again, so
    // a damaged font file passes: the check keeps to that.
    QTest::newRow("damaged font file") << damaged_font << true << QString();
    const QString truncated = path(QStringLiteral("tronque.pdf"));
    // Reading can rebuild such a file, yet a file that needed repair must not pass.
    QVERIFY(pdf_factory::truncated_copy(text_pdf_, truncated, 0.9));
    QTest::newRow("truncated, repaired on reading") << truncated << false << QString();
    const QString text = path(QStringLiteral("notes.pdf"));
    // The name ends in .pdf but the content does not follow: the verdict must come from the bytes.
    QVERIFY(test_support::write_file(text, "pas un PDF"));
    QTest::newRow("not a PDF") << text << false << QString();
    // A missing file has to come back as a failed report. An exception would end the row, since
    // the call below has nothing around it to catch one.
    QTest::newRow("missing") << path(QStringLiteral("absent.pdf")) << false << QString();
  }

  void agrees_with_the_command_line() {
    QFETCH(QString, file);
    QFETCH(bool, passes);
    QFETCH(QString, problem);
    const pdf_structure_check::StructureReport report = check_pdf_structure(file);
    QCOMPARE(report.passed, passes);
    QCOMPARE(report.passed, pdf_factory::qpdf_check(file));
    // A report that passes carries no problem text, and one that fails must carry some.
    QCOMPARE(report.problem.isEmpty(), passes);
    // Every text contains the empty string, so a row without expected words checks nothing here;
    // the line above already asks for a text on failure.
    QVERIFY2(report.problem.contains(problem), qPrintable(report.problem));
  }
};

QTEST_MAIN(TestPdfStructureCheck)
#include "test_pdf_structure_check.moc"
