// The main window's geometry: minimum size, first-launch size, restore of the saved keys and
// the off-screen recovery, the compact header, the action panel and its splitter, the reflow
// of the pieces page, and the sender lookups.

#include "dashboard/dashboard_window.h"

#include "dashboard/widgets/dashboard_constants.h"
#include "foundation/widgets/dashboard_labels.h"
#include "dashboard/widgets/sender_cards_grid.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTimer>

#include <algorithm>

namespace zorva_pj_dashboard_prototype {
namespace {

// Both texts live here because apply_refresh_button_min_width_v0 measures the two of them
// whichever one is on the button.
const QString REFRESH_FULL_TEXT = QStringLiteral("⟳  Actualiser");
const QString REFRESH_COMPACT_TEXT = QStringLiteral("Actualiser");

// Parses through the text form, so a number stored as a string and one stored as an integer read
// alike. " 12 " gives 12; "12.5", an empty text and a missing key give nullopt.
std::optional<int> integer_setting(const QVariant& value) {
  bool ok = false;
  const int number = value.toString().trimmed().toInt(&ok);
  if (!ok || !value.isValid()) return std::nullopt;
  return number;
}

}  // namespace

// Reduces a stored value to bytes or nothing: a value of another type goes through its text as
// UTF-8, and a missing, null or empty one becomes nullopt. Callers then need a single test before
// passing the bytes on to Qt.
std::optional<QByteArray> qbytearray_from_settings_v0(const QVariant& raw) {
  if (!raw.isValid() || raw.isNull()) return std::nullopt;
  const QByteArray bytes = raw.typeId() == QMetaType::QByteArray ? raw.toByteArray() : raw.toString().toUtf8();
  if (bytes.isEmpty()) return std::nullopt;
  return bytes;
}

// All or nothing: the four keys must parse and the size must be at least 50 by 50. Position has no
// limit, since x and y are negative on a screen placed left of or above the primary one. So -1200,
// 40, 1000, 700 is accepted, while a width of 49 drops the whole rectangle.
std::optional<QRect> read_saved_normal_geometry_v0(const QSettings& settings) {
  const std::optional<int> x = integer_setting(settings.value(QStringLiteral("window_normal_x")));
  const std::optional<int> y = integer_setting(settings.value(QStringLiteral("window_normal_y")));
  const std::optional<int> w = integer_setting(settings.value(QStringLiteral("window_normal_w")));
  const std::optional<int> h = integer_setting(settings.value(QStringLiteral("window_normal_h")));
  if (!x || !y || !w || !h || *w < 50 || *h < 50) return std::nullopt;
  return QRect(*x, *y, *w, *h);
}

// This is the key by which the lookups below compare senders. A null sender and one without an
// address both give an empty string.
QString sender_email(const attachment_records::Sender* sender) {
  return sender != nullptr ? sender->email.trimmed().toLower() : QString();
}

// Compares addresses and not pointers, so two copies of one sender match. Null matches nothing,
// not even another null.
bool is_same_sender(const attachment_records::Sender* left, const attachment_records::Sender* right) {
  return left != nullptr && right != nullptr && sender_email(left) == sender_email(right);
}

// The result points into the given vector, so it must not be kept once that vector is reassigned
// or grows. With duplicate addresses the first one wins.
const attachment_records::Sender* find_sender_by_email(const std::vector<attachment_records::Sender>& senders,
                                                       const QString& email) {
  const QString wanted = email.trimmed().toLower();
  for (const attachment_records::Sender& sender : senders) {
    if (sender_email(&sender) == wanted) return &sender;
  }
  return nullptr;
}

attachment_records::Sender* find_sender_by_email(std::vector<attachment_records::Sender>& senders, const QString& email) {
  // The const reference selects the const overload; passing senders itself would call this same
  // function again without end. The cast only gives back the write access the caller already had.
  const std::vector<attachment_records::Sender>& read = senders;
  return const_cast<attachment_records::Sender*>(find_sender_by_email(read, email));
}

QHash<QString, bool> collect_selected_attachment_ids(const std::vector<attachment_records::Sender>& senders) {
  QHash<QString, bool> selected;
  for (const attachment_records::Sender& sender : senders) {
    for (const attachment_records::Attachment& attachment : sender.attachments) {
      // Pieces without an id are skipped because they would all share the empty key. The hash
      // serves as a set: the stored value is true in each entry, so a missing id means not
      // selected.
      if (attachment.selected && !attachment.attachment_id.isEmpty()) selected.insert(attachment.attachment_id, true);
    }
  }
  return selected;
}

QHash<QString, bool> PJDashboardWindow::collect_selected_attachment_ids() const {
  // The namespace must be spelled out: inside the class the plain name finds this member, which
  // takes no argument, and hides the free function.
  return zorva_pj_dashboard_prototype::collect_selected_attachment_ids(pieces_.senders);
}

void PJDashboardWindow::apply_portable_minimum_size_v0() {
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  // The floor gives way on low screens, down to 480. An available height of 600 allows 584 if the
  // floor is not lower; a height of 400 would allow 384 and is raised to 480. Without a screen the
  // floor is used as it is.
  const int height = screen != nullptr
                         ? std::min(WINDOW_MIN_HEIGHT_FLOOR, std::max(480, screen->availableGeometry().height() - 16))
                         : WINDOW_MIN_HEIGHT_FLOOR;
  setMinimumSize(WINDOW_MIN_WIDTH, height);
}

// Reads the window's current minimum size, so apply_portable_minimum_size_v0 has to run first, as
// restore_window_geometry does.
void PJDashboardWindow::apply_first_launch_default_geometry_v0() {
  const int min_width = std::max(minimumWidth(), WINDOW_MIN_WIDTH);
  const int min_height = std::max(minimumHeight(), 1);
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) {
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    return;
  }
  const QRect available = primary->availableGeometry();
  const int available_width = std::max(available.width(), 1);
  const int available_height = std::max(available.height(), 1);
  // Prefers the default size but leaves 16 pixels of the screen free: with 1366 available, the
  // width is the smaller of DEFAULT_WIDTH and 1350, unless the minimum asks for more.
  int width = std::min(DEFAULT_WIDTH, std::max(min_width, available_width - 16));
  int height = std::min(DEFAULT_HEIGHT, std::max(min_height, available_height - 16));
  // The minimum has the last word, so on a screen smaller than the minimum the window extends past
  // the edge instead of shrinking below it.
  width = std::max(min_width, std::min(width, available_width));
  height = std::max(min_height, std::min(height, available_height));
  resize(width, height);
  // The available area need not start at 0, so its origin is added: an area starting at y = 30 and
  // 900 high puts a window 800 high at y = 80. The max with 0 keeps the top left corner in the
  // area when the window is too large.
  move(available.x() + std::max(0, (available_width - width) / 2),
       available.y() + std::max(0, (available_height - height) / 2));
}

// Prepares the window before it is shown; what has to wait is left in the pending fields of panel_
// for apply_pending_geometry_steps_at_first_show. The saved normal rectangle is preferred, then
// the geometry bytes, then the first-launch size.
void PJDashboardWindow::restore_window_geometry() {
  apply_portable_minimum_size_v0();
  QSettings settings(SETTINGS_ORG, SETTINGS_APP);
  const std::optional<QByteArray> geometry = qbytearray_from_settings_v0(settings.value(QStringLiteral("geometry")));
  const std::optional<QByteArray> state = qbytearray_from_settings_v0(settings.value(QStringLiteral("window_state")));
  const bool maximized = settings.value(QStringLiteral("window_maximized"), false).toBool();
  const std::optional<QRect> normal = read_saved_normal_geometry_v0(settings);
  panel_.panel_visible = false;
  // Written only when the store holds something else: each write of the store is a synced file.
  if (settings.value(QStringLiteral("panel_visible")).toString() != QLatin1String("false")) {
    settings.setValue(QStringLiteral("panel_visible"), false);
  }
  // The three pending steps are reset before being set again, so a second restore inherits nothing
  // from an earlier one.
  panel_.restore_maximized_pending_v0 = false;
  panel_.pending_reapply_normal_geometry_v0.reset();
  panel_.pending_onscreen_ensure_v0 = false;
  if (normal || geometry) {
    if (normal) {
      setGeometry(*normal);
      // The same rectangle is kept to be set once more at the first show, in case the position
      // given now does not hold.
      panel_.pending_reapply_normal_geometry_v0 = *normal;
    } else {
      restoreGeometry(*geometry);
    }
    // Maximizing is put off because showMaximized would also show the window at once. The
    // on-screen check is asked for only when the window comes back unmaximized.
    if (maximized) {
      panel_.restore_maximized_pending_v0 = true;
    } else {
      panel_.pending_onscreen_ensure_v0 = true;
    }
  } else {
    apply_first_launch_default_geometry_v0();
  }
  if (state) restoreState(*state);
  const QString root = settings.value(QStringLiteral("cabinet_root_folder"), QString()).toString();
  // A saved folder that no longer exists is not adopted: the member keeps its value and the stored
  // key is left alone.
  if (!root.isEmpty() && QFileInfo(root).isDir()) cabinet_root_folder_ = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
  panel_.action_panel->hide();
  update_panel_toggle_labels();
  update_header_compact_mode();
  schedule_pieces_geometry_reflow_v0();
}

// Each step clears its mark before acting, so later calls do nothing until another restore. The
// normal rectangle is set before showMaximized, which gives the window a size to return to when it
// leaves the maximized state.
void PJDashboardWindow::apply_pending_geometry_steps_at_first_show() {
  if (panel_.pending_reapply_normal_geometry_v0) {
    const QRect normal = *panel_.pending_reapply_normal_geometry_v0;
    panel_.pending_reapply_normal_geometry_v0.reset();
    if (!isMaximized()) setGeometry(normal);
  }
  if (panel_.restore_maximized_pending_v0) {
    panel_.restore_maximized_pending_v0 = false;
    showMaximized();
  }
  if (panel_.pending_onscreen_ensure_v0) {
    panel_.pending_onscreen_ensure_v0 = false;
    // Runs on a later turn of the event loop, after the current show handling. The state is tested
    // again because the window may have been maximized in between.
    single_shot(0, [this] {
      if (!isMaximized()) ensure_main_window_on_screen_v0();
    });
  }
}

// Moves the window only when no screen shows enough of its title area to grab; a window that is
// partly outside but reachable stays where the user left it.
void PJDashboardWindow::ensure_main_window_on_screen_v0() {
  if (panel_.restore_maximized_pending_v0 || QGuiApplication::instance() == nullptr) return;
  const QRect frame = frameGeometry();
  const QRect title_band(frame.x(), frame.y(), frame.width(), std::min(40, std::max(frame.height(), 1)));
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect shown = title_band.intersected(screen->availableGeometry());
    // Each screen must pass by itself; parts on two screens are not added up. On a screen 1920
    // wide, a window 1000 wide at x = 1850 shows 70 pixels and fails, while at x = 1800 it shows
    // 120 and stays, given 8 rows of the band.
    if (shown.width() >= 80 && shown.height() >= 8) return;
  }
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return;
  const QRect available = primary->availableGeometry();
  const int available_width = std::max(available.width(), 1);
  const int available_height = std::max(available.height(), 1);
  const int width = std::min(this->width(), available_width);
  const int height = std::min(this->height(), available_height);
  if (width != this->width() || height != this->height()) resize(width, height);
  move(available.x() + std::max(0, (available_width - width) / 2),
       available.y() + std::max(0, (available_height - height) / 2));
}

void PJDashboardWindow::update_header_compact_mode() {
  const bool compact = width() < HEADER_COMPACT_WIDTH;
  // The header widgets are touched only when the width crosses the limit, so frequent calls cost
  // little. The toggle label is refreshed in both cases since it also depends on the panel's
  // state.
  if (compact != panel_.header_compact) {
    panel_.header_compact = compact;
    header_.search_input->setPlaceholderText(compact ? QStringLiteral("Filtrer…")
                                                     : QStringLiteral("Filtrer expéditeurs ou fichiers…"));
    header_.search_input->setMinimumWidth(compact ? 100 : 140);
    header_.search_input->setMaximumWidth(compact ? 150 : 260);
    header_.mail_limit_combo->setMinimumWidth(compact ? 82 : 88);
    header_.mail_limit_combo->setMaximumWidth(compact ? 92 : 120);
    header_.account_combo->setMinimumWidth(compact ? 110 : 130);
    header_.account_combo->setMaximumWidth(compact ? 140 : 200);
    header_.refresh_btn->setText(compact ? REFRESH_COMPACT_TEXT : REFRESH_FULL_TEXT);
    apply_refresh_button_min_width_v0();
  }
  update_panel_toggle_labels();
}

void PJDashboardWindow::apply_refresh_button_min_width_v0() {
  const QFontMetrics metrics = header_.refresh_btn->fontMetrics();
  int widest = 0;
  // Measuring both texts keeps the minimum the same in the two modes, and the current text is
  // included in case it is a third one. A widest text of 90 gives 122; if nothing can be measured,
  // 80 stands in and gives 112.
  for (const QString& text : {header_.refresh_btn->text(), REFRESH_FULL_TEXT, REFRESH_COMPACT_TEXT}) {
    widest = std::max(widest, metrics.horizontalAdvance(text));
  }
  header_.refresh_btn->setMinimumWidth((widest > 0 ? widest : 80) + 32);
}

// The label names what a click will do. It follows panel_visible and not the widget, so callers
// set that flag first.
void PJDashboardWindow::update_panel_toggle_labels() {
  const bool narrow = width() < HEADER_COMPACT_WIDTH;
  if (panel_.panel_visible) {
    header_.toggle_panel_btn->setText(narrow ? QStringLiteral("Masquer") : QStringLiteral("Masquer le panneau"));
  } else {
    header_.toggle_panel_btn->setText(narrow ? QStringLiteral("Actions") : QStringLiteral("Afficher les actions"));
  }
}

void PJDashboardWindow::show_action_panel() {
  // The flag alone is not enough: a child widget reports itself as not visible while its window is
  // hidden, so the panel is then shown again.
  if (panel_.panel_visible && panel_.action_panel->isVisible()) return;
  panel_.panel_visible = true;
  // Until the user has moved the splitter, each opening starts from the default width. A width the
  // user chose is kept here, and sync_splitter_sizes then fits it to the window.
  if (!panel_.user_splitter_adjusted || panel_.action_panel_width < ACTION_PANEL_MIN_WIDTH) {
    panel_.action_panel_width = ACTION_PANEL_DEFAULT_WIDTH;
  }
  panel_.action_panel->show();
  update_panel_toggle_labels();
  schedule_pieces_geometry_reflow_v0();
}

void PJDashboardWindow::hide_action_panel() {
  panel_.panel_visible = false;
  panel_.action_panel->hide();
  update_panel_toggle_labels();
  schedule_pieces_geometry_reflow_v0();
}

void PJDashboardWindow::toggle_action_panel() {
  panel_.panel_visible = !panel_.panel_visible;
  panel_.action_panel->setVisible(panel_.panel_visible);
  update_panel_toggle_labels();
  schedule_pieces_geometry_reflow_v0();
}

void PJDashboardWindow::sync_actions_panel_with_sender_grid_v0() {
  if (navigation_.nav_view != QLatin1String("pieces")) return;
  // May change the active sender, hence the call before the test. With no sender to show, only the
  // pointer is cleared; the panel stays as it is.
  ensure_active_sender();
  if (!pieces_.filtered_senders.empty() && pieces_.active_sender != nullptr) {
    show_action_panel();
  } else {
    pieces_.active_sender = nullptr;
  }
}

void PJDashboardWindow::on_body_splitter_moved(int, int) {
  if (!panel_.panel_visible) return;
  // Index 1 is the action panel, and value() gives 0 if there is no such entry. A width below the
  // minimum is not remembered, so a collapsed panel does not erase the last usable one.
  const int panel = panel_.body_splitter->sizes().value(1);
  if (panel >= ACTION_PANEL_MIN_WIDTH) {
    panel_.action_panel_width = panel;
    panel_.user_splitter_adjusted = true;
  }
  schedule_pieces_geometry_reflow_v0();
}

// Trusts the live size only from the minimum up. A panel that has just been shown may still
// measure 0, and then the remembered width, at least the default, is used.
int PJDashboardWindow::effective_panel_width() const {
  const int panel = panel_.body_splitter->sizes().value(1);
  return panel >= ACTION_PANEL_MIN_WIDTH ? panel : std::max(panel_.action_panel_width, ACTION_PANEL_DEFAULT_WIDTH);
}

void PJDashboardWindow::sync_splitter_sizes() {
  const int total = std::max(panel_.body_splitter->width(), 1);
  if (panel_.panel_visible && panel_.action_panel != nullptr && panel_.action_panel->isVisible()) {
    // The wanted width is first raised to the default, then cut to the room left beside the pieces
    // and to the maximum. When that room is too small, the limit is still ACTION_PANEL_MIN_WIDTH,
    // so the panel never gets a zero or negative size.
    const int panel = std::min({std::max(effective_panel_width(), ACTION_PANEL_DEFAULT_WIDTH),
                                std::max(total - PIECES_LEFT_SPLITTER_FLOOR, ACTION_PANEL_MIN_WIDTH),
                                ACTION_PANEL_MAX_WIDTH});
    panel_.action_panel_width = panel;
    // In a narrow window the two sizes can add up to more than the total; QSplitter then shares
    // the real width in proportion to them.
    panel_.body_splitter->setSizes({std::max(total - panel, PIECES_LEFT_SPLITTER_FLOOR), panel});
  } else {
    // The remembered panel width is not overwritten, so it is still there at the next opening.
    panel_.body_splitter->setSizes({total, 0});
  }
}

// Merges requests: however many callers ask before the queued run starts, the layout is done once.
void PJDashboardWindow::schedule_pieces_geometry_reflow_v0() {
  if (panel_.pieces_geometry_reflow_scheduled) return;
  panel_.pieces_geometry_reflow_scheduled = true;
  single_shot(0, [this] { run_pieces_geometry_reflow_v0(); });
}

void PJDashboardWindow::run_pieces_geometry_reflow_v0() {
  // Cleared before the work, so that a request made during the layout queues another run instead
  // of being lost.
  panel_.pieces_geometry_reflow_scheduled = false;
  if (panel_.pieces_geometry_reflow_running) return;
  panel_.pieces_geometry_reflow_running = true;
  try {
    sync_splitter_sizes();
    relayout_pieces_responsive_v0();
  } catch (...) {
    // Without this reset an exception would leave the running mark set, and every later reflow
    // would return at once.
    panel_.pieces_geometry_reflow_running = false;
    throw;
  }
  panel_.pieces_geometry_reflow_running = false;
  // The second pass runs after the events raised by the first, when the sizes have settled. It
  // only lays out the cards, without touching the splitter or queuing a further pass, so the chain
  // ends there.
  if (!panel_.pieces_geometry_second_pass_pending) {
    panel_.pieces_geometry_second_pass_pending = true;
    single_shot(0, [this] { pieces_geometry_second_pass_v0(); });
  }
}

void PJDashboardWindow::pieces_geometry_second_pass_v0() {
  panel_.pieces_geometry_second_pass_pending = false;
  if (panel_.pieces_geometry_reflow_running) return;
  relayout_pieces_responsive_v0();
}

void PJDashboardWindow::relayout_pieces_responsive_v0() {
  if (center_.counters_strip != nullptr) center_.counters_strip->force_relayout();
  if (center_.sender_grid != nullptr) center_.sender_grid->force_relayout();
  if (center_.history_grid != nullptr) center_.history_grid->force_relayout();
}

}  // namespace zorva_pj_dashboard_prototype
