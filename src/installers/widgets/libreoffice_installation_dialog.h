#pragma once
// The window in which a Windows user lets Zorva install LibreOffice: it probes the machine once
// it opens, asks for consent through its install button, runs the installation manager on a job
// thread and follows its stages with a title, a message and a busy bar, with retry, cancel and
// the official download page. Every run that ends is reported on installation_finished.

#include "installers/libreoffice_installation_manager.h"
#include "installers/widgets/installation_window_kit.h"
#include "toolbox/frame/toolbox_dialog_base.h"
#include "toolbox/frame/toolbox_dialog_base_job_thread.h"

#include <QVariant>

#include <memory>
#include <optional>

class QLabel;

namespace toolbox_libreoffice_installation_dialog {

using toolbox_libreoffice_installation_manager::LibreOfficeInstallationManager;
using toolbox_libreoffice_installation_models::LibreOfficeInstallationResult;
using toolbox_libreoffice_installation_models::LibreOfficeInstallStage;

inline const QString TITLE = QStringLiteral("LibreOffice requis");
inline const QString SETTINGS_KEY = QStringLiteral("libreoffice_install_windows");
inline const QString INSTALL_TEXT = QStringLiteral("Installer gratuitement LibreOffice");
inline const QString CANCEL_TEXT = QStringLiteral("Annuler");
inline const QString RETRY_TEXT = QStringLiteral("Réessayer");
inline const QString PAGE_TEXT = QStringLiteral("Ouvrir la page officielle");
inline const QString CONSENT_NOTE = QStringLiteral(
    "Installation gratuite — aucun abonnement. Windows peut demander une autorisation administrateur. Zorva ne "
    "connaît et ne récupère jamais le mot de passe administrateur. Le document original n'est jamais modifié. "
    "Traitement local.");
inline const QString NOT_INSTALLED_MESSAGE = QStringLiteral("LibreOffice n'est pas installé.");
inline const QString ALREADY_AVAILABLE_MESSAGE = QStringLiteral("LibreOffice est déjà disponible.");
// After the first probe, and the default message of the source-pending state.
inline const QString SOURCE_PENDING_AFTER_PROBE =
    QStringLiteral("Source officielle en cours de validation — téléchargement automatique désactivé. ") + CONSENT_NOTE;
// When the install button is pressed.
inline const QString SOURCE_PENDING_ON_INSTALL =
    QStringLiteral("Source officielle en cours de validation — aucun téléchargement réseau n'est lancé. ") + CONSENT_NOTE;
inline constexpr int CLOSE_WAIT_MS = 3000;

// The bold title of a state; "LibreOffice requis" for a state without one of its own.
QString stage_title(LibreOfficeInstallStage stage);
bool is_installable_state(LibreOfficeInstallStage stage);
bool is_busy_state(LibreOfficeInstallStage stage);
bool is_retry_state(LibreOfficeInstallStage stage);

struct LibreOfficeInstallationDialogOptions {
  // Shared with the job thread, so that a run outlives a window dropped meanwhile. None: a new
  // manager with its default collaborators.
  std::shared_ptr<LibreOfficeInstallationManager> manager{};
  QWidget* parent = nullptr;
  toolbox_dialog_base::StyleProvider primary_btn_style{};
  toolbox_dialog_base::StyleProvider secondary_btn_style{};
};

class LibreOfficeInstallationDialog : public toolbox_dialog_base::ToolDialogBase,
                                      public installation_window_kit::InstallationWindowParts {
  Q_OBJECT

 public:
  explicit LibreOfficeInstallationDialog(LibreOfficeInstallationDialogOptions options = {});

  LibreOfficeInstallStage display_state() const { return display_state_; }
  bool installation_running() const { return running_; }
  LibreOfficeInstallationManager& manager() const { return *manager_; }

  QLabel* stage_title_label() const { return area_.title; }

  void reject() override;

 Q_SIGNALS:
  void installation_finished(const toolbox_libreoffice_installation_models::LibreOfficeInstallationResult& result);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_content();
  void build_actions();
  void show_state(LibreOfficeInstallStage stage, const std::optional<QString>& message = std::nullopt);
  void schedule_first_probe();
  void run_first_probe(int generation);
  void start_installation();
  void on_run_finished(const QVariant& payload);
  void on_cancel();

  std::shared_ptr<LibreOfficeInstallationManager> manager_;
  toolbox_dialog_base::ToolJobThread job_;
  bool running_ = false;
  LibreOfficeInstallStage display_state_ = LibreOfficeInstallStage::CHECKING;
  bool shutting_down_ = false;
  int probe_generation_ = 0;
};

}  // namespace toolbox_libreoffice_installation_dialog
