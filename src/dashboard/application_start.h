#pragma once
// The application's start-up steps run before the main window exists.

#include "dashboard/tracking_start_dialog.h"

#include <optional>

namespace zorva_pj_dashboard_prototype {

// Exit status of a start-up ended by an unreadable tracking settings file.
inline constexpr int STARTUP_UNREADABLE_SETTINGS_EXIT_CODE = 1;

struct StartupTrackingStep {
  // The status the process ends with, for a settings file that holds no JSON.
  std::optional<int> exit_code = std::nullopt;
  // The first-run record whose save was refused: it holds for the running process.
  std::optional<boost::json::object> unsaved_settings = std::nullopt;
};

// ensure_tracking_settings_v0 for the start-up, before any window exists. For a settings file
// that holds no JSON it shows one message naming the file, writes an error event and gives
// the exit status the process ends with, leaving every file as it is.
StartupTrackingStep run_startup_tracking_settings_step(const EnsureTrackingSettingsOptions& options = {});

}  // namespace zorva_pj_dashboard_prototype
