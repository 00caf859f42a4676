// The tracking settings in force and the date operations around them.
#include "tracking/tracking_settings.h"

#include "tracking/state/state_store.h"
#include "tracking/state/tracking_settings_document.h"

#include <QRegularExpression>

namespace tracking_settings {
namespace {

// Every date text this file writes has this one fixed form, and parse_iso_date_v0 reads it back.
QString iso_date_text(const QDate& date) { return date.toString(QStringLiteral("yyyy-MM-dd")); }

// Year on four digits; month and day on one or two digits, as the stored dates are read.
std::optional<QDate> date_from_ymd_text(const QString& text) {
  // Both ends are anchored, so nothing may follow the day: "2026-3-7" and "2026-03-07" match,
  // "2026-13-01" does not.
  static const QRegularExpression pattern(
      QStringLiteral("^(\\d{4})-(1[0-2]|0[1-9]|[1-9])-(3[01]|[12]\\d|0[1-9]|[1-9])$"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  // The pattern allows day 31 in every month, so "2026-02-30" gets this far and is only turned
  // down by the calendar check.
  if (!date.isValid()) return std::nullopt;
  return date;
}

std::optional<QDateTime> iso_datetime_from_text(QString text) {
  // Rewriting the suffix leaves the pattern below a single offset form to know:
  // "2026-12-01T09:00:00Z" becomes "2026-12-01T09:00:00+00:00".
  if (text.endsWith(QLatin1Char('Z'))) text = text.left(text.size() - 1) + QStringLiteral("+00:00");
  // Only the forms of an ISO 8601 date-time: a date, "T", a time to the minute, the second or
  // a fraction of it, and an optional offset.
  static const QRegularExpression pattern(QStringLiteral(
      "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,6})?)?([+-]\\d{2}:\\d{2})?$"));
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  // The pattern checks digits, not ranges: "2026-02-30T10:00" matches it and fails here.
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

}  // namespace

QDateTime system_local_now() { return QDateTime::currentDateTime(); }

boost::json::object load_tracking_settings_v0() {
  return state_store::with_state([](state_store::StateAccess& access) { return access.load_tracking_settings_v0(); });
}

bool save_tracking_settings_v0(const boost::json::object& settings) {
  return state_store::with_state([&settings](state_store::StateAccess& access) {
    // The save works on a copy, so whatever it does to its argument cannot reach the caller's
    // document.
    boost::json::object copy = settings;
    return access.save_tracking_settings_v0(copy);
  });
}

void reset_tracking_settings_cache_v0() {
  state_store::with_state([](state_store::StateAccess& access) { access.reset_tracking_settings_cache_v0(); });
}

QString today_iso_date_v0(const LocalClock& clock) { return iso_date_text(clock().date()); }

QString iso_date_days_ago_v0(int days, const LocalClock& clock) {
  // Clamping comes before the sign change: 7 days before 2026-03-03 gives 2026-02-24, while -5
  // becomes 0 and gives today, never a future date.
  return iso_date_text(clock().date().addDays(-std::max(days, 0)));
}

std::optional<QDate> parse_iso_date_v0(const record_fields::FieldValue& value) {
  const QString text = record_fields::value_text(value).trimmed();
  if (text.isEmpty()) return std::nullopt;
  // Cutting at ten characters drops the time from "2026-12-01T10:00". With a short month or day
  // the cut keeps too much: "2026-3-7 10:00" becomes "2026-3-7 1", which is no date.
  return date_from_ymd_text(text.left(10));
}

std::optional<QDateTime> parse_mail_datetime_v0(const record_fields::FieldValue& value) {
  if (record_fields::is_absent(value)) return std::nullopt;
  if (const auto* datetime = std::get_if<QDateTime>(&value)) {
    if (!datetime->isValid()) return std::nullopt;
    return *datetime;
  }
  const QString text = record_fields::value_text(value).trimmed();
  if (text.isEmpty()) return std::nullopt;
  // A capital "T" anywhere commits the text to the ISO form, with no second try as a date:
  // "2026-12-01T10" gives none although it starts with a valid date.
  if (text.contains(QLatin1Char('T'))) return iso_datetime_from_text(text);
  const std::optional<QDate> date = parse_iso_date_v0(text);
  if (!date) return std::nullopt;
  // Without a "T" a written time is lost: "2026-12-01 10:30" becomes local midnight of that day.
  return QDateTime(*date, QTime(0, 0));
}

QString format_tracking_start_display_v0(const QString& iso_date) {
  // Display order is day first: "2026-12-01" shows as "01/12/2026".
  if (const std::optional<QDate> date = parse_iso_date_v0(iso_date)) return date->toString(QStringLiteral("dd/MM/yyyy"));
  return iso_date.isEmpty() ? QStringLiteral("—") : iso_date;
}

std::vector<attachment_records::ScannedAttachment> filter_scan_results_by_tracking_start_v0(
    const std::vector<attachment_records::ScannedAttachment>& scan_results, const QString& start_date) {
  const std::optional<QDate> start = parse_iso_date_v0(start_date);
  if (!start) return scan_results;
  std::vector<attachment_records::ScannedAttachment> kept;
  for (const attachment_records::ScannedAttachment& item : scan_results) {
    // The date is compared in the value's own offset: a mail received at 2026-12-01T00:30+02:00
    // counts as 1 December, though it is still 30 November in UTC. An invalid reception time is
    // tested first, so such items stay in the result.
    if (!item.received_at().isValid() || item.received_at().date() >= *start) kept.push_back(item);
  }
  return kept;
}

}  // namespace tracking_settings
