/*
 * Converts loosely typed JSON values to Qt texts, whole numbers and truth values, and Qt texts
 * back to JSON strings. The field readers look up a member and pass it to the general text
 * conversion, which the number conversion also uses for numeric texts. The functions share no
 * state, and a value that cannot be converted gives an empty text or an absent number.
 */
#include "mail_account_json_values.h"

#include <cmath>

namespace mail_account_json_values {

QString text_of(const boost::json::value& value) {
  // Null is handled before serialising, which would otherwise give the word "null". A boolean does
  // take that route and reads "true" or "false".
  if (value.is_null()) return QString();
  if (const auto* text = value.if_string()) return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
  return QString::fromStdString(boost::json::serialize(value));
}

QString text_field(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value ? text_of(*value) : QString();
}

QString lowered_field(const boost::json::object& object, std::string_view key) {
  return text_field(object, key).trimmed().toLower();
}

// The UTF-8 bytes are held in a local while the JSON string copies them; the explicit length keeps
// embedded zero characters.
boost::json::string json_text(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return boost::json::string(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

std::optional<std::int64_t> whole_number(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::int64:
      return value.get_int64();
    case boost::json::kind::uint64:
      // Values above the signed maximum are refused, since the cast would make them negative.
      if (value.get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(value.get_uint64());
    case boost::json::kind::double_: {
      const double number = std::trunc(value.get_double());
      // NaN and infinity survive truncation and are refused here. The bound stays below 2^63, so
      // the cast is defined; 12.9 becomes 12 and -12.9 becomes -12.
      if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    case boost::json::kind::bool_:
      return value.get_bool() ? 1 : 0;
    case boost::json::kind::string: {
      bool ok = false;
      // Only a complete decimal integer sets the flag: " 42 " gives 42, while "42.0" and the empty
      // text give none.
      const qlonglong number = text_of(value).trimmed().toLongLong(&ok, 10);
      if (!ok) return std::nullopt;
      return number;
    }
    default:
      return std::nullopt;
  }
}

// Texts are judged by emptiness, not by meaning, so "0" and "false" are true.
bool truth_of(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return false;
    case boost::json::kind::bool_:
      return value.get_bool();
    case boost::json::kind::int64:
      return value.get_int64() != 0;
    case boost::json::kind::uint64:
      return value.get_uint64() != 0;
    case boost::json::kind::double_:
      return value.get_double() != 0.0;
    case boost::json::kind::string:
      return !value.get_string().empty();
    case boost::json::kind::array:
      return !value.get_array().empty();
    case boost::json::kind::object:
      return !value.get_object().empty();
  }
  return false;
}

}  // namespace mail_account_json_values
