#pragma once
// The self-update as the user meets it: the automatic check after the main window first shows,
// the check asked for in the settings, the boxes reporting their results, the download and
// verification behind a progress dialog, the arming of the verified setup with the close of the
// window, its start at close after one more verification, and the clean-up of old update
// folders. Network work runs on two worker threads; the boxes and both re-verifications run on
// the GUI thread. Updates exist for Windows only: elsewhere nothing is checked automatically and
// a check asked for says so.

#include "installers/detached_starter.h"
#include "installers/widgets/installation_platform.h"
#include "installers/zorva_windows_updater.h"

#include <QPointer>
#include <QProgressDialog>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QMessageBox;
class QWidget;

namespace windows_updater_prompts {

inline const QString CHECKS_TITLE = QStringLiteral("Mises à jour");
inline const QString UPDATE_TITLE = QStringLiteral("Mise à jour");
inline const QString UPDATE_AVAILABLE_TITLE = QStringLiteral("Mise à jour disponible");
inline const QString DOWNLOAD_LABEL = QStringLiteral("Téléchargement de la mise à jour…");
inline const QString VERIFY_LABEL = QStringLiteral("Vérification de la mise à jour…");
inline const QString WINDOWS_ONLY_MESSAGE = QStringLiteral("La mise à jour automatique n'est disponible que sous Windows.");

// The boxes the controller shows, replaceable so that tests answer them.
struct UpdatePrompter {
  std::function<void(QWidget* parent, const QString& title, const QString& text)> information{};
  std::function<void(QWidget* parent, const QString& title, const QString& text)> warning{};
  // A box with the information icon and two buttons; true when the accept one was clicked.
  std::function<bool(QWidget* parent, const QString& title, const QString& text, const QString& accept_label,
                     const QString& reject_label)>
      choice{};
};

// The boxes the real prompter shows (modal, plain text), built but not yet run.
QMessageBox* build_message_box(QWidget* parent, bool warning, const QString& title, const QString& text);
QMessageBox* build_choice_box(QWidget* parent, const QString& title, const QString& text, const QString& accept_label,
                              const QString& reject_label);
UpdatePrompter message_box_prompter();

// The text of the box offering an update.
QString update_available_text(const zorva_windows_updater::WindowsUpdateCheckResultV0& result);

// Runs one update check and reports its result.
class WindowsUpdaterCheckWorkerV0 : public QThread {
  Q_OBJECT
 public:
  WindowsUpdaterCheckWorkerV0(bool manual, zorva_windows_updater::ManifestSource source, QObject* parent = nullptr);

 Q_SIGNALS:
  void finished_result(const zorva_windows_updater::WindowsUpdateCheckResultV0& result);

 protected:
  void run() override;

 private:
  const bool manual_;
  const zorva_windows_updater::ManifestSource source_;
};

// Downloads and verifies one offered setup and reports its progress, its phases and its result.
class WindowsUpdaterDownloadWorkerV0 : public QThread {
  Q_OBJECT
 public:
  WindowsUpdaterDownloadWorkerV0(zorva_windows_updater::WindowsUpdateManifestV0 manifest,
                                 zorva_windows_updater::UpdateDownloadOptions options, QObject* parent = nullptr);
  // Read before each chunk: the download stops there and removes its files.
  void request_cancel() { cancelled_ = true; }

 Q_SIGNALS:
  void finished_result(const zorva_windows_updater::WindowsUpdateDownloadVerifyResultV0& result);
  void progress(int received, int total);
  void phase_changed(const QString& phase);

 protected:
  void run() override;

 private:
  const zorva_windows_updater::WindowsUpdateManifestV0 manifest_;
  const zorva_windows_updater::UpdateDownloadOptions options_;
  std::atomic<bool> cancelled_ = false;
};

struct WindowsUpdaterOptions {
  // The collaborators, each passed on when set; absent, the real ones serve: the manifest text
  // fetcher (to the check), the signature verifier (to the download and both re-verifications),
  // the downloader (to the download) and the process starter (to the start of the setup).
  zorva_windows_updater::FetchText windows_updater_fetch_text_v0{};
  zorva_windows_updater::AuthenticodeVerifier windows_updater_authenticode_verify_v0{};
  zorva_windows_updater::SetupDownloader windows_updater_downloader_v0{};
  std::shared_ptr<detached_starter::DetachedStarter> windows_updater_popen_v0{};
  // Where updates come from: the manifest and the hosts the setup may be fetched from.
  QString manifest_url = zorva_windows_updater::WINDOWS_UPDATER_MANIFEST_URL_V0;
  QString publisher_domain = zorva_windows_updater::WINDOWS_UPDATER_ALLOWED_HOST_V0;
  QStringList download_hosts = zorva_windows_updater::WINDOWS_UPDATER_DOWNLOAD_HOSTS_V0;
  installation_platform::InstallationPlatform platform = installation_platform::running_platform();
  UpdatePrompter prompter = message_box_prompter();
};

// What the controller needs of the main window.
struct UpdaterWindow {
  QPointer<QWidget> widget;
  std::function<bool()> closing;
  // Records the armed setup as the window's pending installation and marks its next close as
  // the one that starts it.
  std::function<void(const QString& setup_path)> arm_install_for_close;
};

// The main window's self-update, owned by the window through its updater hooks.
class WindowsUpdaterController : public QObject {
  Q_OBJECT
 public:
  explicit WindowsUpdaterController(WindowsUpdaterOptions options = {}, QObject* parent = nullptr);
  // Running threads are handed to the thread keeper, as at the window's close.
  ~WindowsUpdaterController() override;

  void attach_window(UpdaterWindow window);

  // Entry points
  void run_windows_updater_auto_check_v0();
  void run_windows_updater_manual_check_v0();
  bool check_running() const;
  // Old update folders of the system's temporary folder, except the one of the given setup;
  // failures are ignored.
  void cleanup_obsolete_windows_updater_temps_v0(const QString& armed_setup);
  // The armed setup verified once more and started; false with the reason in
  // windows_updater_last_install_error_fr_v0().
  bool finalize_windows_updater_install_launch_v0();
  // The window has closed: results still to come are dropped, a running download is cancelled
  // and both threads are handed to the thread keeper.
  void window_closed();

  // The armed installation: set once "Installer maintenant" re-verified the setup, dropped at its
  // start or its refusal.
  const std::optional<zorva_windows_updater::WindowsUpdatePendingInstallV0>& windows_updater_pending_install_v0() const;
  const QString& windows_updater_last_install_error_fr_v0() const { return windows_updater_last_install_error_fr_v0_; }
  bool windows_updater_download_busy_v0() const { return windows_updater_download_busy_v0_; }
  QProgressDialog* windows_updater_progress_dialog_v0() const { return windows_updater_progress_dialog_v0_; }

 private:
  bool closing() const;
  // The manifest offers a Windows setup only.
  bool updates_supported() const;
  const zorva_windows_updater::FetchText& windows_updater_fetch_text_override_v0() const;
  const zorva_windows_updater::AuthenticodeVerifier& windows_updater_authenticode_override_v0() const;
  const zorva_windows_updater::SetupDownloader& windows_updater_downloader_override_v0() const;
  // Null: the system's starter.
  detached_starter::DetachedStarter* windows_updater_launch_override_v0() const;

  void start_windows_updater_check_worker_v0(bool manual);
  void on_windows_updater_check_finished_v0(const zorva_windows_updater::WindowsUpdateCheckResultV0& result,
                                            bool manual);
  void show_windows_update_available_dialog_v0(const zorva_windows_updater::WindowsUpdateCheckResultV0& result);
  void start_windows_updater_download_verify_v0(const zorva_windows_updater::WindowsUpdateCheckResultV0& check_result);
  void on_download_phase(const QString& phase);
  void on_download_progress(int received, int total);
  void on_windows_updater_download_finished_v0(
      const zorva_windows_updater::WindowsUpdateDownloadVerifyResultV0& result);
  void begin_windows_updater_install_v0(
      const zorva_windows_updater::WindowsUpdateDownloadVerifyResultV0& download_result);
  void close_progress_dialog();
  void warn(const QString& text);

  const WindowsUpdaterOptions options_;
  UpdaterWindow window_;
  bool closed_ = false;
  QPointer<WindowsUpdaterCheckWorkerV0> windows_updater_worker_v0_;
  bool windows_updater_download_busy_v0_ = false;
  QPointer<WindowsUpdaterDownloadWorkerV0> windows_updater_download_worker_v0_;
  QPointer<QProgressDialog> windows_updater_progress_dialog_v0_;
  int progress_updates_running_ = 0;  // nested calls of the dialog's value update
  std::optional<zorva_windows_updater::WindowsUpdateManifestV0> windows_updater_last_manifest_v0_;
  bool windows_updater_install_busy_v0_ = false;
  std::optional<zorva_windows_updater::WindowsUpdatePendingInstallV0> windows_updater_pending_install_v0_;
  QString windows_updater_last_install_error_fr_v0_;
};

}  // namespace windows_updater_prompts
