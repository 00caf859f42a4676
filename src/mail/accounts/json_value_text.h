#pragma once
// How the account code reads loosely typed JSON values: the text form of any value, its
// truth value and its integer conversion. Registry entries and the older configuration are
// written by hand or by older versions, so a field may hold a number where a text belongs.

#include <QString>

#include <boost/json/value.hpp>

#include <optional>

namespace json_value_text {

// Text form of a value: a text as it is, null as the empty text, true/false as "True"/"False",
// numbers in decimal (a whole floating-point number keeps ".0"), arrays and objects as JSON.
QString value_text(const boost::json::value& value);

// Truth value: null, false, zero and empty texts, arrays and objects are false.
bool truthy(const boost::json::value& value);

// Integer of a number or of a decimal text (surrounding blanks allowed); a floating-point
// number is truncated. Absent for booleans, other texts, null, arrays and objects.
std::optional<long long> to_integer(const boost::json::value& value);

}  // namespace json_value_text
