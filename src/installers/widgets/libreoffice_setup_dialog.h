#pragma once
// The modal dialog "LibreOffice requis" of the systems other than Windows: it says that LibreOffice
// is free, installs it on macOS with the disk-image installer on a worker thread (a stage line
// and a progress bar), offers the official page for a manual installation, and refuses to cancel
// once the copy into the Applications folder has begun. Elsewhere no installer suits the system:
// the dialog asks the user to install LibreOffice with the system's software manager and checks
// again. Closing as accepted tells the caller to look for LibreOffice again.

#include "documents/libreoffice_setup/zorva_libreoffice_setup.h"
#include "installers/widgets/installation_platform.h"
#include "toolbox/widgets/toolbox_tool_window_kit.h"
#include "installers/zorva_libreoffice_installer.h"
#include "toolbox/frame/toolbox_dialog_base_job_thread.h"

#include <QDialog>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace libreoffice_setup_dialog {

using zorva_libreoffice_installer::InstallResult;

inline const QString TITLE = QStringLiteral("LibreOffice requis");
inline const QString BADGE_TEXT = QStringLiteral("Installation gratuite — aucun abonnement");
inline const QString INSTALL_TEXT = QStringLiteral("Installer gratuitement LibreOffice");
inline const QString RECHECK_TEXT = QStringLiteral("Vérifier à nouveau");
inline const QString MANUAL_TEXT = QStringLiteral("Installation manuelle");
inline const QString RETRY_TEXT = QStringLiteral("Réessayer");
inline const QString CANCEL_TEXT = QStringLiteral("Annuler");
inline const QString WARNING_TITLE = QStringLiteral("Installation LibreOffice");
inline const QString READY_TEXT = QStringLiteral("LibreOffice est prêt.");
inline const QString CANCELLED_TEXT = QStringLiteral("Installation annulée.");
inline const QString FAILED_LINE_TEXT = QStringLiteral("L'installation de LibreOffice a échoué.");
inline const QString FAILED_BOX_TEXT =
    QStringLiteral("L'installation a échoué. Vous pouvez réessayer ou utiliser l'installation manuelle.");
inline const QString STILL_MISSING_TEXT = QStringLiteral("LibreOffice n'est toujours pas détecté.");

// The body: three paragraphs, the last one telling what the dialog can do on that system.
QString body_text(installation_platform::InstallationPlatform platform);

// One installation attempt, reporting its progress and answering whether it may go on.
using InstallerRun = std::function<InstallResult(const zorva_libreoffice_installer::CancelCheck&,
                                                 const zorva_libreoffice_installer::ProgressCallback&)>;
// A new disk-image installer with its default collaborators.
InstallerRun new_disk_image_installer();

struct SetupDialogOptions {
  QWidget* parent = nullptr;
  InstallerRun installer{};  // used for every attempt; none: make_installer() for each attempt
  std::function<InstallerRun()> make_installer = new_disk_image_installer;
  installation_platform::InstallationPlatform platform = installation_platform::running_platform();
  std::function<bool()> libreoffice_available = [] { return zorva_libreoffice_setup::is_libreoffice_available(); };
  std::function<bool()> open_download_page = [] { return zorva_libreoffice_setup::open_libreoffice_download_page(); };
  toolbox_tool_window_kit::MessageBox warning = toolbox_tool_window_kit::show_warning_box;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Runs one installer on the dialog's job thread. The cancel flag is shared with the dialog, which
// sets it from the GUI thread; the installer reads it at its cancel points.
class InstallWorker : public QObject {
  Q_OBJECT

 public:
  InstallWorker(InstallerRun installer, CancelFlag cancel_requested);
  void run();

 Q_SIGNALS:
  void progress(const QString& key, const QString& label, double fraction);
  void finished(const zorva_libreoffice_installer::InstallResult& result);

 private:
  InstallerRun installer_;
  CancelFlag cancel_requested_;
};

class LibreOfficeSetupDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LibreOfficeSetupDialog(SetupDialogOptions options = {});

  bool installing() const { return job_.running(); }
  bool copy_locked() const { return copy_locked_; }

  QLabel* body_label() const { return body_label_; }
  QLabel* badge_label() const { return badge_label_; }
  QLabel* stage_label() const { return stage_label_; }
  QProgressBar* progress_bar() const { return progress_bar_; }
  QPushButton* install_button() const { return install_button_; }
  QPushButton* manual_button() const { return manual_button_; }
  QPushButton* retry_button() const { return retry_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }

 private:
  bool automatic() const;
  void start_attempt();
  void on_progress(const QString& key, const QString& label, double fraction);
  void on_finished(const InstallResult& result);
  void on_thread_ended();
  void on_cancel();
  void fit_to_content();

  SetupDialogOptions options_;
  toolbox_dialog_base::ToolJobThread job_;
  CancelFlag cancel_requested_;
  bool copy_locked_ = false;

  QLabel* body_label_ = nullptr;
  QLabel* badge_label_ = nullptr;
  QLabel* stage_label_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QPushButton* install_button_ = nullptr;
  QPushButton* manual_button_ = nullptr;
  QPushButton* retry_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
};

}  // namespace libreoffice_setup_dialog

Q_DECLARE_METATYPE(zorva_libreoffice_installer::InstallResult)
