// The main window's geometry: minimum size, first-launch size, restore of the saved keys and
// the off-screen recovery, the compact header, the action panel and its splitter, and the
// reflow of the pieces page.

#include "dashboard/window_geometry_controller.h"

#include "dashboard/widgets/dashboard_constants.h"
#include "foundation/widgets/dashboard_labels.h"
#include "dashboard/widgets/sender_cards_grid.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTimer>

#include <algorithm>

namespace zorva_pj_dashboard_prototype {
namespace {

// Restores the main window at start, keeps its header and action panel fitted to its width, and
// saves its geometry at close. The restore runs before the window is shown and leaves pending
// steps in member flags, which the first show consumes once. Panel changes and splitter drags all
// request a reflow, which sizes the splitter and then lays out the counters and card grids,
// followed by a second layout pass. Deferred work goes through the injected single-shot function
// and captures this controller, so the controller must outlive whatever is queued.
const QString REFRESH_FULL_TEXT = QStringLiteral("⟳  Actualiser");
const QString REFRESH_COMPACT_TEXT = QStringLiteral("Actualiser");

// Parsing through text accepts a number stored either as an integer or as a string such as " 812
// ". A missing key becomes an empty string, fails to parse and gives none, so it can't be mistaken
// for a real 0.
std::optional<int> integer_setting(const QVariant& value) {
  bool ok = false;
  const int number = value.toString().trimmed().toInt(&ok);
  if (!ok || !value.isValid()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<QByteArray> qbytearray_from_settings_v0(const QVariant& raw) {
  if (!raw.isValid() || raw.isNull()) return std::nullopt;
  const QByteArray bytes = raw.typeId() == QMetaType::QByteArray ? raw.toByteArray() : raw.toString().toUtf8();
  // Empty bytes count as absent, so the restore falls back to its next source instead of handing
  // Qt an empty blob.
  if (bytes.isEmpty()) return std::nullopt;
  return bytes;
}

std::optional<QRect> read_saved_normal_geometry_v0(const QSettings& settings) {
  const std::optional<int> x = integer_setting(settings.value(QStringLiteral("window_normal_x")));
  const std::optional<int> y = integer_setting(settings.value(QStringLiteral("window_normal_y")));
  const std::optional<int> w = integer_setting(settings.value(QStringLiteral("window_normal_w")));
  const std::optional<int> h = integer_setting(settings.value(QStringLiteral("window_normal_h")));
  // All or nothing: one missing key or a side of 49 rejects the whole rectangle. x and y have no
  // lower bound, because a screen left of or above the primary one has negative coordinates.
  if (!x || !y || !w || !h || *w < 50 || *h < 50) return std::nullopt;
  return QRect(*x, *y, *w, *h);
}

void apply_portable_minimum_size(QWidget& window) {
  QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  // With 900 pixels available the result is the floor of 520; with 500 it is 484, leaving 16
  // pixels free. The minimum never drops below 480, even on a shorter screen.
  const int height = screen != nullptr
                         ? std::min(WINDOW_MIN_HEIGHT_FLOOR, std::max(480, screen->availableGeometry().height() - 16))
                         : WINDOW_MIN_HEIGHT_FLOOR;
  window.setMinimumSize(WINDOW_MIN_WIDTH, height);
}

void apply_refresh_button_min_width(QPushButton& button) {
  const QFontMetrics metrics = button.fontMetrics();
  int widest = 0;
  // Measuring both labels as well as the current text keeps the minimum width the same when the
  // header switches between compact and full. The 80 applies only if every text measures zero.
  for (const QString& text : {button.text(), REFRESH_FULL_TEXT, REFRESH_COMPACT_TEXT}) {
    widest = std::max(widest, metrics.horizontalAdvance(text));
  }
  button.setMinimumWidth((widest > 0 ? widest : 80) + 32);
}

// The controller keeps plain pointers. The counters strip and the two grids may be null; the
// window, header controls, splitter and panel are used without a check and must be set.
WindowGeometryController::WindowGeometryController(
    WindowGeometryWidgets widgets, std::function<void(int delay_ms, const std::function<void()>& operation)> single_shot)
    : widgets_(widgets), single_shot_(std::move(single_shot)) {}

void WindowGeometryController::apply_portable_minimum_size_v0() { apply_portable_minimum_size(*widgets_.window); }

void WindowGeometryController::apply_first_launch_default_geometry_v0() {
  QMainWindow& window = *widgets_.window;
  // Reads the minimums already set on the window, which is why the restore applies the portable
  // minimum size before coming here.
  const int min_width = std::max(window.minimumWidth(), WINDOW_MIN_WIDTH);
  const int min_height = std::max(window.minimumHeight(), 1);
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) {
    window.resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    return;
  }
  const QRect available = primary->availableGeometry();
  const int available_width = std::max(available.width(), 1);
  const int available_height = std::max(available.height(), 1);
  // With 1366 × 728 available and a minimum of 980 × 520, the window becomes 1250 × 712 and is
  // placed 58 pixels from the left and 8 from the top of the available area.
  int width = std::min(DEFAULT_WIDTH, std::max(min_width, available_width - 16));
  int height = std::min(DEFAULT_HEIGHT, std::max(min_height, available_height - 16));
  // The minimum wins over the screen: with 900 pixels available the width stays 980. The centring
  // offset would then be negative, so it is held at 0 and the left edge stays on the screen.
  width = std::max(min_width, std::min(width, available_width));
  height = std::max(min_height, std::min(height, available_height));
  window.resize(width, height);
  window.move(available.x() + std::max(0, (available_width - width) / 2),
              available.y() + std::max(0, (available_height - height) / 2));
}

void WindowGeometryController::restore_window_geometry() {
  apply_portable_minimum_size_v0();
  QSettings settings(SETTINGS_ORG, SETTINGS_APP);
  const std::optional<QByteArray> geometry = qbytearray_from_settings_v0(settings.value(QStringLiteral("geometry")));
  const std::optional<QByteArray> state = qbytearray_from_settings_v0(settings.value(QStringLiteral("window_state")));
  const bool maximized = settings.value(QStringLiteral("window_maximized"), false).toBool();
  const std::optional<QRect> normal = read_saved_normal_geometry_v0(settings);
  // The panel starts hidden whatever was saved, and the stored key is brought into line with that.
  panel_visible_ = false;
  // Written only when the store holds something else: each write of the store is a synced file.
  if (settings.value(QStringLiteral("panel_visible")).toString() != QLatin1String("false")) {
    settings.setValue(QStringLiteral("panel_visible"), false);
  }
  // Cleared first so that a repeated restore can't inherit steps left by an earlier one.
  restore_maximized_pending_v0_ = false;
  pending_reapply_normal_geometry_v0_.reset();
  pending_onscreen_ensure_v0_ = false;
  if (normal || geometry) {
    // The four plain keys take precedence; Qt's geometry blob is used only when they are missing
    // or rejected.
    if (normal) {
      widgets_.window->setGeometry(*normal);
      pending_reapply_normal_geometry_v0_ = *normal;
    } else {
      widgets_.window->restoreGeometry(*geometry);
    }
    // Maximising waits for the first show. The on-screen check is queued only for a normal window;
    // the first-launch branch needs neither, since it has just placed the window on the primary
    // screen, and it ignores the saved maximised flag.
    if (maximized) {
      restore_maximized_pending_v0_ = true;
    } else {
      pending_onscreen_ensure_v0_ = true;
    }
  } else {
    apply_first_launch_default_geometry_v0();
  }
  if (state) widgets_.window->restoreState(*state);
  widgets_.action_panel->hide();
  update_panel_toggle_labels();
  update_header_compact_mode();
  schedule_pieces_geometry_reflow_v0();
}

// Each step is cleared before it acts, so later shows do nothing. The rectangle is set before
// maximising so that leaving the maximised state returns to it.
void WindowGeometryController::apply_pending_geometry_steps_at_first_show() {
  if (pending_reapply_normal_geometry_v0_) {
    const QRect normal = *pending_reapply_normal_geometry_v0_;
    pending_reapply_normal_geometry_v0_.reset();
    if (!widgets_.window->isMaximized()) widgets_.window->setGeometry(normal);
  }
  if (restore_maximized_pending_v0_) {
    restore_maximized_pending_v0_ = false;
    widgets_.window->showMaximized();
  }
  if (pending_onscreen_ensure_v0_) {
    pending_onscreen_ensure_v0_ = false;
    // Postponed to the event loop so that the check sees the shown window's frame. The maximised
    // state is tested again because it may have changed in between.
    single_shot_(0, [this] {
      if (!widgets_.window->isMaximized()) ensure_main_window_on_screen_v0();
    });
  }
}

void WindowGeometryController::ensure_main_window_on_screen_v0() {
  if (restore_maximized_pending_v0_ || QGuiApplication::instance() == nullptr) return;
  QMainWindow& window = *widgets_.window;
  const QRect frame = window.frameGeometry();
  // Only the top 40 pixels of the frame are tested, since a window whose title bar can't be
  // reached can't be dragged back.
  const QRect title_band(frame.x(), frame.y(), frame.width(), std::min(40, std::max(frame.height(), 1)));
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect shown = title_band.intersected(screen->availableGeometry());
    // One screen must show at least 80 × 8 pixels of the band by itself. A frame 1250 wide at x =
    // -1200 shows only 50 pixels on a single screen starting at 0, so it is recentred on the
    // primary screen.
    if (shown.width() >= 80 && shown.height() >= 8) return;
  }
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return;
  const QRect available = primary->availableGeometry();
  const int available_width = std::max(available.width(), 1);
  const int available_height = std::max(available.height(), 1);
  const int width = std::min(window.width(), available_width);
  const int height = std::min(window.height(), available_height);
  if (width != window.width() || height != window.height()) window.resize(width, height);
  window.move(available.x() + std::max(0, (available_width - width) / 2),
              available.y() + std::max(0, (available_height - height) / 2));
}

void WindowGeometryController::update_header_compact_mode() {
  const bool compact = widgets_.window->width() < HEADER_COMPACT_WIDTH;
  // The controls are touched only when the width crosses the threshold, so frequent calls are
  // cheap. The flag starts false, so a first call on a wide window leaves them as they were built.
  if (compact != header_compact_) {
    header_compact_ = compact;
    widgets_.search_input->setPlaceholderText(compact ? QStringLiteral("Filtrer…")
                                                     : QStringLiteral("Filtrer expéditeurs ou fichiers…"));
    widgets_.search_input->setMinimumWidth(compact ? 100 : 140);
    widgets_.search_input->setMaximumWidth(compact ? 150 : 260);
    widgets_.mail_limit_combo->setMinimumWidth(compact ? 82 : 88);
    widgets_.mail_limit_combo->setMaximumWidth(compact ? 92 : 120);
    widgets_.account_combo->setMinimumWidth(compact ? 110 : 130);
    widgets_.account_combo->setMaximumWidth(compact ? 140 : 200);
    widgets_.refresh_btn->setText(compact ? REFRESH_COMPACT_TEXT : REFRESH_FULL_TEXT);
    // Must follow the text change, because the measurement includes the button's current text.
    apply_refresh_button_min_width_v0();
  }
  update_panel_toggle_labels();
}

void WindowGeometryController::apply_refresh_button_min_width_v0() {
  apply_refresh_button_min_width(*widgets_.refresh_btn);
}

void WindowGeometryController::update_panel_toggle_labels() {
  // Computed from the window's width and not from header_compact_, so the label is right even when
  // the compact mode hasn't been updated yet.
  const bool narrow = widgets_.window->width() < HEADER_COMPACT_WIDTH;
  if (panel_visible_) {
    widgets_.toggle_panel_btn->setText(narrow ? QStringLiteral("Masquer") : QStringLiteral("Masquer le panneau"));
  } else {
    widgets_.toggle_panel_btn->setText(narrow ? QStringLiteral("Actions") : QStringLiteral("Afficher les actions"));
  }
}

void WindowGeometryController::show_action_panel() {
  if (panel_visible_ && widgets_.action_panel->isVisible()) return;
  panel_visible_ = true;
  // A width is kept only if the user has dragged the splitter to it; otherwise each opening starts
  // from the default.
  if (!user_splitter_adjusted_ || action_panel_width_ < ACTION_PANEL_MIN_WIDTH) {
    action_panel_width_ = ACTION_PANEL_DEFAULT_WIDTH;
  }
  widgets_.action_panel->show();
  update_panel_toggle_labels();
  schedule_pieces_geometry_reflow_v0();
}

void WindowGeometryController::hide_action_panel() {
  panel_visible_ = false;
  widgets_.action_panel->hide();
  update_panel_toggle_labels();
  schedule_pieces_geometry_reflow_v0();
}

void WindowGeometryController::toggle_action_panel() {
  // Unlike show_action_panel, this leaves the remembered width alone and lets the splitter sync
  // settle it.
  panel_visible_ = !panel_visible_;
  widgets_.action_panel->setVisible(panel_visible_);
  update_panel_toggle_labels();
  schedule_pieces_geometry_reflow_v0();
}

void WindowGeometryController::on_body_splitter_moved(int, int) {
  if (!panel_visible_) return;
  // Index 1 is the panel's pane; value() gives 0 if it doesn't exist. A width under the minimum
  // isn't remembered, and the reflow then replaces it.
  const int panel = widgets_.body_splitter->sizes().value(1);
  if (panel >= ACTION_PANEL_MIN_WIDTH) {
    action_panel_width_ = panel;
    user_splitter_adjusted_ = true;
  }
  schedule_pieces_geometry_reflow_v0();
}

int WindowGeometryController::effective_panel_width() const {
  const int panel = widgets_.body_splitter->sizes().value(1);
  return panel >= ACTION_PANEL_MIN_WIDTH ? panel : std::max(action_panel_width_, ACTION_PANEL_DEFAULT_WIDTH);
}

void WindowGeometryController::sync_splitter_sizes() {
  const int total = std::max(widgets_.body_splitter->width(), 1);
  if (panel_visible_ && widgets_.action_panel != nullptr && widgets_.action_panel->isVisible()) {
    // The panel gets at least its default width, capped by its maximum and by the room left beside
    // the 420 pixels kept for the pieces. A body 1000 wide leaves 580, unless the panel's own
    // minimum is larger.
    const int panel = std::min({std::max(effective_panel_width(), ACTION_PANEL_DEFAULT_WIDTH),
                                std::max(total - PIECES_LEFT_SPLITTER_FLOOR, ACTION_PANEL_MIN_WIDTH),
                                ACTION_PANEL_MAX_WIDTH});
    action_panel_width_ = panel;
    widgets_.body_splitter->setSizes({std::max(total - panel, PIECES_LEFT_SPLITTER_FLOOR), panel});
  } else {
    widgets_.body_splitter->setSizes({total, 0});
  }
}

void WindowGeometryController::schedule_pieces_geometry_reflow_v0() {
  // Several requests in the same turn collapse into one run.
  if (pieces_geometry_reflow_scheduled_) return;
  pieces_geometry_reflow_scheduled_ = true;
  single_shot_(0, [this] { run_pieces_geometry_reflow_v0(); });
}

void WindowGeometryController::run_pieces_geometry_reflow_v0() {
  // Cleared before the work so that a request made during the run queues another one instead of
  // being lost.
  pieces_geometry_reflow_scheduled_ = false;
  if (pieces_geometry_reflow_running_) return;
  pieces_geometry_reflow_running_ = true;
  try {
    // The splitter comes first because the grids choose their columns from the width it leaves
    // them.
    sync_splitter_sizes();
    relayout_pieces_responsive_v0();
  } catch (...) {
    // Without this reset an exception would leave the flag set and block every later reflow.
    pieces_geometry_reflow_running_ = false;
    throw;
  }
  pieces_geometry_reflow_running_ = false;
  // The first pass may measure widths that Qt's layouts haven't settled yet, so the grids are laid
  // out again a turn later. That pass neither resizes the splitter nor schedules anything, so the
  // cycle ends there.
  if (!pieces_geometry_second_pass_pending_) {
    pieces_geometry_second_pass_pending_ = true;
    single_shot_(0, [this] { pieces_geometry_second_pass_v0(); });
  }
}

void WindowGeometryController::pieces_geometry_second_pass_v0() {
  pieces_geometry_second_pass_pending_ = false;
  if (pieces_geometry_reflow_running_) return;
  relayout_pieces_responsive_v0();
}

void WindowGeometryController::relayout_pieces_responsive_v0() {
  if (widgets_.counters_strip != nullptr) widgets_.counters_strip->force_relayout();
  if (widgets_.sender_grid != nullptr) widgets_.sender_grid->force_relayout();
  if (widgets_.history_grid != nullptr) widgets_.history_grid->force_relayout();
}

void WindowGeometryController::write_window_settings() {
  const QMainWindow& window = *widgets_.window;
  QSettings settings(SETTINGS_ORG, SETTINGS_APP);
  settings.setValue(QStringLiteral("geometry"), window.saveGeometry());
  settings.setValue(QStringLiteral("window_state"), window.saveState());
  settings.setValue(QStringLiteral("window_maximized"), window.isMaximized());
  // While maximised, geometry() would give the full-screen-sized rectangle, so the normal one is
  // saved instead. Both exclude the frame, matching the setGeometry call of the restore.
  const QRect normal = window.isMaximized() ? window.normalGeometry() : window.geometry();
  settings.setValue(QStringLiteral("window_normal_x"), normal.x());
  settings.setValue(QStringLiteral("window_normal_y"), normal.y());
  settings.setValue(QStringLiteral("window_normal_w"), normal.width());
  settings.setValue(QStringLiteral("window_normal_h"), normal.height());
  settings.setValue(QStringLiteral("panel_visible"), panel_visible_);
  // Flushes now, as the event loop may not run again at close.
  settings.sync();
}

}  // namespace zorva_pj_dashboard_prototype
