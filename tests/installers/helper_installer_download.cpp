// Downloads one file with the installer downloader: resource folder, URL, destination.
#include "installers/windows_installer_service.h"

#include <QCoreApplication>

#include <cstdio>

// Runs one download with localhost as the only allowed host, prints its error code, and exits with
// 0 on success, 1 on failure or 2 unless exactly three arguments are given.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments();
  if (arguments.size() != 4) return 2;
  const auto result = toolbox_windows_installer_service::WindowsHttpsDownloader({arguments[1]}).download(
      arguments[2], arguments[3], {.allowed_hosts = QStringList{QStringLiteral("localhost")}});
  std::printf("%s\n", qPrintable(result.error_code));
  return result.success ? 0 : 1;
}
