// Page texts read side by side against one reader going through the pages in order: the same
// texts, in page order, cut at the same page by the character budget.

#include "documents/pdf_page_text.h"
#include "pdf_factory.h"

#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <optional>

namespace {

// A long first page and short ones after it: the readers of the later pages end first.
QStringList pages_of_an_act(int count) {
  QStringList lines;
  for (int line = 1; line <= 40; ++line) lines << QStringLiteral("Page 1, ligne %1 : pièces communiquées").arg(line);
  QStringList pages{lines.join(QLatin1Char('\n'))};
  for (int page = 2; page <= count; ++page) pages << QStringLiteral("Page %1 : conclusions").arg(page);
  return pages;
}

}  // namespace

// Each row reads one PDF twice, with one reader and with four. The two results must agree with
// each other and, where the source texts are known, with those texts. The data function writes the
// PDFs into dir_, which lives as long as the test object, so the files are still there when the
// rows run.
class TestPdfPageText : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  QString path(const QString& name) const { return dir_.filePath(name); }

 private Q_SLOTS:
  void side_by_side_reads_as_one_reader_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<qsizetype>("budget");
    QTest::addColumn<QStringList>("expected");  // the texts kept, page by page, when they are known
    QTest::addColumn<int>("kept");              // the pages kept, -1 when the file gives nothing

    // No text reaches this budget, so the rows that use it must give back their pages uncut.
    const qsizetype all = std::numeric_limits<qsizetype>::max();
    const QStringList four = pages_of_an_act(4);
    const QString act = path(QStringLiteral("acte.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(act, four));
    QTest::newRow("four pages") << act << all << four << 4;
    // The page that reaches the budget is kept whole and the reading ends after it: with a budget
    // of 1, page 1 is not cut down to one character.
    QTest::newRow("budget held on the first page") << act << qsizetype{1} << four.mid(0, 1) << 1;
    // Page 1 leaves the count one character short, so page 2 is still taken, and taken whole.
    QTest::newRow("budget held on the second page") << act << four.front().size() + 1 << four.mid(0, 2) << 2;
    // The budget is the exact sum of the first three texts, joined without a separator. Reaching
    // it is enough to stop, so page 4 must stay out.
    QTest::newRow("budget held just by the third page") << act << four.mid(0, 3).join(QString()).size() << four.mid(0, 3) << 3;

    const QString one = path(QStringLiteral("une.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(one, pages_of_an_act(1)));
    QTest::newRow("one page") << one << all << pages_of_an_act(1) << 1;

    const QStringList eleven = pages_of_an_act(11);
    const QString many = path(QStringLiteral("onze.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(many, eleven));
    QTest::newRow("more pages than readers") << many << all << eleven << 11;

    // A page without text keeps its place as an empty string; dropping it would shift the later
    // pages.
    const QStringList blank{four[0], QString(), four[2]};
    const QString with_blank = path(QStringLiteral("blanche.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(with_blank, blank));
    QTest::newRow("a blank page between two") << with_blank << all << blank << 3;

    const QString ghostscript = path(QStringLiteral("gs.pdf"));
    // The texts drawn here are not given as expected: an empty expected list leaves only the page
    // count and the agreement of both readings to check.
    QVERIFY(pdf_factory::write_ghostscript_pdf(ghostscript, {QStringLiteral("Premier acte"), QStringLiteral("Second acte"),
                                                             QStringLiteral("Tiers acte")}));
    QTest::newRow("written by Ghostscript") << ghostscript << all << QStringList() << 3;

    const QString damaged = path(QStringLiteral("abimee.pdf"));
    // The page index counts from 0, so 2 is page 3. The damaged page still counts among the four.
    QVERIFY(pdf_factory::damaged_stream_copy(act, damaged, 2));
    QTest::newRow("a damaged content stream on page 3") << damaged << all << QStringList() << 4;

    const QString looping = path(QStringLiteral("boucle.pdf"));
    QVERIFY(pdf_factory::looping_page_tree_pdf(looping));
    QTest::newRow("looping page tree") << looping << all << QStringList() << -1;
    const QString zero = path(QStringLiteral("zero.pdf"));
    QVERIFY(pdf_factory::zero_page_pdf(zero));
    // No page is a valid empty list (0), unlike the looping tree above, which gives no value at
    // all (-1).
    QTest::newRow("no page") << zero << all << QStringList() << 0;
  }

  void side_by_side_reads_as_one_reader() {
    QFETCH(QString, file);
    QFETCH(qsizetype, budget);
    QFETCH(QStringList, expected);
    QFETCH(int, kept);
    const std::optional<QStringList> alone = pdf_page_text::page_texts(file, budget, 1);
    const std::optional<QStringList> side_by_side = pdf_page_text::page_texts(file, budget, 4);
    QCOMPARE(side_by_side.has_value(), kept >= 0);
    QCOMPARE(alone.has_value(), side_by_side.has_value());
    if (!side_by_side) return;
    QCOMPARE(side_by_side->size(), kept);
    // An empty list means "not known", so such rows rely on the count above and the comparison
    // below.
    if (!expected.isEmpty()) QCOMPARE(*side_by_side, expected);
    QCOMPARE(*side_by_side, *alone);
  }
};

QTEST_MAIN(TestPdfPageText)
#include "test_pdf_page_text.moc"
