// The tracking settings seen from the main window: the start date and the mail count shown,
// and the save of the settings dialog's choice over the cached record.

#include "dashboard/tracking_settings_controller.h"

#include "dashboard/mail_limit/dashboard_mail_limit.h"
#include "tracking/tracking_settings.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QSignalBlocker>

namespace zorva_pj_dashboard_prototype {

using dashboard_mail_limit::mail_limit_from_settings_v0;

TrackingSettingsController::TrackingSettingsController(boost::json::object settings, bool unsaved)
    : settings_(std::move(settings)), unsaved_(unsaved) {}

QString TrackingSettingsController::tracking_start_date() const {
  const boost::json::value* date = settings_.if_contains("tracking_start_date");
  if (date == nullptr || !date->is_string()) return {};
  return QString::fromUtf8(date->get_string().data(), static_cast<qsizetype>(date->get_string().size())).trimmed();
}

void TrackingSettingsController::apply_mail_limit_to_combo(int mail_limit) {
  const int index = widgets_.mail_limit_combo->findText(
      QStringLiteral("%1 mails").arg(mail_limit_from_settings_v0(mail_limit)), Qt::MatchExactly);
  if (index < 0) return;
  const QSignalBlocker blocker(widgets_.mail_limit_combo);
  widgets_.mail_limit_combo->setCurrentIndex(index);
}

void TrackingSettingsController::sync_mail_limit_combo_from_settings() {
  // The stored count; a first-run record that could not be saved holds for this run.
  const boost::json::object settings = unsaved_ ? settings_ : tracking_settings::load_tracking_settings_v0();
  const boost::json::value* stored = settings.if_contains("mail_limit");
  apply_mail_limit_to_combo(mail_limit_from_settings_v0(stored != nullptr ? *stored : boost::json::value(nullptr)));
}

void TrackingSettingsController::update_tracking_since_label() {
  if (widgets_.tracking_since_label == nullptr) return;
  const QString start = tracking_start_date();
  const QDate date = QDate::fromString(start, QStringLiteral("yyyy-MM-dd"));
  widgets_.tracking_since_label->setText(
      start.isEmpty() ? QString()
                      : QStringLiteral("Suivi depuis : ") +
                            (date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : start));
}

bool TrackingSettingsController::save_tracking_settings_from_dialog(const QString& start_date, int mail_limit) {
  boost::json::object settings = settings_;
  settings["tracking_start_date"] = start_date.toStdString();
  settings["mail_limit"] = mail_limit;
  const boost::json::value* created_at = settings.if_contains("created_at");
  if (created_at == nullptr || !created_at->is_string() || created_at->get_string().empty()) {
    settings["created_at"] = tracking_settings::system_local_now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
  }
  const bool written = tracking_settings::save_tracking_settings_v0(settings);
  // A first-run record that could not be saved stays in force when this save is refused too:
  // the file holds no start date to fall back on.
  if (written || !unsaved_) {
    settings_ = tracking_settings::load_tracking_settings_v0();
    unsaved_ = false;
  }
  apply_mail_limit_to_combo(mail_limit);
  update_tracking_since_label();
  return written;
}

bool TrackingSettingsController::take_unsaved_warning() {
  if (!unsaved_ || unsaved_warning_shown_) return false;
  unsaved_warning_shown_ = true;
  return true;
}

}  // namespace zorva_pj_dashboard_prototype
