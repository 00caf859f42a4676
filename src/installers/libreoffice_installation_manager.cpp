// The LibreOffice installation on Windows: probe, preflight and the installation run.
#include "installers/libreoffice_installation_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>

#include <exception>

namespace toolbox_libreoffice_installation_manager {

namespace {

namespace service = toolbox_windows_installer_service;
using Stage = LibreOfficeInstallStage;

// Looks for LibreOffice on Windows and, when no working copy answers, takes a single run from
// download to installation. run_installation probes, checks consent, channel and source, downloads
// into a temporary folder, verifies the file, launches it elevated and probes again; a step that
// cannot go on ends the run there. Probe, download, verification and launch go through the
// collaborators, while the manager holds the current stage, the cancel and consent flags and the
// temporary paths. Run builds the results with the elapsed time, and the last announced stage
// decides whether the temporary items are deleted.
const QString SOURCE_PENDING_MESSAGE = QStringLiteral(
    "Source officielle en cours de validation. Le téléchargement automatique de LibreOffice n'est pas encore activé : "
    "l'URL directe de l'installateur officiel et son empreinte SHA256 doivent être validées. Vous pouvez ouvrir la page "
    "officielle LibreOffice, installer manuellement, puis cliquer sur Réessayer. Zorva ne connaît et ne récupère "
    "jamais le mot de passe administrateur. Les autres outils Zorva restent disponibles.");

bool is_soffice_name(const QString& path) {
  const QString name = QFileInfo(path).fileName().toLower();
  return name == QLatin1String("soffice.exe") || name == QLatin1String("soffice.com");
}

// A given folder wins over the environment, even when it is an empty string; the fallback serves
// when the variable is unset or empty.
QString program_files_folder(const std::optional<QString>& given, const char* variable, const char* fallback) {
  if (given) return *given;
  const QString value = qEnvironmentVariable(variable);
  return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

// Runs the found program with "--version" in a private profile and reads its answer.
LibreOfficeProbeResult probe_program(const QString& candidate, const WindowsProbeOptions& options) {
  LibreOfficeProbeResult result;
  // The caller has already found the file, so it counts as installed whatever happens below;
  // working becomes true after a clean exit with a version line.
  result.installed = true;
  result.source = QStringLiteral("program_files");
  const QString program = zorva_windows_external_process::resolve_libreoffice_cli_path_v0(candidate, options.windows_rules);
  result.executable_path = program;
  // Deleted with its content when the function returns. A profile of its own keeps the probe away
  // from the settings and the lock of an office the user has open.
  QTemporaryDir profile(QDir(QDir::tempPath()).filePath(QStringLiteral("zorva_lo_probe_XXXXXX")));
  try {
    const zorva_windows_external_process::ExternalProcessResultV0 run = zorva_windows_external_process::run_libreoffice_argv_v0(
        program, {QStringLiteral("--version")},
        {.cwd = QFileInfo(program).absolutePath(), .timeout = options.timeout, .user_installation_dir = profile.path()});
    if (run.timed_out) {
      result.technical_details = QStringLiteral("probe_timeout");
    } else if (run.returncode == 0) {
      // The version joins the first line of standard output with the whole of standard error, but
      // the next line judges by standard output alone. A program that writes just to standard
      // error therefore gets a version text and still ends as not working, with "empty_version".
      result.version = (run.stdout_text.split(QLatin1Char('\n')).value(0) + run.stderr_text).trimmed();
      result.working = !run.stdout_text.split(QLatin1Char('\n')).value(0).trimmed().isEmpty();
      if (!result.working) result.technical_details = QStringLiteral("empty_version");
    } else {
      result.technical_details =
          run.technical.isEmpty() ? QStringLiteral("returncode=%1").arg(run.returncode) : run.technical;
    }
  } catch (const std::exception& error) {
    // A failing start is turned into a result here, so the caller sees an installed program that
    // does not work and can go on to the installer.
    result.technical_details = QString::fromUtf8(error.what());
  }
  result.message = result.working ? QStringLiteral("LibreOffice détecté.") : QStringLiteral("LibreOffice détecté (probe incomplet).");
  return result;
}

// Lists the stages after which the downloaded files have no further use. Of the stages that end
// run_installation, the wait for consent is the one left out, and it comes before any folder is
// made. A new ending stage must be added here, or its folder stays until cleanup_temp is called.
bool ends_with_cleanup(Stage stage) {
  switch (stage) {
    case Stage::ALREADY_AVAILABLE:
    case Stage::WINDOWS_LIBREOFFICE_READY:
    case Stage::WINDOWS_LIBREOFFICE_STILL_MISSING:
    case Stage::WINDOWS_LIBREOFFICE_UAC_CANCELLED:
    case Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_CANCELLED:
    case Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_FAILED:
    case Stage::WINDOWS_LIBREOFFICE_INSTALL_FAILED:
    case Stage::WINDOWS_LIBREOFFICE_SOURCE_PENDING:
    case Stage::CANCELLED:
    case Stage::FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Tries the override first, then the two Program Files folders. An override that is missing or has
// another file name does not end the search; the standard places still follow.
LibreOfficeProbeResult probe_libreoffice_windows(const WindowsProbeOptions& options) {
  QStringList candidates;
  if (options.path_override) candidates << *options.path_override;
  for (const QString& root : {program_files_folder(options.program_files, "ProgramFiles", "C:\\Program Files"),
                              program_files_folder(options.program_files_x86, "ProgramFiles(x86)",
                                                   "C:\\Program Files (x86)")}) {
    candidates << QDir(root).filePath(QStringLiteral("LibreOffice/program/soffice.exe"));
  }
  QSet<QString> seen;
  for (const QString& candidate : candidates) {
    if (candidate.trimmed().isEmpty()) continue;
    // The same program can come up twice, for instance when both Program Files variables name one
    // folder in a 32-bit process. With the Windows rules the key also ignores case, so
    // C:/LO/soffice.exe and c:/lo/SOFFICE.EXE count once.
    QString key = QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
    if (options.windows_rules) key = key.toLower();
    if (seen.contains(key)) continue;
    seen.insert(key);
    if (!QFileInfo(candidate).isFile() || !is_soffice_name(candidate)) continue;
    return probe_program(candidate, options);  // only the first found program is probed
  }
  LibreOfficeProbeResult absent;
  absent.message = QStringLiteral("LibreOffice introuvable.");
  return absent;
}

// Picks the channel from the probe without touching the machine. On a system other than Windows it
// names a channel that run_installation does not serve, so the run ends there as "unsupported"
// with the blocking reason as its message.
LibreOfficeSystemPreflight run_libreoffice_windows_preflight(const std::optional<LibreOfficeProbeResult>& probe,
                                                             bool windows) {
  LibreOfficeSystemPreflight preflight;
  if (!windows) {
    preflight.platform = QSysInfo::kernelType();
    preflight.supported = false;
    preflight.recommended_channel = LibreOfficeInstallChannel::MAC_ASSISTED_DMG;
    preflight.blocking_reason = QStringLiteral("Ce gestionnaire Windows ne s'applique pas à macOS.");
    return preflight;
  }
  preflight.platform = QStringLiteral("win32");
  preflight.architecture = QStringLiteral("x64");
  // Needs a working program, not just an installed one: an absent probe or a copy that failed its
  // version test leads to the official installer.
  preflight.recommended_channel = probe && probe->working ? LibreOfficeInstallChannel::USE_EXISTING
                                                          : LibreOfficeInstallChannel::WINDOWS_OFFICIAL_INSTALLER;
  return preflight;
}

// One run of the installation: its clock and its endings.
class LibreOfficeInstallationManager::Run {
 public:
  explicit Run(LibreOfficeInstallationManager& manager) : manager_(manager) {}

  // An ending that emits finished: the stage with the result's message.
  LibreOfficeInstallationResult finish(Stage stage, bool success, const QString& code, const QString& message,
                                       const QString& technical = {}, const LibreOfficeProbeResult* probe = nullptr) {
    // Announced before finished is emitted, so a listener knows the final stage by the time the
    // result arrives. The probe, when given, fills in the program's path and version.
    manager_.announce(stage, message);
    LibreOfficeInstallationResult result = make(stage, code, message, technical);
    result.success = success;
    if (probe) {
      result.soffice_path = probe->executable_path;
      result.soffice_version = probe->version;
    }
    Q_EMIT manager_.finished(result);
    return result;
  }

  // An ending that is only returned.
  LibreOfficeInstallationResult end(Stage stage, const QString& announced, bool cancelled, const QString& code,
                                    const QString& message, const QString& technical = {}) {
    // The announced text may be shorter than the result's message. The finished signal stays
    // silent on this way out, so the caller has to act on the returned value.
    manager_.announce(stage, announced);
    LibreOfficeInstallationResult result = make(stage, code, message, technical);
    result.cancelled = cancelled;
    return result;
  }

  LibreOfficeInstallationResult make(Stage stage, const QString& code, const QString& message, const QString& technical) {
    return clock_.ended_at<LibreOfficeInstallationResult>(stage, code, message, technical);
  }

 private:
  LibreOfficeInstallationManager& manager_;
  installation_outcome::RunClock clock_;
};

LibreOfficeInstallationManager::LibreOfficeInstallationManager(QObject* parent,
                                                               LibreOfficeInstallationCollaborators collaborators)
    : QObject(parent), collaborators_(std::move(collaborators)) {
  // Qt needs the type registered to carry it in a queued signal, as when finished goes from the
  // worker thread to the window's thread.
  qRegisterMetaType<LibreOfficeInstallationResult>();
}

bool LibreOfficeInstallationManager::open_windows_official_page() {
  return service::open_official_download_page(collaborators_.metadata.official_page_url, collaborators_.page_opener,
                                              service::ALLOWED_LO_DOWNLOAD_HOSTS);
}

void LibreOfficeInstallationManager::announce(Stage stage, const QString& message) {
  // Stored before the signals go out, so that a slot reading the stage sees the new one. An empty
  // message changes the stage without adding a status or log line.
  stage_.store(stage);
  Q_EMIT stage_changed(stage_text(stage));
  if (message.isEmpty()) return;
  Q_EMIT status_changed(message);
  Q_EMIT log_line(message);
}

void LibreOfficeInstallationManager::cleanup_temp() { temporary_.remove_all(); }

std::pair<LibreOfficeProbeResult, LibreOfficeSystemPreflight> LibreOfficeInstallationManager::probe_all() {
  announce(Stage::CHECKING, QStringLiteral("Analyse de la machine…"));
  const LibreOfficeProbeResult probe = collaborators_.probe();
  return {probe, run_libreoffice_windows_preflight(probe, collaborators_.windows)};
}

// Blocks until the run has ended. Consent must be granted before the call, whereas a cancel
// requested earlier is forgotten at the start. The body is a lambda so that its many returns, and
// the exceptions caught inside it, meet at one point where the cleanup is decided.
LibreOfficeInstallationResult LibreOfficeInstallationManager::run_installation() {
  reset_cancel();
  Run run(*this);
  const LibreOfficeInstallationResult result = [&] {
    try {
      const auto [probe, preflight] = probe_all();
      // Comes before the consent check because a working copy means nothing will be installed and
      // no agreement is needed.
      if (probe.working) {
        return run.finish(Stage::ALREADY_AVAILABLE, true, {}, QStringLiteral("LibreOffice est déjà disponible."), {}, &probe);
      }
      if (!consent_granted()) {
        LibreOfficeInstallationResult waiting =
            run.end(Stage::WINDOWS_LIBREOFFICE_CONSENT_REQUIRED, QStringLiteral("En attente de votre accord."), false, {},
                    QStringLiteral("Installation non démarrée — consentement requis."));
        // Nothing was started, so the time spent on the probe is not reported as installation
        // time.
        waiting.duration_seconds = 0;
        return waiting;
      }
      if (preflight.recommended_channel != LibreOfficeInstallChannel::WINDOWS_OFFICIAL_INSTALLER) {
        return run.finish(Stage::FAILED, false, QStringLiteral("unsupported"),
                          preflight.blocking_reason.isEmpty() ? QStringLiteral("Installation Windows indisponible.")
                                                              : preflight.blocking_reason);
      }
      const service::WindowsLibreOfficeInstallerMetadata& metadata = collaborators_.metadata;
      // Both conditions are required: an address without the enabling flag, or the flag with a
      // blank address, ends the run before any folder or request is made.
      if (!metadata.download_enabled || metadata.direct_installer_url.trimmed().isEmpty()) {
        return run.end(Stage::WINDOWS_LIBREOFFICE_SOURCE_PENDING,
                       QStringLiteral("Source officielle à valider avant téléchargement."), false,
                       QString::fromLatin1(service::SOURCE_PENDING_STATUS), SOURCE_PENDING_MESSAGE,
                       metadata.source_status);
      }

      announce(Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_PREPARING, QStringLiteral("Préparation du téléchargement…"));
      const QString folder = service::make_temp_installer_dir(QStringLiteral("zorva_lo_win_"));
      // Caught at the end of this lambda and reported as "unexpected_error".
      if (folder.isEmpty()) throw std::runtime_error("temporary folder could not be created");
      // Recorded before anything is written into it, so that a partial file left by a cancelled or
      // failed download is removed along with the folder.
      temporary_.add_folder(folder);
      const QString filename =
          metadata.filename.trimmed().isEmpty() ? QStringLiteral("LibreOffice_Windows_x64.msi") : metadata.filename.trimmed();
      const QString destination = QDir(folder).filePath(filename);

      announce(Stage::WINDOWS_LIBREOFFICE_DOWNLOADING, QStringLiteral("Téléchargement de l'installateur officiel…"));
      service::DownloadOptions download{
          .max_bytes = service::MAX_LO_INSTALLER_BYTES,
          .cancel_check = [this] { return cancel_requested(); },
          .progress_callback = [this](qint64 done, qint64 total) { Q_EMIT status_changed(service::windows_download_progress_text(done, total)); },
          .allowed_hosts = service::ALLOWED_LO_DOWNLOAD_HOSTS,
          .expected_sha256 = metadata.expected_sha256,
          .component = QStringLiteral("LibreOffice"),
      };
      // A size of zero or less means none is configured, and the option keeps its default.
      if (metadata.expected_bytes > 0) download.expected_bytes = metadata.expected_bytes;
      const service::WindowsDownloadResult downloaded =
          collaborators_.download(metadata.direct_installer_url, destination, download);
      // Checked before success: a cancel pressed just as the download completes still wins, and
      // the file is neither verified nor started.
      if (downloaded.cancelled || downloaded.error_code == QLatin1String("cancelled") || cancel_requested()) {
        return run.end(Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_CANCELLED, QStringLiteral("Téléchargement annulé."), true,
                       QStringLiteral("cancelled"), QStringLiteral("Téléchargement annulé."));
      }
      if (!downloaded.success) {
        // Puts the general text in the log first; finish then announces the same stage again with
        // the downloader's own message when there is one.
        announce(Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_FAILED, QStringLiteral("Échec du téléchargement."));
        return run.finish(Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_FAILED, false,
                          downloaded.error_code.isEmpty() ? QStringLiteral("download_failed") : downloaded.error_code,
                          downloaded.user_message.isEmpty() ? QStringLiteral("Échec du téléchargement.") : downloaded.user_message,
                          downloaded.technical_details);
      }

      temporary_.add_file(destination);
      announce(Stage::WINDOWS_LIBREOFFICE_INSTALL_READY, QStringLiteral("Vérification de l'installateur…"));
      const QString package_type = metadata.package_type.trimmed().toLower();
      // A configured "msi" or "exe" narrows the accepted extension to that one; any other value,
      // an empty one included, leaves both open.
      const QStringList extensions = package_type == QLatin1String("msi")   ? QStringList{QStringLiteral(".msi")}
                                     : package_type == QLatin1String("exe") ? QStringList{QStringLiteral(".exe")}
                                                                            : QStringList{QStringLiteral(".msi"), QStringLiteral(".exe")};
      // Must stay ahead of the launch, which runs this file with administrator rights. The digest
      // and the signer come from the metadata, not from the download.
      const service::AuthenticodeVerifyResult verified = collaborators_.verify(
          destination, {.expected_sha256 = metadata.expected_sha256,
                        .expected_signer_substrings = metadata.expected_signer_substrings,
                        .require_authenticode = true,
                        .allowed_extensions = extensions});
      if (!verified.valid) {
        const QString message = verified.user_message.isEmpty() ? QStringLiteral("Installateur refusé.") : verified.user_message;
        const QString technical = verified.technical_message.isEmpty() ? verified.status : verified.technical_message;
        // This ending deletes the rejected installer with its folder, so the reason is recorded
        // while the run still has it.
        service::persist_rejected_installer_diagnostic(QStringLiteral("LibreOffice"), verified.status, message, technical);
        return run.finish(Stage::WINDOWS_LIBREOFFICE_INSTALL_FAILED, false, QStringLiteral("installer_rejected"), message,
                          technical);
      }
      const QString architecture = verified.architecture.trimmed().toLower();
      QString expected_architecture = metadata.architecture.trimmed().toLower();
      // Without a configured architecture the installer is expected to be x64.
      if (expected_architecture.isEmpty()) expected_architecture = QStringLiteral("x64");
      const auto is_x64 = [](const QString& value) { return value == QLatin1String("x64") || value == QLatin1String("amd64"); };
      // Rejects a known mismatch: with x64 expected, "AMD64" is lowered and passes, "x86" is
      // refused, and an empty or "unknown" report goes on to the next check. Another expected
      // architecture is not compared here.
      if (!architecture.isEmpty() && architecture != QLatin1String("unknown") && is_x64(expected_architecture) &&
          !is_x64(architecture)) {
        return run.finish(Stage::WINDOWS_LIBREOFFICE_INSTALL_FAILED, false, QStringLiteral("architecture_rejected"),
                          QStringLiteral("L'architecture de l'installateur ne correspond pas (x64 attendu)."),
                          QStringLiteral("arch=") + verified.architecture);
      }
      const QString reported_type = verified.package_type.trimmed().toLower();
      // Compared when both sides name a type, so a metadata entry without one accepts what the
      // verifier reports.
      if (!package_type.isEmpty() && !reported_type.isEmpty() && package_type != reported_type) {
        return run.finish(Stage::WINDOWS_LIBREOFFICE_INSTALL_FAILED, false, QStringLiteral("package_type_rejected"),
                          QStringLiteral("Le type de package ne correspond pas à la source officielle attendue."),
                          QStringLiteral("package_type=") + verified.package_type);
      }
      // A cancel pressed during the verification starts nothing.
      if (cancel_requested()) {
        return run.end(Stage::CANCELLED, QStringLiteral("Opération annulée."), true, QStringLiteral("cancelled"),
                       QStringLiteral("Opération annulée."));
      }

      announce(Stage::WINDOWS_LIBREOFFICE_INSTALLING,
               QStringLiteral("Installation Windows… une autorisation administrateur peut être demandée."));
      const service::ElevateLaunchResult launched = collaborators_.launch(
          destination, {.cancel_check = [this] { return cancel_requested(); }, .uac_cancel_user_message = UAC_REFUSED_MESSAGE});
      // Tested ahead of the general cancel and of the failures, because a refused authorisation is
      // the user's choice: it gets its own stage and counts as cancelled. The launcher may report
      // it by flag or by code.
      if (launched.cancelled_uac || launched.error_code == QLatin1String("uac_cancelled")) {
        return run.end(Stage::WINDOWS_LIBREOFFICE_UAC_CANCELLED, launched.user_message, true,
                       QStringLiteral("uac_cancelled"), launched.user_message, launched.technical_message);
      }
      // A cancel requested while the installer was running also ends the run here, without a new
      // search for LibreOffice.
      if (launched.error_code == QLatin1String("cancelled") || cancel_requested()) {
        return run.end(Stage::CANCELLED, QStringLiteral("Opération annulée."), true, QStringLiteral("cancelled"),
                       QStringLiteral("Opération annulée."));
      }
      // Started alone is not enough: a time-out or any remaining error code fails the run too. A
      // time-out that brings no code is reported as "install_failed".
      if (!launched.started || launched.timed_out || !launched.error_code.isEmpty()) {
        return run.finish(Stage::WINDOWS_LIBREOFFICE_INSTALL_FAILED, false,
                          launched.error_code.isEmpty() ? QStringLiteral("install_failed") : launched.error_code,
                          launched.user_message.isEmpty() ? QStringLiteral("Échec de l'installation.") : launched.user_message,
                          launched.technical_message);
      }

      announce(Stage::WINDOWS_LIBREOFFICE_REDETECTING, QStringLiteral("Recherche de LibreOffice…"));
      // The launcher's report does not settle success; a fresh probe has to find a program that
      // answers.
      const LibreOfficeProbeResult again = collaborators_.probe();
      // The name is tested again because the probe is a collaborator and may return another path
      // than the ones searched above.
      if (again.working && is_soffice_name(again.executable_path)) {
        return run.finish(Stage::WINDOWS_LIBREOFFICE_READY, true, {},
                          QStringLiteral("LibreOffice est disponible. Vous pouvez reprendre la conversion."), {}, &again);
      }
      return run.end(Stage::WINDOWS_LIBREOFFICE_STILL_MISSING, QStringLiteral("LibreOffice toujours absent."), false,
                     QStringLiteral("still_missing"),
                     QStringLiteral("L'installation s'est terminée mais LibreOffice n'a pas été détecté. Réessayez ou "
                                    "installez depuis la page officielle."));
    } catch (const std::exception& error) {
      // Covers the whole run, collaborators included, so that the worker thread gets a result with
      // the error text instead of an exception.
      return run.finish(Stage::FAILED, false, QStringLiteral("unexpected_error"),
                        QStringLiteral("Une erreur inattendue est survenue."), QString::fromUtf8(error.what()));
    }
  }();
  // Judged by the last announced stage. Endings made by finish have already emitted their signal
  // at this point, so a directly connected slot runs before the files are deleted.
  if (ends_with_cleanup(stage_.load())) cleanup_temp();
  return result;
}

}  // namespace toolbox_libreoffice_installation_manager
