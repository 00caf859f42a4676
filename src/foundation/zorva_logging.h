#pragma once
// The system's only event log: one sanitised line per event on the standard error stream.
// Product events, warnings and errors are always written; diagnostic events only when
// ZORVA_DIAGNOSTIC, trimmed, is "1". Every field passes through ordered redaction rules and the
// finished line is scrubbed of account ids and mail addresses once more, so no line carries a
// secret, mail content, address, account id or file path. Control characters in values are
// escaped so that no value can start a second line. Logging never throws.

#include <QString>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <variant>
#include <vector>

namespace zorva_logging {

// An error as the log sees it: its type name and its message.
struct LogError {
  QString type_name;
  QString message;
};

// LogError of a caught exception: the unqualified, demangled type name and what().
LogError log_error_from(const std::exception& error);

// One field value: absent, a boolean, an integer, a floating-point number, a text or an error.
class LogValue {
 public:
  LogValue() = default;
  LogValue(std::nullopt_t) {}
  LogValue(bool value) : value_(value) {}
  LogValue(int value) : value_(static_cast<std::int64_t>(value)) {}
  LogValue(long value) : value_(static_cast<std::int64_t>(value)) {}
  LogValue(long long value) : value_(static_cast<std::int64_t>(value)) {}
  LogValue(unsigned value) : value_(static_cast<std::int64_t>(value)) {}
  LogValue(unsigned long value) : value_(static_cast<std::int64_t>(value)) {}
  LogValue(unsigned long long value) : value_(static_cast<std::int64_t>(value)) {}
  LogValue(double value) : value_(value) {}
  LogValue(const char* value) : value_(QString::fromUtf8(value)) {}
  LogValue(const QString& value) : value_(value) {}
  LogValue(const LogError& value) : value_(value) {}
  LogValue(const std::exception& error) : value_(log_error_from(error)) {}
  template <typename T>
  LogValue(const std::optional<T>& value) {
    if (value) *this = LogValue(*value);
  }

  using Storage = std::variant<std::monostate, bool, std::int64_t, double, QString, LogError>;
  const Storage& storage() const { return value_; }

 private:
  Storage value_;
};

struct Field {
  QString key;
  LogValue value;
};
using Fields = std::vector<Field>;

// Each writes one line "[CATEGORY] action=... key=value ..." on the standard error stream.
void product_log(const QString& category, const QString& action, const Fields& fields = {}) noexcept;
// Written only when is_diagnostic_enabled(); otherwise returns at once, formatting nothing.
void diagnostic_log(const QString& category, const QString& action, const Fields& fields = {}) noexcept;
void warning_log(const QString& category, const QString& action, const Fields& fields = {}) noexcept;
// The error, when given, is the field "error": it replaces a caller's field of that name, else
// comes after the caller's fields.
void error_log(const QString& category, const QString& action, const std::optional<LogError>& error = std::nullopt,
               const Fields& fields = {}) noexcept;

// ZORVA_DIAGNOSTIC trimmed equals "1"; read at every call.
bool is_diagnostic_enabled();

// First 10 hex digits of SHA-256 of the value's text; empty for an absent, false, zero or empty value.
QString safe_hash(const LogValue& value);
// "gmail", "microsoft", "imap" or "proton" (also as the part before ":" of an account id), else "unknown".
QString normalize_log_provider(const QString& value);

// CR, LF and TAB as \r, \n, \t and other control characters as \xHH, so that a value never
// breaks or forges a line.
QString escape_control_characters(const QString& value);

// Sanitised fields: lower-case keys to texts, in ascending key order.
std::vector<std::pair<QString, QString>> sanitize_log_fields(const Fields& fields);

}  // namespace zorva_logging
