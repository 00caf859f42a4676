/*
 * Drives a self-update through message boxes: one worker thread checks for a newer version, an
 * accepted offer starts a second that downloads and verifies the setup, and an accepted install
 * re-verifies it, arms it and closes the window. The setup starts only in the later finalizing
 * call, which needs the armed install. Workers report by signals that reach the controller on its
 * own thread, so its state needs no lock; the cancel flag, shared with the download thread, is
 * atomic. Busy flags keep downloads and installs from overlapping, and results that arrive once
 * the window is closing are dropped.
 */
#include "installers/widgets/windows_updater_prompts.h"

#include "foundation/zorva_logging.h"
#include "foundation/zorva_qt_managed_task.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace windows_updater_prompts {

using namespace zorva_windows_updater;

namespace {

// Only the type name is kept, so the technical text of a worker failure does not carry the
// exception's message.
QString error_type(const std::exception& error) { return zorva_logging::log_error_from(error).type_name; }

// Lets two spellings of one path compare equal: C:/tmp/a/../setup.exe and C:/tmp/setup.exe both
// give the second. It works on the text alone, so links are not resolved and letter case is kept.
QString absolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Success alone is not enough: the result must also be marked ready and name a file. A given
// setup_path must be that same file; an empty one skips the comparison, which is how arming calls
// it, while the final launch passes the armed path.
bool verified_for(const WindowsUpdateDownloadVerifyResultV0& result, const QString& setup_path) {
  return result.status == QStringLiteral("success") && result.ready_for_install &&
         !result.downloaded_path.trimmed().isEmpty() &&
         (setup_path.isEmpty() || absolute(result.downloaded_path) == absolute(setup_path));
}

// A message of blanks counts as missing, so no box or stored error ends up empty when a fallback
// exists.
QString message_or(const QString& message, const QString& fallback) {
  const QString trimmed = message.trimmed();
  return trimmed.isEmpty() ? fallback : trimmed;
}

}  // namespace

QMessageBox* build_message_box(QWidget* parent, bool warning, const QString& title, const QString& text) {
  auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, title, text, QMessageBox::Ok,
                              parent);
  // By default Qt guesses the format from the content and would render text that looks like HTML;
  // plain text shows it as written.
  box->setTextFormat(Qt::PlainText);
  return box;
}

QMessageBox* build_choice_box(QWidget* parent, const QString& title, const QString& text, const QString& accept_label,
                              const QString& reject_label) {
  auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
  // This text can include the release notes, which must appear literally and not be interpreted as
  // markup.
  box->setTextFormat(Qt::PlainText);
  QPushButton* accept = box->addButton(accept_label, QMessageBox::AcceptRole);
  box->addButton(reject_label, QMessageBox::RejectRole);
  // Enter accepts. The single button with the reject role is the one Qt uses for Escape, so
  // dismissing the box counts as declining.
  box->setDefaultButton(accept);
  return box;
}

UpdatePrompter message_box_prompter() {
  const auto show = [](bool warning) {
    return [warning](QWidget* parent, const QString& title, const QString& text) {
      // The parent would keep the box alive until its own destruction; the unique_ptr deletes it
      // as soon as exec returns, so boxes do not pile up on the window.
      std::unique_ptr<QMessageBox> box(build_message_box(parent, warning, title, text));
      box->exec();
    };
  };
  return {.information = show(false),
          .warning = show(true),
          .choice = [](QWidget* parent, const QString& title, const QString& text, const QString& accept_label,
                       const QString& reject_label) {
            std::unique_ptr<QMessageBox> box(build_choice_box(parent, title, text, accept_label, reject_label));
            box->exec();
            // With custom buttons the value returned by exec is no standard button code, so the
            // answer is read from the clicked button's role. No clicked button means refusal.
            return box->clickedButton() != nullptr && box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole;
          }};
}

// The versions stand on their own lines under the offer. Notes made only of blanks leave out the
// whole "Nouveautés" section, so no heading stands without text.
QString update_available_text(const WindowsUpdateCheckResultV0& result) {
  QString text = UPDATE_AVAILABLE_MESSAGE + QStringLiteral("\n\nVersion actuelle : ") + result.local_version +
                 QStringLiteral("\nNouvelle version : ") + result.remote_version;
  const QString notes = result.release_notes.trimmed();
  if (!notes.isEmpty()) text += QStringLiteral("\n\nNouveautés :\n") + notes;
  return text;
}

// ---- Worker threads ----

WindowsUpdaterCheckWorkerV0::WindowsUpdaterCheckWorkerV0(bool manual, ManifestSource source, QObject* parent)
    : QThread(parent), manual_(manual), source_(std::move(source)) {
  setObjectName(QStringLiteral("windows_updater_check"));
}

// An exception leaving run would end the process. A std::exception therefore becomes an ordinary
// error result and travels the same signal as any other outcome.
void WindowsUpdaterCheckWorkerV0::run() {
  const WindowsUpdateCheckResultV0 result = [this] {
    try {
      return check_windows_update_v0({.manual = manual_, .source = source_});
    } catch (const std::exception& error) {
      WindowsUpdateCheckResultV0 failure;
      failure.status = QStringLiteral("error");
      failure.message_fr = CHECK_FAILED_MESSAGE;
      failure.technical = QStringLiteral("worker:") + error_type(error);
      // A failed automatic check stays quiet; the controller shows an error only for a manual
      // check whose result is not silent.
      failure.silent = !manual_;
      return failure;
    }
  }();
  Q_EMIT finished_result(result);
}

WindowsUpdaterDownloadWorkerV0::WindowsUpdaterDownloadWorkerV0(WindowsUpdateManifestV0 manifest,
                                                               UpdateDownloadOptions options, QObject* parent)
    : QThread(parent), manifest_(std::move(manifest)), options_(std::move(options)) {
  setObjectName(QStringLiteral("windows_updater_download"));
}

void WindowsUpdaterDownloadWorkerV0::run() {
  // The stored options are const and the callbacks must refer to this worker, so a local copy is
  // completed here. The collaborators and hosts set by the controller pass through unchanged.
  UpdateDownloadOptions options = options_;
  // Runs on the download thread while request_cancel is called from the controller's thread, hence
  // the atomic load.
  options.cancel_check = [this] { return cancelled_.load(); };
  options.progress_callback = [this](qint64 done, qint64 total) {
    Q_EMIT progress(static_cast<int>(done), static_cast<int>(total));
  };
  options.phase_callback = [this](const QString& phase) { Q_EMIT phase_changed(phase); };
  // As in the check worker, a std::exception is turned into an error result. Without a result the
  // controller would stay busy and its progress dialog open.
  const WindowsUpdateDownloadVerifyResultV0 result = [&] {
    try {
      return download_and_verify_windows_update_v0(manifest_, options);
    } catch (const std::exception& error) {
      WindowsUpdateDownloadVerifyResultV0 failure;
      failure.status = QStringLiteral("error");
      failure.message_fr = MSG_DOWNLOAD_FAILED_FR_V0;
      failure.technical = QStringLiteral("worker:") + error_type(error);
      return failure;
    }
  }();
  Q_EMIT finished_result(result);
}

// ---- The controller ----

WindowsUpdaterController::WindowsUpdaterController(WindowsUpdaterOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

// Repeats the handover for a controller destroyed without a prior close. After a close the worker
// pointers are already cleared, so nothing is handed over twice.
WindowsUpdaterController::~WindowsUpdaterController() { window_closed(); }

void WindowsUpdaterController::attach_window(UpdaterWindow window) { window_ = std::move(window); }

const std::optional<WindowsUpdatePendingInstallV0>& WindowsUpdaterController::windows_updater_pending_install_v0()
    const {
  return windows_updater_pending_install_v0_;
}

bool WindowsUpdaterController::updates_supported() const {
  return options_.platform == installation_platform::InstallationPlatform::windows;
}

const FetchText& WindowsUpdaterController::windows_updater_fetch_text_override_v0() const {
  return options_.windows_updater_fetch_text_v0;
}

const AuthenticodeVerifier& WindowsUpdaterController::windows_updater_authenticode_override_v0() const {
  return options_.windows_updater_authenticode_verify_v0;
}

const SetupDownloader& WindowsUpdaterController::windows_updater_downloader_override_v0() const {
  return options_.windows_updater_downloader_v0;
}

// The pointer is borrowed: the shared pointer in the options keeps the starter alive as long as
// the controller.
detached_starter::DetachedStarter* WindowsUpdaterController::windows_updater_launch_override_v0() const {
  return options_.windows_updater_popen_v0.get();
}

// Either source is enough: the controller's own flag, set for good by window_closed, or the
// window's callback, which may be unset and then counts as not closing.
bool WindowsUpdaterController::closing() const { return closed_ || (window_.closing && window_.closing()); }

void WindowsUpdaterController::run_windows_updater_auto_check_v0() {
  if (closing() || !updates_supported()) return;
  start_windows_updater_check_worker_v0(false);
}

void WindowsUpdaterController::run_windows_updater_manual_check_v0() {
  if (closing()) return;
  if (!updates_supported()) {
    options_.prompter.information(window_.widget, CHECKS_TITLE, WINDOWS_ONLY_MESSAGE);
    return;
  }
  start_windows_updater_check_worker_v0(true);
}

bool WindowsUpdaterController::check_running() const {
  return windows_updater_worker_v0_ && windows_updater_worker_v0_->isRunning();
}

void WindowsUpdaterController::start_windows_updater_check_worker_v0(bool manual) {
  // A request made during a check is dropped, not queued, and the running check keeps its own
  // manual flag.
  if (check_running()) return;
  auto* worker = new WindowsUpdaterCheckWorkerV0(manual,
                                                 {.manifest_url = options_.manifest_url,
                                                  .allowed_host = options_.publisher_domain,
                                                  .fetch_text = windows_updater_fetch_text_override_v0()},
                                                 this);
  windows_updater_worker_v0_ = worker;
  // The result does not say who asked, so the lambda carries the manual flag to the handler. Using
  // the controller as context makes the call run on its thread.
  connect(worker, &WindowsUpdaterCheckWorkerV0::finished_result, this,
          [this, manual](const WindowsUpdateCheckResultV0& result) {
            on_windows_updater_check_finished_v0(result, manual);
          });
  // The worker deletes itself once its thread has ended, and the QPointer then turns null. That is
  // why check_running tests the pointer before asking the thread.
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker->start();
}

void WindowsUpdaterController::on_windows_updater_check_finished_v0(const WindowsUpdateCheckResultV0& result,
                                                                    bool manual) {
  if (closing()) return;
  // Tested before the manual flag, because an available update is offered after automatic checks
  // too. Every other outcome is reported only when the user asked.
  if (result.status == QStringLiteral("available")) {
    show_windows_update_available_dialog_v0(result);
    return;
  }
  if (!manual) return;
  if (result.status == QStringLiteral("error") && !result.silent) {
    options_.prompter.information(window_.widget, CHECKS_TITLE, message_or(result.message_fr, CHECK_FAILED_MESSAGE));
  } else if (result.status == QStringLiteral("up_to_date") || result.status == QStringLiteral("no_downgrade")) {
    options_.prompter.information(window_.widget, CHECKS_TITLE,
                                  message_or(result.message_fr, up_to_date_message(result.local_version)));
  }
}

void WindowsUpdaterController::show_windows_update_available_dialog_v0(const WindowsUpdateCheckResultV0& result) {
  if (options_.prompter.choice(window_.widget, UPDATE_AVAILABLE_TITLE, update_available_text(result),
                               QStringLiteral("Installer"), QStringLiteral("Plus tard"))) {
    start_windows_updater_download_verify_v0(result);
  }
}

void WindowsUpdaterController::warn(const QString& text) {
  options_.prompter.warning(window_.widget, UPDATE_TITLE, text);
}

void WindowsUpdaterController::start_windows_updater_download_verify_v0(
    const WindowsUpdateCheckResultV0& check_result) {
  // The flag is set below before the worker starts and is cleared when the result is handled or
  // the window closes, so a second offer accepted meanwhile starts nothing.
  if (windows_updater_download_busy_v0_) return;
  if (!check_result.manifest) {
    warn(MSG_DOWNLOAD_FAILED_FR_V0);
    return;
  }
  windows_updater_download_busy_v0_ = true;
  // Kept for the install step, which takes the expected size, digest and version from this
  // manifest.
  windows_updater_last_manifest_v0_.reset();
  windows_updater_last_manifest_v0_.emplace(*check_result.manifest);

  auto* dialog = new QProgressDialog(DOWNLOAD_LABEL, QString(), 0, 100, window_.widget);
  // Closing the dialog also deletes it, possibly before the download ends. The QPointer then
  // becomes null, and the phase and progress handlers test it first.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setCancelButton(nullptr);
  dialog->setWindowTitle(UPDATE_TITLE);
  dialog->setMinimumWidth(380);
  dialog->setWindowModality(Qt::WindowModal);
  // Qt would otherwise hold the dialog back for a few seconds to see whether the work is short.
  dialog->setMinimumDuration(0);
  // Reaching 100 would otherwise reset and hide the dialog, although the verification still has to
  // run behind it.
  dialog->setAutoClose(false);
  dialog->setAutoReset(false);
  dialog->setValue(0);
  dialog->show();
  windows_updater_progress_dialog_v0_ = dialog;

  UpdateDownloadOptions download{.downloader = windows_updater_downloader_override_v0(),
                                 .authenticode_verify = windows_updater_authenticode_override_v0(),
                                 .publisher_domain = options_.publisher_domain,
                                 .download_hosts = options_.download_hosts};
  auto* worker = new WindowsUpdaterDownloadWorkerV0(*check_result.manifest, std::move(download), this);
  windows_updater_download_worker_v0_ = worker;
  connect(worker, &WindowsUpdaterDownloadWorkerV0::phase_changed, this, &WindowsUpdaterController::on_download_phase);
  connect(worker, &WindowsUpdaterDownloadWorkerV0::progress, this, &WindowsUpdaterController::on_download_progress);
  connect(worker, &WindowsUpdaterDownloadWorkerV0::finished_result, this,
          &WindowsUpdaterController::on_windows_updater_download_finished_v0);
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker->start();
}

void WindowsUpdaterController::on_download_phase(const QString& phase) {
  if (!windows_updater_progress_dialog_v0_) return;
  if (phase == QStringLiteral("verify")) {
    windows_updater_progress_dialog_v0_->setLabelText(VERIFY_LABEL);
    // An empty range turns the bar into a busy indicator, as verification reports no percentage.
    // The next progress report with a known total restores 0 to 100.
    windows_updater_progress_dialog_v0_->setRange(0, 0);
  } else {
    windows_updater_progress_dialog_v0_->setLabelText(DOWNLOAD_LABEL);
  }
}

void WindowsUpdaterController::on_download_progress(int received, int total) {
  if (!windows_updater_progress_dialog_v0_) return;
  // With an unknown total no percentage can be computed; leaving here also avoids dividing by
  // zero.
  if (total <= 0) {
    windows_updater_progress_dialog_v0_->setLabelText(DOWNLOAD_LABEL);
    return;
  }
  // Rounding down keeps 100 for a complete download: 999 of 1000 gives 99. The clamp covers a
  // count beyond the announced total: 350 of 300 gives 116, shown as 100.
  const int percent = std::clamp(static_cast<int>(std::floor(double(received) / double(total) * 100.0)), 0, 100);
  windows_updater_progress_dialog_v0_->setRange(0, 100);
  windows_updater_progress_dialog_v0_->setLabelText(DOWNLOAD_LABEL + QStringLiteral(" %1 %").arg(percent));
  // A modal dialog runs the event loop inside setValue, and must not be closed from there.
  // The loop may deliver the next report, whose update then nests in this one.
  ++progress_updates_running_;
  // The count, unlike a flag, survives nesting: with two updates running, the inner return leaves
  // 1 and the download result keeps waiting for the outer one.
  windows_updater_progress_dialog_v0_->setValue(percent);
  --progress_updates_running_;
}

void WindowsUpdaterController::close_progress_dialog() {
  if (windows_updater_progress_dialog_v0_) windows_updater_progress_dialog_v0_->close();
  // Deletion on close is deferred to the event loop, so the QPointer would still be set for a
  // while; clearing it stops later reports from touching the closed dialog.
  windows_updater_progress_dialog_v0_.clear();
}

void WindowsUpdaterController::on_windows_updater_download_finished_v0(
    const WindowsUpdateDownloadVerifyResultV0& result) {
  // Handling the result now would close the dialog inside its own setValue. A zero timer retries
  // from the event loop with a copy of the result until no update is running; the controller as
  // context cancels the retry if it is destroyed.
  if (progress_updates_running_ > 0) {
    QTimer::singleShot(0, this, [this, result] { on_windows_updater_download_finished_v0(result); });
    return;
  }
  // Busy flag, dialog and worker pointer are released before the closing test and before any box,
  // so every ending leaves the same clean state.
  windows_updater_download_busy_v0_ = false;
  close_progress_dialog();
  windows_updater_download_worker_v0_.clear();
  if (closing()) return;
  if (result.status == QStringLiteral("success") && result.ready_for_install) {
    if (options_.prompter.choice(window_.widget, UPDATE_TITLE, MSG_INSTALL_READY_FR_V0,
                                 QStringLiteral("Installer maintenant"), QStringLiteral("Plus tard"))) {
      begin_windows_updater_install_v0(result);
    }
    return;
  }
  // The status picks the text only when the result has none: "verify_failed" gives the
  // verification message, any other failure the download one.
  const QString fallback =
      result.status == QStringLiteral("verify_failed") ? MSG_VERIFY_FAILED_FR_V0 : MSG_DOWNLOAD_FAILED_FR_V0;
  warn(message_or(result.message_fr, fallback));
}

void WindowsUpdaterController::begin_windows_updater_install_v0(
    const WindowsUpdateDownloadVerifyResultV0& download_result) {
  if (windows_updater_install_busy_v0_) return;
  const QString setup_path = download_result.downloaded_path.trimmed();
  qint64 expected_size = download_result.bytes_downloaded;
  QString expected_sha256 = download_result.sha256_hex;
  QString remote_version;
  // The manifest's values replace those reported by the download, so the file is checked against
  // what was announced and not against its own measurements.
  if (windows_updater_last_manifest_v0_) {
    expected_size = windows_updater_last_manifest_v0_->size;
    expected_sha256 = windows_updater_last_manifest_v0_->sha256;
    remote_version = windows_updater_last_manifest_v0_->version;
  }
  // A SHA-256 digest is 32 bytes, so 64 hex digits. Only the length is tested here; a missing
  // path, size or digest refuses before the busy flag is set.
  if (setup_path.isEmpty() || expected_size <= 0 || expected_sha256.trimmed().size() != 64) {
    warn(MSG_PREINSTALL_VERIFY_FAILED_FR_V0);
    return;
  }
  windows_updater_install_busy_v0_ = true;
  const WindowsUpdateDownloadVerifyResultV0 verified = reverify_windows_update_installer_v0(
      setup_path, expected_size, expected_sha256, windows_updater_authenticode_override_v0(), true);
  // No path is compared at this point: the path named by the verified result is the one that gets
  // armed.
  if (!verified_for(verified, {})) {
    windows_updater_install_busy_v0_ = false;
    warn(message_or(verified.message_fr, MSG_PREINSTALL_VERIFY_FAILED_FR_V0));
    return;
  }
  windows_updater_pending_install_v0_.reset();
  windows_updater_pending_install_v0_.emplace(
      arm_windows_update_pending_install_v0(verified.downloaded_path, expected_size, expected_sha256, remote_version));
  // The window must know of the armed setup before close is called below, since that close is the
  // one meant to start it. The busy flag is released first as well.
  if (window_.arm_install_for_close) window_.arm_install_for_close(windows_updater_pending_install_v0_->setup_path);
  windows_updater_install_busy_v0_ = false;
  if (window_.widget) window_.widget->close();
}

// One arming allows one attempt: success and every refusal drop the pending install, so another
// try needs a new arming. A refusal leaves its reason in the last-error text, and success clears
// it.
bool WindowsUpdaterController::finalize_windows_updater_install_launch_v0() {
  const auto refuse = [this](const QString& message, const QString& fallback) {
    windows_updater_pending_install_v0_.reset();
    windows_updater_last_install_error_fr_v0_ = message_or(message, fallback);
    return false;
  };
  if (!windows_updater_pending_install_v0_) return refuse({}, MSG_PREINSTALL_VERIFY_FAILED_FR_V0);
  const WindowsUpdatePendingInstallV0 pending = *windows_updater_pending_install_v0_;
  // Time has passed since arming and the file on disk may have changed, so size, digest and
  // signature are checked again right before the start.
  const WindowsUpdateDownloadVerifyResultV0 verified =
      reverify_windows_update_installer_v0(pending.setup_path, pending.expected_size, pending.expected_sha256,
                                           windows_updater_authenticode_override_v0(), true);
  if (!verified_for(verified, pending.setup_path)) {
    return refuse(verified.message_fr, MSG_PREINSTALL_VERIFY_FAILED_FR_V0);
  }
  const WindowsUpdateLaunchResultV0 launched =
      launch_windows_update_setup_v0(pending.setup_path, windows_updater_launch_override_v0());
  if (!launched.started) return refuse(launched.message_fr, MSG_INSTALL_START_FAILED_FR_V0);
  windows_updater_pending_install_v0_.reset();
  windows_updater_last_install_error_fr_v0_.clear();
  return true;
}

void WindowsUpdaterController::cleanup_obsolete_windows_updater_temps_v0(const QString& armed_setup) {
  try {
    // The qualified name reaches the free function; unqualified, it would find this method of the
    // same name. No armed setup gives an empty list, not a list holding an empty path.
    zorva_windows_updater::cleanup_obsolete_windows_updater_temps_v0(
        {}, WINDOWS_UPDATER_TEMP_MAX_AGE_SECONDS_V0, armed_setup.isEmpty() ? QStringList() : QStringList{armed_setup});
  } catch (...) {
    // Old update folders left behind cost nothing but space; the next start tries again.
  }
}

void WindowsUpdaterController::window_closed() {
  // Set first, so that a result already queued for the controller is dropped by the closing test
  // in its handler.
  closed_ = true;
  close_progress_dialog();
  if (check_running()) {
    // Only connections to the controller are cut; the worker's own deletion on finish stays. The
    // handover matters because workers are children of the controller, and destroying a QThread
    // that still runs aborts the process.
    disconnect(windows_updater_worker_v0_, nullptr, this, nullptr);
    zorva_qt_managed_task::keep_until_finished(windows_updater_worker_v0_);
  }
  windows_updater_worker_v0_.clear();
  if (windows_updater_download_worker_v0_ && windows_updater_download_worker_v0_->isRunning()) {
    // Disconnected before the cancel request, so the outcome of the cancelled download opens no
    // box on a closed window.
    disconnect(windows_updater_download_worker_v0_, nullptr, this, nullptr);
    windows_updater_download_worker_v0_->request_cancel();
    zorva_qt_managed_task::keep_until_finished(windows_updater_download_worker_v0_);
  }
  windows_updater_download_worker_v0_.clear();
  windows_updater_download_busy_v0_ = false;
}

}  // namespace windows_updater_prompts
