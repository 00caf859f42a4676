#pragma once
// Remembers the size and position of resizable windows between runs in the per-user settings
// store, and keeps a window that opens or is restored inside the available area of its screen,
// never below a small floor size.

#include <QPointer>
#include <QSize>
#include <QString>

class QWidget;

namespace persistent_window_geometry {

inline constexpr int TOOLBOX_DEFAULT_WIDTH = 1000;
inline constexpr int TOOLBOX_DEFAULT_HEIGHT = 640;
inline constexpr int TOOLBOX_MIN_WIDTH = 960;
inline constexpr int TOOLBOX_MIN_HEIGHT = 520;
inline constexpr int TOOLBOX_FLOOR_WIDTH = 480;
inline constexpr int TOOLBOX_FLOOR_HEIGHT = 360;

// Trimmed; empty gives "window/unknown"; "toolbox/..." and "window/..." stay; the tool aliases
// ("compile_pdf" gives "toolbox/pdf_merge", ...); any other key gets "toolbox/" in front.
QString normalize_geometry_key(const QString& key);

// The floor minimum: 480 x 360 bounded by the primary screen's available area. The minimum a
// caller asks for is accepted and changes nothing: the applied minimum is always the floor.
QSize effective_toolbox_minimum_size(int minimum_width = TOOLBOX_MIN_WIDTH, int minimum_height = TOOLBOX_MIN_HEIGHT);

// The opening size: the default bounded by 95 % of the primary screen's available area, never
// below the floor.
QSize effective_toolbox_default_size(int default_width = TOOLBOX_DEFAULT_WIDTH,
                                     int default_height = TOOLBOX_DEFAULT_HEIGHT,
                                     int minimum_width = TOOLBOX_MIN_WIDTH, int minimum_height = TOOLBOX_MIN_HEIGHT);

void apply_minimum_size_safely(QWidget* widget, int minimum_width, int minimum_height);

// Fits the window into the available area of the screen it mostly lies on.
void clamp_widget_to_available_screen(QWidget* widget);

// A window showing less than 80 x 80 pixels on every screen is clamped and centred on the
// primary screen.
void ensure_widget_visible_on_screen(QWidget* widget);

struct GeometryOptions {
  int default_width = TOOLBOX_DEFAULT_WIDTH;
  int default_height = TOOLBOX_DEFAULT_HEIGHT;
  int minimum_width = TOOLBOX_MIN_WIDTH;    // accepted; the applied minimum is the floor
  int minimum_height = TOOLBOX_MIN_HEIGHT;  // likewise
  QWidget* parent = nullptr;                // centred on when visible; else the window's parent
};

class PersistentWindowGeometry {
 public:
  PersistentWindowGeometry(QWidget* widget, const QString& geometry_key, const GeometryOptions& options = {});

  // The normalised key.
  const QString& geometry_key() const { return geometry_key_; }

  // Once the window's layout exists: the stored geometry, else the older size keys, else the
  // default size centred; then fitted to the screen.
  void restore();
  // On every way the window closes. Minimised windows and ones below 50 pixels are not stored.
  void save();

 private:
  QString settings_key() const;
  bool restore_older_size();
  void centre();

  QPointer<QWidget> widget_;
  QString geometry_key_;
  QString raw_key_;
  GeometryOptions options_;
  QPointer<QWidget> centre_parent_;
};

}  // namespace persistent_window_geometry
