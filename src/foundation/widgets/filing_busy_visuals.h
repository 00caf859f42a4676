#pragma once
// The busy visuals of a running filing, reached without a reference to the filing dialog: a
// walk over every widget of the application that ends, suspends or resumes them, the parent of
// result boxes, and the success box with its drawn check icon and its count sentence.

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

class QObject;
class QWidget;

namespace zorva_pj_dashboard_prototype {

// A widget showing the busy state of a filing (wait cursor, progress bar, button text).
class FilingBusyHost {
 public:
  virtual ~FilingBusyHost() = default;
  // Restores the cursor the host set, stops and hides its progress bar, puts back the button's
  // text; its guard against a second filing stays. Harmless when repeated.
  virtual void end_ranging_processing_visuals() = 0;
  // Removes the wait cursor the host set and remembers it did.
  virtual void suspend_ranging_wait_cursor() = 0;
  // Sets the wait cursor again when it was suspended and the filing still runs.
  virtual void resume_ranging_wait_cursor() = 0;
};

using FilingBusyOperation = void (FilingBusyHost::*)();

// Calls the operation once on every busy host among the anchor, its parents, the application's
// top-level widgets and all their children, depth first; an error of one host is ignored.
void visit_ranging_busy_hosts_v0(QObject* anchor, FilingBusyOperation operation);
void release_ranging_busy_visuals_v0(QObject* anchor);
void suspend_ranging_wait_cursor_v0(QObject* anchor);
void resume_ranging_wait_cursor_v0(QObject* anchor);

// The active modal widget, else the active window, else the fallback.
QWidget* ranging_dialog_parent_v0(QWidget* fallback);

// White round-capped strokes over a disc on a transparent square, drawn anti-aliased. Each
// stroke is a polyline given in fractions of the size.
struct RoundIconStrokes {
  QColor disc;
  int pen_width = 3;
  std::vector<std::vector<QPointF>> polylines = {};
};
QPixmap filing_round_icon_pixmap(int size, const RoundIconStrokes& strokes);

// A green disc with a white check mark on a transparent square.
QPixmap ranging_success_icon_pixmap_v0(int size = 64);

struct FilingSuccessCounts {
  int ok_count = 0;
  QString destination_folder;
  std::optional<int> created_count = std::nullopt;  // ok_count when not given
  int reused_count = 0;
  int zip_created_count = 0;
  int original_created_count = 0;
};

// "Rangement réussi : {parts} dans", a line break and the folder.
QString filing_success_text(const FilingSuccessCounts& counts);

// The success box, after the busy visuals are released; returns once the user closed it.
void show_ranging_success_dialog_v0(QWidget* parent, const FilingSuccessCounts& counts);

}  // namespace zorva_pj_dashboard_prototype
