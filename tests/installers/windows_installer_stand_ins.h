#pragma once
// The Windows installer collaborators of the installation managers as the tests give them: the
// real downloader pointed at the loopback server, the real verifier with PowerShell printing a
// canned line on a "Windows" platform, and the real launcher over the scripted Windows layer.

#include "launcher_stand_in.h"

#include "installers/windows_installer_service.h"

namespace windows_installer_stand_ins {

using namespace toolbox_windows_installer_service;

// Downloads from the loopback server ("localhost" allowed) with the test CA's resource folder.
inline InstallerDownload loopback_download(const QString& resource_root) {
  return [resource_root](const QString& url, const QString& destination, const DownloadOptions& options) {
    DownloadOptions loopback = options;
    loopback.allowed_hosts = QStringList{QStringLiteral("localhost")};
    return WindowsHttpsDownloader({resource_root}).download(url, destination, loopback);
  };
}

inline InstallerVerify verify_with_powershell_line(const QString& line) {
  return [line](const QString& path, const InstallerVerifyOptions& options) {
    InstallerVerifyOptions on_windows = options;
    on_windows.powershell = {.runner =
                                 [line](const QStringList&, const zorva_windows_external_process::ProcessRunOptions&) {
                                   zorva_windows_external_process::ExternalProcessResultV0 run;
                                   run.returncode = 0;
                                   run.stdout_text = line;
                                   return run;
                                 },
                             .windows = true};
    return verify_windows_installer_authenticode(path, on_windows);
  };
}

inline InstallerLaunch launch_through(launcher_stand_in::ScriptedLauncher& platform) {
  return [&platform](const QString& path, const LaunchOptions& options) {
    return ShellExecuteRunAsLauncher(platform).launch_and_wait(path, options);
  };
}

}  // namespace windows_installer_stand_ins
