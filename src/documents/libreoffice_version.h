#pragma once
// The version of a LibreOffice installation, read from the installation's own files: the
// "About" version of its main configuration ("share/registry/main.xcd", beside the program
// folder; "Resources/registry/main.xcd" in a macOS bundle) and the build id of its version file
// ("versionrc", "version.ini" or "bootstraprc" in the program folder). No LibreOffice process is
// started to learn it.

#include <QString>

namespace libreoffice_version {

// "LibreOffice 7.4.7.2 40(Build:2)", as `soffice --version` says it; without the build id when
// no version file gives one; empty when the installation does not tell its version.
QString read_installation_version(const QString& soffice_path);

// The same, read once per process for each program path; empty for an empty path.
QString installation_version(const QString& soffice_path);

}  // namespace libreoffice_version
