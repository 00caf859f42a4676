// The managed files' JSON text: Python's indented form written, and the strict reader whose
// numbers are read from their own text, correctly rounded.
#include "foundation/zorva_json_text.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zorva_json_text {
namespace {

namespace json = boost::json;

// Deep enough for any document a person or a program of this system writes; Boost's
// default of 32 would refuse documents Python reads.
constexpr std::size_t MAX_DEPTH = 1000;

json::parse_options strict_options() {
  json::parse_options options;
  options.max_depth = MAX_DEPTH;
  return options;
}

void append_indent(QByteArray& out, int level) {
  static constexpr char SPACES[] = "                                                                ";
  constexpr int SPACE_COUNT = sizeof SPACES - 1;
  out.append('\n');
  for (int remaining = level * 2; remaining > 0; remaining -= SPACE_COUNT)
    out.append(SPACES, std::min(remaining, SPACE_COUNT));
}

void append_string(QByteArray& out, json::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out.append('"');
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p - run);
    run = p + 1;
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
        out.append(escape, 6);
      }
    }
  }
  out.append(run, end - run);
  out.append('"');
}

template <typename Integer>
void append_integer(QByteArray& out, Integer value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr - text);
}

// "[]" or "{}" when empty, else one item per line, indented one level deeper, "," at the end
// of every line but the last, the closing bracket on a line of its own.
template <typename Items, typename AppendItem>
void append_container(QByteArray& out, const Items& items, int level, char open, char close, AppendItem append_item) {
  out.append(open);
  if (items.empty()) {
    out.append(close);
    return;
  }
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.append(',');
    first = false;
    append_indent(out, level + 1);
    append_item(item);
  }
  append_indent(out, level);
  out.append(close);
}

void append_value(QByteArray& out, const json::value& value, int level) {
  switch (value.kind()) {
    case json::kind::null: out.append("null", 4); break;
    case json::kind::bool_: value.get_bool() ? out.append("true", 4) : out.append("false", 5); break;
    case json::kind::int64: append_integer(out, value.get_int64()); break;
    case json::kind::uint64: append_integer(out, value.get_uint64()); break;
    case json::kind::double_: append_float_repr(out, value.get_double()); break;
    case json::kind::string: append_string(out, value.get_string()); break;
    case json::kind::array:
      append_container(out, value.get_array(), level, '[', ']', [&](const json::value& item) {
        append_value(out, item, level + 1);
      });
      break;
    case json::kind::object:
      append_container(out, value.get_object(), level, '{', '}', [&](const json::key_value_pair& member) {
        append_string(out, member.key());
        out.append(": ", 2);
        append_value(out, member.value(), level + 1);
      });
      break;
  }
}

// A lone half of a UTF-16 surrogate pair written as an escape ("\ud800" not followed by its
// low half, or "\udc00" alone). Boost reports the leading case as a plain syntax error.
bool is_lone_surrogate_error(const boost::system::error_code& error, json::string_view text, std::size_t offset) {
  if (error == json::error::illegal_leading_surrogate || error == json::error::illegal_trailing_surrogate ||
      error == json::error::expected_utf16_escape)
    return true;
  if (error != json::error::syntax) return false;
  // The syntax error falls just after the leading half, or after the backslash that follows it.
  for (const std::size_t end : {offset, offset - 1}) {
    if (end < 6 || end > text.size()) continue;
    const json::string_view escape = text.substr(end - 6, 6);
    if (escape[0] == '\\' && escape[1] == 'u' && (escape[2] == 'd' || escape[2] == 'D') &&
        std::strchr("89abAB", escape[3]) && std::isxdigit(static_cast<unsigned char>(escape[4])) &&
        std::isxdigit(static_cast<unsigned char>(escape[5])))
      return true;
  }
  return false;
}

[[noreturn]] void raise_parse_error(const boost::system::error_code& error, json::string_view text, std::size_t offset) {
  if (error == json::error::exponent_overflow)
    throw JsonParseError("JSON invalide: nombre hors des limites d'un double (octet " + std::to_string(offset) + ")");
  if (is_lone_surrogate_error(error, text, offset))
    throw JsonParseError("JSON invalide: demi-caractère UTF-16 isolé dans une chaîne (octet " + std::to_string(offset) + ")");
  throw JsonParseError("JSON invalide: " + error.message() + " (octet " + std::to_string(offset) + ")");
}

// A number's text, handed over in parts when it spans two writes, read as the nearest double.
// Boost's own conversion can be 1 or 2 units in the last place off; std::from_chars rounds
// correctly, so every text Python's repr writes reads back to the very double it came from.
class NumberText {
 public:
  void add_part(json::string_view part) { parts_.append(part.data(), part.size()); }
  void clear() { parts_.clear(); }

  // The double the whole text stands for; an error for a magnitude beyond the largest double
  // (which no writer could write back). One below the smallest denormal reads as zero.
  bool read(double approximate, json::string_view tail, double& value, boost::system::error_code& error) {
    json::string_view text = tail;
    if (!parts_.empty()) {
      parts_.append(tail.data(), tail.size());
      text = parts_;
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    parts_.clear();
    if (result.ec == std::errc()) return true;
    // Out of range: Boost's approximation tells an overflow (near or beyond the largest double)
    // from an underflow (near zero).
    if (std::isinf(approximate) || std::fabs(approximate) > 1.0) {
      error = json::error::exponent_overflow;
      return false;
    }
    value = std::copysign(0.0, approximate);
    return true;
  }

 private:
  std::string parts_;
};

// Builds the document as Boost's own parser does, numbers read from their text.
struct DocumentHandler {
  using error_code = boost::system::error_code;
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  json::value_stack stack;
  NumberText number;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t size, error_code&) {
    stack.push_object(size);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t size, error_code&) {
    stack.push_array(size);
    return true;
  }
  bool on_key_part(json::string_view part, std::size_t, error_code&) {
    stack.push_chars(part);
    return true;
  }
  bool on_key(json::string_view key, std::size_t, error_code&) {
    stack.push_key(key);
    return true;
  }
  bool on_string_part(json::string_view part, std::size_t, error_code&) {
    stack.push_chars(part);
    return true;
  }
  bool on_string(json::string_view text, std::size_t, error_code&) {
    stack.push_string(text);
    return true;
  }
  bool on_number_part(json::string_view part, error_code&) {
    number.add_part(part);
    return true;
  }
  bool on_int64(std::int64_t value, json::string_view, error_code&) {
    number.clear();
    stack.push_int64(value);
    return true;
  }
  bool on_uint64(std::uint64_t value, json::string_view, error_code&) {
    number.clear();
    stack.push_uint64(value);
    return true;
  }
  bool on_double(double approximate, json::string_view tail, error_code& error) {
    double value = 0.0;
    if (!number.read(approximate, tail, value, error)) return false;
    stack.push_double(value);
    return true;
  }
  bool on_bool(bool value, error_code&) {
    stack.push_bool(value);
    return true;
  }
  bool on_null(error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }
};

// A parser handler that keeps nothing: the grammar, UTF-8, depth and number checks of the
// document parser without building the document.
struct DiscardingHandler {
  using error_code = boost::system::error_code;
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  NumberText number;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_key_part(json::string_view, std::size_t, error_code&) { return true; }
  bool on_key(json::string_view, std::size_t, error_code&) { return true; }
  bool on_string_part(json::string_view, std::size_t, error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, error_code&) { return true; }
  bool on_number_part(json::string_view part, error_code&) {
    number.add_part(part);
    return true;
  }
  bool on_int64(std::int64_t, json::string_view, error_code&) {
    number.clear();
    return true;
  }
  bool on_uint64(std::uint64_t, json::string_view, error_code&) {
    number.clear();
    return true;
  }
  bool on_double(double approximate, json::string_view tail, error_code& error) {
    double value = 0.0;
    return number.read(approximate, tail, value, error);
  }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }
};

// Runs the parser over the whole text; a parse error or trailing data raises JsonParseError.
template <typename Parser>
void run_parser(Parser& parser, const QByteArray& bytes) {
  const json::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  boost::system::error_code error;
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), error);
  if (!error && consumed < text.size()) error = json::error::extra_data;
  if (error) raise_parse_error(error, text, consumed);
}

}  // namespace

// Python's float repr: the shortest digits that read back to the same double, in fixed
// notation with at least one digit after the point when the decimal exponent lies in
// [-4, 16), else as d[.ddd]e±XX with at least two exponent digits.
void append_float_repr(QByteArray& out, double value) {
  if (!std::isfinite(value)) throw JsonSerializeError("nombre non fini non sérialisable en JSON");
  char scientific[32];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
  const char* p = scientific;
  if (*p == '-') {
    out.append('-');
    ++p;
  }
  char digits[24];
  int digit_count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[digit_count++] = *p;
  }
  const char* exponent_text = p + 1;
  if (*exponent_text == '+') ++exponent_text;
  int exponent = 0;
  std::from_chars(exponent_text, result.ptr, exponent);
  if (exponent < -4 || exponent >= 16) {
    out.append(digits[0]);
    if (digit_count > 1) {
      out.append('.');
      out.append(digits + 1, digit_count - 1);
    }
    char tail[8];
    const int length = std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out.append(tail, length);
  } else if (exponent < 0) {
    out.append("0.", 2);
    out.append(QByteArray(-exponent - 1, '0'));
    out.append(digits, digit_count);
  } else if (exponent + 1 < digit_count) {
    out.append(digits, exponent + 1);
    out.append('.');
    out.append(digits + exponent + 1, digit_count - exponent - 1);
  } else {
    out.append(digits, digit_count);
    out.append(QByteArray(exponent + 1 - digit_count, '0'));
    out.append(".0", 2);
  }
}

QByteArray dumps(const boost::json::value& value) {
  QByteArray out;
  append_value(out, value, 0);
  out.append('\n');
  return out;
}

boost::json::value parse_strict(const QByteArray& bytes) {
  json::basic_parser<DocumentHandler> parser(strict_options());
  parser.handler().stack.reset();
  run_parser(parser, bytes);
  return parser.handler().stack.release();
}

void validate_strict(const QByteArray& bytes) {
  json::basic_parser<DiscardingHandler> parser(strict_options());
  run_parser(parser, bytes);
}

}  // namespace zorva_json_text
