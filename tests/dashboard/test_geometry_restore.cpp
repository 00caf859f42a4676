// The window's size and place: first launch, minimum heights by screen, the saved keys and
// their fallbacks, a maximised restore, the off-screen recovery, the panel key and the root
// folder, on offscreen screens of chosen sizes (1280 × 800 primary, then 500, 400 and 536
// pixels high side by side; the offscreen platform makes the screen whose name sorts first the
// primary one).

#include "frame_fixture.h"
#include "dashboard/widgets/dashboard_constants.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace frame_fixture;

namespace {

// Built on the first call, from init(), and so after main() has created the application. The tests
// then share this one object.
QSettings& store() {
  static QSettings settings(SETTINGS_ORG, SETTINGS_APP);
  return settings;
}

// Takes QVariant rather than int so that a row can store text where a number is expected. The
// maximised flag and the "geometry" key are left alone: a test that needs them sets them itself.
void write_normal_keys(const QVariant& x, const QVariant& y, const QVariant& w, const QVariant& h) {
  store().setValue("window_normal_x", x);
  store().setValue("window_normal_y", y);
  store().setValue("window_normal_w", w);
  store().setValue("window_normal_h", h);
  store().sync();
}

// A height is enough to name a screen because main() gives the four screens different ones.
// Returns null when none matches, which the caller checks before using it.
QScreen* screen_of_height(int height) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().height() == height) return screen;
  }
  return nullptr;
}

}  // namespace

// Stored keys must be in place before the window is built, so the tests write them first. The
// expected positions rest on the screens described in main(): changing one there changes the
// numbers here.
class TestGeometryRestore : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    store().clear();
    store().sync();
  }

  void first_launch_is_centred() {
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The default size fits the 1280 × 800 primary screen, and centring it gives (1280 - 1250) / 2
    // = 15 and (800 - 784) / 2 = 8.
    QCOMPARE(window.size(), QSize(1250, 784));
    QCOMPARE(window.pos(), QPoint(15, 8));
    QVERIFY(!window.isMaximized());
  }

  // The minimum is the available height less 16, held between 480 and 520: 500 gives 484, 400
  // would give 384 and is raised to 480, 536 gives exactly 520, and 800 is capped at 520.
  void minimum_height_by_screen_data() {
    QTest::addColumn<int>("available");
    QTest::addColumn<int>("minimum");
    QTest::newRow("500") << 500 << 484;
    QTest::newRow("400") << 400 << 480;
    QTest::newRow("536") << 536 << 520;
    QTest::newRow("800") << 800 << 520;
  }
  void minimum_height_by_screen() {
    QFETCH(int, available);
    QFETCH(int, minimum);
    QScreen* screen = screen_of_height(available);
    QVERIFY(screen != nullptr);
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.setScreen(screen);
    // The window is never shown here, so it is put on the screen by hand, 10 pixels inside its
    // corner, before the minimum is computed for that screen.
    window.move(screen->availableGeometry().topLeft() + QPoint(10, 10));
    window.apply_portable_minimum_size_v0();
    QCOMPARE(window.minimumHeight(), minimum);
    QCOMPARE(window.minimumWidth(), 980);
  }

  // Two kinds of unusable width: a number far too small for a window, and text that is no number
  // at all.
  void unusable_normal_keys_fall_back_to_the_geometry_data() {
    QTest::addColumn<QVariant>("width");
    QTest::newRow("width 40") << QVariant(40);
    QTest::newRow("text") << QVariant("large");
  }
  void unusable_normal_keys_fall_back_to_the_geometry() {
    QFETCH(QVariant, width);
    // A throwaway widget produces a real saved geometry. Its scope closes it before the window
    // under test is built.
    QByteArray geometry;
    {
      QWidget probe;
      probe.setGeometry(100, 60, 1000, 600);
      probe.show();
      QVERIFY(QTest::qWaitForWindowExposed(&probe));
      geometry = probe.saveGeometry();
    }
    store().setValue("geometry", geometry);
    // The position 300, 200 differs from the probe's 100, 60, so the final rectangle tells which
    // of the two sources was used. One bad key discards all four: the valid x, y and height are
    // not mixed in.
    write_normal_keys(300, 200, width, 600);
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.geometry(), QRect(100, 60, 1000, 600));
  }

  void maximised_window_reopens_maximised() {
    write_normal_keys(120, 70, 1000, 640);
    store().setValue("window_maximized", true);
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.isMaximized());
    // normalGeometry() is the rectangle the window returns to when it leaves the maximised state;
    // geometry() would give the maximised one.
    QCOMPARE(window.normalGeometry(), QRect(120, 70, 1000, 640));
  }

  // A saved size that fits is kept and centred: (1280 - 1000) / 2 = 140 and (800 - 700) / 2 = 50.
  // A size of 1400 × 900 is first cut to the 1280 × 800 area, which leaves the corner at 0, 0.
  void window_on_a_missing_screen_is_centred_on_the_primary_data() {
    QTest::addColumn<QSize>("saved");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QSize>("size");
    QTest::newRow("size kept") << QSize(1000, 700) << QPoint(140, 50) << QSize(1000, 700);
    QTest::newRow("reduced to the area") << QSize(1400, 900) << QPoint(0, 0) << QSize(1280, 800);
  }
  void window_on_a_missing_screen_is_centred_on_the_primary() {
    QFETCH(QSize, saved);
    QFETCH(QPoint, position);
    QFETCH(QSize, size);
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1280, 800));
    // The screens end at x = 3840 + 1280 = 5120, so a window saved at 9000 touches none of them.
    write_normal_keys(9000, 100, saved.width(), saved.height());
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.pos(), position);
    QCOMPARE(window.size(), size);
    QVERIFY(!window.isMaximized());
  }

  // The two rows stand on either side of the limit: with 80 pixels of width left on screen the
  // window stays, with 79 it is brought back.
  void title_band_rule_data() {
    QTest::addColumn<int>("visible");
    QTest::addColumn<bool>("kept");
    QTest::newRow("80 × 8 shown") << 80 << true;
    QTest::newRow("79 × 8 shown") << 79 << false;
  }
  void title_band_rule() {
    QFETCH(int, visible);
    QFETCH(bool, kept);
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(1000, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A default QRect has a right edge of -1, so the first screen replaces it and the loop ends
    // with the rightmost one. No screen lies beyond it to show the rest of the window.
    QRect right_edge;
    for (QScreen* screen : QGuiApplication::screens()) {
      if (screen->availableGeometry().right() > right_edge.right()) right_edge = screen->availableGeometry();
    }
    // QRect::right() is the last pixel inside, hence the + 1: for 80 visible pixels, 5119 + 1 - 80
    // = 5040, and columns 5040 to 5119 are shown.
    const QPoint placed(right_edge.right() + 1 - visible, right_edge.top() + 20);
    window.move(placed);
    // The move must have taken effect before the rule is applied, since the rule judges where the
    // window is.
    QTRY_COMPARE(window.frameGeometry().topLeft(), placed);
    window.ensure_main_window_on_screen_v0();
    if (kept) {
      QCOMPARE(window.frameGeometry().topLeft(), placed);
    } else {
      const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
      // No screen offset is added because the primary screen starts at 0, 0. For 1000 × 600 the
      // result is 140, 100.
      QCOMPARE(window.pos(), QPoint((primary.width() - window.width()) / 2, (primary.height() - window.height()) / 2));
    }
  }

  void panel_key_and_root_folder() {
    QTemporaryDir root;
    store().setValue("panel_visible", true);
    // The trailing "/./" checks that the folder is normalised when read, not just copied.
    store().setValue("cabinet_root_folder", root.path() + "/./");
    store().sync();
    {
      Recorder recorder;
      PJDashboardWindow window({.collaborators = collaborators(recorder)});
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QVERIFY(!window.action_panel()->isVisible());
      QVERIFY(!window.panel_visible());
      // The stored true is not only ignored: the key must already be false while the window is
      // still open.
      QCOMPARE(QSettings(SETTINGS_ORG, SETTINGS_APP).value("panel_visible").toBool(), false);
      QCOMPARE(window.cabinet_root_folder(), QDir(root.path()).absolutePath());
    }
    // This subfolder is never created, so the key names a missing folder and the window must
    // report an empty path. The second window is not shown: building it is enough to read the key.
    store().setValue("cabinet_root_folder", root.path() + "/supprime");
    store().sync();
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    QCOMPARE(window.cabinet_root_folder(), QString());
  }

  void maximise_close_and_restart() {
    QRect normal;
    {
      Recorder recorder;
      PJDashboardWindow window({.collaborators = collaborators(recorder)});
      window.setGeometry(90, 40, 1100, 700);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      // Read back after showing, so the comparison at the end uses the rectangle the window really
      // had before being maximised.
      normal = window.geometry();
      window.showMaximized();
      // Closing before the maximised state is reached could save an ordinary window. The block
      // then destroys the first window before the second is built, as a restart would.
      QTRY_VERIFY(window.isMaximized());
      QVERIFY(window.close());
    }
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.isMaximized());
    QCOMPARE(window.normalGeometry(), normal);
  }
};

int main(int argc, char** argv) {
  // Declared first, so the folder and the screen description in it outlast the application that
  // uses them.
  QTemporaryDir folder;
  const QString config = folder.filePath("screens.json");
  QFile file(config);
  file.open(QIODevice::WriteOnly);
  file.write(R"({"screens": [
    {"name": "main", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "side-500", "x": 1280, "y": 0, "width": 1280, "height": 500, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "side-400", "x": 2560, "y": 0, "width": 1280, "height": 400, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "side-536", "x": 3840, "y": 0, "width": 1280, "height": 536, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
  ]})");
  // Closing flushes the text to disk before the platform plugin reads it.
  file.close();
  // Must come before the QApplication, whose constructor loads the platform plugin and its
  // screens; set later, it would have no effect.
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
  QApplication app(argc, argv);
  TestGeometryRestore test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_geometry_restore.moc"
