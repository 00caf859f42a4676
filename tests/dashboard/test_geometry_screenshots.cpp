// Pictures of the window's geometry for a person to look at, written to screenshots/geometry:
// the compact header at 1000 pixels, 1250 pixels with the panel shown and hidden, maximised.

#include "frame_fixture.h"
#include "dashboard/widgets/dashboard_constants.h"

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using namespace frame_fixture;

namespace {

const QString SHOTS = QStringLiteral("geometry");

}  // namespace

class TestGeometryScreenshots : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Without this, a size or state saved by an earlier window could show up in the next picture.
  void init() { QSettings(SETTINGS_ORG, SETTINGS_APP).clear(); }

  // The name column becomes the picture's name, so two rows must not share one.
  void widths_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("panel");
    QTest::addColumn<QString>("name");
    QTest::newRow("compact") << 1000 << false << "compact_1000";
    QTest::newRow("panel shown") << 1250 << true << "panel_shown_1250";
    QTest::newRow("panel hidden") << 1250 << false << "panel_hidden_1250";
  }
  void widths() {
    QFETCH(int, width);
    QFETCH(bool, panel);
    QFETCH(QString, name);
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(width, 784);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (panel) window.toggle_action_panel();
    // Lets the deferred reflow finish, so the picture shows the settled layout rather than a
    // passing one.
    QVERIFY(test_support::run_queued_turns(3));
    // Only the 1000-pixel row gets here; it makes sure the picture named compact does show the
    // compact header.
    if (width < 1120) QCOMPARE(window.toggle_panel_button()->text(), QString("Actions"));
    save_shot(window, SHOTS, name);
  }

  void maximised() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Being exposed does not prove the window is maximised yet, so the picture waits for that
    // state.
    QTRY_VERIFY(window.isMaximized());
    save_shot(window, SHOTS, "maximised");
  }
};

// The 1250-pixel windows fit in the 1280 pixels of width requested here.
int main(int argc, char** argv) { return exec_on_screen<TestGeometryScreenshots>({1280, 800}, argc, argv); }

#include "test_geometry_screenshots.moc"
