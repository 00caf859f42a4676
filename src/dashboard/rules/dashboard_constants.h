#pragma once
// Constants the dashboard window, its widgets and the filing dialogs share: the colour palette,
// the status badge colours, the panel and header widths, the mail-count options, the history
// periods, the characters a target name may not hold, and the names of the settings store.

#include "dashboard/mail_limit/dashboard_mail_limit.h"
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

// The palette; each drawing says which entry serves where.
struct Palette {
  const char* night_blue = "#071B35";      // active sidebar entry
  const char* sidebar = "#06162B";         // sidebar background
  const char* primary = "#168BFF";         // main accent: primary buttons, focus and hover borders
  const char* bright = "#00AEEF";          // second accent
  const char* content_bg = "#F5F8FC";      // page background
  const char* card = "#FFFFFF";            // cards, panels, secondary buttons
  const char* border = "#D8E2F0";          // borders
  const char* text = "#172033";            // main text
  const char* text_secondary = "#5E6B7A";  // secondary text
  const char* green = "#18B26B";           // filed, success
  const char* orange = "#FF9F1C";          // to file
  const char* red = "#E5484D";             // error, PDF files
  const char* gray = "#9AA4B2";            // ignored, neutral

  // (name, colour) of every entry, in the order above.
  std::array<std::pair<const char*, const char*>, 13> entries() const {
    return {{{"night_blue", night_blue},
             {"sidebar", sidebar},
             {"primary", primary},
             {"bright", bright},
             {"content_bg", content_bg},
             {"card", card},
             {"border", border},
             {"text", text},
             {"text_secondary", text_secondary},
             {"green", green},
             {"orange", orange},
             {"red", red},
             {"gray", gray}}};
  }
};
inline constexpr Palette COLORS{};

// Badge colours of each status: background first, then text.
inline const std::map<piece_status::PieceStatus, std::pair<QString, QString>> STATUS_BADGE_STYLES = [] {
  std::map<piece_status::PieceStatus, std::pair<QString, QString>> styles;
  for (const piece_status::PieceStatus status : piece_status::ALL_PIECE_STATUSES) {
    const piece_status::BadgeStyle style = piece_status::status_badge_style(status);
    styles.emplace(status, std::pair{style.background, style.text});
  }
  return styles;
}();

inline constexpr int ACTION_PANEL_MIN_WIDTH = 540;
inline constexpr int ACTION_PANEL_DEFAULT_WIDTH = 600;
inline constexpr int ACTION_PANEL_MAX_WIDTH = 850;
// A window narrower than this uses the compact forms of the header.
inline constexpr int HEADER_COMPACT_WIDTH = 1120;

// Characters no target file name (and no folder name) may hold: < > : " | ? * NUL \ /
inline const QString INVALID_TARGET_NAME_CHARS = QStringLiteral("<>:\"|?*") + QChar(u'\0') + QStringLiteral("\\/");

// Console tag of the account switches and of the start of refreshes.
inline constexpr char LOG_PREFIX_6I2I_V0[] = "[6I-2I]";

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
