// The application's entry point: the start with its real collaborators, and the installation
// windows of the running system composed into the main window's.

#include "dashboard/dashboard_application.h"
#include "installers/widgets/installation_windows.h"

int main(int argc, char* argv[]) {
  zorva_pj_dashboard_prototype::DashboardStartCollaborators collaborators;
  const installation_windows::LibreOfficeInstallationWindows libreoffice =
      installation_windows::libreoffice_installation_windows();
  collaborators.window.libreoffice_installation = {.modal_window = libreoffice.modal_window, .open = libreoffice.open};
  collaborators.window.install_ghostscript = installation_windows::ghostscript_installation_window();
  return zorva_pj_dashboard_prototype::run_dashboard_application(argc, argv, std::move(collaborators));
}
