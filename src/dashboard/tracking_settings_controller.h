#pragma once
// Owns the tracking settings the window shows (start date, mail count) and their save from the settings dialog; GUI thread only.

#include <boost/json/object.hpp>

#include <QString>

#include <optional>

class QComboBox;
class QLabel;

namespace zorva_pj_dashboard_prototype {

// The header's mail count and the pieces page's "Suivi depuis" label.
struct TrackingSettingsWidgets {
  QComboBox* mail_limit_combo = nullptr;
  QLabel* tracking_since_label = nullptr;
};

class TrackingSettingsController {
 public:
  // `unsaved`: `settings` is a first-run record the start could not save, kept for the whole run
  // instead of reloading.
  TrackingSettingsController(boost::json::object settings, bool unsaved);
  // The widgets it shows the settings in, once they are built.
  void attach_widgets(TrackingSettingsWidgets widgets) { widgets_ = widgets; }

  const boost::json::object& tracking_settings() const { return settings_; }
  // The trimmed start date, "" when none is stored.
  QString tracking_start_date() const;
  // Selects "<n> mails" (the count brought into the allowed values) without signalling the change.
  void apply_mail_limit_to_combo(int mail_limit);
  void sync_mail_limit_combo_from_settings();
  void update_tracking_since_label();
  // Saves the dialog's start date and mail count over the cached settings, re-reads them and
  // shows them; false when the save was refused.
  bool save_tracking_settings_from_dialog(const QString& start_date, int mail_limit);
  // True once, for the first show, when the start's record could not be saved.
  bool take_unsaved_warning();

 private:
  TrackingSettingsWidgets widgets_;
  boost::json::object settings_;
  bool unsaved_ = false;
  bool unsaved_warning_shown_ = false;
};

}  // namespace zorva_pj_dashboard_prototype
