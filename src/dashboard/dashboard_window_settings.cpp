// The settings dialog seen from the main window: what it is given, and what the window does
// with its result.

#include "dashboard/dashboard_window.h"

#include "dashboard/mail_limit/dashboard_mail_limit.h"
#include "dashboard/settings_dialog.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/state_store.h"
#include "tracking/tracking_settings.h"


namespace zorva_pj_dashboard_prototype {

void PJDashboardWindow::open_settings_dialog_v0() {
  const boost::json::object stored = tracking_settings::load_tracking_settings_v0();
  // Points into the local copy of the settings, so that object has to stay alive while it is read.
  // It is null when no limit is stored, and a JSON null is then passed on.
  const boost::json::value* stored_limit = stored.if_contains("mail_limit");
  // The callbacks capture the window, and the dialog is a local that ends with this method, so it
  // cannot outlive them through this call.
  settings_dialog::ZorvaSettingsDialog dialog(
      this,
      {.tracking_start_date = tracking_start_date(),
       .mail_limit = dashboard_mail_limit::mail_limit_from_settings_v0(stored_limit != nullptr ? *stored_limit : nullptr),
       .cabinet_root_folder = cabinet_root_folder(),
       .on_cabinet_changed = [this](const QString& path) { save_cabinet_root_folder(path); },
       .on_mail_accounts_changed = [this] { on_mail_accounts_registry_changed_v0(); },
       .on_mail_account_lifecycle_v0 = [this](const auto& event) { on_mail_account_lifecycle_v0(event); },
       .on_mail_account_local_data_erased_v0 = [this](const auto& event) { on_mail_account_local_data_erased_v0(event); },
       .on_ignored_files_reset = [this] { on_ignored_files_reset_from_settings_v0(); }},
      {.prompts = collaborators_.prompts,
       .folder_is_readable = collaborators_.folder_is_readable,
       .reset_ignored_files = [this] { reset_ignored_files_from_settings(); },
       .accounts_host = this});
  const bool accepted = dialog.exec() == QDialog::Accepted;
  // Read outside the accepted branch, so a requested update check also runs when the dialog is
  // cancelled.
  const bool check_updates = dialog.updater_check_requested;
  if (accepted) {
    // Only the start date and the mail limit are saved here; the cabinet folder goes through its
    // own callback instead. The outcome is kept for later because the template changes are
    // committed whether or not this save succeeded, and the warning comes after both.
    const bool written = tracking_settings_->save_tracking_settings_from_dialog(dialog.selected_tracking_start_date(),
                                                                                dialog.selected_mail_limit());
    dialog.template_panel()->commit_to_disk();
    if (!written) {
      collaborators_.prompts.warning(
          this, QStringLiteral("Réglages non enregistrés"),
          QStringLiteral("Les réglages de suivi n'ont pas pu être enregistrés : le fichier de suivi est occupé, "
                         "illisible ou a été modifié ailleurs. Les réglages enregistrés restent en vigueur."));
    }
  } else {
    dialog.template_panel()->discard_changes();
  }
  // Scheduled with a zero delay instead of called directly, because the dialog object still exists
  // until this method returns.
  if (check_updates) single_shot(0, [this] { run_windows_updater_manual_check_v0(); });
}

void PJDashboardWindow::reset_ignored_files_from_settings() {
  // Has to be constructed before the reset, as it is asked afterwards whether a save was refused
  // in between.
  const state_store::RefusedSavesScope refused;
  ignored_state::reset_ignored_files_user_v0();
  if (refused.any_refused()) show_refused_tracking_save_warning();
}

void PJDashboardWindow::on_ignored_files_reset_from_settings_v0() {
  // Rebuilds the senders from the scan results the model already holds, so no new scan is started
  // here; the refresh must follow to draw the reloaded list.
  pieces_model_.reload_senders_from_scan_results(pieces_model_.scan_results(), false);
  refresh_all();
}

}  // namespace zorva_pj_dashboard_prototype
