/*
 * Turns the window's update requests into calls on one controller that the adapter owns from
 * construction. A check first attaches the window with two callbacks, then runs in manual or
 * automatic mode. A launch goes ahead only when the controller has a pending install for the same
 * setup path, and the error text comes back through the reference parameter.
 */
#include "app/windows_updater_hooks.h"

#include "dashboard/dashboard_window.h"

namespace zorva_app {

using zorva_pj_dashboard_prototype::PJDashboardWindow;

WindowsUpdaterHooksAdapter::WindowsUpdaterHooksAdapter(windows_updater_prompts::WindowsUpdaterOptions options)
    : controller_(std::make_unique<windows_updater_prompts::WindowsUpdaterController>(std::move(options))) {}

void WindowsUpdaterHooksAdapter::start_check(QWidget* window, bool manual) {
  // The cast gives null for another kind of window, and QPointer becomes null once the dashboard
  // is destroyed, so a late callback reports not closing and arms nothing.
  const QPointer<PJDashboardWindow> dashboard = qobject_cast<PJDashboardWindow*>(window);
  controller_->attach_window(
      {.widget = window,
       .closing = [dashboard] { return dashboard && dashboard->closing(); },
       .arm_install_for_close = [dashboard](const QString& setup_path) {
         if (dashboard) dashboard->arm_windows_updater_install_for_close(setup_path);
       }});
  if (manual) {
    controller_->run_windows_updater_manual_check_v0();
  } else {
    controller_->run_windows_updater_auto_check_v0();
  }
}

bool WindowsUpdaterHooksAdapter::check_running() const { return controller_->check_running(); }

void WindowsUpdaterHooksAdapter::cleanup_obsolete_temps(const QString& armed_setup) {
  controller_->cleanup_obsolete_windows_updater_temps_v0(armed_setup);
}

bool WindowsUpdaterHooksAdapter::launch_install(const QString& armed_setup, QString& error_fr) {
  // The window may only start the setup the controller armed and still holds.
  const auto& pending = controller_->windows_updater_pending_install_v0();
  if (!pending || pending->setup_path != armed_setup) {
    error_fr = zorva_windows_updater::MSG_PREINSTALL_VERIFY_FAILED_FR_V0;
    return false;
  }
  const bool launched = controller_->finalize_windows_updater_install_launch_v0();
  // Overwritten on success too, so callers go by the returned value.
  error_fr = controller_->windows_updater_last_install_error_fr_v0();
  return launched;
}

void WindowsUpdaterHooksAdapter::window_closed() { controller_->window_closed(); }

}  // namespace zorva_app
