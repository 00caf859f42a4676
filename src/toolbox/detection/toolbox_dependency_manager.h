#pragma once
// Finds the outside programs (Ghostscript, LibreOffice, Tesseract, Poppler, Homebrew) and the
// libraries the document tools can use, and what the machine allows for an installation. Looks
// and asks versions only: installs, changes and downloads nothing.

#include "foundation/external_process.h"
#include "toolbox/detection/ghostscript_installation_models.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace toolbox_dependency_manager {

using toolbox_ghostscript_installation_models::GhostscriptProbeResult;
using toolbox_ghostscript_installation_models::HomebrewProbeResult;
using toolbox_ghostscript_installation_models::ProcessRunResult;
using toolbox_ghostscript_installation_models::SystemPreflightResult;

inline constexpr double VERSION_TIMEOUT = 3.0;
inline constexpr double HOMEBREW_VERSION_TIMEOUT = 5.0;
inline constexpr double XCODE_SELECT_TIMEOUT = 3.0;
inline constexpr int VERSION_TEXT_MAX = 120;
inline constexpr qint64 LOW_SPACE_THRESHOLD_BYTES = 524'288'000;
// The PDF generation library's own name, as the tools show it.
inline const QString PDF_GENERATOR_NAME = QStringLiteral("QPdfWriter");

// The components of the full probe, in its order.
inline const QStringList COMPONENT_IDS{
    QStringLiteral("ghostscript"), QStringLiteral("libreoffice"),  QStringLiteral("tesseract"),
    QStringLiteral("imaging"),     QStringLiteral("imaging_heic"), QStringLiteral("pdf_generator"),
    QStringLiteral("pdf_library"), QStringLiteral("qtpdf")};

// One detected component.
struct DependencyInfo {
  QString dependency_id{};
  QString display_name{};
  bool installed = false;
  QString path{};
  QString version{};
  QString status{};  // "installed", "absent", "unknown_version", "broken" (or "checking")
  QString user_message{};
  QString detection_source{};  // "candidate_path", "not_found", "probe", "library_import"

  // The eight fields by name: the form in which records cross threads.
  QVariantMap to_dict() const;
  static DependencyInfo from_dict(const QVariantMap& fields);
  bool operator==(const DependencyInfo&) const = default;
};

// What the probes read of the machine. The real facts by default; tests give other systems'.
struct PlatformFacts {
  QString platform;        // "win32", "darwin" or the system's own word ("linux")
  QString architecture;    // as the system reports it; may be empty
  QString macos_version;   // product version on macOS, else empty
  std::optional<QString> program_files;      // the ProgramFiles folder, absent when unset
  std::optional<QString> program_files_x86;  // the ProgramFiles(x86) folder, absent when unset
  std::function<std::optional<qint64>(const QString& path)> free_space;  // free bytes, absent when unreadable
  QString program_folder;  // folder of the program's code
  QString resource_folder; // unpacked resource folder of a packaged build, empty otherwise

  bool windows() const { return platform == QLatin1String("win32"); }
  bool macos() const { return platform == QLatin1String("darwin"); }
};
PlatformFacts real_platform_facts();

struct ProbeOptions {
  QStringList extra_candidates{};
  std::optional<QStringList> which_names{};     // replaces the PATH names (Ghostscript only)
  double version_timeout = VERSION_TIMEOUT;
  std::optional<QStringList> isolated_paths{};  // given, even empty: the only candidates
  PlatformFacts platform = real_platform_facts();
  zorva_windows_external_process::ProcessRunner runner = zorva_windows_external_process::run_external_process_v0;
};

// One version run of an executable (LibreOffice on Windows with a throw-away profile).
ProcessRunResult run_executable_probe(const QString& executable, const QStringList& arguments, double timeout,
                                      const ProbeOptions& options);
// Standard output, else standard error: first line, trimmed, at most 120 characters.
QString short_version_output(const ProcessRunResult& result);
// The version text, empty after a time-out.
QString run_version_probe(const QString& executable, const QStringList& arguments, double timeout,
                          const ProbeOptions& options);

// Windows Ghostscript places: the four fixed paths, then each Program Files "gs" folder's
// entries in descending name order; duplicates (case-insensitive) removed.
QStringList ghostscript_windows_candidates(const PlatformFacts& facts);

DependencyInfo probe_ghostscript(const ProbeOptions& options = {});
DependencyInfo probe_libreoffice(const ProbeOptions& options = {});
DependencyInfo probe_tesseract(const ProbeOptions& options = {});
DependencyInfo probe_poppler(const ProbeOptions& options = {});

// A library of the build: present or not, its module name and version text.
DependencyInfo probe_library_import(const QString& dependency_id, const QString& display_name, bool present,
                             const QString& module_name, const QString& version);
DependencyInfo probe_qtpdf();

struct ProbeAllOptions {
  QStringList ghostscript_extra{};
  QStringList libreoffice_extra{};
  QStringList tesseract_extra{};
  QStringList poppler_extra{};  // accepted, not used
  double version_timeout = VERSION_TIMEOUT;
  PlatformFacts platform = real_platform_facts();
  zorva_windows_external_process::ProcessRunner runner = zorva_windows_external_process::run_external_process_v0;
};
// The eight components, in the order ghostscript, libreoffice, tesseract, imaging,
// imaging_heic, pdf_generator, pdf_library, qtpdf.
QList<DependencyInfo> probe_all_dependencies(const ProbeAllOptions& options = {});

GhostscriptProbeResult probe_ghostscript_result(const ProbeOptions& options = {});

// "-sOutputFile=" and the path with every "%" doubled: Ghostscript reads that value as a
// template ("%d" a page number, "%%" one "%"), so a folder named "100%" must reach it as "100%%".
QString ghostscript_output_file_argument(const QString& path);
DependencyInfo ghostscript_dependency_from_probe(const GhostscriptProbeResult& result);

// Homebrew; the default time-out is 5 s.
HomebrewProbeResult probe_homebrew(ProbeOptions options = {.version_timeout = HOMEBREW_VERSION_TIMEOUT});
inline HomebrewProbeResult probe_homebrew_result(ProbeOptions options = {.version_timeout = HOMEBREW_VERSION_TIMEOUT}) {
  return probe_homebrew(std::move(options));
}

bool command_line_tools_present(const zorva_windows_external_process::ProcessRunner& runner =
                                    zorva_windows_external_process::run_external_process_v0);

struct PreflightOptions {
  std::optional<GhostscriptProbeResult> gs{};
  std::optional<HomebrewProbeResult> brew{};
  std::optional<qint64> free_space_bytes{};
  PlatformFacts platform = real_platform_facts();
  zorva_windows_external_process::ProcessRunner runner = zorva_windows_external_process::run_external_process_v0;
};
SystemPreflightResult run_system_preflight(const PreflightOptions& options = {});

}  // namespace toolbox_dependency_manager
