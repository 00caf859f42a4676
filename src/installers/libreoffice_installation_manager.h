#pragma once
// The installation of LibreOffice on Windows, with the user's consent: the probe of an
// installed LibreOffice, a small preflight, and the run that downloads the one pinned official
// installer, verifies it, starts it elevated through Windows' own consent prompt and looks for
// LibreOffice again. A widget-free object: its window runs it on a worker thread. It never asks
// for, sees or keeps an administrator password, and building it downloads and starts nothing.

#include "foundation/external_process.h"
#include "installers/installer_run_flags.h"
#include "installers/installer_temporary_items.h"
#include "installers/libreoffice_installation_models.h"
#include "installers/windows_installer_service.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace toolbox_libreoffice_installation_manager {

using namespace toolbox_libreoffice_installation_models;

inline const QString UAC_REFUSED_MESSAGE = QStringLiteral(
    "Autorisation administrateur refusée. Zorva continue de fonctionner ; seuls les formats nécessitant LibreOffice "
    "restent indisponibles.");
inline constexpr double PROBE_TIMEOUT_SECONDS = 20;

// What the probe reads of the machine, the real values by default.
struct WindowsProbeOptions {
  std::optional<QString> path_override{};
  std::optional<QString> program_files{};      // absent: ProgramFiles, else "C:\Program Files"
  std::optional<QString> program_files_x86{};  // absent: ProgramFiles(x86), else "C:\Program Files (x86)"
  bool windows_rules = zorva_windows_external_process::WINDOWS_HOST;
  double timeout = PROBE_TIMEOUT_SECONDS;
};

LibreOfficeProbeResult probe_libreoffice_windows(const WindowsProbeOptions& options = {});
LibreOfficeSystemPreflight run_libreoffice_windows_preflight(
    const std::optional<LibreOfficeProbeResult>& probe = std::nullopt,
    bool windows = zorva_windows_external_process::WINDOWS_HOST);

// The manager's collaborators, each the real one by default.
struct LibreOfficeInstallationCollaborators {
  toolbox_windows_installer_service::WindowsLibreOfficeInstallerMetadata metadata =
      toolbox_windows_installer_service::default_windows_libreoffice_metadata();
  toolbox_windows_installer_service::InstallerDownload download = toolbox_windows_installer_service::default_installer_download();
  toolbox_windows_installer_service::InstallerLaunch launch = toolbox_windows_installer_service::default_installer_launch();
  toolbox_windows_installer_service::InstallerVerify verify = toolbox_windows_installer_service::default_installer_verify();
  toolbox_windows_installer_service::BrowserOpener page_opener{};
  std::function<LibreOfficeProbeResult()> probe = [] { return probe_libreoffice_windows(); };
  bool windows = zorva_windows_external_process::WINDOWS_HOST;  // the platform of the preflight
};

class LibreOfficeInstallationManager : public QObject, public installer_run_flags::RunFlags {
  Q_OBJECT

 public:
  explicit LibreOfficeInstallationManager(QObject* parent = nullptr, LibreOfficeInstallationCollaborators collaborators = {});

  const toolbox_windows_installer_service::WindowsLibreOfficeInstallerMetadata& windows_metadata() const {
    return collaborators_.metadata;
  }
  LibreOfficeInstallStage stage() const { return stage_.load(); }

  bool open_windows_official_page();
  // Removes every recorded temporary file and folder (errors ignored), then forgets them.
  void cleanup_temp();
  std::pair<LibreOfficeProbeResult, LibreOfficeSystemPreflight> probe_all();
  // Blocks for as long as the download and the installer take; never raises.
  LibreOfficeInstallationResult run_installation();

 Q_SIGNALS:
  void stage_changed(const QString& stage);
  void status_changed(const QString& message);
  void log_line(const QString& message);
  void finished(const toolbox_libreoffice_installation_models::LibreOfficeInstallationResult& result);

 private:
  class Run;
  void announce(LibreOfficeInstallStage stage, const QString& message);

  LibreOfficeInstallationCollaborators collaborators_;
  std::atomic<LibreOfficeInstallStage> stage_{LibreOfficeInstallStage::CHECKING};
  installer_temporary_items::TemporaryItems temporary_;
};

}  // namespace toolbox_libreoffice_installation_manager
