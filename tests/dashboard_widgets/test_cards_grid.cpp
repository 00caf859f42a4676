// The sender cards grid and the sender card under the offscreen platform: column and width
// rules, usable width, size hints, deferred layout passes, the card's lines, selection and menu,
// and the font rule.

#include "dashboard/widgets/dashboard_fonts.h"
#include "foundation/widgets/dashboard_labels.h"
#include "dashboard/widgets/sender_cards_grid.h"
#include "queued_turns.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QMenu>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace zorva_pj_dashboard_prototype;
using attachment_records::Attachment;
using attachment_records::Sender;
using piece_status::PieceStatus;

namespace {

// A fixed present. Tests that check "Aujourd'hui" or "Hier" hand it to the card as its clock, so
// they do not depend on the day they run.
const QDateTime NOW(QDate(2026, 3, 20), QTime(14, 5));

// The attachment identifier joins message and name, so pieces of one message stay distinct: "m1|a"
// and "m1|b". An empty message_id is allowed and is used to test how mails are counted.
Attachment piece(const QString& name, PieceStatus status, const QString& message_id, const QDateTime& received) {
  Attachment attachment;
  attachment.filename = name;
  attachment.extension = "pdf";
  attachment.status = status;
  attachment.message_id = message_id;
  attachment.attachment_id = message_id + "|" + name;
  attachment.received_at = received;
  attachment.mailbox = "avocat@example.test";
  attachment.size_kb = 10;
  return attachment;
}

// Every sender has the same address whatever its name. The attachments are moved in, so callers
// pass a temporary list.
Sender sender_with(std::vector<Attachment> attachments, const QString& name = "Maître Durand") {
  Sender sender;
  sender.name = name;
  sender.email = "durand@cabinet.test";
  sender.attachments = std::move(attachments);
  return sender;
}

// An elided label gives its full text, so a test can look for a line without depending on the
// card's width. The second search also finds the elided labels, which are QLabels too, hence the
// cast that skips them.
QStringList label_texts(QWidget& widget) {
  QStringList texts;
  for (ElidedLabel* label : widget.findChildren<ElidedLabel*>()) texts << label->full_text();
  for (QLabel* label : widget.findChildren<QLabel*>()) {
    if (qobject_cast<ElidedLabel*>(label) == nullptr) texts << label->text();
  }
  return texts;
}

// The cards are made without a parent, each with its own message identifier. set_cards() does not
// delete the cards it replaces, so a caller that renders repeatedly must do so, as the test of
// repeated renders does.
std::vector<SenderCard*> cards(int count) {
  std::vector<SenderCard*> made;
  for (int i = 0; i < count; ++i) {
    made.push_back(new SenderCard(sender_with({piece("a", PieceStatus::A_RANGER, QString::number(i), NOW)}), {}, {}));
  }
  return made;
}

}  // namespace

// The width rules are first tested as plain functions on numbers, then through real grids, where
// the usable width comes from the grid, its parent or a scroll area's viewport. The card tests
// read labels, margins and callbacks from single cards. Layout passes are deferred, so tests that
// depend on one let the event loop run before they look.
class TestCardsGrid : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void columns_and_widths_data() {
    QTest::addColumn<int>("usable");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("width");
    // One pixel short of two columns, since two cards of 180 and the gap of 12 need 372. The
    // single card stops at the maximum of 255.
    QTest::newRow("371") << 371 << 1 << 255;
    QTest::newRow("372") << 372 << 2 << 180;
    // Two columns would allow (560 - 12) / 2 = 274 each, which is cut to 255.
    QTest::newRow("560") << 560 << 2 << 255;
    QTest::newRow("699") << 699 << 2 << 255;
    // Three columns begin here: (700 - 2 × 12) / 3 = 225, rounded down.
    QTest::newRow("700") << 700 << 3 << 225;
    QTest::newRow("1279") << 1279 << 3 << 255;
    // Four columns begin here, each allowed (1280 - 3 × 12) / 4 = 311 and held to 255.
    QTest::newRow("1280") << 1280 << 4 << 255;
    // Without any width there is still one column, at the minimum of 180.
    QTest::newRow("0") << 0 << 1 << 180;
  }
  void columns_and_widths() {
    QFETCH(int, usable);
    QFETCH(int, columns);
    QFETCH(int, width);
    QCOMPARE(columns_for_width(usable), columns);
    QCOMPARE(card_width_for(usable, columns), width);
  }

  void usable_width_rules_data() {
    QTest::addColumn<int>("own");
    QTest::addColumn<int>("parent");
    QTest::addColumn<int>("viewport");
    QTest::addColumn<int>("usable");
    // Never 0, so the column and card widths are computed from a positive number.
    QTest::newRow("nothing known") << 0 << 0 << 0 << 1;
    QTest::newRow("no own width: largest") << 0 << 500 << 700 << 700;
    // An own width of 640 or 480 is taken as Qt's default and not as a real layout, so a clearly
    // wider parent or viewport replaces it.
    QTest::newRow("never laid out 640, wide viewport") << 640 << 600 << 700 << 700;
    QTest::newRow("never laid out 480, wide parent") << 480 << 900 << 0 << 900;
    QTest::newRow("640 within 40") << 640 << 660 << 0 << 640;
    // 341 - 300 = 41 is more than 40, so the parent's width is taken. The parent is looked at
    // before the viewport, which does not win here with its 900.
    QTest::newRow("parent wider by more than 40") << 300 << 341 << 900 << 341;
    // A difference of exactly 40 is still tolerated and the own width stands.
    QTest::newRow("parent wider by 40") << 300 << 340 << 0 << 300;
    // The parent is only 20 wider and is passed over; the viewport, wider by 100, is then used.
    QTest::newRow("viewport wider by more than 40") << 300 << 320 << 400 << 400;
    QTest::newRow("own width") << 500 << 520 << 510 << 500;
  }
  void usable_width_rules() {
    QFETCH(int, own);
    QFETCH(int, parent);
    QFETCH(int, viewport);
    QFETCH(int, usable);
    QCOMPARE(resolve_usable_width({.own = own, .parent = parent, .viewport = viewport}), usable);
  }

  // A grid never laid out keeps Qt's 640 pixels; inside a scroll area whose viewport less 32 is
  // above 680 and wider than the parent, the cards follow the viewport.
  void never_laid_out_grid_follows_the_viewport() {
    QScrollArea area;
    area.resize(760, 400);
    auto* content = new QWidget;
    content->resize(600, 300);
    // Without this the scroll area would stretch the content to the viewport, and the parent would
    // no longer be the narrower of the two.
    area.setWidget(content);
    area.setWidgetResizable(false);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    auto* grid = new SenderCardsGrid;
    grid->setParent(content);
    // States the size that the test relies on, so the result does not hang on when Qt applies its
    // default.
    grid->resize(640, 480);
    const GridWidthSources sources = grid->width_sources();
    QCOMPARE(sources.own, 640);
    QVERIFY(sources.viewport > 680);
    QVERIFY(sources.viewport > sources.parent);
    QCOMPARE(grid->usable_width(), sources.viewport);
    grid->set_cards(cards(3));
    // The area is 760 wide and 32 are taken off its viewport, so at most 728 remain: the range of
    // three columns.
    QCOMPARE(grid->cards().front()->width(), card_width_for(sources.viewport, 3));
  }

  // A child widget starts at 100 × 30: the parent, wider by more than 40, gives the width.
  void child_grid_follows_its_parent() {
    QWidget parent;
    parent.resize(600, 400);
    auto* grid = new SenderCardsGrid(&parent);
    QCOMPARE(grid->width(), 100);
    QCOMPARE(grid->usable_width(), 600);
    grid->set_cards(cards(2));
    // 600 gives two columns of (600 - 12) / 2 = 294, cut to 255.
    QCOMPARE(grid->cards()[0]->width(), 255);
  }

  void size_hints() {
    QWidget parent;
    parent.resize(560, 400);
    auto* grid = new SenderCardsGrid(&parent);
    // An empty grid keeps the height of one row. The width hint is 0, so the grid never forces its
    // parent to widen.
    QCOMPARE(grid->sizeHint(), QSize(0, 108));
    QCOMPARE(grid->minimumSizeHint(), grid->sizeHint());
    grid->set_cards(cards(5));
    QCOMPARE(columns_for_width(grid->usable_width()), 2);
    // Five cards in two columns take three rows: 3 × 108 for the rows and 2 × 12 for the gaps, 348
    // in all.
    QCOMPARE(grid->sizeHint(), QSize(0, 3 * 108 + 2 * 12));
  }

  void scheduled_passes_coalesce() {
    QWidget parent;
    parent.resize(560, 400);
    auto* grid = new SenderCardsGrid(&parent);
    // Lets the pass scheduled at construction run first, so it is not counted with those requested
    // below.
    QCoreApplication::processEvents();
    QTimer* timer = grid->findChild<QTimer*>();
    QVERIFY(timer != nullptr);
    QSignalSpy passes(timer, &QTimer::timeout);
    // Ten requests in the same turn must end in a single time-out of the grid's timer.
    for (int i = 0; i < 10; ++i) grid->schedule_relayout();
    QTRY_COMPARE(passes.count(), 1);
    // Further turns show that no second pass was merely late.
    QVERIFY(test_support::run_queued_turns(3));
    QCOMPARE(passes.count(), 1);
  }

  // A shown grid given new cards many times, as the window does at each render: the cards are
  // shown and placed once the turn is over, and the grid does not grow rows or columns of its own.
  void repeated_renders_place_the_cards_without_growing_the_grid() {
    QWidget window;
    window.resize(1400, 600);
    auto* layout = new QVBoxLayout(&window);
    auto* grid = new SenderCardsGrid;
    layout->addWidget(grid);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* grid_layout = qobject_cast<QGridLayout*>(grid->layout());
    QVERIFY(grid_layout != nullptr);
    std::vector<SenderCard*> shown;
    const auto drop_cards = [&] {
      // The grid lets go of the cards before they are deleted; the other way round it would still
      // refer to destroyed widgets.
      grid->set_cards({});
      qDeleteAll(shown);
    };
    for (int render = 0; render < 30; ++render) {
      drop_cards();
      // Alternates ten cards and three, so rows used by one render are empty in the next. The last
      // render, number 29, has three.
      shown = cards(render % 2 == 0 ? 10 : 3);
      grid->set_cards(shown);
      // The pass that shows and places the cards is deferred, and needs this turn to run before
      // the next render.
      QCoreApplication::processEvents();
    }
    const int columns = columns_for_width(grid->usable_width());
    QCOMPARE(columns, 4);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      QVERIFY(shown[i]->isVisible());
      const int column = static_cast<int>(i) % columns;
      // Each column starts one card width and a gap of 12 after the previous one, so cards keep to
      // the left instead of spreading across the window.
      QCOMPARE(shown[i]->x(), column * (shown[i]->width() + 12));
    }
    // At most what ten cards in four columns need: three rows and the stretched one below them,
    // four columns and the stretched one on their right.
    QVERIFY2(grid_layout->rowCount() <= 4, qPrintable(QString::number(grid_layout->rowCount())));
    QVERIFY2(grid_layout->columnCount() <= 5, qPrintable(QString::number(grid_layout->columnCount())));
    // Deletes the last render's cards while the grid still exists to let go of them.
    drop_cards();
  }

  void last_attachment_prefix_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("days_ago");
    QTest::addColumn<QString>("line");
    // The longer "Dernière PJ" needs a card at least 220 wide; one pixel less gives the short
    // form.
    QTest::newRow("219, today") << 219 << 0 << "Dernière : Aujourd'hui 09:15";
    QTest::newRow("220, today") << 220 << 0 << "Dernière PJ : Aujourd'hui 09:15";
    QTest::newRow("220, yesterday") << 220 << 1 << "Dernière PJ : Hier 09:15";
  }
  void last_attachment_prefix() {
    QFETCH(int, width);
    QFETCH(int, days_ago);
    QFETCH(QString, line);
    // Counted back from the fixed date, at 09:15, so the expected day word depends only on
    // days_ago.
    const QDateTime received(NOW.date().addDays(-days_ago), QTime(9, 15));
    SenderCard card(sender_with({piece("a", PieceStatus::A_RANGER, "1", received)}), {}, {}, nullptr,
                    [] { return NOW; });
    card.setFixedWidth(width);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QVERIFY2(label_texts(card).contains(line), qPrintable(label_texts(card).join(" | ")));
  }

  // Three counts in the narrowest card do not fit: they are cut with "…", never cut through a letter.
  void counts_in_a_narrow_card_are_elided() {
    SenderCard card(sender_with({piece("a", PieceStatus::A_RANGER, "m1", NOW),
                                 piece("b", PieceStatus::DEJA_RANGEE, "m2", NOW.addSecs(-60)),
                                 piece("c", PieceStatus::IGNOREE, "m3", NOW.addSecs(-120))}),
                    {}, {});
    // At the minimum width the three counts together are wider than their line, which is what
    // forces the elision.
    card.setFixedWidth(CARD_MIN_WIDTH);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QCoreApplication::processEvents();
    bool elided = false;
    for (ElidedLabel* label : card.findChildren<ElidedLabel*>()) {
      // Only the labels holding counts are measured; the name, the address and the other lines are
      // passed over.
      if (!label->full_text().contains("rangée(s)") && !label->full_text().contains("ignorée(s)") &&
          !label->full_text().contains("à ranger"))
        continue;
      // Measures the text really shown against the room inside the label: anything wider would be
      // cut by the widget's edge.
      QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
               qPrintable(label->text()));
      elided = elided || label->text().endsWith(QChar(0x2026));
    }
    // Guards the test itself: if everything fitted, the widths checked above would prove nothing
    // about elision.
    QVERIFY(elided);
  }

  void counts_and_mails() {
    // None of the three pieces has a message identifier, and each then counts as a mail of its
    // own: 3 mails. The piece in error is in the total of 3 but not among the 2 to file.
    SenderCard card(sender_with({piece("a", PieceStatus::A_RANGER, "", NOW), piece("b", PieceStatus::A_RANGER, "", NOW),
                                 piece("c", PieceStatus::ERREUR, "", NOW)}),
                    {}, {});
    const QStringList texts = label_texts(card);
    QVERIFY(texts.contains("3 PJ"));
    QVERIFY(texts.contains("2 à ranger"));
    QVERIFY(texts.contains("3 mails avec PJ · avocat@example.test"));
    // Counts of zero are left out rather than shown as "0".
    for (const QString& text : texts) QVERIFY2(!text.contains("rangée(s)") && !text.contains("ignorée(s)"), qPrintable(text));

    // Both pieces carry the identifier m1 and so count as a single mail.
    SenderCard mixed(sender_with({piece("a", PieceStatus::DEJA_RANGEE, "m1", NOW),
                                  piece("b", PieceStatus::IGNOREE, "m1", NOW.addSecs(-60))}),
                     {}, {});
    QVERIFY(label_texts(mixed).contains("1 déjà rangée(s)"));
    QVERIFY(label_texts(mixed).contains("1 ignorée(s)"));
    QVERIFY(label_texts(mixed).contains("1 mails avec PJ · avocat@example.test"));
    QCOMPARE(mixed.accessibleName(), QString("Maître Durand"));
    // The description holds the address and the mails line, separated by a line break, while the
    // name is kept for accessibleName().
    QCOMPARE(mixed.accessibleDescription(), QString("durand@cabinet.test\n1 mails avec PJ · avocat@example.test"));
  }

  void selection_line() {
    SenderCard card(sender_with({piece("a", PieceStatus::A_RANGER, "1", NOW)}), {}, {});
    // The card has to be shown, because isVisible() is false for children of a hidden widget
    // whatever their own setting.
    card.show();
    const auto selection_shown = [&card] {
      for (ElidedLabel* label : card.findChildren<ElidedLabel*>()) {
        if (label->full_text().endsWith("sélectionnée(s)")) return label->isVisible();
      }
      return false;
    };
    // The line needs both a count above zero and the flag; the calls here try each one alone, then
    // the two together, then the flag withdrawn again.
    card.update_selection_info(2, false);
    QVERIFY(!selection_shown());
    card.update_selection_info(0, true);
    QVERIFY(!selection_shown());
    card.update_selection_info(2, true);
    QVERIFY(selection_shown());
    card.update_selection_info(2, false);
    QVERIFY(!selection_shown());
  }

  void selected_style_margins() {
    SenderCard card(sender_with({piece("a", PieceStatus::A_RANGER, "1", NOW)}), {}, {});
    QCOMPARE(card.layout()->contentsMargins(), QMargins(10, 8, 10, 8));
    card.set_selected(true);
    QVERIFY(card.is_selected());
    QCOMPARE(card.property("selected").toBool(), true);
    // Selected, the card gives up one pixel of margin on each side because its border is thicker.
    QCOMPARE(card.layout()->contentsMargins(), QMargins(9, 7, 9, 7));
    // Selecting twice must not take a second pixel off the margins.
    card.set_selected(true);
    QCOMPARE(card.layout()->contentsMargins(), QMargins(9, 7, 9, 7));
    card.set_selected(false);
    QVERIFY(!card.is_selected());
    QCOMPARE(card.property("selected").toBool(), false);
    QCOMPARE(card.layout()->contentsMargins(), QMargins(10, 8, 10, 8));
  }

  // The selected border is 3 pixels against 1: the contents move with the border whether the
  // card is selected before its first show or once it is on screen, and back.
  void selection_moves_the_contents_with_the_border() {
    SenderCardsGrid grid;
    const Sender sender = sender_with({piece("a", PieceStatus::A_RANGER, "1", NOW)});
    // Three cards with the same sender: one selected before the first show, one once on screen,
    // one never. The last two serve as references for the contents in either state.
    auto* selected_first = new SenderCard(sender, {}, {}, &grid);
    selected_first->set_selected(true);
    auto* selected_later = new SenderCard(sender, {}, {}, &grid);
    auto* never_selected = new SenderCard(sender, {}, {}, &grid);
    grid.resize(900, 200);
    grid.set_cards(std::vector<SenderCard*>{selected_first, selected_later, never_selected});
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QCOMPARE(selected_first->contentsRect().topLeft(), QPoint(3, 3));
    QCOMPARE(never_selected->contentsRect().topLeft(), QPoint(1, 1));
    selected_later->set_selected(true);
    // Compares whole rectangles, so the right and bottom edges must follow as well as the corner.
    QCOMPARE(selected_later->contentsRect(), selected_first->contentsRect());
    selected_later->set_selected(false);
    QCOMPARE(selected_later->contentsRect(), never_selected->contentsRect());
  }

  void press_selects_and_menu_copies() {
    QStringList selected;
    QStringList copied;
    SenderCard card(
        sender_with({piece("a", PieceStatus::A_RANGER, "1", NOW)}),
        [&selected](const Sender& sender) { selected << sender.email; },
        [&copied](const QString& text) { copied << text; });
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(selected, QStringList{"durand@cabinet.test"});
    QTest::mouseClick(&card, Qt::RightButton, {}, QPoint(20, 20));
    // The right button opens the menu and must not select the card.
    QCOMPARE(selected.size(), 1);
    // Queued first, because the open menu blocks sendEvent() until something inside its own loop
    // closes it.
    QTimer::singleShot(0, [] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QVERIFY(menu != nullptr);
      QCOMPARE(menu->actions().size(), 1);
      QCOMPARE(menu->actions().front()->text(), QString("Copier"));
      menu->setActiveAction(menu->actions().front());
      QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), card.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&card, &event);
    // "Copier" on a card gives the sender's name, not the address.
    QCOMPARE(copied, QStringList{"Maître Durand"});
  }

  // The card keeps what it shows: the sender it was built from may be gone.
  void card_outlives_its_sender() {
    // Held by pointer so that the sender can be destroyed while the card lives on.
    auto sender = std::make_unique<Sender>(sender_with({piece("a", PieceStatus::A_RANGER, "1", NOW)}));
    SenderCard card(*sender, {}, {}, nullptr, [] { return NOW; });
    sender.reset();
    card.show();
    // 200 calls for the short prefix and 240 for the long one, so the line has to be written again
    // after the sender is gone, from what the card kept.
    card.setFixedWidth(200);
    card.setFixedWidth(240);
    QCoreApplication::processEvents();
    QVERIFY(label_texts(card).contains("Dernière PJ : Aujourd'hui 14:05"));
  }

  void font_choice_data() {
    QTest::addColumn<QStringList>("available");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("application");
    // The two lists rank the same families differently: cards prefer Segoe UI, the application
    // prefers Helvetica Neue.
    QTest::newRow("all present") << QStringList{"Segoe UI", "Arial", "Helvetica Neue"} << "Segoe UI" << "Helvetica Neue";
    QTest::newRow("arial only") << QStringList{"Arial"} << "Arial" << "Arial";
    QTest::newRow("helvetica only") << QStringList{"Helvetica Neue"} << "Helvetica Neue" << "Helvetica Neue";
    // When no listed family is present the answer is still Arial, which leaves the substitution to
    // the system.
    QTest::newRow("none") << QStringList{"DejaVu Sans"} << "Arial" << "Arial";
  }
  void font_choice() {
    QFETCH(QStringList, available);
    QFETCH(QString, card);
    QFETCH(QString, application);
    // Replaces the font database, so the result does not depend on the fonts of the machine.
    const auto probe = [&available](const QString& family) { return available.contains(family); };
    QCOMPARE(first_available_font_family(SENDER_CARD_FONT_FAMILIES, probe), card);
    QCOMPARE(first_available_font_family(APPLICATION_FONT_FAMILIES, probe), application);
  }

  // The font database's answers are kept; a font added later must still be seen.
  void family_probe_sees_fonts_added_later() {
    const QString family = "Zorva Probe Font";  // as long as the family it replaces
    // This first question also puts a negative answer in store, which the added font must then
    // overturn.
    QVERIFY(!font_database_has_family(family));
    // The test needs this file, since it makes its own font by renaming an existing one.
    QFile file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray font = file.readAll();
    const QString original = "DejaVu Sans Mono";
    // Font files hold names as two-byte big-endian text besides the one-byte form. Writing a zero
    // and then the low byte is enough for these plain ASCII names.
    const auto utf16be = [](const QString& text) {
      QByteArray bytes;
      for (const QChar c : text) bytes.append('\0').append(static_cast<char>(c.unicode()));
      return bytes;
    };
    // Both names are 16 characters long, so the replacement leaves the lengths and offsets inside
    // the font file as they were.
    font.replace(original.toLatin1(), family.toLatin1()).replace(utf16be(original), utf16be(family));
    const int id = QFontDatabase::addApplicationFontFromData(font);
    QVERIFY(id >= 0);
    QVERIFY(font_database_has_family(family));
    QFontDatabase::removeApplicationFont(id);
    // Removal must be seen too: the positive answer just given may not be kept either.
    QVERIFY(!font_database_has_family(family));
  }

  void card_font_resolves_to_liberation_sans() {
    QLabel label("x");
    apply_sender_card_font(&label, 12, true);
    // QFontInfo gives the family that is really drawn, which may differ from the one requested, so
    // the test machine must have Liberation Sans.
    QCOMPARE(QFontInfo(label.font()).family(), QString("Liberation Sans"));
    QCOMPARE(label.font().pointSize(), 12);
  }
};

QTEST_MAIN(TestCardsGrid)
#include "test_cards_grid.moc"
