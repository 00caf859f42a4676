// The radio button that elides its label: whole and without tooltip when it fits, cut with "…"
// and whole in the tooltip when its layout makes it narrower than its text.
#include "foundation/widgets/eliding_radio_button.h"

#include <QHBoxLayout>
#include <QTest>

class TestElidingRadioButton : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void label_by_width_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("elided");
    QTest::newRow("room to spare") << 900 << false;
    QTest::newRow("narrower than the label") << 160 << true;
  }
  void label_by_width() {
    QFETCH(int, width);
    QFETCH(bool, elided);
    const QString text = QStringLiteral("Qualité élevée — Préserve une excellente qualité visuelle avec une compression modérée.");
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* button = new ElidingRadioButton(text);
    layout->addWidget(button);
    host.resize(width, 40);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(button->minimumSizeHint().width() < 60);
    QVERIFY(button->width() <= width);
    QCOMPARE(button->text(), text);
    QCOMPARE(button->shown_text().endsWith(QStringLiteral("…")), elided);
    QCOMPARE(button->toolTip(), elided ? text : QString());
    if (!elided) QCOMPARE(button->shown_text(), text);
  }
};

QTEST_MAIN(TestElidingRadioButton)
#include "test_eliding_radio_button.moc"
