// Pictures of the kit's widgets for a person to look at: the counters strip at four widths,
// the success box and the labels in every palette colour, written to screenshots/kit.

#include "foundation/widgets/dashboard_labels.h"
#include "foundation/widgets/filing_busy_visuals.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace zorva_pj_dashboard_prototype;

namespace {

// The pictures go next to the test program, whatever the working directory. mkpath creates the
// missing parent folders and accepts a folder that already exists.
QString shots_folder() {
  const QString folder = QCoreApplication::applicationDirPath() + "/screenshots/kit";
  QDir().mkpath(folder);
  return folder;
}

// Saves the widget's picture and checks that it holds more than one colour.
void save_shot(QWidget& widget, const QString& name) {
  const QString path = shots_folder() + "/" + name + ".png";
  const QImage image = widget.grab().toImage();
  QVERIFY(image.save(path));
  QVERIFY(QFileInfo::exists(path));
  // The top left pixel is the reference. Every second pixel in both directions is compared with
  // it, and both loops stop at the first difference, so only a picture with no variation at the
  // sampled points is read to the end.
  const QRgb first = image.pixel(0, 0);
  bool varied = false;
  for (int y = 0; y < image.height() && !varied; y += 2) {
    for (int x = 0; x < image.width() && !varied; x += 2) varied = image.pixel(x, y) != first;
  }
  // The QVERIFY macros here end only this helper; the failure is recorded, but the calling test
  // goes on. In success_box that lets the click that closes the box still happen.
  QVERIFY2(varied, qPrintable(name + " is blank"));
}

}  // namespace

class TestKitScreenshots : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void counters_strip_data() {
    QTest::addColumn<int>("width");
    // By the thresholds checked in test_kit_widgets.cpp these widths show one row of wide tiles,
    // one row of narrow tiles, two rows, and a single column.
    for (const int width : {500, 400, 300, 100}) QTest::addRow("%d", width) << width;
  }
  void counters_strip() {
    QFETCH(int, width);
    QWidget page;
    page.setStyleSheet(QString("background: %1;").arg(COLORS.content_bg));
    auto* layout = new QVBoxLayout(&page);
    // Without margins the strip gets the full page width, so the number in the picture's name is
    // the width the strip was laid out for.
    layout->setContentsMargins(0, 0, 0, 0);
    const QStringList values{"42", "17", "20", "3", "2"};
    std::vector<CounterCard*> tiles{new CounterCard("Total PJ", values[0], COLORS.primary),
                                    new CounterCard("À ranger", values[1], COLORS.orange),
                                    new CounterCard("Déjà rangées", values[2], COLORS.green),
                                    new CounterCard("Ignorées", values[3], COLORS.gray),
                                    new CounterCard("Erreurs", values[4], COLORS.red)};
    auto* strip = new AdaptiveCountersStrip(tiles);
    layout->addWidget(strip);
    // The stretch takes the spare height below the strip while the page is still taller than
    // needed.
    layout->addStretch(1);
    // The first height is only provisional: 380 leaves room for the tallest placement, a single
    // column of 360.
    page.resize(width, 380);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCoreApplication::processEvents();
    // The strip's height hint depends on the placement, which is known only after the strip has
    // been shown at its width. That is why the page is fitted in a second step.
    page.resize(width, strip->sizeHint().height());
    // Lets the new size reach the layout before the picture is taken.
    QCoreApplication::processEvents();
    save_shot(page, QString("strip_%1").arg(width));
  }

  void success_box() {
    QWidget window;
    window.resize(400, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Armed before the blocking call, so that it runs in the event loop of the open box.
    QTimer::singleShot(0, [] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      // Handles pending events so that the box has its final layout and content when it is
      // grabbed.
      QCoreApplication::processEvents();
      save_shot(*box, "success_box");
      // Closes the box and lets show_ranging_success_dialog_v0 return; the picture has to be saved
      // before this.
      box->button(QMessageBox::Ok)->click();
    });
    // These counts fill three parts of the sentence: 1 ZIP, 3 created less 1 ZIP for 2 PDFs, and 1
    // document already present.
    show_ranging_success_dialog_v0(&window, {.ok_count = 4,
                                             .destination_folder = "/Cabinet/Dupont SARL/Factures",
                                             .created_count = 3,
                                             .reused_count = 1,
                                             .zip_created_count = 1});
  }

  void labels_in_each_colour() {
    QWidget column;
    column.setStyleSheet(QString("background: %1;").arg(COLORS.content_bg));
    auto* layout = new QVBoxLayout(&column);
    // Walks the palette itself, so a colour added to it appears in the picture without a change
    // here.
    for (const auto& [name, colour] : COLORS.entries()) {
      layout->addWidget(make_label(QString("%1 %2").arg(name, colour), {.color = colour}));
      // Same colour as the plain label above it, but with a long text, so the picture also shows
      // how the cut looks at this width.
      layout->addWidget(new ElidedLabel(QString("%1 : un texte assez long pour être coupé à droite").arg(name),
                                        {.point_size = 10, .bold = true, .color = colour}));
    }
    // The fixed width keeps the long texts from widening the column; the resize that follows then
    // only sets the height.
    column.setFixedWidth(260);
    column.resize(260, 760);
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));
    save_shot(column, "labels");
  }
};

// Starts a full QApplication, which the widgets and the grabbing need.
QTEST_MAIN(TestKitScreenshots)
#include "test_kit_screenshots.moc"
