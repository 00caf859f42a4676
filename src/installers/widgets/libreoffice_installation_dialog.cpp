/*
 * Shows a Windows user the state of the LibreOffice installation and drives one run at a time. The
 * constructor shows the consent state, then queues a probe, which settles on available, source
 * pending or consent. A click on install or retry records consent and hands the manager's run to
 * the job thread; while it works, the manager's stage and status signals come back to show_state
 * and the message label. The end of the run goes to on_run_finished, which accepts the window on
 * success or restores the buttons. running_ separates cancelling a run from closing the window,
 * and shutting_down_ stops a late probe from touching it.
 */
#include "installers/widgets/libreoffice_installation_dialog.h"

#include "installers/widgets/installation_window_kit.h"
#include "installers/widgets/libreoffice_setup_dialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <array>

namespace toolbox_libreoffice_installation_dialog {

namespace kit = installation_window_kit;
namespace service = toolbox_windows_installer_service;
using Stage = LibreOfficeInstallStage;

namespace {

// The size is written out, so it must change with the entries: one too many does not compile,
// while one too few leaves a last pair with a null title.
constexpr std::array<std::pair<Stage, const char*>, 18> TITLES{{
    {Stage::CHECKING, "Vérification en cours"},
    {Stage::ALREADY_AVAILABLE, "LibreOffice déjà disponible"},
    {Stage::CANCELLED, "Installation annulée"},
    {Stage::FAILED, "Installation impossible"},
    {Stage::WINDOWS_LIBREOFFICE_MISSING, "LibreOffice requis"},
    {Stage::WINDOWS_LIBREOFFICE_CONSENT_REQUIRED, "LibreOffice requis"},
    {Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_PREPARING, "Préparation du téléchargement"},
    {Stage::WINDOWS_LIBREOFFICE_DOWNLOADING, "Téléchargement en cours"},
    {Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_CANCELLED, "Téléchargement annulé"},
    {Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_FAILED, "Échec du téléchargement"},
    {Stage::WINDOWS_LIBREOFFICE_INSTALL_READY, "Vérification de l'installateur"},
    {Stage::WINDOWS_LIBREOFFICE_INSTALLING, "Installation Windows"},
    {Stage::WINDOWS_LIBREOFFICE_UAC_CANCELLED, "Autorisation refusée"},
    {Stage::WINDOWS_LIBREOFFICE_INSTALL_FAILED, "Échec de l'installation"},
    {Stage::WINDOWS_LIBREOFFICE_REDETECTING, "Recherche de LibreOffice"},
    {Stage::WINDOWS_LIBREOFFICE_READY, "LibreOffice disponible"},
    {Stage::WINDOWS_LIBREOFFICE_STILL_MISSING, "LibreOffice non détecté"},
    {Stage::WINDOWS_LIBREOFFICE_SOURCE_PENDING, "Source officielle à valider"},
}};

// States in which show_state offers the install button. The source-pending state is listed too,
// but show_state handles it in a branch of its own, where that button is visible and disabled.
constexpr std::array INSTALLABLE{Stage::WINDOWS_LIBREOFFICE_MISSING,         Stage::WINDOWS_LIBREOFFICE_CONSENT_REQUIRED,
                                 Stage::WINDOWS_LIBREOFFICE_STILL_MISSING,   Stage::WINDOWS_LIBREOFFICE_UAC_CANCELLED,
                                 Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_FAILED, Stage::WINDOWS_LIBREOFFICE_INSTALL_FAILED,
                                 Stage::WINDOWS_LIBREOFFICE_SOURCE_PENDING,  Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_CANCELLED,
                                 Stage::FAILED,                              Stage::CANCELLED};
// No stage here is also in INSTALLABLE, which show_state relies on: in a busy stage the install
// button stays visible but disabled, next to cancel and the moving bar.
constexpr std::array BUSY{Stage::CHECKING,
                          Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_PREPARING,
                          Stage::WINDOWS_LIBREOFFICE_DOWNLOADING,
                          Stage::WINDOWS_LIBREOFFICE_INSTALL_READY,
                          Stage::WINDOWS_LIBREOFFICE_INSTALLING,
                          Stage::WINDOWS_LIBREOFFICE_REDETECTING};
// Each of these is also in INSTALLABLE, so retry appears beside install and not instead of it.
// CANCELLED is installable without being here: it shows install alone.
constexpr std::array RETRY{Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_FAILED, Stage::WINDOWS_LIBREOFFICE_INSTALL_FAILED,
                           Stage::WINDOWS_LIBREOFFICE_STILL_MISSING,   Stage::WINDOWS_LIBREOFFICE_UAC_CANCELLED,
                           Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_CANCELLED, Stage::FAILED};

}  // namespace

QString stage_title(LibreOfficeInstallStage stage) { return kit::title_of(TITLES, stage, TITLE); }

bool is_installable_state(LibreOfficeInstallStage stage) { return kit::one_of(INSTALLABLE, stage); }
bool is_busy_state(LibreOfficeInstallStage stage) { return kit::one_of(BUSY, stage); }
bool is_retry_state(LibreOfficeInstallStage stage) { return kit::one_of(RETRY, stage); }

// The base class is built first and copies what it needs from the options; only then is the
// manager moved out of them. job_ is declared after manager_, so it is destroyed before it.
LibreOfficeInstallationDialog::LibreOfficeInstallationDialog(LibreOfficeInstallationDialogOptions options)
    : ToolDialogBase({.title = TITLE,
                      .description = libreoffice_setup_dialog::body_text(installation_platform::InstallationPlatform::windows),
                      .parent = options.parent,
                      .settings_key = SETTINGS_KEY,
                      .primary_btn_style = options.primary_btn_style,
                      .secondary_btn_style = options.secondary_btn_style,
                      .show_technical_details = true}),
      manager_(kit::manager_or_default(std::move(options.manager))),
      job_(this, QStringLiteral("libreoffice_install_windows")) {
  qRegisterMetaType<LibreOfficeInstallationResult>();
  kit::prepare_window(*this);
  build_content();
  build_actions();
  show_state(Stage::WINDOWS_LIBREOFFICE_CONSENT_REQUIRED, NOT_INSTALLED_MESSAGE);

  // The manager works on the job thread during a run; passing this as the context makes Qt call
  // the lambda on the window's thread, where widgets may be touched. A text that names no stage is
  // ignored.
  connect(manager_.get(), &LibreOfficeInstallationManager::stage_changed, this, [this](const QString& text) {
    if (const std::optional<Stage> stage = toolbox_libreoffice_installation_models::stage_from_text(text)) show_state(*stage);
  });
  // An empty status leaves the last message in place. Stage changes carry no message of their own,
  // so this is what updates the text during a run.
  connect(manager_.get(), &LibreOfficeInstallationManager::status_changed, this, [this](const QString& text) {
    if (!text.isEmpty()) area_.message->setText(text);
  });
  schedule_first_probe();
}

void LibreOfficeInstallationDialog::build_content() {
  QVBoxLayout* layout = tool_content_layout();
  area_ = kit::add_stage_area(layout, {CONSENT_NOTE});
}

void LibreOfficeInstallationDialog::build_actions() {
  buttons_ = kit::add_installation_buttons(
      *this, {.install = INSTALL_TEXT, .cancel = CANCEL_TEXT, .retry = RETRY_TEXT, .page = PAGE_TEXT});
  buttons_.install->setStyleSheet(kit::INSTALL_BUTTON_QSS);

  connect(buttons_.install, &QPushButton::clicked, this, &LibreOfficeInstallationDialog::start_installation);
  connect(buttons_.retry, &QPushButton::clicked, this, &LibreOfficeInstallationDialog::start_installation);
  connect(buttons_.cancel, &QPushButton::clicked, this, &LibreOfficeInstallationDialog::on_cancel);
  connect(buttons_.page, &QPushButton::clicked, this, [this] { manager_->open_windows_official_page(); });
}

// Sets all the widgets from one stage, so callers need not undo the previous state. Without a
// message the old text stays, except in the source-pending state, which has a default one. The
// enabled state of retry is not touched here: start_installation and on_run_finished set it.
void LibreOfficeInstallationDialog::show_state(LibreOfficeInstallStage stage, const std::optional<QString>& message) {
  display_state_ = stage;
  area_.title->setText(stage_title(stage));
  if (message) area_.message->setText(*message);
  // A range of 0 to 0 makes Qt draw a moving bar with no percentage.
  area_.busy->setRange(0, 0);
  area_.busy->setVisible(is_busy_state(stage));

  if (stage == Stage::ALREADY_AVAILABLE || stage == Stage::WINDOWS_LIBREOFFICE_READY) {
    for (QWidget* hidden : std::initializer_list<QWidget*>{buttons_.install, buttons_.retry, buttons_.cancel, buttons_.page,
                                                           area_.consent})
      hidden->hide();
  } else if (stage == Stage::WINDOWS_LIBREOFFICE_SOURCE_PENDING) {
    buttons_.install->show();
    buttons_.install->setEnabled(false);
    buttons_.retry->show();
    buttons_.cancel->hide();
    buttons_.page->show();
    area_.consent->show();
    if (!message) area_.message->setText(SOURCE_PENDING_AFTER_PROBE);
  } else {
    const bool installable = is_installable_state(stage);
    buttons_.install->setVisible(installable || is_busy_state(stage));
    // A stage such as FAILED can arrive while the run has not yet returned; the button then shows
    // but stays disabled until on_run_finished clears running_.
    buttons_.install->setEnabled(installable && !running_);
    buttons_.retry->setVisible(is_retry_state(stage));
    buttons_.cancel->setVisible(installable || is_busy_state(stage));
    buttons_.cancel->setEnabled(true);
    buttons_.page->hide();
    area_.consent->setVisible(stage == Stage::WINDOWS_LIBREOFFICE_CONSENT_REQUIRED ||
                               stage == Stage::WINDOWS_LIBREOFFICE_MISSING);
  }
  action_bar()->schedule_relayout();
}

// The zero timer lets the constructor finish and the event loop take over before the probe runs.
// The number ties a callback to its request: if a second call raised the counter from 1 to 2, the
// callback holding 1 would return without probing.
void LibreOfficeInstallationDialog::schedule_first_probe() {
  const int generation = ++probe_generation_;
  QTimer::singleShot(0, this, [this, generation] { run_first_probe(generation); });
}

void LibreOfficeInstallationDialog::run_first_probe(int generation) {
  if (shutting_down_ || generation != probe_generation_) return;
  const auto [probe, preflight] = manager_->probe_all();
  // Checked again because the answer must be dropped if the window began to close, or a newer
  // probe was asked for, during the call.
  if (shutting_down_ || generation != probe_generation_) return;
  if (probe.working) {
    show_state(Stage::ALREADY_AVAILABLE, ALREADY_AVAILABLE_MESSAGE);
    return;
  }
  const service::WindowsLibreOfficeInstallerMetadata& metadata = manager_->windows_metadata();
  set_technical_details(QStringList{QStringLiteral("version=") + metadata.version,
                                    QStringLiteral("package=") + metadata.package_type,
                                    QStringLiteral("filename=") + metadata.filename,
                                    QStringLiteral("bytes=") + QString::number(metadata.expected_bytes),
                                    QStringLiteral("sha256=") + metadata.expected_sha256,
                                    QStringLiteral("url=") + metadata.direct_installer_url,
                                    QStringLiteral("status=") + metadata.source_status}
                            .join(QLatin1Char('\n')));
  // With downloads disabled in the metadata the user gets the official page instead of a usable
  // install button.
  if (!metadata.download_enabled)
    show_state(Stage::WINDOWS_LIBREOFFICE_SOURCE_PENDING, SOURCE_PENDING_AFTER_PROBE);
  else
    show_state(Stage::WINDOWS_LIBREOFFICE_CONSENT_REQUIRED, NOT_INSTALLED_MESSAGE);
}

// Serves both install and retry. The metadata is checked again here, before consent is granted, so
// a disabled source starts no run.
void LibreOfficeInstallationDialog::start_installation() {
  if (running_) return;
  if (!manager_->windows_metadata().download_enabled) {
    show_state(Stage::WINDOWS_LIBREOFFICE_SOURCE_PENDING, SOURCE_PENDING_ON_INSTALL);
    return;
  }
  manager_->grant_consent();
  running_ = true;
  buttons_.install->setEnabled(false);
  buttons_.retry->setEnabled(false);
  // The lambda holds its own shared reference to the manager and not the window, so the manager
  // lives until the run returns even if the window is gone.
  kit::start_run(
      job_, this, [manager = manager_] { return QVariant::fromValue(manager->run_installation()); },
      &LibreOfficeInstallationDialog::on_run_finished);
}

// running_ is cleared first because show_state reads it to enable the install button. A payload
// that holds no result is turned into a FAILED one, so listeners are told of that ending as well.
void LibreOfficeInstallationDialog::on_run_finished(const QVariant& payload) {
  running_ = false;
  LibreOfficeInstallationResult result;
  if (payload.canConvert<LibreOfficeInstallationResult>()) {
    result = payload.value<LibreOfficeInstallationResult>();
  } else {
    result.stage = Stage::FAILED;
    result.error_code = QStringLiteral("unexpected_error");
  }
  Q_EMIT installation_finished(result);
  // An empty user message is passed as none, which keeps the last status on screen instead of
  // blanking the label.
  show_state(result.stage, result.user_message.isEmpty() ? std::nullopt : std::optional<QString>(result.user_message));
  if (result.success) {
    accept();
    return;
  }
  // start_installation disabled retry and show_state never enables it, so without this line a
  // second attempt from that button would be impossible.
  buttons_.retry->setEnabled(true);
  buttons_.install->setEnabled(result.stage != Stage::WINDOWS_LIBREOFFICE_SOURCE_PENDING);
  kit::append_technical_details(*this, service::windows_download_failure_ui_details(result.error_code));
}

// During a run this only asks the manager to stop; the window stays open and on_run_finished shows
// the outcome. With no run it closes the window.
void LibreOfficeInstallationDialog::on_cancel() {
  if (running_) {
    manager_->request_cancel();
    return;
  }
  reject();
}

// shutting_down_ is set before anything else so that a probe still queued returns at once.
void LibreOfficeInstallationDialog::reject() {
  shutting_down_ = true;
  if (running_) manager_->request_cancel();
  manager_->cleanup_temp();
  ToolDialogBase::reject();
}

void LibreOfficeInstallationDialog::closeEvent(QCloseEvent* event) {
  shutting_down_ = true;
  if (running_) {
    manager_->request_cancel();
    // Blocks the window's thread for at most CLOSE_WAIT_MS, 3000 ms, to give the cancelled run
    // time to end before its temporary files are removed.
    job_.wait(std::chrono::milliseconds(CLOSE_WAIT_MS));
  }
  manager_->cleanup_temp();
  ToolDialogBase::closeEvent(event);
}

}  // namespace toolbox_libreoffice_installation_dialog
