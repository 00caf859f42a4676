#include "foundation/zorva_json_text.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

[[noreturn]] void raise_parse_error(const boost::system::error_code& error) {
  throw JsonParseError("JSON invalide: " + error.message());
}

// A parser handler that keeps nothing: the grammar, UTF-8 and depth checks of the DOM
// parser without building the document.
struct DiscardingHandler {
  using error_code = boost::system::error_code;
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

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
  bool on_number_part(json::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, error_code&) { return true; }
  bool on_double(double, json::string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }
};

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
  boost::system::error_code error;
  json::value value = json::parse(json::string_view(bytes.constData(), bytes.size()), error, {}, strict_options());
  if (error) raise_parse_error(error);
  return value;
}

void validate_strict(const QByteArray& bytes) {
  json::basic_parser<DiscardingHandler> parser(strict_options());
  boost::system::error_code error;
  const std::size_t consumed = parser.write_some(false, bytes.constData(), bytes.size(), error);
  if (!error && consumed < static_cast<std::size_t>(bytes.size())) error = json::error::extra_data;
  if (error) raise_parse_error(error);
}

}  // namespace zorva_json_text
