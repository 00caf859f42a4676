// Every control of the header and every action button of the right panel is on screen, or inside
// a scroll area that can bring it on screen, at the minimum width and beyond; pictures of the
// pieces page with its panel at each size, written to screenshots/geometry.

#include "pieces_fixture.h"

#include "foundation/widgets/eliding_combo_box.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>

using namespace pieces_fixture;

namespace {

std::vector<ScannedAttachment> pieces_of_two_senders() {
  return {piece("1", "conclusions-du-demandeur-en-reponse-au-memoire-adverse", "pdf"),
          piece("2", "facture-mars", "docx"), piece("3", "releve-bancaire", "xlsx", "durand@cabinet.test", PieceStatus::IGNOREE),
          piece("4", "jugement", "pdf", "greffe@tribunal.test")};
}

// The scroll area whose scrolled widget is `content`, if any.
QScrollArea* scroll_area_of(const QWidget* content) {
  QWidget* viewport = content->parentWidget();
  auto* area = viewport == nullptr ? nullptr : qobject_cast<QScrollArea*>(viewport->parentWidget());
  return area != nullptr && area->widget() == content ? area : nullptr;
}

// Whether the bar can move the view over [start, end) of content shown `visible` pixels at a time.
bool scrollable_over(const QScrollBar* bar, Qt::ScrollBarPolicy policy, int start, int end, int visible) {
  if (start >= 0 && end <= visible) return true;
  if (policy == Qt::ScrollBarAlwaysOff || end - start > visible) return false;
  return start >= bar->minimum() && end - visible <= bar->maximum();
}

// Empty when `widget` is whole inside every parent up to `window`, a scroll area counting as
// holding whatever its bars can bring into view; else the first parent that cuts it.
QString where_cut(const QWidget* widget, const QWidget* window) {
  QRect rect = widget->rect();
  const QWidget* current = widget;
  while (current != window) {
    const QWidget* parent = current->parentWidget();
    if (parent == nullptr) return QStringLiteral("outside the window");
    if (const QScrollArea* area = scroll_area_of(current)) {
      // `rect` is in the scrolled widget's coordinates: the bars' ranges decide.
      const int width = area->viewport()->width();
      const int height = area->viewport()->height();
      if (!scrollable_over(area->horizontalScrollBar(), area->horizontalScrollBarPolicy(), rect.left(), rect.right() + 1,
                           width) ||
          !scrollable_over(area->verticalScrollBar(), area->verticalScrollBarPolicy(), rect.top(), rect.bottom() + 1,
                           height)) {
        return QStringLiteral("beyond the reach of a scroll area");
      }
      // Where the bars can bring it: as close to its place as the view allows.
      rect.moveTo(std::clamp(rect.left(), 0, width - rect.width()), std::clamp(rect.top(), 0, height - rect.height()));
      current = parent;
      continue;
    }
    rect.translate(current->pos());
    if (!parent->rect().contains(rect)) {
      return QStringLiteral("cut by %1 %2").arg(QString::fromLatin1(parent->metaObject()->className()), parent->objectName());
    }
    current = parent;
  }
  return {};
}

QString described(const QWidget* widget) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
  return QString::fromLatin1(widget->metaObject()->className());
}

}  // namespace

class TestGeometryReach : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { reset_pieces_state(); }

  void header_and_panel_controls_are_reachable_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("name");
    QTest::newRow("minimum width") << QSize(WINDOW_MIN_WIDTH, 700) << "reach_980x700";
    QTest::newRow("1024 × 700") << QSize(1024, 700) << "reach_1024x700";
    QTest::newRow("1600 × 1000") << QSize(1600, 1000) << "reach_1600x1000";
  }

  void header_and_panel_controls_are_reachable() {
    QFETCH(QSize, size);
    QFETCH(QString, name);
    Recorder recorder;
    PJDashboardWindow window({.collaborators = collaborators(recorder)});
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.reload_senders_from_scan_results(pieces_of_two_senders());
    window.refresh_all();
    window.on_sender_selected(*find_sender_by_email(window.senders(), "durand@cabinet.test"));
    QTRY_VERIFY(window.action_panel()->isVisible());
    QTRY_COMPARE(window.width(), size.width());
    QTRY_VERIFY(!shown_rows(window).isEmpty());
    save_shot(window, "geometry", name);

    const QWidget* header = window.toggle_panel_button()->parentWidget();
    QList<const QWidget*> controls;
    for (const QWidget* child : header->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (child->isVisibleTo(&window)) controls << child;
    for (const QAbstractButton* button : window.action_panel()->findChildren<QAbstractButton*>())
      if (button->isVisibleTo(&window)) controls << button;
    QVERIFY(controls.size() >= 6 + 3 + 2 * 3);
    for (const QWidget* control : controls) QVERIFY2(where_cut(control, &window).isEmpty(),
                                                    qPrintable(described(control) + " : " + where_cut(control, &window)));
    // The title and the selectors' texts whole, or cut with an ellipsis and whole in the tooltip.
    const ElidedLabel* title = window.header_title_label();
    if (title->text() != title->full_text()) {
      QVERIFY2(title->text().endsWith(QChar(0x2026)), qPrintable(title->text()));
      QCOMPARE(title->toolTip(), title->full_text());
    }
    for (QComboBox* combo : {window.mail_limit_combo(), window.account_combo()}) {
      const auto* eliding = qobject_cast<ElidingComboBox*>(combo);
      QVERIFY(eliding != nullptr);
      if (eliding->shown_text() == combo->currentText()) continue;
      QVERIFY2(eliding->shown_text().endsWith(QChar(0x2026)), qPrintable(eliding->shown_text()));
      QCOMPARE(combo->toolTip(), combo->currentText());
    }
  }
};

int main(int argc, char** argv) { return exec_on_screen<TestGeometryReach>({1920, 1200}, argc, argv); }

#include "test_geometry_reach.moc"
