#pragma once
// The tracking settings in force (start date, mail limit), the date operations the tracking
// core writes, reads and shows dates with, and the start-date filter of the scan results.

#include "tracking/attachment_records.h"
#include "tracking/record_fields.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace tracking_settings {

// The local date-time now; the date operations take it as an argument so that a caller can
// fix "today".
using LocalClock = std::function<QDateTime()>;
QDateTime system_local_now();

// The settings document of "tracking_settings.json" (normalised); a missing or unreadable
// file gives the empty document. Raises ProductionJsonInvalidError / LegacyJsonInvalidError.
boost::json::object load_tracking_settings_v0();
// True only when the file was written.
bool save_tracking_settings_v0(const boost::json::object& settings);
void reset_tracking_settings_cache_v0();

// "yyyy-MM-dd" of the local date.
QString today_iso_date_v0(const LocalClock& clock = system_local_now);
// The local date `days` days ago (a negative number counts as 0).
QString iso_date_days_ago_v0(int days, const LocalClock& clock = system_local_now);

// The first ten characters of the trimmed text read as year-month-day; none otherwise.
std::optional<QDate> parse_iso_date_v0(const record_fields::FieldValue& value);
// A date-time unchanged; a text with "T" as an ISO 8601 date-time ("Z" meaning UTC; an offset
// only when the text has one); any other text as a date at midnight; none otherwise.
std::optional<QDateTime> parse_mail_datetime_v0(const record_fields::FieldValue& value);

// "dd/MM/yyyy" for a date, the text unchanged when it is no date, "—" when empty.
QString format_tracking_start_display_v0(const QString& iso_date);

// The scan results received on the start date or later (calendar date as received, no
// time-zone conversion), and those without a readable reception time; all of them when the
// start date is no date.
std::vector<attachment_records::ScannedAttachment> filter_scan_results_by_tracking_start_v0(
    const std::vector<attachment_records::ScannedAttachment>& scan_results, const QString& start_date);

}  // namespace tracking_settings
