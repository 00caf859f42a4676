// The start-up step that makes the tracking settings exist, ending the start-up when the
// settings file cannot be read.
#include "dashboard/application_start.h"

#include "tracking/state/state_store.h"
#include "foundation/zorva_logging.h"
#include "foundation/zorva_storage_paths.h"
#include "foundation/zorva_storage_runtime.h"


namespace zorva_pj_dashboard_prototype {
namespace {

namespace runtime = zorva_storage_runtime;

// This is a bare file name without a folder. Each handler below joins it to its own root, so the
// message names the production or the legacy copy, whichever failed to parse.
QString tracking_settings_file() { return state_store::state_file_name(state_store::StateFile::TRACKING); }

// The file is left as it is: the user repairs or removes it.
int end_startup_for_unreadable_settings(const EnsureTrackingSettingsOptions& options, const std::exception& error,
                                        const QString& source, const QString& path) {
  // The event is written before the box opens, so it is on record even while the box still waits
  // for an answer. It carries the source word; the path goes into the box.
  zorva_logging::error_log(QStringLiteral("STARTUP"), QStringLiteral("tracking_settings_unreadable"),
                           zorva_logging::log_error_from(error), {{"source", source}});
  options.critical(options.parent, QString(zorva_storage_paths::APP_DISPLAY_NAME),
                        QStringLiteral("Le fichier des réglages du suivi est illisible :\n%1\n\n"
                                       "Réparez-le ou supprimez-le, puis relancez Zorva Juvane.")
                            .arg(path));
  return STARTUP_UNREADABLE_SETTINGS_EXIT_CODE;
}

}  // namespace

StartupTrackingStep run_startup_tracking_settings_step(const EnsureTrackingSettingsOptions& options) {
  try {
    EnsuredTrackingSettings ensured = ensure_tracking_settings_v0(options);
    // A refused save does not end the start: exit_code stays empty and the record travels on to
    // the window, which keeps it for the run.
    if (ensured.unsaved) return {.unsaved_settings = std::move(ensured.settings)};
    return {};
  } catch (const runtime::ProductionJsonInvalidError& error) {
    // Only these two JSON errors become an exit status. Another exception leaves this function and
    // reaches the caller.
    return {.exit_code = end_startup_for_unreadable_settings(options, error, QStringLiteral("production"),
                                               runtime::production_path_for(tracking_settings_file()))};
  } catch (const runtime::LegacyJsonInvalidError& error) {
    return {.exit_code = end_startup_for_unreadable_settings(options, error, QStringLiteral("legacy"),
                                                             runtime::legacy_path_for(tracking_settings_file()))};
  }
}

}  // namespace zorva_pj_dashboard_prototype
