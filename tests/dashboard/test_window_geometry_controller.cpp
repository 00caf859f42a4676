// The geometry controller on its own, over a bare main window with a header, a splitter and an
// action panel of the test's: the panel's toggle and its labels by width, the restore of the
// saved rectangle, and the reflow run once per turn followed by one second pass.

#include "dashboard/widgets/dashboard_constants.h"
#include "dashboard/window_geometry_controller.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTest>

#include <deque>
#include <functional>
#include <memory>

using namespace zorva_pj_dashboard_prototype;

namespace {

// A main window with the widgets the controller drives; the single shots are queued here and
// run by the test, one turn at a time.
struct Frame {
  QMainWindow window;
  QSplitter* splitter = new QSplitter(Qt::Horizontal, &window);
  QFrame* panel = new QFrame(splitter);
  QPushButton* toggle = new QPushButton(&window);
  std::deque<std::function<void()>> queued;
  std::unique_ptr<WindowGeometryController> controller;

  Frame() {
    splitter->addWidget(new QFrame(splitter));
    splitter->addWidget(panel);
    window.setCentralWidget(splitter);
    panel->hide();
    controller = std::make_unique<WindowGeometryController>(
        WindowGeometryWidgets{.window = &window,
                              .search_input = new QLineEdit(&window),
                              .mail_limit_combo = new QComboBox(&window),
                              .account_combo = new QComboBox(&window),
                              .refresh_btn = new QPushButton(&window),
                              .toggle_panel_btn = toggle,
                              .body_splitter = splitter,
                              .action_panel = panel},
        [this](int, const std::function<void()>& operation) { queued.push_back(operation); });
  }

  // Runs what was queued before this turn; returns how many operations ran.
  int run_turn() {
    std::deque<std::function<void()>> turn;
    turn.swap(queued);
    for (const std::function<void()>& operation : turn) operation();
    return static_cast<int>(turn.size());
  }
};

}  // namespace

class TestWindowGeometryController : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QSettings(SETTINGS_ORG, SETTINGS_APP).clear(); }

  void toggle_labels_follow_the_width_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("hidden_text");
    QTest::addColumn<QString>("shown_text");
    QTest::newRow("wide") << 1250 << "Afficher les actions" << "Masquer le panneau";
    QTest::newRow("narrow") << 1000 << "Actions" << "Masquer";
  }

  void toggle_labels_follow_the_width() {
    QFETCH(int, width);
    QFETCH(QString, hidden_text);
    QFETCH(QString, shown_text);
    Frame frame;
    frame.window.resize(width, 700);
    frame.controller->update_panel_toggle_labels();
    QCOMPARE(frame.toggle->text(), hidden_text);
    frame.controller->toggle_action_panel();
    QVERIFY(frame.controller->panel_visible());
    QVERIFY(!frame.panel->isHidden());
    QCOMPARE(frame.toggle->text(), shown_text);
    frame.controller->toggle_action_panel();
    QVERIFY(!frame.controller->panel_visible());
    QVERIFY(frame.panel->isHidden());
    QCOMPARE(frame.toggle->text(), hidden_text);
  }

  void restore_takes_the_saved_rectangle_and_hides_the_panel() {
    QSettings settings(SETTINGS_ORG, SETTINGS_APP);
    settings.setValue("window_normal_x", 40);
    settings.setValue("window_normal_y", 30);
    settings.setValue("window_normal_w", 1100);
    settings.setValue("window_normal_h", 700);
    settings.setValue("panel_visible", true);
    Frame frame;
    frame.controller->show_action_panel();
    frame.controller->restore_window_geometry();
    QCOMPARE(frame.window.geometry(), QRect(40, 30, 1100, 700));
    QVERIFY(!frame.controller->panel_visible());
    QVERIFY(frame.panel->isHidden());
    QCOMPARE(QSettings(SETTINGS_ORG, SETTINGS_APP).value("panel_visible").toString(), QStringLiteral("false"));
  }

  void reflow_runs_once_a_turn_then_a_second_pass() {
    Frame frame;
    frame.window.resize(1250, 700);
    frame.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame.window));
    frame.controller->show_action_panel();
    frame.controller->schedule_pieces_geometry_reflow_v0();
    frame.controller->schedule_pieces_geometry_reflow_v0();
    QCOMPARE(frame.run_turn(), 1);  // the reflow, asked three times
    QCOMPARE(frame.splitter->sizes().value(1), ACTION_PANEL_DEFAULT_WIDTH);
    QCOMPARE(frame.run_turn(), 1);  // its second pass
    QCOMPARE(frame.run_turn(), 0);
    frame.controller->hide_action_panel();
    QCOMPARE(frame.run_turn(), 1);
    QCOMPARE(frame.splitter->sizes().value(1), 0);
  }
};

QTEST_MAIN(TestWindowGeometryController)
#include "test_window_geometry_controller.moc"
