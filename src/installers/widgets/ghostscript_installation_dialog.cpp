/*
 * Drives the window that installs Ghostscript with the user's consent on Windows or macOS, as a
 * set of stages. A probe of the machine picks the first stage, and show_stage turns a stage into a
 * title, a message and the visible buttons. Install and retry grant consent and start a job around
 * the manager, whose signals refresh the display during the run; on_run_finished maps the result
 * to a final stage. The flags running_ and closing_ and the probe generation decide which late
 * answers are dropped. Closing cancels a run, releases the job and then has temporary files
 * removed.
 */
#include "installers/widgets/ghostscript_installation_dialog.h"

#include "installers/widgets/installation_window_kit.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace toolbox_ghostscript_installation_dialog {

namespace base = toolbox_dialog_base;
namespace kit = installation_window_kit;
namespace models = toolbox_ghostscript_installation_models;
using Stage = InstallStage;
using models::InstallChannel;
using toolbox_tool_window_kit::LOCAL_NOTICE;

namespace {

const QString RUN_STARTED_MESSAGE = QStringLiteral("Installation en cours…");
// Ends with a space because probe_machine appends a further sentence directly to it.
const QString HOMEBREW_FREE = QStringLiteral(
    "Homebrew est gratuit. Il sert uniquement à installer le composant nécessaire à Zorva. ");

// show_stage takes its titles from here. The array is sized by hand, so a pair left out still
// compiles and leaves an entry with a null text; raise the number when adding a stage.
constexpr std::array<std::pair<Stage, const char*>, 30> TITLES{{
    {Stage::CHECKING, "Vérification en cours"},
    {Stage::ALREADY_AVAILABLE, "Moteur déjà disponible"},
    {Stage::HOMEBREW_READY, "Homebrew disponible"},
    {Stage::HOMEBREW_MISSING, "Homebrew nécessaire"},
    {Stage::UNSUPPORTED_SYSTEM, "Installation indisponible"},
    {Stage::REPAIR_REQUIRED, "Réparation nécessaire"},
    {Stage::WAITING_USER_CONSENT, "En attente de votre accord"},
    {Stage::DOWNLOADING_HOMEBREW, "Téléchargement en cours"},
    {Stage::VERIFYING_HOMEBREW_PACKAGE, "Vérification du package"},
    {Stage::WAITING_SYSTEM_INSTALLER, "Installateur macOS ouvert"},
    {Stage::INSTALLING_GHOSTSCRIPT, "Installation de Ghostscript"},
    {Stage::VERIFYING_GHOSTSCRIPT, "Vérification de Ghostscript"},
    {Stage::TESTING_GHOSTSCRIPT, "Test local"},
    {Stage::SUCCESS, "Installation réussie"},
    {Stage::CANCELLED, "Installation annulée"},
    {Stage::FAILED, "Installation impossible"},
    {Stage::WINDOWS_GHOSTSCRIPT_MISSING, "Installation du moteur de compression"},
    {Stage::WINDOWS_CONSENT_REQUIRED, "Installation du moteur de compression"},
    {Stage::WINDOWS_DOWNLOAD_PREPARING, "Préparation du téléchargement"},
    {Stage::WINDOWS_DOWNLOADING, "Téléchargement en cours"},
    {Stage::WINDOWS_DOWNLOAD_CANCELLED, "Téléchargement annulé"},
    {Stage::WINDOWS_DOWNLOAD_FAILED, "Échec du téléchargement"},
    {Stage::WINDOWS_INSTALL_READY, "Vérification de l'installateur"},
    {Stage::WINDOWS_INSTALLING, "Installation Windows"},
    {Stage::WINDOWS_UAC_CANCELLED, "Autorisation refusée"},
    {Stage::WINDOWS_INSTALL_FAILED, "Échec de l'installation"},
    {Stage::WINDOWS_REDETECTING, "Recherche de Ghostscript"},
    {Stage::WINDOWS_READY, "Ghostscript disponible"},
    {Stage::WINDOWS_STILL_MISSING, "Ghostscript non détecté"},
    {Stage::WINDOWS_SOURCE_PENDING, "Source officielle à valider"},
}};

// These stages show the consent text and, outside a run, enable the install button. The list holds
// every member of RETRY and shares none with BUSY, which is why a busy stage can never enable that
// button. WINDOWS_SOURCE_PENDING is here for the consent text; show_stage disables its button in a
// separate branch.
constexpr std::array INSTALLABLE{Stage::HOMEBREW_READY,
                                 Stage::HOMEBREW_MISSING,
                                 Stage::WAITING_USER_CONSENT,
                                 Stage::REPAIR_REQUIRED,
                                 Stage::FAILED,
                                 Stage::CANCELLED,
                                 Stage::WINDOWS_GHOSTSCRIPT_MISSING,
                                 Stage::WINDOWS_CONSENT_REQUIRED,
                                 Stage::WINDOWS_STILL_MISSING,
                                 Stage::WINDOWS_UAC_CANCELLED,
                                 Stage::WINDOWS_DOWNLOAD_FAILED,
                                 Stage::WINDOWS_INSTALL_FAILED,
                                 Stage::WINDOWS_SOURCE_PENDING,
                                 Stage::WINDOWS_DOWNLOAD_CANCELLED};
// During a run on_manager_stage lets only these stages through, so a new progress stage that is
// not added here would never reach the title. CHECKING belongs to the list so that the probe shows
// the busy indicator although no run is active.
constexpr std::array BUSY{Stage::CHECKING,
                          Stage::DOWNLOADING_HOMEBREW,
                          Stage::VERIFYING_HOMEBREW_PACKAGE,
                          Stage::WAITING_SYSTEM_INSTALLER,
                          Stage::INSTALLING_GHOSTSCRIPT,
                          Stage::VERIFYING_GHOSTSCRIPT,
                          Stage::TESTING_GHOSTSCRIPT,
                          Stage::WINDOWS_DOWNLOAD_PREPARING,
                          Stage::WINDOWS_DOWNLOADING,
                          Stage::WINDOWS_INSTALL_READY,
                          Stage::WINDOWS_INSTALLING,
                          Stage::WINDOWS_REDETECTING};
// On macOS these stages also bring up the recheck button, since show_stage derives both buttons
// from this list.
constexpr std::array RETRY{Stage::FAILED,
                           Stage::CANCELLED,
                           Stage::WINDOWS_STILL_MISSING,
                           Stage::WINDOWS_UAC_CANCELLED,
                           Stage::WINDOWS_DOWNLOAD_FAILED,
                           Stage::WINDOWS_INSTALL_FAILED,
                           Stage::WINDOWS_DOWNLOAD_CANCELLED,
                           Stage::WINDOWS_SOURCE_PENDING};
// WINDOWS_DOWNLOAD_CANCELLED is not in the list: a cancelled download offers a retry without the
// official page, while a refused authorisation offers both.
constexpr std::array OFFICIAL_PAGE{Stage::WINDOWS_GHOSTSCRIPT_MISSING, Stage::WINDOWS_CONSENT_REQUIRED,
                                   Stage::WINDOWS_SOURCE_PENDING,      Stage::WINDOWS_STILL_MISSING,
                                   Stage::WINDOWS_UAC_CANCELLED,       Stage::WINDOWS_DOWNLOAD_FAILED,
                                   Stage::WINDOWS_INSTALL_FAILED};
constexpr std::array SUCCESSFUL{Stage::ALREADY_AVAILABLE, Stage::SUCCESS, Stage::WINDOWS_READY};
// End stages that keep their own title after a cancelled run; on_run_finished shows other
// cancelled results as CANCELLED.
constexpr std::array CANCELLED_ENDS{Stage::CANCELLED, Stage::WINDOWS_DOWNLOAD_CANCELLED, Stage::WINDOWS_UAC_CANCELLED};
// Failures with a title of their own; a failed result at a stage outside this list is shown as the
// general FAILED.
constexpr std::array FAILED_ENDS{Stage::WINDOWS_STILL_MISSING, Stage::WINDOWS_DOWNLOAD_FAILED,
                                 Stage::WINDOWS_INSTALL_FAILED};

// The result's own stage when it is one of `kept`, else the fallback.
template <std::size_t N>
Stage kept_or(const std::array<Stage, N>& kept, Stage stage, Stage fallback) {
  // For example, a run that fails with WINDOWS_INSTALL_FAILED keeps that stage, while one that
  // fails at WINDOWS_REDETECTING becomes FAILED, so the window does not stay on a busy stage after
  // the run has ended.
  return kit::one_of(kept, stage) ? stage : fallback;
}

QString flag(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

}  // namespace

QString window_description(InstallationPlatform platform) {
  const QString common = QStringLiteral("Ghostscript est gratuit et sert à la compression des fichiers PDF. ");
  return platform == InstallationPlatform::windows ? common + QStringLiteral("Installation avec votre accord.")
                                                   : common + QStringLiteral("Installation avec votre accord, sans Terminal.");
}

// The text is used twice: under the consent question in the stage area, and on Windows also inside
// the probe's message for a missing program or a pending source.
QString consent_extra(InstallationPlatform platform) {
  if (platform == InstallationPlatform::windows) {
    return LOCAL_NOTICE + QStringLiteral(
                              " Windows peut demander une autorisation administrateur. Zorva ne connaît et ne récupère "
                              "jamais le mot de passe administrateur. Les autres fonctions restent disponibles en cas "
                              "de refus.");
  }
  return QStringLiteral("Internet peut être nécessaire. macOS peut demander une autorisation administrateur.");
}

QString stage_title(InstallStage stage) { return kit::title_of(TITLES, stage, QString()); }

bool is_installable_stage(InstallStage stage) { return kit::one_of(INSTALLABLE, stage); }
bool is_busy_stage(InstallStage stage) { return kit::one_of(BUSY, stage); }
bool is_retry_stage(InstallStage stage) { return kit::one_of(RETRY, stage); }
bool is_official_page_stage(InstallStage stage) { return kit::one_of(OFFICIAL_PAGE, stage); }
bool is_successful_stage(InstallStage stage) { return kit::one_of(SUCCESSFUL, stage); }

// The order of the body matters. The probe comes last because it calls show_stage at once, which
// needs the labels from build_content and the buttons from build_actions; the manager is connected
// before it so that signals sent during the probe are received.
GhostscriptInstallationDialog::GhostscriptInstallationDialog(GhostscriptInstallationDialogOptions options)
    : ToolDialogBase({.title = TITLE,
                      .description = window_description(options.platform),
                      .parent = options.parent,
                      .settings_key = SETTINGS_KEY,
                      .primary_btn_style = options.primary_btn_style,
                      .secondary_btn_style = options.secondary_btn_style,
                      .show_technical_details = true}),
      manager_(kit::manager_or_default(std::move(options.manager))),
      preview_mode_(options.preview_mode),
      platform_(options.platform),
      prompts_(std::move(options.prompts)),
      job_(this, QStringLiteral("ghostscript_install")) {
  // The result type must be registered with Qt's meta-object system before it can travel through a
  // queued connection between threads.
  qRegisterMetaType<InstallationResult>();
  kit::prepare_window(*this);
  build_content();
  build_actions();
  connect_manager();
  // A single shot with interval 0 fires once control is back in the event loop, so the focus is
  // taken after the show event has been handled rather than inside it.
  focus_timer_.setSingleShot(true);
  focus_timer_.setInterval(0);
  connect(&focus_timer_, &QTimer::timeout, this, &GhostscriptInstallationDialog::take_focus);
  probe_machine();
}

QString GhostscriptInstallationDialog::checking_text() const {
  return windows() ? QStringLiteral("Vérification de votre PC…") : QStringLiteral("Vérification de votre Mac…");
}

void GhostscriptInstallationDialog::build_content() {
  QVBoxLayout* layout = tool_content_layout();
  layout->addWidget(base::make_body_label(EXTERNAL_NOTICE, false, true));
  layout->addWidget(base::make_body_label(LOCAL_NOTICE, false, true));
  // Fills area_, whose title, message, consent and busy widgets show_stage writes to without a
  // null check.
  area_ = kit::add_stage_area(layout, {CONSENT_QUESTION, consent_extra(platform_)});
}

void GhostscriptInstallationDialog::build_actions() {
  buttons_ = kit::add_installation_buttons(
      *this,
      {.install = INSTALL_TEXT, .cancel = CANCEL_TEXT, .retry = RETRY_TEXT, .recheck = RECHECK_TEXT, .page = PAGE_TEXT});

  connect(buttons_.install, &QPushButton::clicked, this, &GhostscriptInstallationDialog::on_install);
  connect(buttons_.retry, &QPushButton::clicked, this, &GhostscriptInstallationDialog::on_retry);
  connect(buttons_.recheck, &QPushButton::clicked, this, &GhostscriptInstallationDialog::on_recheck);
  connect(buttons_.cancel, &QPushButton::clicked, this, &GhostscriptInstallationDialog::on_cancel);
  connect(buttons_.page, &QPushButton::clicked, this, &GhostscriptInstallationDialog::on_official_page);
}

void GhostscriptInstallationDialog::connect_manager() {
  GhostscriptInstallationManager* manager = manager_.get();
  // Dropping earlier connections first keeps a second call from delivering each signal twice,
  // which would for instance append a log line two times.
  disconnect(manager, nullptr, this, nullptr);
  connect(manager, &GhostscriptInstallationManager::stage_changed, this, &GhostscriptInstallationDialog::on_manager_stage);
  connect(manager, &GhostscriptInstallationManager::status_changed, this,
          &GhostscriptInstallationDialog::on_manager_status);
  connect(manager, &GhostscriptInstallationManager::log_line, this, &GhostscriptInstallationDialog::on_manager_log_line);
}

// --- probe

void GhostscriptInstallationDialog::probe_machine() {
  if (closing_) return;
  // The number taken here is compared again after the probe. If the window began closing or
  // another probe started in between, the counter has moved or closing_ is set, and the outdated
  // answer is dropped instead of overwriting the newer display.
  const int generation = ++probe_generation_;
  // A new probe starts over, so a later recheck probes again instead of continuing after a system
  // installer.
  waiting_for_system_installer_ = false;
  show_stage(Stage::CHECKING, checking_text());
  const GhostscriptInstallationManager::MachineState machine = manager_->probe_all();
  if (closing_ || generation != probe_generation_) return;

  const auto& gs = machine.ghostscript;
  const auto& brew = machine.homebrew;
  const auto& preflight = machine.preflight;
  const auto& metadata = manager_->windows_metadata();
  set_technical_details(QStringList{
      QStringLiteral("gs_working=%1 gs_path=%2").arg(flag(gs.working), gs.executable_path),
      QStringLiteral("brew_working=%1 brew_path=%2").arg(flag(brew.working), brew.executable_path),
      QStringLiteral("channel=") + models::channel_text(preflight.recommended_channel),
      QStringLiteral("platform=%1 arch=%2").arg(preflight.platform, preflight.architecture),
      QStringLiteral("version=") + metadata.version,
      QStringLiteral("filename=") + metadata.filename,
      QStringLiteral("bytes=") + QString::number(metadata.expected_bytes),
      QStringLiteral("sha256=") + metadata.expected_sha256,
      QStringLiteral("url=") + metadata.direct_installer_url,
      QStringLiteral("status=") + metadata.source_status,
  }.join(QLatin1Char('\n')));

  const InstallChannel channel = preflight.recommended_channel;
  // A blocking reason ends in UNSUPPORTED_SYSTEM only when no installing channel is recommended.
  // With BREW_INSTALL_GS and a reason set, the choice goes on to HOMEBREW_READY, or to
  // REPAIR_REQUIRED if the probe asks for a repair.
  const bool installer_channel = channel == InstallChannel::WINDOWS_OFFICIAL_INSTALLER ||
                                 channel == InstallChannel::BREW_INSTALL_GS ||
                                 channel == InstallChannel::HOMEBREW_PKG_THEN_BREW;
  // The branches below run from strongest to weakest: a working Ghostscript wins over everything,
  // and a needed repair wins over the channel. FAILED remains when no branch matches, such as a
  // channel not named here without a blocking reason.
  Stage stage = Stage::FAILED;
  if (gs.working) {
    stage = Stage::ALREADY_AVAILABLE;
  } else if (!preflight.blocking_reason.isEmpty() && !installer_channel) {
    stage = Stage::UNSUPPORTED_SYSTEM;
  } else if (gs.repair_required) {
    stage = Stage::REPAIR_REQUIRED;
  } else if (channel == InstallChannel::WINDOWS_OFFICIAL_INSTALLER) {
    // With automatic download disabled in the metadata, the pending stage leaves the install
    // button greyed out and points to the official page.
    stage = metadata.download_enabled ? Stage::WINDOWS_GHOSTSCRIPT_MISSING : Stage::WINDOWS_SOURCE_PENDING;
  } else if (channel == InstallChannel::BREW_INSTALL_GS) {
    stage = Stage::HOMEBREW_READY;
  } else if (channel == InstallChannel::HOMEBREW_PKG_THEN_BREW) {
    stage = Stage::HOMEBREW_MISSING;
  } else if (channel == InstallChannel::FALLBACK_GUIDED) {
    stage = Stage::UNSUPPORTED_SYSTEM;
  }

  // QStringList::value returns an empty string when the list has no warnings, where at(0) would be
  // out of range.
  const QString first_warning = preflight.warnings.value(0);
  QString message;
  switch (stage) {
    case Stage::ALREADY_AVAILABLE:
      message = QStringLiteral("Aucune installation nécessaire.");
      break;
    case Stage::WINDOWS_GHOSTSCRIPT_MISSING:
      message = window_description(InstallationPlatform::windows) + QLatin1Char(' ') +
                consent_extra(InstallationPlatform::windows);
      break;
    case Stage::WINDOWS_SOURCE_PENDING:
      message = QStringLiteral("Source officielle à valider — le téléchargement automatique est désactivé. ") +
                consent_extra(InstallationPlatform::windows);
      break;
    case Stage::HOMEBREW_READY:
      message = HOMEBREW_FREE + QStringLiteral("Ghostscript peut être installé directement.");
      break;
    case Stage::HOMEBREW_MISSING:
      // A warning from the preflight replaces the whole standard text here, including the sentence
      // that Homebrew is free.
      message = first_warning.isEmpty() ? HOMEBREW_FREE + QStringLiteral("Le package officiel Homebrew sera proposé.")
                                        : first_warning;
      break;
    // Reached by UNSUPPORTED_SYSTEM, REPAIR_REQUIRED and FAILED. For UNSUPPORTED_SYSTEM a blocking
    // reason still replaces this message in show_stage.
    default:
      // Rather than the manager's leftover "Analyse de la machine…", the probe's own word.
      message = first_warning.isEmpty() ? gs.message : first_warning;
  }
  show_stage(stage, message, preflight.blocking_reason);
}

// --- display

void GhostscriptInstallationDialog::show_stage(InstallStage stage, const QString& message, const QString& blocking_reason) {
  ui_state_ = stage;
  area_.title->setText(stage_title(stage));
  if (stage == Stage::CHECKING)
    area_.message->setText(message.isEmpty() ? checking_text() : message);
  else if (!message.isEmpty())
    area_.message->setText(message);
  else if (!blocking_reason.isEmpty())
    area_.message->setText(blocking_reason);
  area_.consent->setVisible(is_installable_stage(stage));

  // Hides whatever is not listed, so the special stages below cannot inherit a button from the
  // stage before. The action bar is laid out again because the set of visible buttons changed.
  const auto show_only = [this](std::initializer_list<QWidget*> shown) {
    for (QWidget* widget : std::initializer_list<QWidget*>{buttons_.install, buttons_.retry, buttons_.recheck,
                                                           buttons_.cancel, buttons_.page, area_.busy})
      widget->setVisible(std::find(shown.begin(), shown.end(), widget) != shown.end());
    action_bar()->schedule_relayout();
  };
  if (is_successful_stage(stage)) {
    area_.consent->hide();
    show_only({});
    return;
  }
  // This stage is also in BUSY, so it has to be caught before the general path, which would show a
  // disabled install button and no recheck.
  if (stage == Stage::WAITING_SYSTEM_INSTALLER) {
    show_only({buttons_.recheck});
    return;
  }
  if (stage == Stage::UNSUPPORTED_SYSTEM) {
    show_only({buttons_.recheck});
    // The reason why the system is refused overrides a warning or probe message set further up.
    if (!blocking_reason.isEmpty()) area_.message->setText(blocking_reason);
    return;
  }
  // Caught early because the stage is in INSTALLABLE: the general path would enable the install
  // button. Here it stays visible but disabled and is no longer the default button.
  if (stage == Stage::WINDOWS_SOURCE_PENDING) {
    show_only({buttons_.install, buttons_.retry, buttons_.page});
    buttons_.install->setEnabled(false);
    buttons_.install->setDefault(false);
    return;
  }

  const bool installable = is_installable_stage(stage);
  const bool busy = is_busy_stage(stage);
  // The button stays visible but disabled while work goes on. At WINDOWS_DOWNLOADING installable
  // is false and busy is true, giving a visible, disabled button; at WINDOWS_STILL_MISSING after
  // the run it is enabled again.
  buttons_.install->setVisible(installable || busy);
  buttons_.install->setEnabled(installable && !running_);
  if (buttons_.install->isEnabled()) {
    // The style handed in by the caller is a function and is called on each display; the kit's own
    // style is used when none was given.
    buttons_.install->setStyleSheet(primary_btn_style() ? primary_btn_style()() : kit::INSTALL_BUTTON_QSS);
    buttons_.install->setDefault(true);
    buttons_.install->setFocusPolicy(Qt::StrongFocus);
  } else {
    buttons_.install->setDefault(false);
  }
  const bool retry = is_retry_stage(stage);
  buttons_.retry->setVisible(retry);
  buttons_.recheck->setVisible(retry && !windows());
  buttons_.page->setVisible(windows() && is_official_page_stage(stage));
  // Cancel needs both a run and a busy stage. The probe's CHECKING has no run, so it shows the
  // indicator without a cancel button.
  if (running_ && busy) {
    buttons_.cancel->show();
    area_.busy->show();
  } else if (!running_) {
    buttons_.cancel->hide();
    area_.busy->setVisible(busy);
  }
  action_bar()->schedule_relayout();
}

// --- buttons

void GhostscriptInstallationDialog::on_install() {
  // The question is asked once per window: a yes is remembered, a no leaves the stage untouched
  // and starts nothing. Preview mode skips it.
  if (!preview_mode_ && !consent_answered_) {
    if (!prompts_.ask_yes_no(this, TITLE, CONFIRM_QUESTION)) return;
    consent_answered_ = true;
  }
  // Consent is granted to the manager before the job starts, so that it is in place when
  // run_installation begins.
  manager_->grant_consent();
  start_run(RunMode::full);
}

void GhostscriptInstallationDialog::on_retry() {
  manager_->grant_consent();
  start_run(RunMode::full);
}

void GhostscriptInstallationDialog::on_recheck() {
  // After a handover to the macOS installer the button resumes the installation; otherwise it
  // examines the machine again.
  if (waiting_for_system_installer_)
    start_run(RunMode::continue_after_installer);
  else
    probe_machine();
}

void GhostscriptInstallationDialog::on_cancel() {
  if (running_) {
    // This only requests the stop. running_ stays true and the window keeps its busy display until
    // on_run_finished receives the result.
    if (prompts_.ask_yes_no(this, TITLE, CANCEL_QUESTION)) manager_->request_cancel();
    return;
  }
  reject();
}

void GhostscriptInstallationDialog::on_official_page() {
  if (!manager_->open_windows_official_page()) prompts_.warning(this, TITLE, PAGE_FAILED);
}

// --- runs

void GhostscriptInstallationDialog::start_run(RunMode mode) {
  // Three separate guards: running_ covers a run whose result is still awaited, closing_ a window
  // on its way out, and job_.running() a job that is still active although running_ is already
  // false.
  if (running_ || closing_ || job_.running()) return;
  running_ = true;
  waiting_for_system_installer_ = false;
  // Reads ui_state_ before show_stage overwrites it. From HOMEBREW_MISSING the first title is the
  // Homebrew download; otherwise Windows starts with the download preparation and macOS with the
  // Ghostscript installation, also when continuing after the system installer.
  const Stage busy = ui_state_ == Stage::HOMEBREW_MISSING ? Stage::DOWNLOADING_HOMEBREW
                     : windows()                          ? Stage::WINDOWS_DOWNLOAD_PREPARING
                                                          : Stage::INSTALLING_GHOSTSCRIPT;
  show_stage(busy, RUN_STARTED_MESSAGE);
  kit::start_run(
      job_, this,
      [manager = manager_, mode] {
        return QVariant::fromValue(mode == RunMode::continue_after_installer ? manager->continue_after_system_installer()
                                                                             : manager->run_installation());
      },
      &GhostscriptInstallationDialog::on_run_finished);
}

void GhostscriptInstallationDialog::on_manager_stage(const QString& text) {
  if (closing_ || !isVisible()) return;
  const std::optional<Stage> stage = models::stage_from_text(text);
  // Unknown texts and stages outside BUSY are ignored, because the end of a run is shown from its
  // result. Passing the current text back changes the title while keeping the latest status
  // message.
  if (stage && running_ && is_busy_stage(*stage)) show_stage(*stage, area_.message->text());
}

void GhostscriptInstallationDialog::on_manager_status(const QString& text) {
  if (!closing_) area_.message->setText(text);
}

void GhostscriptInstallationDialog::on_manager_log_line(const QString& line) {
  // Without a details label there is nowhere to append the line.
  if (closing_ || !details_label()) return;
  kit::append_technical_details(*this, line);
}

void GhostscriptInstallationDialog::on_run_finished(const QVariant& payload) {
  if (closing_ || !running_) return;
  // Cleared before show_stage is called, as that method enables the install button and hides
  // cancel only when no run is active.
  running_ = false;
  area_.busy->hide();
  buttons_.cancel->hide();
  if (!payload.canConvert<InstallationResult>()) return;
  const InstallationResult result = payload.value<InstallationResult>();

  // Tested first because this is a pause, not an end. The flag makes the recheck button continue
  // the installation and makes closeEvent spare the package that was handed over.
  if (result.stage == Stage::WAITING_SYSTEM_INSTALLER) {
    waiting_for_system_installer_ = true;
    show_stage(Stage::WAITING_SYSTEM_INSTALLER, result.user_message);
  } else if (result.success || is_successful_stage(result.stage)) {
    // Only WINDOWS_READY keeps its title; a result with ALREADY_AVAILABLE, for example, is
    // displayed as SUCCESS. The signal carries the unchanged result, so receivers still see the
    // real stage.
    show_stage(result.stage == Stage::WINDOWS_READY ? Stage::WINDOWS_READY : Stage::SUCCESS, result.user_message);
    Q_EMIT installation_finished(result);
  } else if (result.cancelled || kit::one_of(CANCELLED_ENDS, result.stage)) {
    // A result marked cancelled at WINDOWS_DOWNLOADING is shown as CANCELLED, whereas
    // WINDOWS_UAC_CANCELLED keeps its own title even if the cancelled flag is not set.
    show_stage(kept_or(CANCELLED_ENDS, result.stage, Stage::CANCELLED), result.user_message);
  } else if (result.stage == Stage::WINDOWS_SOURCE_PENDING) {
    show_stage(Stage::WINDOWS_SOURCE_PENDING, result.user_message);
  } else {
    show_stage(kept_or(FAILED_ENDS, result.stage, Stage::FAILED), result.user_message);
    // The error code goes to the technical details, leaving the user's message free of it.
    kit::append_technical_details(*this,
                                  toolbox_windows_installer_service::windows_download_failure_ui_details(result.error_code));
  }
}

// --- window

void GhostscriptInstallationDialog::showEvent(QShowEvent* event) {
  ToolDialogBase::showEvent(event);
  if (!closing_) focus_timer_.start();
}

void GhostscriptInstallationDialog::take_focus() {
  // Checked again because closing may have begun between the start of the timer and this call.
  if (closing_) return;
  raise();
  activateWindow();
  // A hidden or disabled button is skipped, so opening the window in a state such as
  // ALREADY_AVAILABLE only raises it.
  if (buttons_.install->isVisible() && buttons_.install->isEnabled()) buttons_.install->setFocus();
}

void GhostscriptInstallationDialog::closeEvent(QCloseEvent* event) {
  if (running_) {
    // A refusal ignores the event before any state has changed, so the run and its display go on
    // as before.
    if (!prompts_.ask_yes_no(this, TITLE, CLOSE_QUESTION)) {
      event->ignore();
      return;
    }
    manager_->request_cancel();
  }
  // Set before the job is released, so that results and signals arriving from here on are dropped
  // by the handlers. Raising the generation does the same for a probe that has not yet returned.
  closing_ = true;
  ++probe_generation_;
  focus_timer_.stop();
  // Covers a job that is still active although running_ was false and the user was therefore not
  // asked.
  if (job_.running()) manager_->request_cancel();
  // The job is released, with CLOSE_WAIT_MS as its time limit, before the temporary files are
  // removed below, since a run may still be using them.
  job_.release(std::chrono::milliseconds(CLOSE_WAIT_MS));
  running_ = false;
  disconnect(manager_.get(), nullptr, this, nullptr);
  if (waiting_for_system_installer_) {
    prompts_.information(this, TITLE, MACOS_INSTALLER_GOES_ON);
    // The macOS installer is still reading its package: everything else goes.
    manager_->cleanup_temp_keeping_handed_over();
  } else {
    // Without a handover no other program is reading the package, so nothing has to be kept.
    manager_->cleanup_temp();
  }
  ToolDialogBase::closeEvent(event);
}

}  // namespace toolbox_ghostscript_installation_dialog
