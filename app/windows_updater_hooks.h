#pragma once
// The main window's self-update hooks served by the update prompts controller, so that the
// window never links the installers.

#include "dashboard/dashboard_window_collaborators.h"
#include "installers/widgets/windows_updater_prompts.h"

#include <memory>

namespace zorva_app {

class WindowsUpdaterHooksAdapter : public zorva_pj_dashboard_prototype::WindowsUpdaterHooks {
 public:
  explicit WindowsUpdaterHooksAdapter(windows_updater_prompts::WindowsUpdaterOptions options = {});

  void start_check(QWidget* window, bool manual) override;
  bool check_running() const override;
  void cleanup_obsolete_temps(const QString& armed_setup) override;
  bool launch_install(const QString& armed_setup, QString& error_fr) override;
  void window_closed() override;

  windows_updater_prompts::WindowsUpdaterController& controller() { return *controller_; }

 private:
  std::unique_ptr<windows_updater_prompts::WindowsUpdaterController> controller_;
};

}  // namespace zorva_app
