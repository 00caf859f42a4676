#pragma once
// The text form of the system's JSON files and their strict reader.
//
// dumps() writes exactly what Python's json.dumps(value, indent=2, ensure_ascii=False) + "\n"
// writes: 2 spaces per level, "," at the end of each item line, ": " between key and value,
// keys in the object's own order, non-ASCII characters as such, floats in the shortest
// round-trip form of Python's repr.
//
// parse_strict() reads UTF-8 JSON with Boost.JSON: a byte-order mark, invalid UTF-8, comments,
// trailing commas, NaN/Infinity literals and trailing data are refused; a duplicate key keeps
// its first position and its last value. Every number with a fraction or an exponent is read
// from its own text as the nearest double (correctly rounded), so each text Python's repr writes
// reads back to the same double and is written back to the same text; a number beyond the
// largest double (1e400) is refused, as the writer refuses infinity. Integers beyond the 64-bit
// range (below INT64_MIN or above UINT64_MAX) are read as the nearest double, so a rewrite
// stores them in float form.

#include <QByteArray>

#include <boost/json/value.hpp>

#include <stdexcept>

namespace zorva_json_text {

// The bytes are not a JSON document this reader accepts.
class JsonParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value holds something the text form cannot carry (a NaN or an infinite number).
class JsonSerializeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

QByteArray dumps(const boost::json::value& value);

// Appends a number as Python's repr writes it ("1.0", "0.0001", "1e+16", "1.5e-07"), the form
// dumps() uses; throws JsonSerializeError for a NaN or an infinite number.
void append_float_repr(QByteArray& out, double value);

boost::json::value parse_strict(const QByteArray& bytes);

// Checks the bytes exactly as parse_strict does without building the document.
void validate_strict(const QByteArray& bytes);

}  // namespace zorva_json_text
