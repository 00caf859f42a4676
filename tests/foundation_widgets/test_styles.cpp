// The shared button and combo style sheets.
#include "foundation/widgets/toolbox_ux_styles.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

using namespace toolbox_ux_styles;

namespace {

QColor pixel(QWidget& widget, QPoint point) { return widget.grab().toImage().pixelColor(point); }

// A point inside the button's border, away from the rounded corners and the text.
QPoint inside(const QWidget& widget) { return {6, widget.height() / 2}; }

}  // namespace

class TestStyles : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void primary_button_states() {
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Lancer"), &window);
    auto* other = new QPushButton(QStringLiteral("Autre"), &window);
    other->move(0, 100);
    apply_toolbox_primary_button(button);
    QCOMPARE(button->objectName(), QStringLiteral("toolboxPrimaryAction"));
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(button->minimumHeight(), 36);
    button->resize(160, 40);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(pixel(*button, inside(*button)), QColor(QStringLiteral("#168BFF")));
    QCOMPARE(pixel(*button, {0, button->height() / 2}), QColor(QStringLiteral("#168BFF")));
    // A neighbour keeps its own look.
    QVERIFY(pixel(*other, inside(*other)) != QColor(QStringLiteral("#168BFF")));

    button->setFocus();
    QTRY_VERIFY(button->hasFocus());
    QCOMPARE(pixel(*button, {0, button->height() / 2}), QColor(QStringLiteral("#00AEEF")));
    QCOMPARE(pixel(*button, inside(*button)), QColor(QStringLiteral("#168BFF")));

    button->setEnabled(false);
    QCOMPARE(pixel(*button, inside(*button)), QColor(QStringLiteral("#A8C7E8")));
    QVERIFY(toolbox_primary_btn_style().contains(QStringLiteral("color: #F5F8FC")));
  }

  void large_primary_and_secondary_sheets() {
    QVERIFY(toolbox_primary_btn_style(true).contains(QStringLiteral("padding: 12px 20px")));
    QVERIFY(toolbox_primary_btn_style(false).contains(QStringLiteral("padding: 8px 16px")));
    QVERIFY(toolbox_secondary_btn_style().startsWith(QStringLiteral("QPushButton#toolboxSecondaryAction {")));
  }

  void secondary_button_keeps_its_click_handler() {
    QPushButton button(QStringLiteral("Parcourir"));
    int clicks = 0;
    connect(&button, &QPushButton::clicked, [&clicks] { ++clicks; });
    apply_toolbox_secondary_button(&button);
    QCOMPARE(button.objectName(), QStringLiteral("toolboxSecondaryAction"));
    QCOMPARE(button.minimumHeight(), 32);
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    button.resize(160, 40);
    QCOMPARE(pixel(button, inside(button)), QColor(QStringLiteral("#FFFFFF")));
    button.click();
    QCOMPARE(clicks, 1);
  }

  void combo_arrow_is_the_same_open_and_closed() {
    QWidget window;
    auto* combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("Un"), QStringLiteral("Deux")});
    combo->setStyleSheet(zorva_combo_qss());
    combo->resize(200, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage closed = combo->grab().toImage();
    // Pixels of the text colour near the right edge: the arrow drawn by its borders.
    const auto arrow_pixels = [](const QImage& image) {
      int count = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = image.width() - 30; x < image.width(); ++x) count += image.pixelColor(x, y) == QColor(0x17, 0x20, 0x33);
      }
      return count;
    };
    QVERIFY(arrow_pixels(closed) > 10);
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    const QImage open = combo->grab().toImage();
    QCOMPARE(arrow_pixels(open), arrow_pixels(closed));
    combo->hidePopup();
    QVERIFY(zorva_combo_qss().endsWith(zorva_combo_popup_qss()));
  }
};

QTEST_MAIN(TestStyles)
#include "test_styles.moc"
