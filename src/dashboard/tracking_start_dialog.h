#pragma once
// The first-run dialog asking from when attachments are tracked, and the step that makes the
// tracking settings exist.

#include "tracking/tracking_settings.h"

#include <QDialog>
#include <QString>

#include <functional>

#include <boost/json/object.hpp>

class QDateEdit;
class QRadioButton;

namespace zorva_pj_dashboard_prototype {

// Modal: today, the last 7 days, the last 30 days (preselected) or a chosen date.
class TrackingStartDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TrackingStartDialog(QWidget* parent = nullptr,
                               tracking_settings::LocalClock clock = tracking_settings::system_local_now);

  // The chosen start as "yyyy-MM-dd", computed from the local date of this call.
  QString selected_date() const;

 private:
  tracking_settings::LocalClock clock_;
  QRadioButton* today_ = nullptr;
  QRadioButton* last_7_days_ = nullptr;
  QRadioButton* last_30_days_ = nullptr;
  QRadioButton* chosen_date_ = nullptr;
  QDateEdit* date_field_ = nullptr;
};

void show_critical_box(QWidget* parent, const QString& title, const QString& text);

struct EnsureTrackingSettingsOptions {
  QWidget* parent = nullptr;
  tracking_settings::LocalClock clock = tracking_settings::system_local_now;
  // Runs the dialog modally and returns its result.
  std::function<int(QDialog& dialog)> run_dialog = [](QDialog& dialog) { return dialog.exec(); };
  // Shows the critical box that ends the start for an unreadable settings file.
  std::function<void(QWidget* parent, const QString& title, const QString& text)> critical = show_critical_box;
};

struct EnsuredTrackingSettings {
  boost::json::object settings;
  // True when the record built from the dialog's choice could not be saved.
  bool unsaved = false;
};

// The settings in force: those of an existing settings file (production or older copy) with a
// start date; otherwise the dialog's choice (30 days ago when cancelled), saved at once.
// Raises ProductionJsonInvalidError / LegacyJsonInvalidError for a file that holds no JSON.
EnsuredTrackingSettings ensure_tracking_settings_v0(const EnsureTrackingSettingsOptions& options = {});

}  // namespace zorva_pj_dashboard_prototype
