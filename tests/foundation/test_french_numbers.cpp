// Numbers and counted nouns of the program's own French texts.
#include "foundation/french_numbers.h"

#include <QTest>

#include <limits>

using namespace french_numbers;

namespace {

// The text with its narrow no-break spaces shown as "_" and its no-break spaces as "~".
QString visible(QString text) {
  return text.replace(QChar(GROUP_SEPARATOR), QLatin1Char('_')).replace(QChar(NUMBER_SPACE), QLatin1Char('~'));
}

}  // namespace

class TestFrenchNumbers : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void integers_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0";
    QTest::newRow("1") << qint64(1) << "1";
    QTest::newRow("999") << qint64(999) << "999";
    QTest::newRow("1000") << qint64(1000) << "1_000";
    QTest::newRow("60000") << qint64(60000) << "60_000";
    QTest::newRow("1234567") << qint64(1234567) << "1_234_567";
    QTest::newRow("-1500") << qint64(-1500) << "-1_500";
    QTest::newRow("lowest") << std::numeric_limits<qint64>::min() << "-9_223_372_036_854_775_808";
    QTest::newRow("highest") << std::numeric_limits<qint64>::max() << "9_223_372_036_854_775_807";
  }
  void integers() {
    QFETCH(qint64, value);
    QFETCH(QString, text);
    QCOMPARE(visible(format_integer(value)), text);
  }

  void counted_nouns_data() {
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("singular");
    QTest::addColumn<QString>("plural");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << "page" << "pages" << "0~page";
    QTest::newRow("one") << qint64(1) << "page" << "pages" << "1~page";
    QTest::newRow("two") << qint64(2) << "page" << "pages" << "2~pages";
    QTest::newRow("irregular plural") << qint64(3) << "fichier original" << "fichiers originaux"
                                      << "3~fichiers originaux";
    QTest::newRow("thousands") << qint64(12500) << "pixel" << "pixels" << "12_500~pixels";
    QTest::newRow("minus one") << qint64(-1) << "jour" << "jours" << "-1~jour";
    QTest::newRow("minus two") << qint64(-2) << "jour" << "jours" << "-2~jours";
  }
  void counted_nouns() {
    QFETCH(qint64, count);
    QFETCH(QString, singular);
    QFETCH(QString, plural);
    QFETCH(QString, text);
    QCOMPARE(visible(count_with_noun(count, singular, plural)), text);
  }
};

QTEST_GUILESS_MAIN(TestFrenchNumbers)
#include "test_french_numbers.moc"
