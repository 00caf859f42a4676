// The responsive action bar: rows, order, visibility and coalesced layouts.
#include "foundation/widgets/responsive_action_bar.h"

#include <QMap>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Counts the layouts the bar runs.
using responsive_action_bar::ResponsiveActionBar;

// Drives a responsive action bar and checks how many buttons land on each row, in which order, and
// how often it lays them out. All but the last case register buttons through a fixture, show its
// window and read positions back from the widgets, not from the bar's own lists. This subclass
// counts the passes through the virtual relayout, then hands over to the base. A layout may run
// later than the call that asks for it, so placement is polled with the QTRY macros.
class CountingBar : public ResponsiveActionBar {
 public:
  using ResponsiveActionBar::ResponsiveActionBar;
  int relayouts = 0;

 protected:
  void relayout() override {
    ++relayouts;
    ResponsiveActionBar::relayout();
  }
};

// A window holding one bar of a chosen width, with buttons whose width hint is exactly 100 pixels.
struct BarFixture {
  QWidget window;
  // Owned by the window as its child. The window is declared first, so it already exists when this
  // initialiser takes its address.
  CountingBar* bar = new CountingBar(&window);

  explicit BarFixture(int width) {
    window.resize(900, 300);
    // No layout manages the bar, so it keeps the chosen width although the window is 900 pixels
    // wide.
    bar->setGeometry(0, 0, width, 120);
  }

  QPushButton* button(const QString& text, int order) {
    auto* created = new QPushButton(text);
    // Set before registration, so the bar sees a 100-pixel button from its first measurement on.
    created->setMinimumWidth(100);
    bar->add_button(created, order);
    return created;
  }

  void show() {
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }
};

// The visible buttons' texts row by row, left to right, as laid out (a row is the buttons sharing
// one top edge); empty while two buttons still share one place, that is before the first layout.
QList<QStringList> rows(const ResponsiveActionBar& bar) {
  // Both maps iterate by ascending key, which gives rows from top to bottom and texts from left to
  // right whatever order the buttons come in.
  QMap<int, QMap<int, QString>> by_place;
  for (const QPushButton* button : bar.visible_buttons()) {
    const QPoint place = button->mapTo(&bar, QPoint(0, 0));
    // The empty result matches no expected value, so a polling caller keeps waiting. A lone button
    // cannot collide and is reported even before a layout.
    if (by_place[place.y()].contains(place.x())) return {};
    by_place[place.y()][place.x()] = button->text();
  }
  QList<QStringList> result;
  for (const auto& row : by_place) result << row.values();
  return result;
}

QList<int> row_sizes_of(const ResponsiveActionBar& bar) {
  QList<int> sizes;
  for (const QStringList& row : rows(bar)) sizes << int(row.size());
  return sizes;
}

using Rows = QList<QStringList>;

}  // namespace

class TestActionBar : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void wraps_when_the_row_does_not_fit_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("wrap_after");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("wrapped");
    QTest::addColumn<QList<int>>("row_sizes");
    // Three buttons and two 10-pixel gaps need 320, so 300 is too narrow. Wrapping after 3 would
    // leave the second row empty, hence the cap at 2 and rows of 2 and 1.
    QTest::newRow("three in 300: capped at count minus one") << 300 << 3 << 3 << true << QList<int>{2, 1};
    // 3 × 100 + 2 × 10 is exactly 320: a width equal to the need still counts as fitting.
    QTest::newRow("three in 320 fit") << 320 << 3 << 3 << false << QList<int>{3};
    // The button is wider than the bar, yet there is nothing to move to a second row.
    QTest::newRow("one never wraps") << 40 << 3 << 1 << false << QList<int>{1};
    // Five buttons need 540 pixels. The remaining three share the second row, as there are at most
    // two rows here.
    QTest::newRow("wrap after two of five") << 400 << 2 << 5 << true << QList<int>{2, 3};
    QTest::newRow("wrap after zero means one") << 300 << 0 << 3 << true << QList<int>{1, 2};
  }
  void wraps_when_the_row_does_not_fit() {
    QFETCH(int, width);
    QFETCH(int, wrap_after);
    QFETCH(int, count);
    QFETCH(bool, wrapped);
    QFETCH(QList<int>, row_sizes);
    BarFixture fixture(width);
    fixture.bar->set_wrap_after(wrap_after);
    for (int index = 0; index < count; ++index) {
      QPushButton* button = fixture.button(QStringLiteral("B%1").arg(index), (index + 1) * 10);
      // The row arithmetic of the table holds only if the font does not push the hint above the
      // 100-pixel minimum.
      QVERIFY(button->sizeHint().width() <= 100);
      // The fixture sets no minimum height, so the 36 comes from registration.
      QCOMPARE(button->minimumHeight(), 36);
      QCOMPARE(button->focusPolicy(), Qt::StrongFocus);
    }
    fixture.show();
    QTRY_COMPARE(fixture.bar->is_wrapped(), wrapped);
    QTRY_COMPARE(row_sizes_of(*fixture.bar), row_sizes);
    const int tallest = fixture.bar->visible_buttons().first()->sizeHint().height();
    // Read after the rows have settled: two rows of the tallest button with 8 pixels between them,
    // or a single row.
    QCOMPARE(fixture.bar->minimumHeight(), wrapped ? 2 * tallest + 8 : tallest);
  }

  void order_and_registration_rules() {
    BarFixture fixture(900);
    QPushButton* close = fixture.button(QStringLiteral("Fermer"), 999);
    QPushButton* first = fixture.button(QStringLiteral("Premier"), 20);
    QPushButton* second = fixture.button(QStringLiteral("Second"), 20);
    QPushButton* moved = fixture.button(QStringLiteral("Déplacé"), 50);
    // Registering a button again replaces its order and lists it once: from 50 to 5 it moves ahead
    // of the two buttons at 20, which keep their registration order.
    fixture.bar->add_button(moved, 5);
    auto* hidden = new QPushButton(QStringLiteral("  Caché "));
    // Hidden before registration: it must keep its place in the full list, stay out of the visible
    // one, and not reappear when the window is shown.
    hidden->hide();
    fixture.bar->add_button(hidden, 30);
    fixture.show();

    QCOMPARE(fixture.bar->buttons(), QList<QPushButton*>({moved, first, second, hidden, close}));
    QCOMPARE(fixture.bar->visible_buttons(), QList<QPushButton*>({moved, first, second, close}));
    QVERIFY(fixture.bar->has_button_text(QStringLiteral("Caché")));
    QVERIFY(!fixture.bar->has_button_text(QStringLiteral("Ouvrir")));
    QVERIFY(hidden->isHidden());
    QCOMPARE(hidden->parentWidget() != nullptr, true);
    QTRY_COMPARE(rows(*fixture.bar),
                 Rows({{QStringLiteral("Déplacé"), QStringLiteral("Premier"), QStringLiteral("Second"),
                        QStringLiteral("Fermer")}}));
  }

  void removing_closes_the_gap() {
    BarFixture fixture(900);
    QPushButton* left = fixture.button(QStringLiteral("Gauche"), 10);
    QPushButton* middle = fixture.button(QStringLiteral("Milieu"), 20);
    QPushButton* right = fixture.button(QStringLiteral("Droite"), 30);
    fixture.show();
    QTRY_VERIFY(right->x() > middle->x());
    // Noted before the removal, because the right-hand button has to end up exactly here.
    const int middle_x = middle->x();
    fixture.bar->remove_button(middle);
    QVERIFY(middle->isHidden());
    QCOMPARE(fixture.bar->buttons(), QList<QPushButton*>({left, right}));
    QTRY_COMPARE(right->x(), middle_x);
    // A removed button is hidden but still has a parent, so the pointer stays valid and the object
    // is not left without an owner.
    QVERIFY(middle->parent() != nullptr);
  }

  void ten_requests_give_one_relayout() {
    BarFixture fixture(900);
    fixture.button(QStringLiteral("Un"), 10);
    fixture.button(QStringLiteral("Deux"), 20);
    fixture.show();
    QTRY_VERIFY(!rows(*fixture.bar).isEmpty());
    // Runs requests still pending from the setup, so that they are not counted after the reset.
    QCoreApplication::processEvents();
    fixture.bar->relayouts = 0;
    for (int request = 0; request < 10; ++request) fixture.bar->schedule_relayout();
    QTRY_COMPARE(fixture.bar->relayouts, 1);
    // The poll above stops as soon as the count reaches 1; another turn of the event loop would
    // reveal a second queued layout.
    QCoreApplication::processEvents();
    QCOMPARE(fixture.bar->relayouts, 1);
  }

  void unsized_bar_wraps_beyond_720_pixels() {
    ResponsiveActionBar bar;
    QCOMPARE(bar.minimumSizeHint(), QSize(0, 44));
    // The buttons also get a parent when registered, so they must be deleted before the bar;
    // otherwise both owners would delete them.
    std::vector<std::unique_ptr<QPushButton>> owned;
    const auto add = [&](int width) {
      owned.push_back(std::make_unique<QPushButton>(QStringLiteral("x")));
      owned.back()->setMinimumWidth(width);
      bar.add_button(owned.back().get(), int(owned.size()));
    };
    add(350);
    add(350);
    const int tallest = owned.front()->sizeHint().height();
    // 350 + 10 + 350 = 710 stays within 720, so one row is enough.
    QCOMPARE(bar.minimumSizeHint(), QSize(710, tallest));
    add(100);
    // 350 + 350 + 100 and two gaps exceed 720: two on the first row (capped), one on the second.
    QCOMPARE(bar.minimumSizeHint(), QSize(710, 2 * tallest + 8));
    // The size hint above already answers for two rows at once, while the wrapped state is polled.
    QTRY_VERIFY(bar.is_wrapped());
    owned.clear();
  }
};

QTEST_MAIN(TestActionBar)
#include "test_action_bar.moc"
