// The busy visuals of a running filing and its success box.

#include "foundation/widgets/filing_busy_visuals.h"

#include "foundation/widgets/dashboard_palette.h"

#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QSet>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace zorva_pj_dashboard_prototype {

// Reaches the busy hosts by walking object trees with an explicit stack and calls one member
// function on each. The release, suspend and resume functions differ only in the member pointer
// they hand to that walk. The success dialog picks its parent first, releases the busy visuals
// from there, and only then opens its box, so no wait cursor set by a host lies over a box that
// waits for a click. Its icon and sentence are built separately from the counts.
void visit_ranging_busy_hosts_v0(QObject* anchor, FilingBusyOperation operation) {
  std::vector<QObject*> work;
  for (QObject* object = anchor; object != nullptr; object = object->parent()) work.push_back(object);
  // Top-level widgets exist only under a QApplication; without one the walk is limited to the
  // anchor, its parents and their children.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    for (QWidget* widget : QApplication::topLevelWidgets()) work.push_back(widget);
  }
  // The starting points overlap: the anchor's window is usually both one of its parents and a
  // top-level widget. The set keeps an operation from running twice on one host.
  QSet<QObject*> visited;
  while (!work.empty()) {
    QObject* object = work.back();
    work.pop_back();
    if (object == nullptr || visited.contains(object)) continue;
    visited.insert(object);
    // FilingBusyHost is not a QObject, so the cross-cast from the object needs dynamic_cast.
    if (auto* host = dynamic_cast<FilingBusyHost*>(object)) {
      try {
        (host->*operation)();
      } catch (...) {
        // One host's failure never stops the others.
      }
    }
    // The children are read after the operation ran. The stack holds plain pointers, so an
    // operation must not delete objects that still wait in it.
    for (QObject* child : object->children()) work.push_back(child);
  }
}

void release_ranging_busy_visuals_v0(QObject* anchor) {
  visit_ranging_busy_hosts_v0(anchor, &FilingBusyHost::end_ranging_processing_visuals);
}

void suspend_ranging_wait_cursor_v0(QObject* anchor) {
  visit_ranging_busy_hosts_v0(anchor, &FilingBusyHost::suspend_ranging_wait_cursor);
}

void resume_ranging_wait_cursor_v0(QObject* anchor) {
  visit_ranging_busy_hosts_v0(anchor, &FilingBusyHost::resume_ranging_wait_cursor);
}

// A modal widget comes first because it blocks the other windows: a result box has to open over
// it.
QWidget* ranging_dialog_parent_v0(QWidget* fallback) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
  }
  return fallback;
}

QPixmap filing_round_icon_pixmap(int size, const RoundIconStrokes& strokes) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // At size 64 the margin is 2 and the disc 60 across; at 128 they are 4 and 120. Small icons keep
  // 2 pixels, so the smoothed edge is not cut off.
  const int margin = std::max(2, size / 32);
  painter.setPen(Qt::NoPen);
  painter.setBrush(strokes.disc);
  painter.drawEllipse(QRect(margin, margin, size - 2 * margin, size - 2 * margin));
  painter.setPen(QPen(QColor(0xFF, 0xFF, 0xFF), strokes.pen_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  for (const std::vector<QPointF>& polyline : strokes.polylines) {
    QPolygonF points;
    for (const QPointF& fraction : polyline) points << fraction * size;
    painter.drawPolyline(points);
  }
  painter.end();
  return pixmap;
}

// At size 64 the pen is 4 wide and the check runs from about (18, 33) through (28, 44) to (47,
// 22).
QPixmap ranging_success_icon_pixmap_v0(int size) {
  return filing_round_icon_pixmap(
      size, {.disc = QColor(QString::fromLatin1(COLORS.green)),
             .pen_width = std::max(3, size / 16),
             .polylines = {{QPointF(0.28, 0.52), QPointF(0.44, 0.68), QPointF(0.74, 0.34)}}});
}

QString filing_success_text(const FilingSuccessCounts& counts) {
  const int created = counts.created_count.value_or(counts.ok_count);
  // The created total includes ZIP and original files, so the PDFs are what remains: 5 created
  // with 1 ZIP and 1 original give 3 PDFs. Inconsistent counts give 0, not a negative number.
  const int pdf_created = std::max(0, created - counts.zip_created_count - counts.original_created_count);
  QStringList parts;
  const auto add = [&parts](int count, const QString& one, const QString& many) {
    if (count == 1) parts << one;
    if (count > 1) parts << many.arg(count);
  };
  add(counts.zip_created_count, QStringLiteral("1 fichier ZIP rangé"), QStringLiteral("%1 fichiers ZIP rangés"));
  add(counts.original_created_count, QStringLiteral("1 fichier original rangé"),
      QStringLiteral("%1 fichiers originaux rangés"));
  add(pdf_created, QStringLiteral("1 PDF créé"), QStringLiteral("%1 PDF créés"));
  add(counts.reused_count, QStringLiteral("1 document déjà présent (aucun nouveau fichier créé)"),
      QStringLiteral("%1 documents déjà présents (aucun nouveau fichier créé)"));
  if (parts.isEmpty()) parts << QStringLiteral("aucun nouveau PDF créé");
  // Both values go into one arg() call, so a "%1" inside the folder name is not taken for a
  // placeholder.
  return QStringLiteral("Rangement réussi : %1 dans\n%2").arg(parts.join(QStringLiteral(" ; ")), counts.destination_folder);
}

void show_ranging_success_dialog_v0(QWidget* parent, const FilingSuccessCounts& counts) {
  QWidget* box_parent = ranging_dialog_parent_v0(parent);
  release_ranging_busy_visuals_v0(box_parent != nullptr ? box_parent : parent);
  QMessageBox box(box_parent);
  box.setWindowTitle(QStringLiteral("Rangement réussi"));
  box.setTextFormat(Qt::PlainText);
  box.setText(filing_success_text(counts));
  box.setIconPixmap(ranging_success_icon_pixmap_v0(64));
  box.setStandardButtons(QMessageBox::Ok);
  box.setWindowModality(Qt::WindowModal);
  box.show();
  box.raise();
  box.activateWindow();
  box.exec();
}

}  // namespace zorva_pj_dashboard_prototype
