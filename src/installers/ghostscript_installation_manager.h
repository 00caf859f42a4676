#pragma once
// The installation of Ghostscript without a typed command: on Windows the pinned official
// installer, downloaded, verified and started elevated; on macOS the Homebrew formula through
// brew, after Homebrew's own pinned installer package when Homebrew is missing; every installed
// Ghostscript then passes a synthetic pdfwrite test. A widget-free object (its window runs it on
// a worker thread) with its collaborators: a process runner, the package downloader and
// verifier, the opener of the macOS installer, the brew plan and the synthetic test.

#include "foundation/external_process.h"
#include "documents/libreoffice_setup/installer_release_configuration.h"
#include "installers/installer_run_flags.h"
#include "installers/installer_temporary_items.h"
#include "toolbox/detection/ghostscript_installation_models.h"
#include "installers/windows_installer_service.h"
#include "toolbox/detection/toolbox_dependency_manager.h"

#include <QMap>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace toolbox_ghostscript_installation_manager {

using namespace toolbox_ghostscript_installation_models;

inline const QString HOMEBREW_PKG_URL =
    QStringLiteral("https://github.com/Homebrew/brew/releases/latest/download/Homebrew.pkg");
inline const QStringList ALLOWED_DOWNLOAD_HOSTS = installer_release_configuration::HOMEBREW_DOWNLOAD_HOSTS;
inline constexpr qint64 MIN_PKG_BYTES = 100000;
inline constexpr qint64 MAX_PKG_BYTES = 83886080;
inline constexpr char GS_FORMULA[] = "ghostscript";
inline constexpr double BREW_INSTALL_TIMEOUT = 1800;
inline constexpr double DOWNLOAD_TIMEOUT = 600;
inline constexpr char USER_AGENT[] = "Zorva-Juvane-InstallAssistant/1.0";
inline constexpr char MIN_SYNTHETIC_PDF[] = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
inline constexpr double OUTSIDE_TOOL_TIMEOUT = 30;  // the synthetic test, pkgutil and open

#ifdef __APPLE__
inline constexpr bool MACOS_HOST = true;
#else
inline constexpr bool MACOS_HOST = false;
#endif

struct BrewInstallPlan {
  QString executable;
  QStringList arguments;
  QMap<QString, QString> environment;  // the whole environment of the brew run
};

struct ProcessRunOptions {
  QMap<QString, QString> environment{};  // laid over the process environment
  std::optional<double> timeout{};       // absent: no limit
  std::function<bool()> cancel_check{};  // asked only before the start and after the end
};
using ProcessRunner =
    std::function<ProcessRunResult(const QString& executable, const QStringList& arguments, const ProcessRunOptions&)>;

class SubprocessProcessRunner {
 public:
  ProcessRunResult run(const QString& executable, const QStringList& arguments, const ProcessRunOptions& options = {}) const;
};
ProcessRunner default_process_runner();

bool validate_download_url(const QString& url, const QStringList& allowed_hosts = ALLOWED_DOWNLOAD_HOSTS);

// One pinned release of Homebrew's package: its address and SHA-256 (both empty until configured).
struct HomebrewPackageSource {
  QString url;
  QString sha256;
};
HomebrewPackageSource resolve_homebrew_pkg_url();

BrewInstallPlan build_brew_install_plan(const HomebrewProbeResult& brew);

using toolbox_dependency_manager::ghostscript_output_file_argument;
ProcessRunResult run_synthetic_ghostscript_test(const QString& gs_path, const ProcessRunner& runner = default_process_runner());

struct PackageDownloadOptions {
  qint64 max_bytes = MAX_PKG_BYTES;
  double timeout = DOWNLOAD_TIMEOUT;
  std::function<bool()> cancel_check{};
  std::function<void(qint64 done, qint64 total)> progress_callback{};
};

class HttpsPackageDownloader {
 public:
  explicit HttpsPackageDownloader(QStringList allowed_hosts = ALLOWED_DOWNLOAD_HOSTS);
  DownloadResult download(const QString& url, const QString& destination, const PackageDownloadOptions& options = {}) const;

 private:
  QStringList allowed_hosts_;
};

class MacPackageVerifier {
 public:
  // The package must carry this digest and this signer (configuration values by default).
  explicit MacPackageVerifier(ProcessRunner runner = default_process_runner(),
                              QString expected_sha256 = installer_release_configuration::HOMEBREW_PKG_RELEASE_SHA256,
                              QString expected_signer = installer_release_configuration::HOMEBREW_PKG_SIGNER);
  PackageVerifyResult verify(const QString& path) const;

 private:
  ProcessRunner runner_;
  QString expected_sha256_;
  QString expected_signer_;
};

// Opens the package in the macOS installer with "open"; false off macOS.
bool open_with_macos_installer(const QString& package_path, const ProcessRunner& runner = default_process_runner(),
                               bool macos = MACOS_HOST);

// What the manager reads of the machine; by default the toolbox's outside-program detection.
struct GhostscriptMachineProbes {
  std::function<GhostscriptProbeResult()> ghostscript_probe;
  std::function<HomebrewProbeResult()> homebrew_probe;
  std::function<SystemPreflightResult(const GhostscriptProbeResult&, const HomebrewProbeResult&)> system_preflight;
};
GhostscriptMachineProbes default_machine_probes();

struct GhostscriptInstallationCollaborators {
  ProcessRunner process_runner = default_process_runner();
  std::function<DownloadResult(const QString& url, const QString& destination, const PackageDownloadOptions&)> downloader =
      [](const QString& url, const QString& destination, const PackageDownloadOptions& options) {
        return HttpsPackageDownloader().download(url, destination, options);
      };
  std::function<PackageVerifyResult(const QString& path)> verifier = [](const QString& path) {
    return MacPackageVerifier().verify(path);
  };
  std::function<bool(const QString& package_path)> system_opener = [](const QString& path) {
    return open_with_macos_installer(path);
  };
  HomebrewPackageSource homebrew_package = resolve_homebrew_pkg_url();
  toolbox_windows_installer_service::WindowsGhostscriptInstallerMetadata windows_metadata =
      toolbox_windows_installer_service::default_windows_ghostscript_metadata();
  toolbox_windows_installer_service::InstallerDownload windows_downloader =
      toolbox_windows_installer_service::default_installer_download();
  toolbox_windows_installer_service::InstallerLaunch windows_elevate_launcher =
      toolbox_windows_installer_service::default_installer_launch();
  toolbox_windows_installer_service::InstallerVerify windows_authenticode_verifier =
      toolbox_windows_installer_service::default_installer_verify();
  toolbox_windows_installer_service::BrowserOpener windows_page_opener{};
  GhostscriptMachineProbes machine = default_machine_probes();
};

class GhostscriptInstallationManager : public QObject, public installer_run_flags::RunFlags {
  Q_OBJECT

 public:
  explicit GhostscriptInstallationManager(QObject* parent = nullptr, GhostscriptInstallationCollaborators collaborators = {});

  const toolbox_windows_installer_service::WindowsGhostscriptInstallerMetadata& windows_metadata() const {
    return collaborators_.windows_metadata;
  }
  InstallStage stage() const { return stage_.load(); }

  bool open_windows_official_page();
  void cleanup_temp();
  // The same, except the package handed to the macOS installer and its folder, which that
  // installer may still be reading: they stay in the system's temporary area.
  void cleanup_temp_keeping_handed_over();
  struct MachineState {
    GhostscriptProbeResult ghostscript;
    HomebrewProbeResult homebrew;
    SystemPreflightResult preflight;
  };
  MachineState probe_all();
  static InstallChannel plan_channel(const SystemPreflightResult& preflight, const GhostscriptProbeResult& gs);
  InstallationResult run_installation();
  InstallationResult continue_after_system_installer();

 Q_SIGNALS:
  void stage_changed(const QString& stage);
  void status_changed(const QString& message);
  void log_line(const QString& line);
  void finished(const toolbox_ghostscript_installation_models::InstallationResult& result);

 private:
  class Run;
  void enter(InstallStage stage, const QString& message);
  InstallationResult install_windows(Run& run);
  InstallationResult install_with_brew(Run& run, const HomebrewProbeResult& brew);
  InstallationResult install_homebrew_package(Run& run, const MachineState& machine);

  GhostscriptInstallationCollaborators collaborators_;
  std::atomic<InstallStage> stage_{InstallStage::CHECKING};
  installer_temporary_items::TemporaryItems temporary_;
};

}  // namespace toolbox_ghostscript_installation_manager
