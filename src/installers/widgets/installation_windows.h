#pragma once
// The installation windows of the running system, as the callers ask for them: the modal window
// the LibreOffice check runs before an Office conversion, and the non-blocking openers of the
// create-PDF and compression windows. On Windows the LibreOffice window is the installation
// manager's; elsewhere it is the setup dialog (with the disk-image installer on macOS, a new check
// only on other systems). The system is a value, the running one by default.

#include "documents/libreoffice_setup/zorva_libreoffice_setup.h"
#include "installers/ghostscript_installation_manager.h"
#include "installers/libreoffice_installation_manager.h"
#include "installers/widgets/installation_platform.h"
#include "installers/widgets/installation_window_kit.h"
#include "installers/widgets/libreoffice_setup_dialog.h"
#include "toolbox/frame/toolbox_dialog_base.h"

#include <functional>
#include <memory>

class QWidget;

namespace installation_windows {

// Opens an installation window over the parent without blocking; `on_end` runs when the window
// reports a finished installation (and, for LibreOffice, also when it closes).
using InstallationOpener = std::function<void(QWidget* parent, std::function<void()> on_end)>;

struct LibreOfficeInstallationWindows {
  zorva_libreoffice_setup::WindowFactory modal_window{};  // run by the LibreOffice check
  InstallationOpener open{};                             // the create-PDF window's button
};

struct InstallationWindowsOptions {
  installation_platform::InstallationPlatform platform = installation_platform::running_platform();
  toolbox_dialog_base::StyleProvider primary_btn_style{};
  toolbox_dialog_base::StyleProvider secondary_btn_style{};
  // The manager of each new window; none: a new one with its default collaborators.
  std::function<std::shared_ptr<toolbox_libreoffice_installation_manager::LibreOfficeInstallationManager>()>
      libreoffice_manager{};
  std::function<std::shared_ptr<toolbox_ghostscript_installation_manager::GhostscriptInstallationManager>()>
      ghostscript_manager{};
  // The setup dialog's collaborators; its parent and system are set by the factory.
  libreoffice_setup_dialog::SetupDialogOptions setup{};
  installation_window_kit::Prompts prompts{};
};

LibreOfficeInstallationWindows libreoffice_installation_windows(InstallationWindowsOptions options = {});
InstallationOpener ghostscript_installation_window(InstallationWindowsOptions options = {});

}  // namespace installation_windows
