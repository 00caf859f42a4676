// The small widgets under the offscreen platform: the counters strip's placements, labels and
// counter tiles.

#include "foundation/widgets/dashboard_labels.h"

#include <QApplication>
#include <QEvent>
#include <QTest>
#include <QVBoxLayout>

using namespace zorva_pj_dashboard_prototype;

namespace {

// The tiles are made without a parent and handed to a strip. Their order matters: strip_placements
// matches expected widths and rows by index.
std::vector<CounterCard*> five_tiles() {
  return {new CounterCard("Total PJ", "0", COLORS.primary), new CounterCard("À ranger", "0", COLORS.orange),
          new CounterCard("Déjà rangées", "0", COLORS.green), new CounterCard("Ignorées", "0", COLORS.gray),
          new CounterCard("Erreurs", "0", COLORS.red)};
}

// Counts the layout requests a widget receives.
class LayoutRequestCounter : public QObject {
 public:
  // Only watches: the filter is removed by QObject when the counter goes out of scope.
  explicit LayoutRequestCounter(QObject* watched) { watched->installEventFilter(this); }
  int count = 0;

 protected:
  // Returning false passes the event on, so the strip's layout works as it would without the
  // counter.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) ++count;
    return false;
  }
};

}  // namespace

class TestKitWidgets : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The pairs 482/481 and 378/377 lie on either side of a switch. The wide tiles add up to 462 and
  // the narrow ones to 358, and each row needs 20 more, which fits four gaps of 5.
  void strip_placements_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("tile_widths");
    QTest::addColumn<QList<int>>("tile_rows");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("height");
    QTest::newRow("500") << 500 << QList<int>{86, 94, 112, 88, 82} << QList<int>{0, 0, 0, 0, 0} << "row5" << 68;
    QTest::newRow("482") << 482 << QList<int>{86, 94, 112, 88, 82} << QList<int>{0, 0, 0, 0, 0} << "row5" << 68;
    QTest::newRow("481") << 481 << QList<int>{66, 70, 90, 68, 64} << QList<int>{0, 0, 0, 0, 0} << "row5" << 68;
    QTest::newRow("378") << 378 << QList<int>{66, 70, 90, 68, 64} << QList<int>{0, 0, 0, 0, 0} << "row5" << 68;
    // One pixel too narrow for the five: the last tile moves down. Two rows of 68 and a gap of 5
    // give the height of 141.
    QTest::newRow("377") << 377 << QList<int>{66, 70, 90, 68, 64} << QList<int>{0, 0, 0, 0, 1} << "wrap" << 141;
    // Four narrow tiles take 294 plus three gaps of 5, so 309, which is more than 300; the fourth
    // therefore starts the second row.
    QTest::newRow("300") << 300 << QList<int>{66, 70, 90, 68, 64} << QList<int>{0, 0, 0, 1, 1} << "wrap" << 141;
    // Even the first two tiles, 66 and 70, do not fit side by side. Five heights of 68 and four
    // gaps of 5 make 360.
    QTest::newRow("100") << 100 << QList<int>{66, 70, 90, 68, 64} << QList<int>{0, 1, 2, 3, 4} << "col1" << 360;
  }
  void strip_placements() {
    QFETCH(int, width);
    QFETCH(QList<int>, tile_widths);
    QFETCH(QList<int>, tile_rows);
    QFETCH(QString, mode);
    QFETCH(int, height);
    const std::vector<CounterCard*> tiles = five_tiles();
    QWidget host;
    host.resize(600, 400);
    // The host has no layout, so nothing but the resize below decides the strip's width.
    auto& strip = *new AdaptiveCountersStrip(tiles, &host);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    strip.resize(width, 68);
    QCOMPARE(strip.width(), width);
    QCOMPARE(strip.layout_mode(), mode);
    // The hint asks for no width, only for the height of the current placement, so the strip does
    // not hold its parent at a certain width.
    QCOMPARE(strip.sizeHint(), QSize(0, height));
    auto* grid = static_cast<QGridLayout*>(strip.layout());
    for (int i = 0; i < 5; ++i) {
      // Equal minimum and maximum mean that the strip has fixed the tile at this width.
      QCOMPARE(tiles[i]->minimumWidth(), tile_widths[i]);
      QCOMPARE(tiles[i]->maximumWidth(), tile_widths[i]);
      // Row starts at -1, which no expected row equals, so a tile that is absent from the grid
      // cannot pass by chance.
      int row = -1, column = -1, row_span = 0, column_span = 0;
      grid->getItemPosition(grid->indexOf(tiles[i]), &row, &column, &row_span, &column_span);
      QCOMPARE(row, tile_rows[i]);
    }
  }

  void strip_of_width_zero_places_nothing() {
    QWidget host;
    auto* strip = new AdaptiveCountersStrip(five_tiles(), &host);
    strip->setGeometry(0, 0, 0, 68);
    // Even an explicit relayout must leave the mode empty while there is no width to place the
    // tiles in.
    strip->force_relayout();
    QCOMPARE(strip->layout_mode(), QString());
    // The first real width leads to a normal placement; 300 gives "wrap" as in the table above.
    strip->resize(300, 68);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(strip->layout_mode(), QString("wrap"));
  }

  void strip_same_width_places_nothing_again() {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* strip = new AdaptiveCountersStrip(five_tiles());
    layout->addWidget(strip);
    host.resize(300, 200);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(strip->layout_mode(), QString("wrap"));
    // Works off the layout requests left over from showing the window, which would otherwise be
    // counted below.
    QCoreApplication::processEvents();
    LayoutRequestCounter counter(strip);
    for (int i = 0; i < 3; ++i) {
      // Only the height changes, so the strip gets real resize events at an unchanged width.
      strip->resize(strip->width(), strip->height() + 1 + i);
      QCoreApplication::processEvents();
    }
    QCOMPARE(counter.count, 0);
    // The forced call places the tiles again despite the same width. It also proves that the
    // counter sees requests, so the zero above means something.
    strip->force_relayout();
    // Layout requests are posted, not delivered at once, so the count rises only after the events
    // have run.
    QCoreApplication::processEvents();
    QVERIFY(counter.count > 0);
    QCOMPARE(strip->layout_mode(), QString("wrap"));
  }

  void counter_tile_widths() {
    QCOMPARE(CounterCard("Déjà rangées", "0", COLORS.green).width(), 112);
    // The title is looked up without regard to case, accents or outer blanks: both spellings get
    // 112.
    QCOMPARE(CounterCard("  DEJA RANGEES ", "0", COLORS.green).width(), 112);
    QCOMPARE(CounterCard("Total PJ", "0", COLORS.primary).width(), 86);
    CounterCard tile("Erreurs", "0", COLORS.red);
    // A tile on its own may range from 56 to 130 wide; a strip later narrows this to one fixed
    // width.
    QCOMPARE(tile.minimumWidth(), 56);
    QCOMPARE(tile.maximumWidth(), 130);
    QCOMPARE(tile.sizeHint(), QSize(86, 68));
    QCOMPARE(tile.minimumSizeHint(), QSize(56, 68));
    tile.set_value("12");
    QCOMPARE(tile.value(), QString("12"));
  }

  void elided_label_lines() {
    const QString text = QStringLiteral("Convention d'honoraires signée par le client et retournée au cabinet");
    ElidedLabel one_line(text);
    one_line.show();
    one_line.resize(80, 30);
    // Only the ending is checked, because where the cut falls depends on the font. The tooltip
    // keeps the text that the label can no longer show.
    QVERIFY(one_line.text().endsWith(QStringLiteral("…")));
    QCOMPARE(one_line.toolTip(), text);
    // Wrapped whole while every word fits a line; a word wider than the line is cut to it.
    ElidedLabel two_lines(text, {.max_lines = 2});
    two_lines.show();
    two_lines.resize(240, 60);
    QCOMPARE(two_lines.text(), text);
    QVERIFY(two_lines.wordWrap());
    // Two line heights and 2 pixels more, so a longer text cannot push the label past max_lines.
    QCOMPARE(two_lines.maximumHeight(), two_lines.fontMetrics().lineSpacing() * 2 + 2);
    // The second word is wider than the 80 pixels set next. Wrapping alone cannot help there, so
    // the word itself is cut while "Le" stays whole.
    two_lines.set_full_text(QStringLiteral("Le Anticonstitutionnellement"));
    two_lines.resize(80, 60);
    QCOMPARE(two_lines.full_text(), QStringLiteral("Le Anticonstitutionnellement"));
    QCOMPARE(two_lines.text().section(QLatin1Char(' '), 0, 0), QStringLiteral("Le"));
    QVERIFY(two_lines.text().endsWith(QStringLiteral("…")));
    // Takes everything after the first blank, the cut word with its ellipsis, and measures it
    // against the line.
    QVERIFY(two_lines.fontMetrics().horizontalAdvance(two_lines.text().section(QLatin1Char(' '), 1)) <= 80);
    // A new text is fitted again at the current size without a resize, and the tooltip follows it.
    one_line.set_full_text("Court");
    QCOMPARE(one_line.text(), QString("Court"));
    QCOMPARE(one_line.toolTip(), QString("Court"));
    ElidedLabel no_tooltip(text, {.show_tooltip = false});
    QCOMPARE(no_tooltip.toolTip(), QString());
  }

  void label_colour_through_the_palette() {
    QWidget host;
    // The host owns the label and deletes it at the end of the test.
    QLabel* label = make_label("Texte", {.point_size = 9, .bold = true, .color = COLORS.red}, &host);
    // The colour goes into the palette and no sheet is set, so a sheet set by the caller later has
    // nothing to compete with.
    QCOMPARE(label->styleSheet(), QString());
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(COLORS.red));
    QCOMPARE(label->font().pointSize(), 9);
    QVERIFY(label->font().bold());
    QVERIFY(!label->autoFillBackground());
    QVERIFY(!label->wordWrap());
    // A sheet the caller sets later still works.
    label->setStyleSheet("color: #00AEEF;");
    host.resize(100, 40);
    // A style sheet reaches the palette when the widget is polished, which happens at the latest
    // when it is shown; the colour is therefore read after this.
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor("#00AEEF"));
    ElidedLabel elided("Texte", {.color = COLORS.green});
    QCOMPARE(elided.styleSheet(), QString());
    QCOMPARE(elided.palette().color(QPalette::WindowText), QColor(COLORS.green));
  }
};

// Starts a QApplication, without which no widget can be created.
QTEST_MAIN(TestKitWidgets)
#include "test_kit_widgets.moc"
