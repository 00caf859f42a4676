// Loosely typed JSON values read as texts, integers and truth values.
#include "mail/accounts/json_value_text.h"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace json_value_text {

namespace {

// Without a precision, to_chars gives the shortest digits that read back as the same number, which
// fit well within the buffer. A whole number such as 5 comes out as "5" and gains ".0"; a form
// with an exponent, infinity and NaN stay as they are.
QString double_text(double number) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
  if (std::isfinite(number) && !text.contains(u'.') && !text.contains(u'e')) text += QStringLiteral(".0");
  return text;
}

}  // namespace

QString value_text(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return {};
    case boost::json::kind::string: {
      const auto& text = value.get_string();
      // The length is passed along, so a zero character inside the text does not cut it short.
      return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    case boost::json::kind::bool_:
      return value.get_bool() ? QStringLiteral("True") : QStringLiteral("False");
    case boost::json::kind::int64:
      return QString::number(value.get_int64());
    case boost::json::kind::uint64:
      return QString::number(value.get_uint64());
    case boost::json::kind::double_:
      return double_text(value.get_double());
    case boost::json::kind::array:
    case boost::json::kind::object:
      return QString::fromStdString(boost::json::serialize(value));
  }
  return {};
}

// Only emptiness counts for a text, so "false" and "0" are both true.
bool truthy(const boost::json::value& value) {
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

std::optional<long long> to_integer(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::int64:
      return value.get_int64();
    case boost::json::kind::uint64:
      // A larger value has no signed counterpart, so it is reported as absent rather than turned
      // negative by the cast.
      if (value.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
      return static_cast<long long>(value.get_uint64());
    case boost::json::kind::double_: {
      const double number = std::trunc(value.get_double());
      // Casting NaN, infinity or a number outside the range of long long is undefined. The limit
      // of 9.0e18 lies just below 2^63, about 9.22e18, so whatever passes can be cast.
      if (!std::isfinite(number) || std::fabs(number) > 9.0e18) return std::nullopt;
      return static_cast<long long>(number);
    }
    case boost::json::kind::string: {
      bool ok = false;
      // The flag is needed because a failed conversion also returns 0. "993" passes, while "993.0"
      // and "0x3e1" give no number.
      const long long number = value_text(value).trimmed().toLongLong(&ok, 10);
      if (!ok) return std::nullopt;
      return number;
    }
    // Booleans end here too, so true never becomes the number 1.
    default:
      return std::nullopt;
  }
}

}  // namespace json_value_text
