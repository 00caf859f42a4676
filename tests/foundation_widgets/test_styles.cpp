// The shared button and combo style sheets.
#include "foundation/widgets/toolbox_ux_styles.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace toolbox_ux_styles;

namespace {

// Renders buttons and a combo box to images and reads back colours and shapes, so most of the
// styling is judged by what is drawn, not by the sheet's text. A button is sampled at its left
// edge for the border and 6 pixels further in for the fill. The combo's arrow is separated from
// its background by darkness and measured row by row, closed and then open. Image points equal
// widget points only at a device pixel ratio of 1.
QColor pixel(QWidget& widget, QPoint point) { return widget.grab().toImage().pixelColor(point); }

// A point inside the button's border, away from the rounded corners and the text.
QPoint inside(const QWidget& widget) { return {6, widget.height() / 2}; }

// The box bounds all arrow pixels; the widths run from top to bottom, with one entry for each row
// that holds an arrow pixel.
struct ArrowShape {
  QRect box;
  std::vector<int> row_widths;
};

// The pixels inside the border and its rounded corners (radius 8), in the right 30 columns,
// visibly darker than the pale background: the arrow.
ArrowShape arrow_shape(const QImage& image) {
  ArrowShape shape;
  for (int y = 8; y < image.height() - 8; ++y) {
    int width = 0;
    // For a width of 200 this scans columns 170 to 197, leaving out the two at the right border.
    for (int x = image.width() - 30; x < image.width() - 2; ++x) {
      const QColor colour = image.pixelColor(x, y);
      // Lightness runs from 0 to 255. Translucent pixels and those at 220 or above count as
      // background.
      if (colour.alpha() < 255 || colour.lightness() >= 220) continue;
      ++width;
      // Uniting with a null rectangle returns the other one, so the first pixel found starts the
      // box.
      shape.box = shape.box.united(QRect(x, y, 1, 1));
    }
    // Empty rows are skipped here, but a gap inside the arrow would still show in the height of
    // the box.
    if (width > 0) shape.row_widths.push_back(width);
  }
  return shape;
}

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
    // The style sheet selects by object name, so a different name would leave the button unstyled.
    QCOMPARE(button->objectName(), QStringLiteral("toolboxPrimaryAction"));
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(button->minimumHeight(), 36);
    button->resize(160, 40);
    window.show();
    window.activateWindow();
    // Keyboard focus needs an active window; without this wait the focus checks below could not
    // succeed.
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Moves the focus away first, so that the button is drawn in its unfocused state, where border
    // and fill share one colour.
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QCOMPARE(pixel(*button, inside(*button)), QColor(QStringLiteral("#168BFF")));
    QCOMPARE(pixel(*button, {0, button->height() / 2}), QColor(QStringLiteral("#168BFF")));
    // A neighbour keeps its own look.
    QVERIFY(pixel(*other, inside(*other)) != QColor(QStringLiteral("#168BFF")));

    button->setFocus();
    QTRY_VERIFY(button->hasFocus());
    // Focus recolours the border only; the next check makes sure the fill stays as it was.
    QCOMPARE(pixel(*button, {0, button->height() / 2}), QColor(QStringLiteral("#00AEEF")));
    QCOMPARE(pixel(*button, inside(*button)), QColor(QStringLiteral("#168BFF")));

    button->setEnabled(false);
    QCOMPARE(pixel(*button, inside(*button)), QColor(QStringLiteral("#A8C7E8")));
    QVERIFY(toolbox_primary_btn_style().contains(QStringLiteral("color: #F5F8FC")));
  }

  void large_primary_and_secondary_sheets() {
    QVERIFY(toolbox_primary_btn_style(true).contains(QStringLiteral("padding: 12px 20px")));
    QVERIFY(toolbox_primary_btn_style(false).contains(QStringLiteral("padding: 8px 16px")));
    // The selector limits the sheet to widgets with this object name, which must match the one set
    // when the style is applied.
    QVERIFY(toolbox_secondary_btn_style().startsWith(QStringLiteral("QPushButton#toolboxSecondaryAction {")));
  }

  void secondary_button_keeps_its_click_handler() {
    QPushButton button(QStringLiteral("Parcourir"));
    int clicks = 0;
    // Connected before styling, so the single click counted at the end shows that styling neither
    // drops nor doubles the connection.
    connect(&button, &QPushButton::clicked, [&clicks] { ++clicks; });
    apply_toolbox_secondary_button(&button);
    QCOMPARE(button.objectName(), QStringLiteral("toolboxSecondaryAction"));
    QCOMPARE(button.minimumHeight(), 32);
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    button.resize(160, 40);
    // The button is never shown: grab renders a hidden widget too.
    QCOMPARE(pixel(button, inside(button)), QColor(QStringLiteral("#FFFFFF")));
    button.click();
    QCOMPARE(clicks, 1);
  }

  // The arrow as drawn: a downward triangle of 10 × 6 pixels in the text colour, 8 pixels from the
  // right edge, centred in height, the same with the list open.
  void combo_arrow_is_a_triangle_the_same_open_and_closed() {
    QWidget window;
    auto* combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("Un"), QStringLiteral("Deux")});
    combo->setStyleSheet(zorva_combo_qss());
    combo->resize(200, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage closed = combo->grab().toImage();
    const QString shots = QCoreApplication::applicationDirPath() + "/screenshots/styles";
    QDir().mkpath(shots);
    QVERIFY(closed.save(shots + "/combo_arrow.png"));
    const ArrowShape arrow = arrow_shape(closed);
    QCOMPARE(arrow.box.width(), 10);
    QCOMPARE(arrow.box.height(), 6);
    // QRect::right() is the last column inside the box. With a width of 200 the arrow covers
    // columns 182 to 191, and 199 - 191 = 8.
    QCOMPARE(closed.width() - 1 - arrow.box.right(), 8);
    // Six rows have no middle pixel: rows 17 to 22 give a centre of 19 against 40 / 2 = 20, hence
    // the tolerance of one.
    QVERIFY(qAbs(arrow.box.center().y() - closed.height() / 2) <= 1);
    // Wide at the top, a point at the bottom: no bar.
    QCOMPARE(arrow.row_widths.front(), 10);
    QVERIFY(arrow.row_widths.back() <= 2);
    // Read from the bottom up the widths must never shrink; equal neighbours are allowed.
    QVERIFY(std::is_sorted(arrow.row_widths.rbegin(), arrow.row_widths.rend()));
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    const QImage open = combo->grab().toImage();
    // Taken while the list is open: the same box and the same row widths mean that the arrow
    // neither moves nor changes shape.
    QCOMPARE(arrow_shape(open).box, arrow.box);
    QCOMPARE(arrow_shape(open).row_widths, arrow.row_widths);
    combo->hidePopup();
    QVERIFY(zorva_combo_qss().endsWith(zorva_combo_popup_qss()));
  }
};

QTEST_MAIN(TestStyles)
#include "test_styles.moc"
