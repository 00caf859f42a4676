// Every control of the create-PDF, compression, split and OCR windows, with a source loaded,
// lies whole on screen or is reached by scrolling the form, at the windows' smallest size and at
// 1024 × 700; the footer's buttons lie inside the window. Screenshots at 1024 × 700 and
// 1600 × 1000 beside them.

#include "fake_ghostscript.h"
#include "pdf_factory.h"
#include "queued_turns.h"
#include "tool_window_test_kit.h"
#include "virtual_screen.h"
#include "toolbox/widgets/toolbox_create_pdf_dialog.h"
#include "toolbox/widgets/toolbox_ocr_file_dialog.h"
#include "toolbox/widgets/toolbox_pdf_compression_dialog.h"
#include "toolbox/widgets/toolbox_pdf_split_dialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace tool_window_test_kit;
using toolbox_dialog_base::ToolDialogBase;

namespace {

// Builds one record per id in COMPONENT_IDS, each marked installed, so the create window starts
// with no component missing whatever the machine has. The display name is just the id.
toolbox_tool_window_kit::DependencyMap installed_components() {
  toolbox_tool_window_kit::DependencyMap map;
  for (const QString& id : toolbox_dependency_manager::COMPONENT_IDS) {
    toolbox_dependency_manager::DependencyInfo info;
    info.dependency_id = id;
    info.display_name = id;
    info.installed = true;
    info.status = QStringLiteral("installed");
    map.insert(id, info);
  }
  return map;
}

// The form's controls a user works with, as the window shows them.
QList<QWidget*> shown_controls(ToolDialogBase& window) {
  QList<QWidget*> controls;
  // findChildren descends through all levels below the scroll area's content widget. The action
  // bar's buttons are not looked for here; controls_are_reachable checks them against the window's
  // own rectangle.
  for (QWidget* widget : window.scroll_area()->widget()->findChildren<QWidget*>()) {
    // The casts accept subclasses too, so push buttons, check boxes and radio buttons all count as
    // QAbstractButton, and lists, tables and trees as QAbstractItemView. Labels and plain
    // containers match none of them and are left out.
    const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                         qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
                         qobject_cast<QAbstractItemView*>(widget);
    // A line edit or a viewport inside a combo box or a spin box is reached with it.
    const bool inner = qobject_cast<QComboBox*>(widget->parentWidget()) ||
                       qobject_cast<QAbstractSpinBox*>(widget->parentWidget());
    // isVisibleTo asks whether the widget would show if the window did. A control scrolled out of
    // view therefore still counts, while one that is hidden, or sits in a hidden section, does
    // not.
    if (control && !inner && widget->isVisibleTo(&window)) controls << widget;
  }
  return controls;
}

// Text for a failure message. Only buttons and line edits fill in the quoted part; for other
// controls it stays empty and the class name has to identify them.
QString described(const QWidget* widget) {
  QString text;
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) text = edit->text();
  // The position is taken relative to the viewport, so it shows how far the control lies out of
  // view: "at 10,400 in a view of 460×300" means it starts 100 pixels below the visible part.
  // mapTo needs the viewport to be an ancestor of the widget, which holds for what shown_controls
  // returns.
  const QWidget* form = widget->window()->findChild<QScrollArea*>()->viewport();
  const QPoint at = widget->mapTo(form, QPoint(0, 0));
  return QStringLiteral("%1 « %2 » %3×%4 at %5,%6 in a view of %7×%8")
      .arg(QString::fromLatin1(widget->metaObject()->className()), text)
      .arg(widget->width())
      .arg(widget->height())
      .arg(at.x())
      .arg(at.y())
      .arg(form->width())
      .arg(form->height());
}

}  // namespace

// Each data row gets its own window: the test calls window_at, which calls open_window and then
// sizes the result. Both rely on pdf_ and gs_, which Qt Test has filled by then because it runs
// initTestCase first.
class ToolWindowsReachTest : public QObject, tool_window_test_kit::CaseFolders {
  Q_OBJECT

  QString pdf_;
  // Path of the gs program found in PATH; used for the compression window's component record.
  QString gs_;

  // The tool window of that kind, shown with a source loaded.
  std::unique_ptr<ToolDialogBase> open_window(const QString& kind, const std::shared_ptr<Recorder>& recorder) {
    toolbox_tool_window_kit::ToolWindowArgs args = window_args(recorder);
    // Each window works on its own copy, so the PDF written by initTestCase stays the common
    // original for all rows.
    const QString source = copy_into(fresh_folder(), pdf_, QStringLiteral("Conclusions du demandeur.pdf"));
    if (kind == QLatin1String("create")) {
      args.dependencies = installed_components();
      auto window = std::make_unique<toolbox_create_pdf_dialog::CreatePdfDialog>(args);
      window->show();
      window->select_file(source);
      return window;
    }
    if (kind == QLatin1String("compression")) {
      args.dependencies.insert(QStringLiteral("ghostscript"), fake_ghostscript::record(gs_));
      // This window takes its source in the constructor; the other three are shown first and given
      // theirs afterwards.
      auto window = std::make_unique<toolbox_pdf_compression_dialog::PdfCompressionDialog>(args, source);
      window->show();
      return window;
    }
    if (kind == QLatin1String("split")) {
      auto window = std::make_unique<toolbox_pdf_split_dialog::PdfSplitDialog>(args);
      window->show();
      window->choose_source(source);
      return window;
    }
    // Reached for any kind not matched above, so a new kind added to the data rows needs its own
    // branch or it will open the OCR window.
    auto window = std::make_unique<toolbox_ocr_file_dialog::OcrFileDialog>(args);
    window->show();
    window->load_source(source);
    // The analysis goes on after load_source returns, and the controls are examined only once it
    // is over. Any state other than analyzing ends the wait; after 20 seconds the null result
    // makes the caller's QVERIFY fail.
    const auto analysed = [&window] { return window->dialog_state() != toolbox_dialog_base::ToolJobState::analyzing; };
    if (!QTest::qWaitFor(analysed, 20000)) return nullptr;
    return window;
  }

  // The window shown at that size (empty: its smallest), its layouts settled; none when it
  // could not be shown.
  std::unique_ptr<ToolDialogBase> window_at(const QString& kind, QSize size) {
    std::unique_ptr<ToolDialogBase> window = open_window(kind, std::make_shared<Recorder>());
    if (!window || !QTest::qWaitForWindowExposed(window.get())) return nullptr;
    // A default QSize is -1 × -1, which isEmpty() reports as empty, so such a row takes the
    // window's own minimum.
    window->resize(size.isEmpty() ? window->minimumSize() : size);
    // Qt delivers layout requests as posted events, and one layout pass can post another.
    // Positions read straight after resize could still be the old ones.
    if (!test_support::run_queued_turns(3)) return nullptr;
    return window;
  }

 private Q_SLOTS:
  void initTestCase() {
    pdf_ = path(QStringLiteral("source.pdf"));
    QVERIFY(pdf_factory::write_text_pdf(pdf_, {QStringLiteral("Conclusions"), QStringLiteral("Pièces")}));
    // The real program is required: without gs in PATH the whole test fails here instead of
    // skipping the compression rows.
    gs_ = QStandardPaths::findExecutable(QStringLiteral("gs"));
    QVERIFY(!gs_.isEmpty());
  }

  void controls_are_reachable_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");  // empty: the window's smallest size
    // Four kinds at two sizes give eight rows.
    for (const char* kind : {"create", "compression", "split", "ocr"}) {
      QTest::addRow("%s, smallest size", kind) << QString::fromLatin1(kind) << QSize();
      QTest::addRow("%s, 1024 × 700", kind) << QString::fromLatin1(kind) << QSize(1024, 700);
    }
  }

  void controls_are_reachable() {
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    std::unique_ptr<ToolDialogBase> window = window_at(kind, size);
    QVERIFY(window);
    // Pins the common minimum of the four windows. A form whose content forces a larger minimum
    // fails here, before its controls are looked at.
    if (size.isEmpty()) QCOMPARE(window->size(), QSize(480, 360));
    const QList<QWidget*> controls = shown_controls(*window);
    // Keeps the loop below from passing on an empty or nearly empty list, for example when the
    // form was not filled.
    QVERIFY(controls.size() >= 3);
    for (QWidget* control : controls) QVERIFY2(reachable_by_scrolling(*window, control), qPrintable(described(control)));
    const QRect inside = window->rect();
    for (QPushButton* button : window->action_bar()->buttons()) {
      // A hidden button may have no settled place in the layout, so only those the user can see
      // are measured.
      if (!button->isVisibleTo(window.get())) continue;
      // The button's position is mapped to window coordinates because its own geometry is relative
      // to its parent. In a window 480 wide, a button at x = 400 and 100 wide would end at 500 and
      // fail.
      const QRect placed(button->mapTo(window.get(), QPoint(0, 0)), button->size());
      QVERIFY2(inside.contains(placed), qPrintable(button->text()));
    }
  }

  void screenshots_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("size");
    for (const char* kind : {"create", "compression", "split", "ocr"}) {
      QTest::addRow("%s, 1024 × 700", kind) << QString::fromLatin1(kind) << QSize(1024, 700);
      QTest::addRow("%s, 1600 × 1000", kind) << QString::fromLatin1(kind) << QSize(1600, 1000);
    }
    // The profiles' labels cut with "…" at the smallest size.
    QTest::addRow("compression, smallest size") << QStringLiteral("compression") << QSize(480, 360);
  }

  void screenshots() {
    QFETCH(QString, kind);
    QFETCH(QSize, size);
    std::unique_ptr<ToolDialogBase> window = window_at(kind, size);
    QVERIFY(window);
    // The file name is built from the requested size, as in create_form_1024x700. This is why the
    // smallest-size row spells out 480 × 360: an empty QSize would be named -1x-1.
    save_screenshot(*window, QStringLiteral("%1_form_%2x%3").arg(kind).arg(size.width()).arg(size.height()));
  }
};

// The screen is larger than the biggest window tested, 1600 × 1000, so no window has to be cut
// down to fit it.
int main(int argc, char** argv) { return test_support::exec_on_screen<ToolWindowsReachTest>({1920, 1200}, argc, argv); }
#include "test_tool_windows_reach.moc"
