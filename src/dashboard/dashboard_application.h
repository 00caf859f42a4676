#pragma once
// The application's start: process-wide Qt state, the tracking settings, the main window and
// the event loop, with every collaborator the start uses given by the caller.

#include "dashboard/dashboard_window.h"
#include "dashboard/tracking_start_dialog.h"
#include "filing/client_folder_suggestion.h"
#include "foundation/widgets/zorva_qt_french.h"

#include <functional>
#include <optional>

class QApplication;

namespace zorva_pj_dashboard_prototype {

// Exit status of a start ended by a data file that cannot be read.
inline constexpr int STARTUP_UNREADABLE_FILE_EXIT_CODE = 1;

struct DashboardStartCollaborators {
  // The self-check run before any Qt object exists; an exit status ends the start.
  std::function<std::optional<int>()> startup_self_check = [] {
    return client_folder_suggestion::run_startup_client_match_step();
  };
  EnsureTrackingSettingsOptions tracking_settings{};
  std::optional<zorva_qt_french::CatalogueLayout> catalogue_layout = std::nullopt;  // the installed one when none
  DashboardWindowCollaborators window{};
  // Runs the event loop with the window shown; its result is the exit status.
  std::function<int(QApplication& app, PJDashboardWindow& window)> run_event_loop;

  DashboardStartCollaborators();
};

// The whole start and run of the application; returns the process exit status.
int run_dashboard_application(int argc, char** argv, DashboardStartCollaborators collaborators = {});

}  // namespace zorva_pj_dashboard_prototype
