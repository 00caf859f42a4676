#pragma once
// Owns the window's geometry, compact header, action panel width and pieces reflow; GUI thread only.

#include <QByteArray>
#include <QRect>
#include <QSettings>
#include <QVariant>

#include <functional>
#include <optional>

class QComboBox;
class QFrame;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QSplitter;
class QWidget;

namespace zorva_pj_dashboard_prototype {

class AdaptiveCountersStrip;
class SenderCardsGrid;

inline constexpr int DEFAULT_WIDTH = 1250;
inline constexpr int DEFAULT_HEIGHT = 820;
inline constexpr int WINDOW_MIN_WIDTH = 980;
inline constexpr int WINDOW_MIN_HEIGHT_FLOOR = 520;
inline constexpr int PIECES_LEFT_SPLITTER_FLOOR = 420;

// A stored byte array as it is, any other value as bytes; none when empty or unreadable.
std::optional<QByteArray> qbytearray_from_settings_v0(const QVariant& raw);
// The saved normal rectangle: all four keys integers, each side at least 50.
std::optional<QRect> read_saved_normal_geometry_v0(const QSettings& settings);

// The window's minimum size: the floor width, the floor height within the screen.
void apply_portable_minimum_size(QWidget& window);
// The refresh button as wide as the widest of its texts.
void apply_refresh_button_min_width(QPushButton& button);

// The frame whose geometry is kept, the header's widgets that narrow with it, the body's
// splitter and its action panel, and the grids reflowed after each change.
struct WindowGeometryWidgets {
  QMainWindow* window = nullptr;
  QLineEdit* search_input = nullptr;
  QComboBox* mail_limit_combo = nullptr;
  QComboBox* account_combo = nullptr;
  QPushButton* refresh_btn = nullptr;
  QPushButton* toggle_panel_btn = nullptr;
  QSplitter* body_splitter = nullptr;
  QFrame* action_panel = nullptr;
  AdaptiveCountersStrip* counters_strip = nullptr;
  SenderCardsGrid* sender_grid = nullptr;
  SenderCardsGrid* history_grid = nullptr;
};

class WindowGeometryController {
 public:
  // `single_shot` runs an operation from the event loop after the delay.
  WindowGeometryController(WindowGeometryWidgets widgets,
                           std::function<void(int delay_ms, const std::function<void()>& operation)> single_shot);

  void apply_portable_minimum_size_v0();
  void apply_first_launch_default_geometry_v0();
  // The saved rectangle (or the first-launch one) and the window state; the panel starts hidden.
  void restore_window_geometry();
  // The steps the restore left for the first show: the rectangle again, the maximised state,
  // the check that the window is on a screen.
  void apply_pending_geometry_steps_at_first_show();
  void ensure_main_window_on_screen_v0();
  // The geometry keys and the panel's visibility, written at close.
  void write_window_settings();

  void update_header_compact_mode();
  void apply_refresh_button_min_width_v0();
  void update_panel_toggle_labels();
  void show_action_panel();
  void hide_action_panel();
  void toggle_action_panel();
  void on_body_splitter_moved(int pos, int index);
  int effective_panel_width() const;
  void sync_splitter_sizes();
  // The only entry to the reflow of the pieces page: one run per event-loop turn, then a second pass.
  void schedule_pieces_geometry_reflow_v0();
  void run_pieces_geometry_reflow_v0();
  void pieces_geometry_second_pass_v0();
  void relayout_pieces_responsive_v0();

  bool panel_visible() const { return panel_visible_; }
  bool header_compact() const { return header_compact_; }
  bool pieces_geometry_reflow_running() const { return pieces_geometry_reflow_running_; }

 private:
  WindowGeometryWidgets widgets_;
  std::function<void(int, const std::function<void()>&)> single_shot_;
  int action_panel_width_ = 600;
  bool panel_visible_ = false;
  bool user_splitter_adjusted_ = false;
  bool pieces_geometry_reflow_scheduled_ = false;
  bool pieces_geometry_reflow_running_ = false;
  bool pieces_geometry_second_pass_pending_ = false;
  bool header_compact_ = false;
  bool restore_maximized_pending_v0_ = false;
  std::optional<QRect> pending_reapply_normal_geometry_v0_;
  bool pending_onscreen_ensure_v0_ = false;
};

}  // namespace zorva_pj_dashboard_prototype
