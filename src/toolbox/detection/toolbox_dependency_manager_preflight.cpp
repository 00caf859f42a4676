// The Ghostscript record for the installer, the library probes, the full probe and the system
// preflight.
#include "toolbox/detection/toolbox_dependency_manager.h"

#include "documents/imaging_support.h"
#include "documents/zorva_pdf_engine.h"

#include <QLibraryInfo>
#include <QtGlobal>

namespace toolbox_dependency_manager {

using toolbox_ghostscript_installation_models::InstallChannel;

// Turns raw probe results into the records shown to the user and into an installation advice. The
// Ghostscript path goes from the located executable to a strict run check, then to a plain
// dependency record; the full probe collects that record with those of the other programs and of
// the built-in libraries. The system preflight reads the platform facts, takes or makes the
// Ghostscript and Homebrew results, gathers warnings and picks one channel at the end. Programs
// are started through the runner held in the options, and failures come back as result fields that
// the later steps test.
GhostscriptProbeResult probe_ghostscript_result(const ProbeOptions& options) {
  const DependencyInfo found = probe_ghostscript(options);
  GhostscriptProbeResult result;
  result.installed = !found.path.isEmpty();
  if (result.installed) {
    // Location alone does not prove that the engine runs, and the version found may come from a
    // run with a non-zero exit code. This separate run must end in time, return 0 and print
    // something; an executable that prints "10.05.0" but exits with 1 is installed, not working,
    // and so needs repair.
    const ProcessRunResult run =
        run_executable_probe(found.path, {QStringLiteral("--version")}, options.version_timeout, options);
    result.working = !run.timed_out && run.returncode == 0 && !short_version_output(run).isEmpty();
  }
  result.executable_path = found.path;
  result.version = found.version;
  result.source = found.detection_source;
  result.repair_required = result.installed && !result.working;
  result.message = result.repair_required ? QStringLiteral("Moteur détecté mais inutilisable — réparation nécessaire")
                   : result.working      ? QStringLiteral("Moteur de compression disponible")
                                         : QStringLiteral("Moteur de compression non détecté");
  result.technical_details = QStringLiteral("status=") + found.status;
  return result;
}

// Here `installed` means usable: it copies `working`, so a broken engine gives installed=false
// with status "broken" while its path and version are kept. Readers that must tell broken from
// absent have to look at the status.
DependencyInfo ghostscript_dependency_from_probe(const GhostscriptProbeResult& result) {
  DependencyInfo info{.dependency_id = QStringLiteral("ghostscript"), .display_name = QStringLiteral("Ghostscript"),
                      .installed = result.working, .path = result.executable_path, .version = result.version,
                      .status = {}, .user_message = {},
                      .detection_source = result.source.isEmpty() ? QStringLiteral("probe") : result.source};
  if (result.working) {
    info.status = QStringLiteral("installed");
    info.user_message = QStringLiteral("Moteur de compression disponible");
  } else if (result.installed) {
    info.status = QStringLiteral("broken");
    info.user_message = QStringLiteral("Moteur détecté mais inutilisable");
  } else {
    info.status = QStringLiteral("absent");
    info.user_message = QStringLiteral("Moteur de compression non détecté");
  }
  return info;
}

// No file is looked up: the caller decides presence, and `path` receives the module name instead
// of a file path. When absent, path and version are emptied whatever was passed in.
DependencyInfo probe_library_import(const QString& dependency_id, const QString& display_name, bool present,
                             const QString& module_name, const QString& version) {
  DependencyInfo info{.dependency_id = dependency_id, .display_name = display_name, .installed = present,
                      .path = present ? module_name : QString(), .version = present ? version.trimmed() : QString(),
                      .status = present ? QStringLiteral("installed") : QStringLiteral("absent"),
                      .user_message = display_name + (present ? QStringLiteral(" disponible") : QStringLiteral(" non disponible")),
                      .detection_source = QStringLiteral("library_import")};
  return info;
}

DependencyInfo probe_qtpdf() {
  // The PDF engine is built on the Qt PDF module, so the build always has it.
  return probe_library_import(QStringLiteral("qtpdf"), QStringLiteral("QtPdf"), true, QStringLiteral("QtPdf"), {});
}

// The ids must stay distinct, because fields_by_id keys its map by them and a repeated id would
// overwrite the earlier record. Homebrew and Poppler have probes of their own and are not part of
// this list.
QList<DependencyInfo> probe_all_dependencies(const ProbeAllOptions& options) {
  // Builds the options for one program: extra candidates differ, while timeout, platform and
  // runner are shared. The unset names and isolated paths leave the usual lookup in force.
  const auto with = [&options](const QStringList& extras) {
    return ProbeOptions{.extra_candidates = extras, .which_names = {}, .version_timeout = options.version_timeout,
                        .isolated_paths = {}, .platform = options.platform, .runner = options.runner};
  };
  const QString qt_version = QString::fromLatin1(qVersion());
  return {
      ghostscript_dependency_from_probe(probe_ghostscript_result(with(options.ghostscript_extra))),
      probe_libreoffice(with(options.libreoffice_extra)),
      probe_tesseract(with(options.tesseract_extra)),
      probe_library_import(QStringLiteral("imaging"), imaging_support::IMAGING_LIBRARY_NAME,
                    imaging_support::imaging_available(), QStringLiteral("QtGui"), qt_version),
      probe_library_import(QStringLiteral("imaging_heic"), imaging_support::HEIC_READER_NAME,
                    imaging_support::heic_reader_available(), QStringLiteral("libheif"), {}),
      probe_library_import(QStringLiteral("pdf_generator"), PDF_GENERATOR_NAME, true, QStringLiteral("QtGui"),
                    qt_version),
      probe_library_import(QStringLiteral("pdf_library"), zorva_pdf_engine::get_pdf_engine_name(), true,
                    QStringLiteral("QtPdf"), qt_version),
      probe_qtpdf(),
  };
}

// With -p, xcode-select prints the active developer folder. A zero exit with blank output still
// counts as absent, since no folder was named.
bool command_line_tools_present(const zorva_windows_external_process::ProcessRunner& runner) {
  const auto run = runner({QStringLiteral("xcode-select"), QStringLiteral("-p")}, {.timeout = XCODE_SELECT_TIMEOUT});
  return !run.timed_out && run.returncode == 0 && !run.stdout_text.trimmed().isEmpty();
}

SystemPreflightResult run_system_preflight(const PreflightOptions& options) {
  const PlatformFacts& facts = options.platform;
  SystemPreflightResult result;
  result.platform = facts.platform;
  result.architecture = facts.architecture;
  result.macos_version = facts.macos() ? facts.macos_version : QString();
  // Lower case lets "ARM64" and "arm64" compare equal here and in the architecture test further
  // down; the result keeps the original spelling.
  const QString architecture = facts.architecture.toLower();
  result.apple_silicon = architecture == QLatin1String("arm64") || architecture == QLatin1String("aarch64");
  // Platforms other than macOS report true without a run, as the tools do not apply there.
  result.command_line_tools_present = facts.macos() ? command_line_tools_present(options.runner) : true;

  std::optional<qint64> free_space = options.free_space_bytes;
  // A value given by the caller wins. Otherwise space is measured on macOS alone, where an
  // unreadable volume counts as 0 bytes; elsewhere the optional stays empty, which skips the
  // low-space warning although the result reports 0.
  if (!free_space && facts.macos()) {
    free_space = facts.free_space ? facts.free_space(QStringLiteral("/")).value_or(0) : 0;
  }
  result.free_space_bytes = free_space.value_or(0);

  const ProbeOptions probe_options{.platform = facts, .runner = options.runner};
  // A result handed in by the caller is used as it is, which saves the repeated version runs of a
  // fresh probe.
  const GhostscriptProbeResult gs = options.gs ? *options.gs : probe_ghostscript_result(probe_options);
  HomebrewProbeResult brew;
  if (options.brew) {
    brew = *options.brew;
  } else {
    // A copy, so that the Homebrew timeout does not change the options shared with the Ghostscript
    // probe.
    ProbeOptions brew_options = probe_options;
    brew_options.version_timeout = HOMEBREW_VERSION_TIMEOUT;
    brew = probe_homebrew(brew_options);
  }

  if (facts.macos()) {
    if (!result.apple_silicon && architecture != QLatin1String("x86_64") && architecture != QLatin1String("amd64")) {
      result.warnings << QStringLiteral("Architecture non reconnue.");
    }
  } else if (!facts.windows()) {
    // The block does not end the function: the remaining checks still run, and a working
    // Ghostscript is still recommended below.
    result.supported = false;
    result.blocking_reason = QStringLiteral("Plateforme non prise en charge par l'assistant d'installation.");
  }
  if (free_space && *free_space < LOW_SPACE_THRESHOLD_BYTES) {
    result.warnings << QStringLiteral("Espace disque faible pour une installation.");
  }
  bool major_read = false;
  // Takes the part before the first dot: "10.15.7" gives 10 and the warning, "14.5" gives 14 and
  // none. Off macOS the version is empty, the conversion fails and `major_read` keeps the warning
  // away.
  const int major = result.macos_version.section(QLatin1Char('.'), 0, 0).toInt(&major_read);
  if (major_read && major >= 1 && major <= 10) {
    result.warnings << QStringLiteral("macOS ancien — installation automatique non garantie.");
  }

  // The order is the priority. A working engine wins on any platform, then Windows gets its own
  // installer, and macOS uses Homebrew if it answers or else installs it first. A detected but
  // broken engine falls through to the installation channels.
  if (gs.working) {
    result.recommended_channel = InstallChannel::USE_EXISTING;
  } else if (facts.windows()) {
    result.recommended_channel = InstallChannel::WINDOWS_OFFICIAL_INSTALLER;
  } else if (facts.macos() && brew.working) {
    result.recommended_channel = InstallChannel::BREW_INSTALL_GS;
  } else if (facts.macos() && result.supported && result.blocking_reason.isEmpty()) {
    result.recommended_channel = InstallChannel::HOMEBREW_PKG_THEN_BREW;
  } else {
    result.recommended_channel = InstallChannel::FALLBACK_GUIDED;
  }
  // A warning alone: missing tools change neither the channel chosen above nor the supported flag.
  if (facts.macos() && !result.command_line_tools_present) {
    result.warnings << QStringLiteral("Command Line Tools absents — peut être requis selon la machine.");
  }
  return result;
}

}  // namespace toolbox_dependency_manager
