// Window sizes and positions kept between runs in the per-user settings.
#include "foundation/widgets/persistent_window_geometry.h"

#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

namespace persistent_window_geometry {

namespace {

// Restores a window in stages: minimum size, then stored geometry or an older stored size or a
// centred default, then a fit to the screens present now. Sizes are bounded by the available area,
// which leaves out taskbars and docks, and the floor itself shrinks on a smaller screen. The free
// functions do the screen arithmetic and also work alone; the class adds the settings keys and the
// choice of source. Widgets are held through QPointer, so restore() and save() do nothing once the
// window is destroyed.
constexpr int SMALLEST_STORED_SIDE = 50;
constexpr int VISIBLE_SIDE = 80;
constexpr double DEFAULT_SCREEN_SHARE = 0.95;

// Empty without a GUI application, without a screen or with an empty area. Callers then use fixed
// sizes or leave the window where it is.
std::optional<QRect> primary_available_area() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const QRect area = screen->availableGeometry();
  if (area.width() <= 0 || area.height() <= 0) return std::nullopt;
  return area;
}

// On an available area 400 wide and 700 high this gives 400 x 360, so the minimum never forces a
// window past the primary screen.
QSize floor_minimum() {
  const auto area = primary_available_area();
  if (!area) return {TOOLBOX_FLOOR_WIDTH, TOOLBOX_FLOOR_HEIGHT};
  return {std::min(TOOLBOX_FLOOR_WIDTH, area->width()), std::min(TOOLBOX_FLOOR_HEIGHT, area->height())};
}

qint64 area_of(const QRect& rect) { return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height(); }

// The available area of the screen holding most of the frame, else the primary screen's.
std::optional<QRect> available_area_for(const QRect& frame) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
  std::optional<QRect> best;
  qint64 best_area = 0;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const qint64 overlap = area_of(screen->availableGeometry().intersected(frame));
    // With equal overlaps the earlier screen wins. A frame that touches no screen leaves best
    // empty and falls through to the primary one.
    if (overlap > best_area) {
      best_area = overlap;
      best = screen->availableGeometry();
    }
  }
  if (!best) return primary_available_area();
  if (best->width() <= 0 || best->height() <= 0) return std::nullopt;
  return best;
}

// move() places the frame, title bar included, so the centring uses the frame and not the client
// area.
void centre_frame_on(QWidget* widget, const QPoint& centre) {
  QRect frame = widget->frameGeometry();
  frame.moveCenter(centre);
  widget->move(frame.topLeft());
}

// Goes through text because some settings backends return numbers as strings. "800" and 800 both
// give 800; "800.5" or an empty value gives nothing.
std::optional<int> whole_number(const QVariant& value) {
  bool ok = false;
  const int number = value.toString().trimmed().toInt(&ok);
  return ok ? std::optional<int>(number) : std::nullopt;
}

}  // namespace

QString normalize_geometry_key(const QString& key) {
  static const QHash<QString, QString> aliases{
      {QStringLiteral("ocr_file"), QStringLiteral("toolbox/ocr_file")},
      {QStringLiteral("create_pdf"), QStringLiteral("toolbox/create_pdf")},
      {QStringLiteral("compile_pdf"), QStringLiteral("toolbox/pdf_merge")},
      {QStringLiteral("compress_pdf"), QStringLiteral("toolbox/pdf_compression")},
      {QStringLiteral("decompile_pdf"), QStringLiteral("toolbox/pdf_split")},
  };
  const QString trimmed = key.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("window/unknown");
  if (trimmed.startsWith(QLatin1String("toolbox/")) || trimmed.startsWith(QLatin1String("window/"))) return trimmed;
  return aliases.value(trimmed, QStringLiteral("toolbox/") + trimmed);
}

QSize effective_toolbox_minimum_size(int, int) { return floor_minimum(); }

// With the default 1000 x 640, an area of 1000 x 600 gives 950 x 570. The floor is applied last
// and can exceed the 95 % share: an area 480 wide has a share of 456 but gives 480.
QSize effective_toolbox_default_size(int default_width, int default_height, int, int) {
  const QSize floor = floor_minimum();
  const auto area = primary_available_area();
  if (!area) return {std::max(default_width, floor.width()), std::max(default_height, floor.height())};
  const auto share = [](int side) { return static_cast<int>(std::floor(DEFAULT_SCREEN_SHARE * side)); };
  return {std::max(std::min({default_width, share(area->width()), area->width()}), floor.width()),
          std::max(std::min({default_height, share(area->height()), area->height()}), floor.height())};
}

void apply_minimum_size_safely(QWidget* widget, int, int) {
  if (widget) widget->setMinimumSize(floor_minimum());
}

void clamp_widget_to_available_screen(QWidget* widget) {
  if (!widget) return;
  const auto area = available_area_for(widget->frameGeometry());
  if (!area) return;
  const QRect frame = widget->frameGeometry();
  // What the window decorations add around the client area. resize() sets the client size, so this
  // is taken off the area first: 16 extra pixels on a 1280 wide area leave 1264.
  const int extra_width = std::max(0, frame.width() - widget->width());
  const int extra_height = std::max(0, frame.height() - widget->height());
  const int client_width = std::min(std::max(1, area->width() - extra_width), area->width());
  const int client_height = std::min(std::max(1, area->height() - extra_height), area->height());
  const QSize floor = floor_minimum();
  const QSize minimum(std::min(floor.width(), client_width), std::min(floor.height(), client_height));
  // Set before the resize, because Qt does not shrink a widget below its minimum size and a larger
  // earlier minimum would win.
  widget->setMinimumSize(minimum);
  widget->resize(std::min(std::max(widget->width(), minimum.width()), client_width),
                 std::min(std::max(widget->height(), minimum.height()), client_height));

  const QRect resized = widget->frameGeometry();
  int x = resized.x();
  int y = resized.y();
  // QRect::right() is the last pixel inside, hence the + 1: a right edge of 1919 and a width of
  // 1000 give x = 920.
  if (resized.right() > area->right()) x = area->right() - resized.width() + 1;
  if (resized.bottom() > area->bottom()) y = area->bottom() - resized.height() + 1;
  // The left and top limits are applied last, so a frame larger than the area still shows its top
  // left corner and title bar.
  widget->move(std::max(x, area->left()), std::max(y, area->top()));
}

void ensure_widget_visible_on_screen(QWidget* widget) {
  if (!widget) return;
  const auto primary = primary_available_area();
  if (!primary) return;
  const QRect frame = widget->frameGeometry();
  for (const QScreen* screen : QGuiApplication::screens()) {
    // Each screen is tested alone: a window with 40 pixels of width on each of two screens counts
    // as out of view.
    const QRect overlap = screen->availableGeometry().intersected(frame);
    if (overlap.width() >= VISIBLE_SIDE && overlap.height() >= VISIBLE_SIDE) return;
  }
  clamp_widget_to_available_screen(widget);
  centre_frame_on(widget, primary->center());
}

PersistentWindowGeometry::PersistentWindowGeometry(QWidget* widget, const QString& geometry_key,
                                                   const GeometryOptions& options)
    : widget_(widget),
      geometry_key_(normalize_geometry_key(geometry_key)),
      raw_key_(geometry_key.trimmed()),
      options_(options),
      centre_parent_(options.parent) {}

QString PersistentWindowGeometry::settings_key() const {
  return QStringLiteral("window_geometry/") + geometry_key_ + QStringLiteral("/geometry");
}

// Looks under the key as the caller gave it, trimmed but not normalised, such as
// "toolbox_dialog/compile_pdf/width". A stored width decides whether the entry exists; an
// unreadable number or a missing height takes the default. Only a size is kept there, yet true
// makes restore() skip its centring.
bool PersistentWindowGeometry::restore_older_size() {
  if (raw_key_.isEmpty()) return false;
  const QString prefix = QStringLiteral("toolbox_dialog/") + raw_key_;
  QSettings settings;
  if (!settings.contains(prefix + QStringLiteral("/width"))) return false;
  const int width = whole_number(settings.value(prefix + QStringLiteral("/width"))).value_or(options_.default_width);
  const int height = settings.contains(prefix + QStringLiteral("/height"))
                         ? whole_number(settings.value(prefix + QStringLiteral("/height"))).value_or(options_.default_height)
                         : options_.default_height;
  widget_->resize(std::max(width, widget_->minimumWidth()), std::max(height, widget_->minimumHeight()));
  return true;
}

void PersistentWindowGeometry::centre() {
  // A given parent that is hidden leads to the primary screen, not to the widget's own parent.
  // That one counts only when no parent was given or it has been destroyed.
  const QWidget* parent = centre_parent_ ? centre_parent_.data() : widget_->parentWidget();
  if (parent && parent->isVisible()) {
    centre_frame_on(widget_, parent->frameGeometry().center());
  } else if (const auto area = primary_available_area()) {
    centre_frame_on(widget_, area->center());
  }
}

void PersistentWindowGeometry::restore() {
  if (!widget_) return;
  // Comes first because restore_older_size() raises its result to the widget's minimum.
  widget_->setMinimumSize(floor_minimum());
  bool restored = false;
  const QVariant stored = QSettings().value(settings_key());
  // Stored bytes that Qt rejects lead straight to the default size; the older keys are read only
  // when no bytes are stored.
  const bool has_bytes = stored.typeId() == QMetaType::QByteArray && !stored.toByteArray().isEmpty();
  if (has_bytes) {
    restored = widget_->restoreGeometry(stored.toByteArray());
  } else {
    restored = restore_older_size();
  }
  if (!restored) {
    widget_->resize(effective_toolbox_default_size(options_.default_width, options_.default_height));
    centre();
  }
  // Runs for every source, since the screens may have changed since the geometry was saved.
  clamp_widget_to_available_screen(widget_);
  ensure_widget_visible_on_screen(widget_);
}

void PersistentWindowGeometry::save() {
  if (!widget_) return;
  // A refused save leaves the previously stored geometry in place.
  if (widget_->width() < SMALLEST_STORED_SIDE || widget_->height() < SMALLEST_STORED_SIDE) return;
  if (widget_->isMinimized()) return;
  QSettings().setValue(settings_key(), widget_->saveGeometry());
}

}  // namespace persistent_window_geometry
