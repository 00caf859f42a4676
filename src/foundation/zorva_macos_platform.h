#pragma once
// Which Mac the program runs on: the processor architecture to install for, the macOS version and
// whether the process runs translated under Rosetta. System values come from "sysctl" through a
// process runner that callers (the LibreOffice installer, the tests) can replace. Detection never
// fails: every failing query gives the empty text and the rules fall back to "x86_64" and "0.0".

#include "foundation/external_process.h"

#include <QString>
#include <QSysInfo>

namespace zorva_macos_platform {

using zorva_windows_external_process::ProcessRunner;

struct MacPlatformInfo {
  const QString architecture;           // "x86_64" or "aarch64"
  const QString macos_version;          // "0.0" when the system gives none
  const int macos_major;
  const int macos_minor;
  const bool under_rosetta;
  const QString hardware_architecture;  // normalised
};

// What the running process itself reports: its machine name (an Intel build reports "x86_64"
// under Rosetta too) and the macOS product version.
struct ProcessFacts {
  QString machine = QSysInfo::currentCpuArchitecture();
  QString macos_version = QSysInfo::productVersion();
};

struct MacosVersion {
  QString text;
  int major = 0;
  int minor = 0;
};

MacPlatformInfo detect_macos_platform(const ProcessRunner& runner = zorva_windows_external_process::run_external_process_v0,
                                      const ProcessFacts& facts = {});
bool detect_rosetta(const ProcessRunner& runner = zorva_windows_external_process::run_external_process_v0,
                    const QString& process_machine = QSysInfo::currentCpuArchitecture());
QString detect_hardware_architecture(
    const ProcessRunner& runner = zorva_windows_external_process::run_external_process_v0,
    const QString& process_machine = QSysInfo::currentCpuArchitecture());

// "14.2.1" gives (14.2.1, 14, 2); an empty text gives ("0.0", 0, 0).
MacosVersion parse_macos_version(const QString& raw);

// "aarch64", "x86_64", or the trimmed, lower-cased token ("unknown" when empty).
QString normalize_architecture(const QString& token);

bool version_at_least(int major, int minor, int min_major, int min_minor);

}  // namespace zorva_macos_platform
