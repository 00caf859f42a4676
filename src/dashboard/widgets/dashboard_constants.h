#pragma once
// Constants the dashboard window and its widgets share: the status badge colours, the
// mail-count options, the history periods and the names of the settings store, with the
// palette, the widths and the characters a target name may not hold from the layers below.

#include "dashboard/mail_limit/dashboard_mail_limit.h"
#include "filing/rules/target_filename.h"
#include "foundation/console_tags.h"
#include "foundation/widgets/dashboard_palette.h"
#include "foundation/zorva_qt_managed_task.h"
#include "foundation/zorva_storage_paths.h"
#include "tracking/history_model.h"
#include "tracking/piece_status.h"
#include "tracking/state/tracking_settings_document.h"

#include <QString>

#include <array>
#include <map>
#include <utility>

namespace zorva_pj_dashboard_prototype {

// Badge colours of each status: background first, then text.
inline const std::map<piece_status::PieceStatus, std::pair<QString, QString>> STATUS_BADGE_STYLES = [] {
  std::map<piece_status::PieceStatus, std::pair<QString, QString>> styles;
  for (const piece_status::PieceStatus status : piece_status::ALL_PIECE_STATUSES) {
    const piece_status::BadgeStyle style = piece_status::status_badge_style(status);
    styles.emplace(status, std::pair{style.background, style.text});
  }
  return styles;
}();

// Console tag of the account switches and of the start of refreshes.
inline constexpr const auto& LOG_PREFIX_6I2I_V0 = console_tags::ACCOUNT_SWITCH;

// The values owned by the layers below, under the names the dashboard uses.
inline constexpr QLatin1String SETTINGS_ORG = zorva_storage_paths::QSETTINGS_ORGANIZATION;
inline constexpr QLatin1String SETTINGS_APP = zorva_storage_paths::QSETTINGS_APPLICATION;
inline constexpr int TRACKING_SETTINGS_VERSION = tracking_settings_document::TRACKING_SETTINGS_VERSION;
inline constexpr const auto& MAIL_LIMIT_OPTIONS_V0 = dashboard_mail_limit::MAIL_LIMIT_OPTIONS_V0;
inline constexpr int MAIL_LIMIT_DEFAULT_V0 = dashboard_mail_limit::MAIL_LIMIT_DEFAULT_V0;
inline constexpr int HISTORY_DEFAULT_PERIOD_DAYS = history_model::HISTORY_DEFAULT_PERIOD_DAYS;
inline const std::vector<history_model::HistoryPeriodOption>& HISTORY_PERIOD_OPTIONS_V0() {
  return history_model::history_period_options();
}
using dashboard_mail_limit::mail_limit_from_settings_v0;
using dashboard_mail_limit::selected_mail_limit_v0;

template <typename T>
bool qt_object_is_valid_v0(const QPointer<T>& object) {
  return zorva_qt_managed_task::qt_object_is_valid(object);
}

}  // namespace zorva_pj_dashboard_prototype
