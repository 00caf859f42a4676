// The window's header and action panel under the offscreen platform: compact header, panel
// toggle, splitter drags, the deferred reflow, and the sender lookups.

#include "frame_fixture.h"
#include "dashboard/widgets/dashboard_constants.h"
#include "foundation/widgets/dashboard_labels.h"
#include "dashboard/widgets/sender_cards_grid.h"
#include "queued_turns.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTest>

using namespace frame_fixture;
using test_support::run_queued_turns;
using attachment_records::Attachment;
using attachment_records::Sender;

namespace {

// Counts the queued calls the window receives: each 0-ms single shot is one.
class QueuedCallCounter : public QObject {
 public:
  // The filter sits on the watched object but belongs to nobody. Declared after the window in a
  // test, it is destroyed first, and QObject then drops it from the window's filters.
  explicit QueuedCallCounter(QObject* watched) { watched->installEventFilter(this); }
  int count = 0;

 protected:
  // Returning false lets the window still receive the call, so counting changes nothing in what
  // runs. Any queued invocation counts, whoever posted it: an exact count needs a window that has
  // settled beforehand.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    return false;
  }
};

// Starts a reflow from inside the running one when the centre area is resized by it, and
// notes whether the running reflow was still marked running after that nested call.
class NestedReflowProbe : public QObject {
 public:
  // The filter goes on the centre widget, not on the window, because it is the centre's width that
  // changes when a reflow moves the splitter.
  NestedReflowProbe(PJDashboardWindow& window, QWidget* centre) : window_(window) { centre->installEventFilter(this); }
  int nested_calls = 0;
  bool still_running_after_nested = true;

 protected:
  // Resizes outside a reflow are ignored. The flag is accumulated with &&, so one nested call that
  // ends with the reflow no longer marked running leaves it false for good, even if later ones go
  // well.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize && window_.pieces_geometry_reflow_running()) {
      ++nested_calls;
      window_.run_pieces_geometry_reflow_v0();
      still_running_after_nested = still_running_after_nested && window_.pieces_geometry_reflow_running();
    }
    return false;
  }

 private:
  PJDashboardWindow& window_;
};

// Fills in only the address and, for an attachment, its id and tick; other fields keep their
// defaults. Without a list the sender has no attachments, which is enough for the address lookups.
Sender make_sender(const QString& email, std::vector<std::pair<QString, bool>> attachments = {}) {
  Sender made;
  made.email = email;
  for (const auto& [id, ticked] : attachments) {
    Attachment attachment;
    attachment.attachment_id = id;
    attachment.selected = ticked;
    made.attachments.push_back(attachment);
  }
  return made;
}

}  // namespace

// The tests share no window. Their Recorder is declared before the window built on it, so it is
// destroyed after it; keep that order when adding a test.
class TestGeometryPanel : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this before each test function and again before each data row, so settings left
  // by one window cannot shape the next one.
  void init() { QSettings(SETTINGS_ORG, SETTINGS_APP).clear(); }

  void compact_header_follows_the_width_data() {
    QTest::addColumn<bool>("panel");
    QTest::newRow("panel hidden") << false;
    QTest::newRow("panel shown") << true;
  }
  // Takes one window across the compact limit, from 1100 to 1200 pixels, so the wide texts and
  // widths must replace the compact ones on a live header. The panel column matters to the toggle
  // button alone, whose text depends on both the width and the panel's state.
  void compact_header_follows_the_width() {
    QFETCH(bool, panel);
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(1100, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (panel) window.toggle_action_panel();
    QVERIFY(run_queued_turns(3));
    QCOMPARE(window.search_input()->placeholderText(), QString("Filtrer…"));
    QCOMPARE(window.search_input()->maximumWidth(), 150);
    QCOMPARE(window.mail_limit_combo()->minimumWidth(), 82);
    QCOMPARE(window.account_combo()->maximumWidth(), 140);
    QCOMPARE(window.refresh_button()->text(), QString("Actualiser"));
    QCOMPARE(window.toggle_panel_button()->text(), panel ? QString("Masquer") : QString("Actions"));
    window.resize(1200, 700);
    // The new width reaches the header through the event loop, so the first check after the resize
    // waits; once it holds, the rest are read directly.
    QTRY_COMPARE(window.refresh_button()->text(), QString("⟳  Actualiser"));
    QCOMPARE(window.search_input()->placeholderText(), QString("Filtrer expéditeurs ou fichiers…"));
    QCOMPARE(window.search_input()->minimumWidth(), 140);
    QCOMPARE(window.mail_limit_combo()->maximumWidth(), 120);
    QCOMPARE(window.account_combo()->maximumWidth(), 200);
    QCOMPARE(window.toggle_panel_button()->text(), panel ? QString("Masquer le panneau") : QString("Afficher les actions"));
    // The button's minimum is taken from the wider of its two texts, so switching between them
    // cannot make it too narrow. With a widest text of 90 pixels it would be 90 + 32 = 122. The
    // font is measured here because it varies between machines.
    const QFontMetrics metrics = window.refresh_button()->fontMetrics();
    const int widest = std::max(metrics.horizontalAdvance("⟳  Actualiser"), metrics.horizontalAdvance("Actualiser"));
    QCOMPARE(window.refresh_button()->minimumWidth(), widest + 32);
  }

  void toggle_button_and_toolbox_page() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(1250, 784);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.action_panel()->isVisible());
    window.toggle_panel_button()->click();
    QVERIFY(window.panel_visible());
    QVERIFY(window.action_panel()->isVisible());
    QCOMPARE(window.toggle_panel_button()->text(), QString("Masquer le panneau"));
    window.toggle_panel_button()->click();
    QVERIFY(!window.action_panel()->isVisible());
    // The third click shows the panel again, so that the move to the other page has a visible
    // panel to hide.
    window.toggle_panel_button()->click();
    window.on_nav_click("outils");
    QVERIFY(!window.panel_visible());
    QCOMPARE(window.toggle_panel_button()->text(), QString("Afficher les actions"));
  }

  // A dragged width is held between 600 and 850 in a 1400-pixel splitter: 560 is raised to 600,
  // 800 stays, 900 is lowered to 850.
  void splitter_drags_data() {
    QTest::addColumn<int>("drag");
    QTest::addColumn<int>("panel");
    QTest::newRow("560") << 560 << 600;
    QTest::newRow("800") << 800 << 800;
    QTest::newRow("900") << 900 << 850;
  }
  void splitter_drags() {
    QFETCH(int, drag);
    QFETCH(int, panel);
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    // The splitter gets 200 pixels less than the window. The rows' results hold for a width of
    // 1400, hence the check on it before the drag.
    window.resize(1400 + 200, 784);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.toggle_action_panel();
    QVERIFY(run_queued_turns(3));
    QSplitter* splitter = window.body_splitter();
    QCOMPARE(splitter->width(), 1400);
    // The 6 pixels are the handle's: for the first row 834 + 6 + 560 = 1400. Sizes that did not
    // add up would be redistributed by QSplitter and the drag would no longer be the one named by
    // the row.
    splitter->setSizes({1400 - 6 - drag, drag});
    // setSizes() does not emit splitterMoved, which only a real drag does, so the slot is called
    // by hand with the handle's position and index.
    window.on_body_splitter_moved(1400 - drag, 1);
    QVERIFY(run_queued_turns(3));
    QCOMPARE(splitter->sizes().value(1), panel);
  }

  void narrow_splitter_keeps_both_floors() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(1100 + 200, 784);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The width is fixed before the panel opens, so the reflow started by the toggle already works
    // with 900 pixels.
    window.body_splitter()->setFixedWidth(900);
    window.toggle_action_panel();
    // The reflow's second pass comes from the event loop: wait for it however busy the machine.
    const auto sizes = [&window] { return window.body_splitter()->sizes(); };
    // Of 900 pixels the panel takes 540, leaving 900 - 540 - 6 = 354 for the centre beside the
    // handle. Both sizes are tested in one condition, as they may still change between two passes.
    QTRY_VERIFY2(sizes().value(1) == 540 && sizes().value(0) >= 354,
                 qPrintable(QString("%1 %2").arg(sizes().value(0)).arg(sizes().value(1))));
  }

  void drag_with_the_panel_flag_cleared_is_not_remembered() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(1600, 784);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Same slot and position as the 800 row of splitter_drags, where the panel ends at 800. Here
    // the panel is hidden, so the call must leave no trace and the panel opens at 600.
    window.on_body_splitter_moved(600, 1);
    window.toggle_action_panel();
    QVERIFY(run_queued_turns(3));
    QCOMPARE(window.body_splitter()->sizes().value(1), 600);
  }

  void reflow_runs_once_then_a_second_pass() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(1250, 784);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(run_queued_turns(3));
    // Installed only after the turns above, otherwise the calls queued by showing the window would
    // be counted too.
    QueuedCallCounter queued(&window);
    // Ten requests in a row must merge into one queued run; with its second pass that makes 2
    // calls, not 10 or 20.
    for (int i = 0; i < 10; ++i) window.schedule_pieces_geometry_reflow_v0();
    // The reflow, its second pass, then one turn more in which nothing else may come.
    QVERIFY(run_queued_turns(3));
    QCOMPARE(queued.count, 2);
  }

  void a_run_inside_a_run_does_nothing() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(1600, 784);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.toggle_action_panel();
    QVERIFY(run_queued_turns(3));
    QSplitter* splitter = window.body_splitter();
    // Leaves the panel at 294, well under 600, so the reflow has to shrink the centre. Without
    // that resize the probe would never start its nested call.
    splitter->setSizes({1100, 294});
    NestedReflowProbe probe(window, splitter->widget(0));
    window.schedule_pieces_geometry_reflow_v0();
    QVERIFY(run_queued_turns(3));
    // The probe's flag starts true, so the next check would pass for nothing if no nested call had
    // happened.
    QVERIFY(probe.nested_calls >= 1);
    QVERIFY(probe.still_running_after_nested);
    // The nested call must not clear the running mark, but the outer run must clear it when it
    // ends, or later reflows would be refused.
    QVERIFY(!window.pieces_geometry_reflow_running());
    QCOMPARE(splitter->sizes().value(1), 600);
  }

  void sender_lookups_data() {
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("same");
    QTest::newRow("case and blanks") << " Durand@Cabinet.TEST " << "durand@cabinet.test" << true;
    QTest::newRow("other address") << "durand@cabinet.test" << "martin@cabinet.test" << false;
    QTest::newRow("missing left") << "<none>" << "durand@cabinet.test" << false;
    QTest::newRow("both missing") << "<none>" << "<none>" << false;
  }
  void sender_lookups() {
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, same);
    const Sender left_sender = make_sender(left);
    const Sender right_sender = make_sender(right);
    QCOMPARE(is_same_sender(left == "<none>" ? nullptr : &left_sender, right == "<none>" ? nullptr : &right_sender),
             same);
    const std::vector<Sender> senders{make_sender("martin@cabinet.test"), make_sender("Durand@Cabinet.test")};
    // The search ignores case and outer blanks, yet the sender found keeps its own spelling of the
    // address.
    const Sender* found = find_sender_by_email(senders, "  DURAND@cabinet.test");
    QVERIFY(found != nullptr);
    QCOMPARE(found->email, QString("Durand@Cabinet.test"));
    QCOMPARE(find_sender_by_email(senders, "absent@cabinet.test"), nullptr);
    QCOMPARE(sender_email(nullptr), QString());
  }

  void ticked_attachments_of_every_sender() {
    // Three attachments are ticked, but the one with an empty id is left out and a2 is not ticked,
    // so a1 and b1 remain.
    const std::vector<Sender> senders{make_sender("a@x.test", {{"a1", true}, {"a2", false}, {"", true}}),
                                      make_sender("b@x.test", {{"b1", true}})};
    const QHash<QString, bool> ticked = collect_selected_attachment_ids(senders);
    // The size is checked as well because value() returns false for a missing key and would not
    // reveal an extra one.
    QCOMPARE(ticked.size(), 2);
    QVERIFY(ticked.value("a1") && ticked.value("b1"));
  }
};

QTEST_MAIN(TestGeometryPanel)
#include "test_geometry_panel.moc"
