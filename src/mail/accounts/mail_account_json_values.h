#pragma once
// Reading loosely typed values out of account records, catalogue choices and state entries,
// the way the rest of the account code expects: texts are taken as given, absent values are
// empty, numbers written as text are numbers.

#include <QString>

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace mail_account_json_values {

// The value as text: a JSON string as is, null as the empty text, anything else in its JSON form.
QString text_of(const boost::json::value& value);

// The member as text (see text_of); the empty text when the member is absent.
QString text_field(const boost::json::object& object, std::string_view key);

// The member as text, trimmed and lower-cased.
QString lowered_field(const boost::json::object& object, std::string_view key);

boost::json::string json_text(const QString& text);

// The value as a whole number: integers as they are, floating-point numbers truncated, booleans
// as 0 or 1, texts holding an integer (blanks around allowed); absent when none of these applies.
std::optional<std::int64_t> whole_number(const boost::json::value& value);

// Truth of a value: null, false, zero, the empty text and empty containers are false.
bool truth_of(const boost::json::value& value);

}  // namespace mail_account_json_values
