#pragma once
// The settings dialog: tracking start date and mail count (written by its owner on
// "Enregistrer"), the firm root folder and the reset of the ignored files (final at once), the
// update-check request, the client-folder template tab and the mail accounts tab.

#include "dashboard/dashboard_window_collaborators.h"
#include "filing/widgets/client_folder_template_settings_panel.h"
#include "mail/widgets/accounts_tab.h"
#include "tracking/state/ignored_state.h"
#include "tracking/tracking_settings.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QComboBox;
class QDateEdit;
class QLabel;

namespace persistent_window_geometry {
class PersistentWindowGeometry;
}

namespace settings_dialog {

inline constexpr int SETTINGS_DEFAULT_WIDTH = 720;
inline constexpr int SETTINGS_DEFAULT_HEIGHT = 640;
inline constexpr int SETTINGS_MIN_WIDTH = 480;
inline constexpr int SETTINGS_MIN_HEIGHT = 360;
inline constexpr int DEFAULT_TRACKING_DAYS = 30;

// What the owner hands the dialog; every callback is optional.
struct SettingsDialogInputs {
  QString tracking_start_date = {};  // "yyyy-MM-dd", may be empty
  int mail_limit = 100;
  QString cabinet_root_folder = {};
  std::function<void(const QString& path)> on_cabinet_changed = {};
  std::function<void()> on_mail_accounts_changed = {};
  std::function<void(const mail_accounts_settings_ui::AccountLifecycleEvent& event)> on_mail_account_lifecycle_v0 = {};
  std::function<void(const mail_accounts_settings_ui::LocalDataErasedEvent& event)>
      on_mail_account_local_data_erased_v0 = {};
  std::function<void()> on_ignored_files_reset = {};
};

// The boxes, the folder chooser and the services the dialog uses; each defaults to the real one.
struct SettingsDialogCollaborators {
  zorva_pj_dashboard_prototype::DashboardPrompts prompts{};
  std::function<bool(const QString& folder)> folder_is_readable = zorva_pj_dashboard_prototype::folder_is_readable;
  // Empties the ignored state (the window's own also reports a refused save).
  std::function<void()> reset_ignored_files = ignored_state::reset_ignored_files_user_v0;
  tracking_settings::LocalClock clock = tracking_settings::system_local_now;
  client_folder_template_settings_panel::TemplatePanelPrompts template_prompts =
      client_folder_template_settings_panel::qt_dialog_prompts();
  mail_accounts_settings_ui::MailAccountsSettingsHost* accounts_host = nullptr;
  mail_accounts_settings_ui::MailSettingsServices mail_services = {};
};

// The three answers of the question asked before an update check with unsaved tracking edits.
inline constexpr int UPDATE_CHECK_SAVE = 0;
inline constexpr int UPDATE_CHECK_DISCARD = 1;

class ZorvaSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ZorvaSettingsDialog(QWidget* parent, SettingsDialogInputs inputs = {},
                               SettingsDialogCollaborators collaborators = {});
  ~ZorvaSettingsDialog() override;

  // The date field's date as "yyyy-MM-dd".
  QString selected_tracking_start_date() const;
  int selected_mail_limit() const;
  // Only the start date and the mail count make the dialog modified.
  bool is_tracking_settings_dirty_v0() const;

  // Set when the user asked for an update check; read by the owner once the dialog has closed.
  bool updater_check_requested = false;

  const QString& cabinet_root_folder() const { return cabinet_root_folder_; }
  client_folder_template_settings_panel::ClientFolderTemplateSettingsPanel* template_panel() const {
    return template_panel_;
  }
  mail_accounts_settings_ui::MailAccountsSettingsPanel* accounts_panel() const { return accounts_panel_; }
  QDateEdit* date_field() const { return date_field_; }
  QComboBox* mail_limit_combo() const { return mail_limit_combo_; }
  QLabel* cabinet_label() const { return cabinet_label_; }

  // The buttons of the "Général" tab.
  void choose_cabinet_root();
  void on_check_updates_clicked_v0();
  void on_reset_ignored_files_clicked_v0();

  // The accounts tab's notices, passed on to the owner's callbacks.
  void notify_mail_accounts_changed() const;
  void notify_mail_account_lifecycle_v0(const mail_accounts_settings_ui::AccountLifecycleEvent& event) const;
  void notify_mail_account_local_data_erased_v0(const mail_accounts_settings_ui::LocalDataErasedEvent& event) const;

 public:
  void accept() override;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* build_general_tab();
  QWidget* build_accounts_tab();
  // Runs a button's work; an error it raises ends it with one warning.
  void guarded(const std::function<void()>& operation);
  // Saves the geometry and lets the accounts tab's workers go.
  void before_closing();

  const SettingsDialogInputs inputs_;
  const SettingsDialogCollaborators collaborators_;
  const QString initial_start_date_;
  const int initial_mail_limit_;
  QString cabinet_root_folder_;
  QDateEdit* date_field_ = nullptr;
  QComboBox* mail_limit_combo_ = nullptr;
  QLabel* cabinet_label_ = nullptr;
  client_folder_template_settings_panel::ClientFolderTemplateSettingsPanel* template_panel_ = nullptr;
  mail_accounts_settings_ui::MailAccountsSettingsPanel* accounts_panel_ = nullptr;
  std::unique_ptr<persistent_window_geometry::PersistentWindowGeometry> geometry_;
};

}  // namespace settings_dialog
