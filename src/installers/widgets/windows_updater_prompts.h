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
class CheckWorker : public QThread {
  Q_OBJECT
 public:
  CheckWorker(bool manual, zorva_windows_updater::ManifestSource source, QObject* parent = nullptr);

 Q_SIGNALS:
  void finished_result(const zorva_windows_updater::WindowsUpdateCheckResultV0& result);

 protected:
  void run() override;

 private:
  const bool manual_;
  const zorva_windows_updater::ManifestSource source_;
};

// Downloads and verifies one offered setup and reports its progress, its phases and its result.
class DownloadWorker : public QThread {
  Q_OBJECT
 public:
  DownloadWorker(zorva_windows_updater::WindowsUpdateManifestV0 manifest,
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
  // The collaborators; absent, the real ones serve.
  zorva_windows_updater::FetchText fetch_text{};
  zorva_windows_updater::AuthenticodeVerifier authenticode_verify{};
  zorva_windows_updater::SetupDownloader downloader{};
  std::shared_ptr<detached_starter::DetachedStarter> starter{};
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

class WindowsUpdaterController : public QObject {
  Q_OBJECT
 public:
  explicit WindowsUpdaterController(WindowsUpdaterOptions options = {}, QObject* parent = nullptr);
  // Running threads are handed to the thread keeper, as at the window's close.
  ~WindowsUpdaterController() override;

  void attach_window(UpdaterWindow window);

  // Entry points
  void run_auto_check();
  void run_manual_check();
  bool check_running() const;
  // Old update folders of the system's temporary folder, except the one of the given setup;
  // failures are ignored.
  void cleanup_obsolete_temps(const QString& armed_setup);
  // The armed setup verified once more and started; false with the reason in last_install_error_fr().
  bool finalize_install_launch();
  // The window has closed: results still to come are dropped, a running download is cancelled
  // and both threads are handed to the thread keeper.
  void window_closed();

  const std::optional<zorva_windows_updater::WindowsUpdatePendingInstallV0>& pending_install() const {
    return pending_install_;
  }
  const QString& last_install_error_fr() const { return last_install_error_fr_; }
  bool download_busy() const { return download_busy_; }
  QProgressDialog* progress_dialog() const { return progress_dialog_; }

 private:
  bool closing() const;
  // The manifest offers a Windows setup only.
  bool updates_supported() const;
  void start_check_worker(bool manual);
  void on_check_finished(const zorva_windows_updater::WindowsUpdateCheckResultV0& result, bool manual);
  void show_update_available_dialog(const zorva_windows_updater::WindowsUpdateCheckResultV0& result);
  void start_download_verify(const zorva_windows_updater::WindowsUpdateCheckResultV0& check_result);
  void on_download_phase(const QString& phase);
  void on_download_progress(int received, int total);
  void on_download_finished(const zorva_windows_updater::WindowsUpdateDownloadVerifyResultV0& result);
  void begin_install(const zorva_windows_updater::WindowsUpdateDownloadVerifyResultV0& download_result);
  void close_progress_dialog();
  void warn(const QString& text);

  const WindowsUpdaterOptions options_;
  UpdaterWindow window_;
  bool closed_ = false;
  QPointer<CheckWorker> check_worker_;
  bool download_busy_ = false;
  QPointer<DownloadWorker> download_worker_;
  QPointer<QProgressDialog> progress_dialog_;
  int progress_updates_running_ = 0;  // nested calls of the dialog's value update
  std::optional<zorva_windows_updater::WindowsUpdateManifestV0> last_manifest_;
  bool install_busy_ = false;
  std::optional<zorva_windows_updater::WindowsUpdatePendingInstallV0> pending_install_;
  QString last_install_error_fr_;
};

}  // namespace windows_updater_prompts
