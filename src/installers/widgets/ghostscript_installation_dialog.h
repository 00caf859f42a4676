#pragma once
// The assistant "Installation du moteur de compression" that the compression window opens when
// Ghostscript is missing: it probes the machine at once, says what it found and proposes, asks
// for consent, runs the installation manager on a job thread while it shows the stage, the status
// lines, a busy bar and the technical details, and offers retry, a new check, cancel and, on
// Windows, the official page. A run ending with a working Ghostscript is reported once on
// installation_finished.

#include "installers/ghostscript_installation_manager.h"
#include "installers/widgets/installation_platform.h"
#include "installers/widgets/installation_window_kit.h"
#include "toolbox/frame/toolbox_dialog_base.h"
#include "toolbox/frame/toolbox_dialog_base_job_thread.h"

#include <QTimer>
#include <QVariant>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace toolbox_ghostscript_installation_dialog {

using toolbox_ghostscript_installation_manager::GhostscriptInstallationManager;
using toolbox_ghostscript_installation_models::InstallationResult;
using toolbox_ghostscript_installation_models::InstallStage;
using installation_platform::InstallationPlatform;

inline const QString TITLE = QStringLiteral("Installation du moteur de compression");
inline const QString SETTINGS_KEY = QStringLiteral("ghostscript_install");
inline const QString EXTERNAL_NOTICE = QStringLiteral(
    "Ghostscript est un composant externe gratuit, installé séparément. Zorva ne l'intègre pas, ne l'héberge pas et "
    "ne demande aucun paiement.");
inline const QString CONSENT_QUESTION =
    QStringLiteral("Le moteur de compression n'est pas installé. Voulez-vous l'installer maintenant ?");
inline const QString INSTALL_TEXT = QStringLiteral("Installer gratuitement Ghostscript");
inline const QString CANCEL_TEXT = QStringLiteral("Annuler");
inline const QString RETRY_TEXT = QStringLiteral("Réessayer");
inline const QString RECHECK_TEXT = QStringLiteral("Vérifier à nouveau");
inline const QString PAGE_TEXT = QStringLiteral("Ouvrir la page officielle");
inline const QString CONFIRM_QUESTION = QStringLiteral("Confirmez-vous l'installation du composant externe Ghostscript ?");
inline const QString CANCEL_QUESTION = QStringLiteral("Annuler l'installation en cours ?");
inline const QString CLOSE_QUESTION = QStringLiteral("Une opération est en cours. Voulez-vous annuler ?");
inline const QString MACOS_INSTALLER_GOES_ON = QStringLiteral(
    "L'installateur macOS peut continuer séparément. Revenez ici puis cliquez sur Vérifier à nouveau.");
inline const QString PAGE_FAILED = QStringLiteral("Impossible d'ouvrir la page officielle Ghostscript.");
inline constexpr int CLOSE_WAIT_MS = 3000;

QString window_description(InstallationPlatform platform);
QString consent_extra(InstallationPlatform platform);
// The bold title of a stage; empty for the two stages the window never shows.
QString stage_title(InstallStage stage);
bool is_installable_stage(InstallStage stage);
bool is_busy_stage(InstallStage stage);
bool is_retry_stage(InstallStage stage);
bool is_official_page_stage(InstallStage stage);
bool is_successful_stage(InstallStage stage);

struct GhostscriptInstallationDialogOptions {
  // Shared with the job thread, so that a run outlives a window dropped meanwhile. None: a new
  // manager with its default collaborators.
  std::shared_ptr<GhostscriptInstallationManager> manager{};
  QWidget* parent = nullptr;
  toolbox_dialog_base::StyleProvider primary_btn_style{};
  toolbox_dialog_base::StyleProvider secondary_btn_style{};
  bool preview_mode = false;  // the install button starts at once, without the question
  InstallationPlatform platform = installation_platform::running_platform();
  installation_window_kit::Prompts prompts{};
};

class GhostscriptInstallationDialog : public toolbox_dialog_base::ToolDialogBase,
                                      public installation_window_kit::InstallationWindowParts {
  Q_OBJECT

 public:
  explicit GhostscriptInstallationDialog(GhostscriptInstallationDialogOptions options = {});

  InstallStage ui_state() const { return ui_state_; }
  bool run_active() const { return running_; }
  bool waiting_for_system_installer() const { return waiting_for_system_installer_; }
  GhostscriptInstallationManager& manager() const { return *manager_; }

  QLabel* stage_label() const { return area_.title; }
  QPushButton* recheck_button() const { return buttons_.recheck; }

 Q_SIGNALS:
  void installation_finished(const toolbox_ghostscript_installation_models::InstallationResult& result);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  enum class RunMode { full, continue_after_installer };

  bool windows() const { return platform_ == InstallationPlatform::windows; }
  QString checking_text() const;
  void build_content();
  void build_actions();
  void connect_manager();
  void probe_machine();
  void show_stage(InstallStage stage, const QString& message = {}, const QString& blocking_reason = {});
  void on_install();
  void on_retry();
  void on_recheck();
  void on_cancel();
  void on_official_page();
  void start_run(RunMode mode);
  void on_manager_stage(const QString& text);
  void on_manager_status(const QString& text);
  void on_manager_log_line(const QString& line);
  void on_run_finished(const QVariant& payload);
  void take_focus();

  std::shared_ptr<GhostscriptInstallationManager> manager_;
  bool preview_mode_;
  InstallationPlatform platform_;
  installation_window_kit::Prompts prompts_;
  toolbox_dialog_base::ToolJobThread job_;
  bool running_ = false;
  bool waiting_for_system_installer_ = false;
  bool consent_answered_ = false;
  InstallStage ui_state_ = InstallStage::CHECKING;
  bool closing_ = false;
  int probe_generation_ = 0;
  QTimer focus_timer_;
};

}  // namespace toolbox_ghostscript_installation_dialog
