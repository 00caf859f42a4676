// The Ghostscript installation runs: Windows installer, brew, and Homebrew's package.
#include "installers/ghostscript_installation_manager.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace toolbox_ghostscript_installation_manager {

namespace {

namespace service = toolbox_windows_installer_service;
using Stage = InstallStage;

const QString READY_MESSAGE = QStringLiteral("Installation terminée. Le moteur de compression est disponible.");
// Shared by two brew endings: the probe finds no working Ghostscript after the install, or the
// probe passes and the local test then fails.
const QString NOT_WORKING_MESSAGE = QStringLiteral("Installation détectée, mais le moteur ne fonctionne pas correctement.");
const QString SOURCE_PENDING_MESSAGE = QStringLiteral(
    "Le téléchargement automatique de Ghostscript n'est pas encore activé : l'URL directe de l'installateur officiel et "
    "son empreinte SHA256 doivent être validées. Vous pouvez ouvrir la page officielle Ghostscript, installer "
    "manuellement, puis cliquer sur Réessayer. Zorva ne connaît et ne récupère jamais le mot de passe administrateur. "
    "Les autres fonctions restent disponibles.");

// Bounds the technical text of a failure result. Trimming comes first, so outer whitespace never
// uses up the limit: 395 characters followed by 10 spaces stay whole, while 1000 characters become
// the first 400 plus the ellipsis, 401 in all.
QString cut_details(const QString& text) {
  const QString trimmed = text.trimmed();
  return trimmed.size() > 400 ? trimmed.left(400) + QStringLiteral("…") : trimmed;
}

// The stages at whose end a run without a cancel removes its temporary items.
bool cleans_up_at(Stage stage) {
  switch (stage) {
    case Stage::SUCCESS:
    case Stage::ALREADY_AVAILABLE:
    case Stage::CANCELLED:
    case Stage::FAILED:
    case Stage::REPAIR_REQUIRED:
    case Stage::UNSUPPORTED_SYSTEM:
    case Stage::WINDOWS_READY:
    case Stage::WINDOWS_STILL_MISSING:
    case Stage::WINDOWS_UAC_CANCELLED:
    case Stage::WINDOWS_DOWNLOAD_CANCELLED:
    case Stage::WINDOWS_DOWNLOAD_FAILED:
    case Stage::WINDOWS_INSTALL_FAILED:
    case Stage::WINDOWS_SOURCE_PENDING:
      return true;
    // Stages that wait for the user, such as WAITING_USER_CONSENT, WINDOWS_CONSENT_REQUIRED and
    // WAITING_SYSTEM_INSTALLER, land here. The last one matters most, because the opened installer
    // still needs its package on disk.
    default:
      return false;
  }
}

}  // namespace

// One operation's clock and its result builders.
class GhostscriptInstallationManager::Run {
 public:
  explicit Run(GhostscriptInstallationManager& manager) : manager_(manager) {}

  // The one builder that sets the success flag. It copies path and version from the probe result,
  // so callers pass the probe that has just confirmed a working Ghostscript.
  InstallationResult success(Stage stage, const QString& message, const GhostscriptProbeResult& gs) {
    InstallationResult result = make(stage, {}, message, {});
    result.success = true;
    result.ghostscript_path = gs.executable_path;
    result.ghostscript_version = gs.version;
    return announce_finished(result);
  }

  // Shortens the technical text through cut_details, unlike end(), which passes it on whole. The
  // stage given here also decides whether run_installation removes the temporary items.
  InstallationResult failure(Stage stage, const QString& code, const QString& message, const QString& technical = {}) {
    return announce_finished(make(stage, code, message, cut_details(technical)));
  }

  // For a cancel request noticed between steps. A refused administrator prompt and a cancelled
  // Windows download use end() instead, with their own stages and the cancelled flag set.
  InstallationResult cancel() {
    InstallationResult result = make(Stage::CANCELLED, QStringLiteral("cancelled"), QStringLiteral("Installation annulée."), {});
    result.cancelled = true;
    return announce_finished(result);
  }

  // An ending that is only returned.
  InstallationResult end(Stage stage, const QString& announced, const QString& code, const QString& message,
                         const QString& technical = {}, bool cancelled = false) {
    manager_.enter(stage, announced);
    InstallationResult result = make(stage, code, message, technical);
    result.cancelled = cancelled;
    return result;
  }

 private:
  InstallationResult make(Stage stage, const QString& code, const QString& message, const QString& technical) const {
    return clock_.ended_at<InstallationResult>(stage, code, message, technical);
  }

  // Enters the stage before emitting finished, so a directly connected listener has already
  // received the last stage and message when the result arrives.
  InstallationResult announce_finished(const InstallationResult& result) {
    manager_.enter(result.stage, result.user_message);
    Q_EMIT manager_.finished(result);
    return result;
  }

  // Held by reference: a Run is a local object of one manager method and must not outlive that
  // manager.
  GhostscriptInstallationManager& manager_;
  installation_outcome::RunClock clock_;
};

GhostscriptInstallationManager::GhostscriptInstallationManager(QObject* parent,
                                                               GhostscriptInstallationCollaborators collaborators)
    : QObject(parent), collaborators_(std::move(collaborators)) {
  // Registers the result type with Qt's meta-type system, which the finished signal needs when it
  // is delivered through a queued connection, for instance to another thread.
  qRegisterMetaType<InstallationResult>();
}

// Only hands the configured page address to the opener. It changes no stage and emits no signal,
// so it does not disturb a running installation's state.
bool GhostscriptInstallationManager::open_windows_official_page() {
  return service::open_official_download_page(collaborators_.windows_metadata.official_page_url,
                                              collaborators_.windows_page_opener);
}

// The single path for stage changes in this code. The stage is stored before the signals go out,
// so a directly connected slot that reads it sees the new value. run_installation later reads the
// same field to decide on cleanup, so an ending that bypassed this method would be judged by the
// previous stage.
void GhostscriptInstallationManager::enter(Stage stage, const QString& message) {
  stage_.store(stage);
  Q_EMIT stage_changed(stage_text(stage));
  Q_EMIT status_changed(message);
}

void GhostscriptInstallationManager::cleanup_temp() { temporary_.remove_all(); }

// Spares what mark_handed_over has flagged, such as a Homebrew package the system installer has
// opened.
void GhostscriptInstallationManager::cleanup_temp_keeping_handed_over() { temporary_.remove_all_but_handed_over(); }

// The order is fixed: the preflight takes both probe results as input, so Ghostscript and Homebrew
// must be probed first.
GhostscriptInstallationManager::MachineState GhostscriptInstallationManager::probe_all() {
  enter(Stage::CHECKING, QStringLiteral("Analyse de la machine…"));
  MachineState machine;
  machine.ghostscript = collaborators_.machine.ghostscript_probe();
  machine.homebrew = collaborators_.machine.homebrew_probe();
  machine.preflight = collaborators_.machine.system_preflight(machine.ghostscript, machine.homebrew);
  return machine;
}

// A working Ghostscript outranks whatever the preflight recommends. run_installation has already
// returned in that case, so there the answer is the recommended channel.
InstallChannel GhostscriptInstallationManager::plan_channel(const SystemPreflightResult& preflight,
                                                            const GhostscriptProbeResult& gs) {
  return gs.working ? InstallChannel::USE_EXISTING : preflight.recommended_channel;
}

// Probes the machine, checks consent, then hands over to one channel method. The inner lambda
// collects every ordinary return and every std::exception into one result, so the cleanup decision
// after it is reached from each of those exits.
InstallationResult GhostscriptInstallationManager::run_installation() {
  // Clears a cancel left over from an earlier run, which would otherwise end this one at its first
  // cancel check.
  reset_cancel();
  Run run(*this);
  const InstallationResult result = [&] {
    try {
      const MachineState machine = probe_all();
      // Tested before consent, so a machine that already has a working Ghostscript is never asked
      // for permission to install.
      if (machine.ghostscript.working) {
        return run.success(Stage::ALREADY_AVAILABLE, QStringLiteral("Le moteur de compression est déjà disponible."),
                           machine.ghostscript);
      }
      const InstallChannel recommended = machine.preflight.recommended_channel;
      // Nothing has been downloaded or started up to this point. The stage tells the caller which
      // kind of consent is awaited: the Windows one if the official installer is recommended, the
      // general one otherwise. The result carries no error code, since waiting is not a failure.
      if (!consent_granted()) {
        InstallationResult waiting =
            run.end(recommended == InstallChannel::WINDOWS_OFFICIAL_INSTALLER ? Stage::WINDOWS_CONSENT_REQUIRED
                                                                              : Stage::WAITING_USER_CONSENT,
                    QStringLiteral("En attente de votre accord."), {},
                    QStringLiteral("Installation non démarrée — consentement requis."));
        return waiting;
      }
      // A blocking reason stops the run only if the recommended channel is none of the three that
      // can install. With a reason and BREW_INSTALL_GS, for example, the run goes on; with a
      // reason and another channel, the user sees that reason as the message.
      if (!machine.preflight.blocking_reason.isEmpty() && recommended != InstallChannel::WINDOWS_OFFICIAL_INSTALLER &&
          recommended != InstallChannel::BREW_INSTALL_GS && recommended != InstallChannel::HOMEBREW_PKG_THEN_BREW) {
        return run.failure(Stage::UNSUPPORTED_SYSTEM, QStringLiteral("unsupported_system"), machine.preflight.blocking_reason);
      }
      switch (plan_channel(machine.preflight, machine.ghostscript)) {
        case InstallChannel::WINDOWS_OFFICIAL_INSTALLER:
          return install_windows(run);
        case InstallChannel::BREW_INSTALL_GS:
          return install_with_brew(run, machine.homebrew);
        case InstallChannel::HOMEBREW_PKG_THEN_BREW:
          return install_homebrew_package(run, machine);
        // Reached with a channel that cannot install and no blocking reason to show, hence the
        // general message.
        default:
          return run.failure(Stage::UNSUPPORTED_SYSTEM, QStringLiteral("fallback_required"),
                             QStringLiteral("Installation automatique indisponible sur cette configuration. Zorva reste "
                                            "utilisable sans compression PDF."));
      }
    } catch (const std::exception& error) {
      // Also receives the exceptions the channel methods throw when no temporary folder can be
      // created. The exception text goes into the technical details, not into the user message.
      return run.failure(Stage::FAILED, QStringLiteral("unexpected_error"), QStringLiteral("Une erreur inattendue est survenue."),
                         QString::fromUtf8(error.what()));
    }
  }();
  const Stage final_stage = stage_.load();
  // After a cancel request, everything is removed unless the system installer has already been
  // opened on the package. Without one, cleans_up_at decides. WAITING_SYSTEM_INSTALLER therefore
  // keeps its files in both cases.
  if (cancel_requested() ? final_stage != Stage::WAITING_SYSTEM_INSTALLER : cleans_up_at(final_stage)) cleanup_temp();
  return result;
}

// Runs download, verification, elevated launch and redetection strictly in that order. The
// installer is launched only after the verifier has accepted it, and success depends on a fresh
// probe rather than on the launch result alone.
InstallationResult GhostscriptInstallationManager::install_windows(Run& run) {
  const service::WindowsGhostscriptInstallerMetadata& metadata = collaborators_.windows_metadata;
  // Both the enabling flag and a non-blank address are required. If either is lacking, the run
  // ends before any folder is created, with a message that points to manual installation.
  if (!metadata.download_enabled || metadata.direct_installer_url.trimmed().isEmpty()) {
    return run.end(Stage::WINDOWS_SOURCE_PENDING, QStringLiteral("Source officielle de l'installateur à valider."),
                   QString::fromLatin1(service::SOURCE_PENDING_STATUS), SOURCE_PENDING_MESSAGE, metadata.source_status);
  }
  enter(Stage::WINDOWS_DOWNLOAD_PREPARING, QStringLiteral("Préparation du téléchargement…"));
  const QString folder = service::make_temp_installer_dir();
  if (folder.isEmpty()) throw std::runtime_error("temporary folder could not be created");
  // Registered before the download begins, so a cancelled or failed download is covered by the
  // cleanup too.
  temporary_.add_folder(folder);
  const QString installer = QDir(folder).filePath(metadata.filename.trimmed().isEmpty()
                                                      ? QStringLiteral("ghostscript-windows-x64.exe")
                                                      : metadata.filename.trimmed());

  enter(Stage::WINDOWS_DOWNLOADING, QStringLiteral("Téléchargement de l'installateur officiel…"));
  service::DownloadOptions options{
      .max_bytes = service::MAX_INSTALLER_BYTES,
      .cancel_check = [this] { return cancel_requested(); },
      .progress_callback = [this](qint64 done, qint64 total) { Q_EMIT status_changed(service::windows_download_progress_text(done, total)); },
      .expected_sha256 = metadata.expected_sha256,
      .component = QStringLiteral("Ghostscript"),
  };
  // Set only for a positive size. Zero or less means no size is configured, and the option keeps
  // its default.
  if (metadata.expected_bytes > 0) options.expected_bytes = metadata.expected_bytes;
  const service::WindowsDownloadResult downloaded = collaborators_.windows_downloader(metadata.direct_installer_url, installer, options);
  // Must come before the success test, so that a cancel is not reported as a download failure. The
  // manager's own flag is checked as well: a cancel pressed just as the download completes still
  // stops the run.
  if (downloaded.cancelled || downloaded.error_code == QLatin1String("cancelled") || cancel_requested()) {
    return run.end(Stage::WINDOWS_DOWNLOAD_CANCELLED, QStringLiteral("Téléchargement annulé."), QStringLiteral("cancelled"),
                   QStringLiteral("Téléchargement annulé."), {}, true);
  }
  if (!downloaded.success) {
    enter(Stage::WINDOWS_DOWNLOAD_FAILED, QStringLiteral("Échec du téléchargement."));
    return run.failure(Stage::WINDOWS_DOWNLOAD_FAILED,
                       downloaded.error_code.isEmpty() ? QStringLiteral("download_failed") : downloaded.error_code,
                       downloaded.user_message.isEmpty() ? QStringLiteral("Échec du téléchargement.") : downloaded.user_message,
                       downloaded.technical_details);
  }

  temporary_.add_file(installer);
  enter(Stage::WINDOWS_INSTALL_READY, QStringLiteral("Vérification de l'installateur…"));
  // The digest already given to the downloader is passed again here, together with the expected
  // signers, a required Authenticode signature and the .exe extension as the only one allowed.
  const service::AuthenticodeVerifyResult verified = collaborators_.windows_authenticode_verifier(
      installer, {.expected_sha256 = metadata.expected_sha256,
                  .expected_signer_substrings = metadata.expected_signer_substrings,
                  .require_authenticode = true,
                  .allowed_extensions = {QStringLiteral(".exe")}});
  if (!verified.valid) {
    const QString message = verified.user_message.isEmpty() ? QStringLiteral("Installateur refusé.") : verified.user_message;
    // Falls back to the bare status if the verifier gives no technical text. The persisted
    // diagnostic receives this text uncut, while the returned result holds at most its first 400
    // characters.
    const QString technical = verified.technical_message.isEmpty() ? verified.status : verified.technical_message;
    service::persist_rejected_installer_diagnostic(QStringLiteral("Ghostscript"), verified.status, message, technical);
    return run.failure(Stage::WINDOWS_INSTALL_FAILED, QStringLiteral("installer_rejected"), message, technical);
  }
  // A cancel pressed during the verification starts nothing.
  if (cancel_requested()) return run.cancel();

  enter(Stage::WINDOWS_INSTALLING, QStringLiteral("Installation Windows… une autorisation administrateur peut être demandée."));
  const service::ElevateLaunchResult launched =
      collaborators_.windows_elevate_launcher(installer, {.cancel_check = [this] { return cancel_requested(); }});
  // Refusing the administrator prompt is the user's choice, so it is handled ahead of the failure
  // test below and returned as cancelled, with its own stage and code.
  if (launched.cancelled_uac || launched.error_code == QLatin1String("uac_cancelled")) {
    return run.end(Stage::WINDOWS_UAC_CANCELLED, launched.user_message, QStringLiteral("uac_cancelled"),
                   launched.user_message, launched.technical_message, true);
  }
  if (launched.error_code == QLatin1String("cancelled") || cancel_requested()) return run.cancel();
  // Any one of the three signs is enough: not started, timed out, or an error code set. The exit
  // code is not examined here; it only appears in the details if Ghostscript is still missing
  // afterwards.
  if (!launched.started || launched.timed_out || !launched.error_code.isEmpty()) {
    return run.failure(Stage::WINDOWS_INSTALL_FAILED,
                       launched.error_code.isEmpty() ? QStringLiteral("install_failed") : launched.error_code,
                       launched.user_message.isEmpty() ? QStringLiteral("Échec de l'installation.") : launched.user_message,
                       launched.technical_message);
  }

  enter(Stage::WINDOWS_REDETECTING, QStringLiteral("Recherche de Ghostscript…"));
  const GhostscriptProbeResult gs = collaborators_.machine.ghostscript_probe();
  if (gs.working) {
    // The local test runs only for the 64-bit console executable, compared in lower case, so a
    // path ending in GSWIN64C.EXE is tested too. A working probe with another file name goes
    // straight to success.
    if (gs.executable_path.toLower().endsWith(QLatin1String("gswin64c.exe"))) {
      enter(Stage::TESTING_GHOSTSCRIPT, QStringLiteral("Test local…"));
      const ProcessRunResult test = run_synthetic_ghostscript_test(gs.executable_path, collaborators_.process_runner);
      if (test.returncode != 0) {
        return run.failure(Stage::WINDOWS_STILL_MISSING, QStringLiteral("synthetic_test_failed"),
                           QStringLiteral("Ghostscript détecté mais le test local a échoué."), test.stderr_text);
      }
    }
    return run.success(Stage::WINDOWS_READY, READY_MESSAGE, gs);
  }
  // The details carry the launcher's exit code if there is one: an exit code of 3 gives
  // "exit_code=3", and none gives "exit_code=" with nothing after it.
  return run.end(Stage::WINDOWS_STILL_MISSING, QStringLiteral("Ghostscript toujours absent."), QStringLiteral("still_missing"),
                 QStringLiteral("Ghostscript n'a pas été détecté après l'installation. Vérifiez l'installation puis cliquez "
                                "sur Réessayer. Zorva reste utilisable sans compression PDF."),
                 QStringLiteral("exit_code=") + (launched.exit_code ? QString::number(*launched.exit_code) : QString()));
}

// Shared by the plain brew channel, the package channel when Homebrew already works, and the
// continuation after the system installer. It goes from brew install to a new probe to a local
// test, and all three must pass.
InstallationResult GhostscriptInstallationManager::install_with_brew(Run& run, const HomebrewProbeResult& brew) {
  if (!brew.working) {
    return run.failure(Stage::FAILED, QStringLiteral("homebrew_missing"), QStringLiteral("Homebrew n'est pas disponible."));
  }
  enter(Stage::INSTALLING_GHOSTSCRIPT, QStringLiteral("Installation de Ghostscript…"));
  const BrewInstallPlan plan = build_brew_install_plan(brew);
  Q_EMIT log_line(QStringLiteral("brew install ") + QString::fromLatin1(GS_FORMULA));
  const ProcessRunResult installed = collaborators_.process_runner(
      plan.executable, plan.arguments,
      {.environment = plan.environment, .timeout = BREW_INSTALL_TIMEOUT, .cancel_check = [this] { return cancel_requested(); }});
  // Checked before timeout and return code, because a process stopped by a cancel may also end
  // with a non-zero code and would then be reported as a brew failure.
  if (installed.cancelled || cancel_requested()) return run.cancel();
  // Error output is preferred for the details; standard output is used only if the former is
  // blank.
  const QString output = installed.stderr_text.trimmed().isEmpty() ? installed.stdout_text : installed.stderr_text;
  if (installed.timed_out) {
    return run.failure(Stage::FAILED, QStringLiteral("brew_timeout"), QStringLiteral("Installation interrompue (délai dépassé)."),
                       output);
  }
  if (installed.returncode != 0) {
    return run.failure(Stage::FAILED, QStringLiteral("brew_failed"), QStringLiteral("Échec de l'installation via Homebrew."),
                       output);
  }
  enter(Stage::VERIFYING_GHOSTSCRIPT, QStringLiteral("Vérification de Ghostscript…"));
  // A zero return code from brew is not taken as proof. From here on, failures use REPAIR_REQUIRED
  // instead of FAILED, because brew itself reported success and the problem lies in the installed
  // engine.
  const GhostscriptProbeResult gs = collaborators_.machine.ghostscript_probe();
  if (!gs.working) {
    return run.failure(Stage::REPAIR_REQUIRED, QStringLiteral("gs_not_working"), NOT_WORKING_MESSAGE, gs.technical_details);
  }
  enter(Stage::TESTING_GHOSTSCRIPT, QStringLiteral("Test local…"));
  const ProcessRunResult test = run_synthetic_ghostscript_test(gs.executable_path, collaborators_.process_runner);
  if (test.returncode != 0) {
    return run.failure(Stage::REPAIR_REQUIRED, QStringLiteral("synthetic_test_failed"), NOT_WORKING_MESSAGE, test.stderr_text);
  }
  return run.success(Stage::SUCCESS, READY_MESSAGE, gs);
}

// Ends in a waiting state rather than in an installed Ghostscript: the user completes the system
// installer, and continue_after_system_installer does the brew part later.
InstallationResult GhostscriptInstallationManager::install_homebrew_package(Run& run, const MachineState& machine) {
  // With Homebrew already present no package is needed, so this also comes before the platform
  // check.
  if (machine.homebrew.working) return install_with_brew(run, machine.homebrew);
  if (machine.preflight.platform != QLatin1String("darwin")) {
    return run.failure(Stage::UNSUPPORTED_SYSTEM, QStringLiteral("not_macos"),
                       QStringLiteral("Installation du package Homebrew réservée à macOS."));
  }
  enter(Stage::DOWNLOADING_HOMEBREW, QStringLiteral("Téléchargement du package Homebrew…"));
  const HomebrewPackageSource& source = collaborators_.homebrew_package;
  // Without a pinned release the package is never fetched.
  if (source.url.trimmed().isEmpty() || source.sha256.trimmed().isEmpty()) {
    return run.failure(Stage::FAILED, QStringLiteral("pkg_invalid"), QStringLiteral("Package non signé ou signature invalide."),
                       QStringLiteral("expected_digest_not_configured"));
  }
  const QString folder = service::make_temp_installer_dir(QStringLiteral("zorva_hb_pkg_"));
  if (folder.isEmpty()) throw std::runtime_error("temporary folder could not be created");
  temporary_.add_folder(folder);
  const QString package = QDir(folder).filePath(QStringLiteral("Homebrew.pkg"));
  const DownloadResult downloaded = collaborators_.downloader(
      source.url, package,
      {.cancel_check = [this] { return cancel_requested(); },
       .progress_callback =
           [this](qint64 done, qint64 total) {
             // Whole kilobytes by integer division: 1536000 of 4096000 bytes reads as 1500 Ko /
             // 4000 Ko. The second part is left out while the total is unknown, that is, zero or
             // negative.
             QString text = QStringLiteral("Téléchargement… %1 Ko").arg(done / 1024);
             if (total > 0) text += QStringLiteral(" / %1 Ko").arg(total / 1024);
             Q_EMIT status_changed(text);
           }});
  // As in the Windows download, a cancel takes precedence over both success and failure.
  if (downloaded.cancelled || downloaded.error_code == QLatin1String("cancelled") || cancel_requested()) return run.cancel();
  if (!downloaded.success) {
    return run.failure(Stage::FAILED, downloaded.error_code.isEmpty() ? QStringLiteral("download_failed") : downloaded.error_code,
                       downloaded.user_message.isEmpty() ? QStringLiteral("Échec du téléchargement.") : downloaded.user_message,
                       downloaded.technical_details);
  }
  temporary_.add_file(package);
  enter(Stage::VERIFYING_HOMEBREW_PACKAGE, QStringLiteral("Vérification du package…"));
  // The package must pass before the system opener sees it. A refusal ends in FAILED, a stage at
  // which run_installation removes the temporary items.
  const PackageVerifyResult verified = collaborators_.verifier(package);
  if (!verified.valid) {
    return run.failure(Stage::FAILED, QStringLiteral("pkg_invalid"),
                       verified.user_message.isEmpty() ? QStringLiteral("Package refusé.") : verified.user_message,
                       verified.technical_details);
  }
  enter(Stage::WAITING_SYSTEM_INSTALLER, QStringLiteral("Ouverture de l'installateur macOS…"));
  if (!collaborators_.system_opener(package)) {
    return run.failure(Stage::FAILED, QStringLiteral("installer_open_failed"),
                       QStringLiteral("Impossible d'ouvrir l'installateur système."));
  }
  // Marked only once the opener has reported success. A package that could not be opened stays an
  // ordinary temporary file and goes with the cleanup.
  temporary_.mark_handed_over(package);
  // Built by hand because this is a pause, not an ending: the stage was already entered above, and
  // finished is not emitted. The package path is returned in the details.
  InstallationResult waiting;
  waiting.stage = Stage::WAITING_SYSTEM_INSTALLER;
  waiting.user_message = QStringLiteral("L'installateur macOS Homebrew est ouvert. Terminez l'installation puis cliquez sur "
                                        "Vérifier à nouveau.");
  waiting.technical_details = QStringLiteral("pkg=") + package;
  return waiting;
}

// Second half of the package route, to be called once the user has finished the system installer.
// It probes only Homebrew, since its presence is what the brew step depends on, and uses a new Run
// for the result.
InstallationResult GhostscriptInstallationManager::continue_after_system_installer() {
  Run run(*this);
  try {
    const HomebrewProbeResult brew = collaborators_.machine.homebrew_probe();
    if (!brew.working) {
      return run.failure(Stage::FAILED, QStringLiteral("homebrew_not_detected"),
                         QStringLiteral("Homebrew n'a pas été détecté après l'installation système."));
    }
    enter(Stage::HOMEBREW_INSTALLED, QStringLiteral("Homebrew détecté."));
    return install_with_brew(run, brew);
  } catch (const std::exception& error) {
    return run.failure(Stage::FAILED, QStringLiteral("unexpected_error"), QStringLiteral("Une erreur inattendue est survenue."),
                       QString::fromUtf8(error.what()));
  }
}

}  // namespace toolbox_ghostscript_installation_manager
