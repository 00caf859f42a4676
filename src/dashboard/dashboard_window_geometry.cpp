// The main window's geometry: minimum size, restore of the saved keys, the compact header,
// the action panel and its splitter, and the reflow of the pieces page.

#include "dashboard/dashboard_window.h"

#include "dashboard/rules/dashboard_constants.h"
#include "dashboard/widgets/dashboard_labels.h"
#include "dashboard/widgets/sender_cards_grid.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>

#include <algorithm>

namespace zorva_pj_dashboard_prototype {

void PJDashboardWindow::apply_portable_minimum_size_v0() {
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  const int available = screen != nullptr ? screen->availableGeometry().height() : WINDOW_MIN_HEIGHT_FLOOR + 16;
  setMinimumSize(WINDOW_MIN_WIDTH, std::min(WINDOW_MIN_HEIGHT_FLOOR, std::max(480, available - 16)));
}

void PJDashboardWindow::restore_window_geometry() {
  QSettings settings(SETTINGS_ORG, SETTINGS_APP);
  settings.setValue(QStringLiteral("panel_visible"), false);
  const QString root = settings.value(QStringLiteral("cabinet_root_folder")).toString();
  if (!root.isEmpty() && QFileInfo(root).isDir()) cabinet_root_folder_ = QFileInfo(root).absoluteFilePath();
  resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
}

void PJDashboardWindow::apply_pending_geometry_steps_at_first_show() {}

void PJDashboardWindow::update_header_compact_mode() {
  panel_.header_compact = width() < HEADER_COMPACT_WIDTH;
  update_panel_toggle_labels();
}

void PJDashboardWindow::update_panel_toggle_labels() {
  if (panel_.panel_visible) {
    header_.toggle_panel_btn->setText(panel_.header_compact ? QStringLiteral("Masquer")
                                                            : QStringLiteral("Masquer le panneau"));
  } else {
    header_.toggle_panel_btn->setText(panel_.header_compact ? QStringLiteral("Actions")
                                                            : QStringLiteral("Afficher les actions"));
  }
}

void PJDashboardWindow::show_action_panel(bool visible) {
  panel_.panel_visible = visible;
  panel_.action_panel->setVisible(visible);
  if (visible) sync_splitter_sizes();
  update_panel_toggle_labels();
}

int PJDashboardWindow::effective_panel_width() const {
  return std::clamp(panel_.action_panel_width, ACTION_PANEL_MIN_WIDTH, ACTION_PANEL_MAX_WIDTH);
}

void PJDashboardWindow::sync_splitter_sizes() {
  const int total = std::max(panel_.body_splitter->width(), PIECES_LEFT_SPLITTER_FLOOR + ACTION_PANEL_MIN_WIDTH);
  const int panel = std::min({std::max(effective_panel_width(), ACTION_PANEL_DEFAULT_WIDTH),
                              std::max(total - PIECES_LEFT_SPLITTER_FLOOR, ACTION_PANEL_MIN_WIDTH),
                              ACTION_PANEL_MAX_WIDTH});
  panel_.body_splitter->setSizes({std::max(0, total - panel), panel});
}

void PJDashboardWindow::schedule_pieces_geometry_reflow_v0() {}

}  // namespace zorva_pj_dashboard_prototype
