/*
 * Asks for LibreOffice and, where an automatic installation exists, runs it on a worker thread.
 * Each attempt first looks for LibreOffice and accepts the dialog if it is found; otherwise it
 * starts a worker, whose progress signals move the bar and whose finished signal either accepts
 * the dialog or offers a retry. The dialog and the worker share an atomic cancel flag, new for
 * each attempt. copy_locked_ closes the cancel path during the last part of the installation.
 */
#include "installers/widgets/libreoffice_setup_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace libreoffice_setup_dialog {

namespace installer = zorva_libreoffice_installer;
using installation_platform::InstallationPlatform;

namespace {

const QString AUTOMATIC_PARAGRAPH = QStringLiteral("Zorva peut le télécharger et l'installer automatiquement pour vous.");
const QString MANUAL_PARAGRAPH = QStringLiteral(
    "Installez LibreOffice avec le gestionnaire de logiciels de votre système, puis cliquez sur « Vérifier à nouveau ».");

constexpr int BODY_MINIMUM_WIDTH = 500;

QLabel* wrapped_label(const QString& text = {}) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// The Windows installation window uses this text as its description too, so a change in wording
// shows in both. Only the third paragraph depends on the platform.
QString body_text(InstallationPlatform platform) {
  return QStringList{
      QStringLiteral("Cette opération nécessite LibreOffice pour convertir les documents Word, Excel ou PowerPoint en PDF."),
      QStringLiteral("LibreOffice est un logiciel gratuit. Aucun abonnement et aucun paiement ne seront demandés par Zorva."),
      platform == InstallationPlatform::other ? MANUAL_PARAGRAPH : AUTOMATIC_PARAGRAPH}
      .join(QStringLiteral("\n\n"));
}

// The installer is stored inside the returned function, so the function can be kept and called
// after this one returns. The lambda is not mutable, so run() is called on a const installer.
InstallerRun new_disk_image_installer() {
  return [installer = installer::LibreOfficeInstaller{}](const installer::CancelCheck& cancel_check,
                                                         const installer::ProgressCallback& progress_callback) {
    return installer.run(cancel_check, progress_callback);
  };
}

InstallWorker::InstallWorker(InstallerRun installer, CancelFlag cancel_requested)
    : installer_(std::move(installer)), cancel_requested_(std::move(cancel_requested)) {}

// Copies the shared flag into the cancel check, so the flag outlives the dialog's own reference. A
// std::exception becomes a failed result, so finished is still emitted and the dialog can leave
// its installing state.
void InstallWorker::run() {
  InstallResult result;
  try {
    result = installer_([flag = cancel_requested_] { return flag->load(); },
                        [this](const QString& key, const QString& label, double fraction) {
                          Q_EMIT progress(key, label, fraction);
                        });
  } catch (const std::exception&) {
    result = InstallResult{.error_code = QStringLiteral("unexpected_error")};
  }
  Q_EMIT finished(result);
}

// The base class reads the parent before options_ takes over the rest by move. InstallResult is
// registered so that Qt can carry it in a signal queued between threads.
LibreOfficeSetupDialog::LibreOfficeSetupDialog(SetupDialogOptions options)
    : QDialog(options.parent), options_(std::move(options)), job_(this, QStringLiteral("libreoffice_setup")) {
  qRegisterMetaType<InstallResult>();
  setWindowTitle(TITLE);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);

  body_label_ = wrapped_label(body_text(options_.platform));
  body_label_->setMinimumWidth(BODY_MINIMUM_WIDTH);
  layout->addWidget(body_label_);
  badge_label_ = wrapped_label(BADGE_TEXT);
  badge_label_->hide();
  layout->addWidget(badge_label_);
  stage_label_ = wrapped_label();
  stage_label_->hide();
  layout->addWidget(stage_label_);
  progress_bar_ = new QProgressBar;
  progress_bar_->setRange(0, 100);
  progress_bar_->hide();
  layout->addWidget(progress_bar_);

  install_button_ = new QPushButton(automatic() ? INSTALL_TEXT : RECHECK_TEXT);
  manual_button_ = new QPushButton(MANUAL_TEXT);
  retry_button_ = new QPushButton(RETRY_TEXT);
  retry_button_->hide();
  cancel_button_ = new QPushButton(CANCEL_TEXT);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(install_button_);
  buttons->addWidget(manual_button_);
  buttons->addWidget(retry_button_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_button_);
  layout->addLayout(buttons);

  adjustSize();

  connect(install_button_, &QPushButton::clicked, this, &LibreOfficeSetupDialog::start_attempt);
  connect(retry_button_, &QPushButton::clicked, this, &LibreOfficeSetupDialog::start_attempt);
  connect(manual_button_, &QPushButton::clicked, this, [this] { options_.open_download_page(); });
  connect(cancel_button_, &QPushButton::clicked, this, &LibreOfficeSetupDialog::on_cancel);
}

bool LibreOfficeSetupDialog::automatic() const { return options_.platform != InstallationPlatform::other; }

// Also serves as the recheck on systems without an automatic installer, where it ends after the
// search, with the dialog either accepted or saying that LibreOffice is still missing.
void LibreOfficeSetupDialog::start_attempt() {
  if (job_.running()) return;
  if (options_.libreoffice_available()) {
    accept();
    return;
  }
  if (!automatic()) {
    stage_label_->setText(STILL_MISSING_TEXT);
    stage_label_->show();
    fit_to_content();
    return;
  }
  // A fixed installer in the options wins and is copied for each attempt; otherwise make_installer
  // builds a new one.
  InstallerRun installer = options_.installer ? options_.installer : options_.make_installer();
  badge_label_->show();
  stage_label_->clear();
  stage_label_->show();
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  progress_bar_->show();
  install_button_->setEnabled(false);
  manual_button_->setEnabled(false);
  retry_button_->hide();
  retry_button_->setEnabled(false);
  cancel_button_->setEnabled(true);
  copy_locked_ = false;
  fit_to_content();

  // A new flag per attempt, since one set by an earlier cancel would stop the retry at once. The
  // signals are connected before the start so that none is missed.
  cancel_requested_ = std::make_shared<std::atomic<bool>>(false);
  auto* worker = new InstallWorker(std::move(installer), cancel_requested_);
  connect(worker, &InstallWorker::progress, this, &LibreOfficeSetupDialog::on_progress);
  connect(worker, &InstallWorker::finished, this, &LibreOfficeSetupDialog::on_finished);
  job_.start(worker, {.on_ended = [this] { on_thread_ended(); }});
}

void LibreOfficeSetupDialog::on_progress(const QString& key, const QString& label, double fraction) {
  stage_label_->setText(label);
  fit_to_content();
  // From three quarters of the install stage on, cancelling is refused: 0.74 still allows it, 0.75
  // does not. The lock holds until the attempt finishes.
  if (key == installer::STAGE_INSTALL && fraction >= 0.75) {
    copy_locked_ = true;
    cancel_button_->setEnabled(false);
  }
  // A negative fraction means that the progress is unknown and gives a moving bar; the next known
  // value restores the 0 to 100 range.
  if (fraction < 0) {
    progress_bar_->setRange(0, 0);
    return;
  }
  progress_bar_->setRange(0, 100);
  // Rounding down keeps the bar below 100 until the stage is complete: 0.999 gives 99. The clamp
  // limits a fraction above 1 to 100.
  progress_bar_->setValue(std::clamp(static_cast<int>(std::floor(fraction * 100)), 0, 100));
}

// Success is tested before cancellation, so an installation that completed despite a cancel
// request is accepted. After a failure, retry takes the place of install.
void LibreOfficeSetupDialog::on_finished(const InstallResult& result) {
  copy_locked_ = false;
  if (result.success) {
    stage_label_->setText(READY_TEXT);
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(100);
    accept();
    return;
  }
  install_button_->hide();
  install_button_->setEnabled(false);
  retry_button_->show();
  retry_button_->setEnabled(true);
  manual_button_->setEnabled(true);
  cancel_button_->setEnabled(true);
  fit_to_content();
  // A cancellation is the user's own choice, so it gets a line of text and no warning box.
  if (result.cancelled) {
    stage_label_->setText(CANCELLED_TEXT);
    return;
  }
  const QString message = result.user_message.trimmed();
  stage_label_->setText(message.isEmpty() ? FAILED_LINE_TEXT : message);
  // Comes last because the buttons and the stage line must already show the failure when the box
  // appears.
  options_.warning(this, WARNING_TITLE, message.isEmpty() ? FAILED_BOX_TEXT : message);
}

void LibreOfficeSetupDialog::fit_to_content() {
  // The wrapped lines need their height at the dialog's width: the dialog grows, never shrinks.
  layout()->activate();
  // Word-wrapped labels make the layout's height depend on its width, so the plain size hint
  // serves only when no such item is present. At 540 by 260 with 300 needed, the dialog becomes
  // 540 by 300.
  const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height();
  if (needed > height()) resize(width(), needed);
}

// Called once the job has ended; the dropped flag is why on_cancel tests the pointer before
// writing to it.
void LibreOfficeSetupDialog::on_thread_ended() {
  cancel_requested_.reset();
  copy_locked_ = false;
}

// While a job runs this only raises the flag, which the installer reads at its next check; the
// dialog stays open until on_finished reports the result.
void LibreOfficeSetupDialog::on_cancel() {
  if (copy_locked_) return;
  if (job_.running()) {
    if (cancel_requested_) *cancel_requested_ = true;
    return;
  }
  reject();
}

}  // namespace libreoffice_setup_dialog
