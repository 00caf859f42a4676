// Attachment-shaped records read by field name.
#include "tracking/record_fields.h"

#include <QTimeZone>

#include <boost/json/serialize.hpp>

#include <cmath>
#include <cstdlib>

#include "foundation/zorva_json_text.h"

namespace record_fields {
namespace {

// The decimal digits of a non-negative number, zeros in front up to `width`.
void append_zero_padded(QString& text, int number, int width) {
  // Twelve places are enough for the ten digits of the largest 32-bit int.
  char digits[12];
  int count = 0;
  // The loop runs at least once, so 0 still gives a digit. Digits come out last first and are
  // added in reverse: 7 at width 2 gets one zero in front, "07".
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  for (int pad = count; pad < width; ++pad) text += QLatin1Char('0');
  while (count > 0) text += QLatin1Char(digits[--count]);
}

}  // namespace

// The getter holds a reference to the entry, and copies of the view share it. No computed keys are
// attached.
RecordFields::RecordFields(const boost::json::object& entry)
    : getter_([&entry](std::string_view name) { return json_field(entry, name); }), entry_(&entry) {}

QString RecordFields::text(std::string_view name) const { return value_text(field(name)); }

FieldValue field_from_json(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return std::monostate{};
    case boost::json::kind::bool_:
      return value.get_bool();
    case boost::json::kind::int64:
      return static_cast<qint64>(value.get_int64());
    case boost::json::kind::uint64:
      // There is no unsigned alternative in FieldValue, so the number becomes a double: its text
      // gains ".0", and values above 2^53 may lose their last digits.
      return static_cast<double>(value.get_uint64());
    case boost::json::kind::double_:
      return value.get_double();
    case boost::json::kind::string:
      return QString::fromUtf8(value.get_string().data(), static_cast<qsizetype>(value.get_string().size()));
    case boost::json::kind::array:
    case boost::json::kind::object:
      // An empty array therefore reads as the text "[]", which is truthy.
      return QString::fromStdString(boost::json::serialize(value));
  }
  return std::monostate{};
}

// A missing field and a stored null both read as absent and cannot be told apart afterwards.
FieldValue json_field(const boost::json::object& entry, std::string_view name) {
  const boost::json::value* value = entry.if_contains(name);
  return value == nullptr ? FieldValue{} : field_from_json(*value);
}

bool is_absent(const FieldValue& value) { return std::holds_alternative<std::monostate>(value); }

// Texts are judged by length alone, so "0" and "False" are true.
bool is_truthy(const FieldValue& value) {
  return std::visit(
      [](const auto& held) -> bool {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;
        } else if constexpr (std::is_same_v<T, bool>) {
          return held;
        } else if constexpr (std::is_same_v<T, qint64> || std::is_same_v<T, double>) {
          return held != 0;
        } else if constexpr (std::is_same_v<T, QString>) {
          return !held.isEmpty();
        } else {
          return held.isValid();
        }
      },
      value);
}

QString float_text(double value) {
  // NaN and the infinities have no JSON number form, so they are handled before the JSON writer is
  // called.
  if (std::isnan(value)) return QStringLiteral("nan");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
  // The JSON text form writes numbers exactly as Python's repr does.
  return QString::fromUtf8(zorva_json_text::dumps(boost::json::value(value))).trimmed();
}

QString iso_datetime_text(const QDateTime& value, QChar separator) {
  if (!value.isValid()) return {};
  // Written digit by digit: the format-string formatters cost many times more, and the
  // identity keys of every piece are built from this text.
  const QDate date = value.date();
  const QTime time = value.time();
  QString text;
  text.reserve(32);
  // The sign is written apart because the padding takes only non-negative numbers: year -44 gives
  // "-0044".
  if (date.year() < 0) text += QLatin1Char('-');
  append_zero_padded(text, std::abs(date.year()), 4);
  text += QLatin1Char('-');
  append_zero_padded(text, date.month(), 2);
  text += QLatin1Char('-');
  append_zero_padded(text, date.day(), 2);
  text += separator;
  append_zero_padded(text, time.hour(), 2);
  text += QLatin1Char(':');
  append_zero_padded(text, time.minute(), 2);
  text += QLatin1Char(':');
  append_zero_padded(text, time.second(), 2);
  const int milliseconds = time.msec();
  // QTime stops at milliseconds, so the six digits end in three zeros: 45 ms becomes 45000 and is
  // written ".045000".
  if (milliseconds != 0) text += QStringLiteral(".%1").arg(milliseconds * 1000, 6, 10, QLatin1Char('0'));
  // Local times stay without an offset; UTC gets "+00:00".
  if (value.timeSpec() != Qt::LocalTime) {
    const int offset = value.offsetFromUtc();
    // Hours and minutes are taken from the absolute value, with the sign written once: -12600
    // seconds gives 3 hours and 1800 / 60 = 30 minutes, "-03:30".
    const int magnitude = std::abs(offset);
    text += QStringLiteral("%1%2:%3")
                .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                .arg(magnitude / 3600, 2, 10, QLatin1Char('0'))
                .arg((magnitude % 3600) / 60, 2, 10, QLatin1Char('0'));
  }
  return text;
}

// Absent and empty text both give an empty result; callers that must distinguish them use
// is_absent on the value. The type shows in the text: integer 5 gives "5", double 5 gives "5.0".
QString value_text(const FieldValue& value) {
  return std::visit(
      [](const auto& held) -> QString {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, bool>) {
          return held ? QStringLiteral("True") : QStringLiteral("False");
        } else if constexpr (std::is_same_v<T, qint64>) {
          return QString::number(held);
        } else if constexpr (std::is_same_v<T, double>) {
          return float_text(held);
        } else if constexpr (std::is_same_v<T, QString>) {
          return held;
        } else {
          return iso_datetime_text(held, QLatin1Char(' '));
        }
      },
      value);
}

}  // namespace record_fields
