// The application's entry point: the start with its real collaborators, the self-update served
// by the installers' update prompts.

#include "app/windows_updater_hooks.h"
#include "dashboard/dashboard_application.h"

#include <memory>

int main(int argc, char* argv[]) {
  zorva_pj_dashboard_prototype::DashboardStartCollaborators collaborators;
  collaborators.window.updater_hooks = std::make_shared<zorva_app::WindowsUpdaterHooksAdapter>();
  return zorva_pj_dashboard_prototype::run_dashboard_application(argc, argv, std::move(collaborators));
}
