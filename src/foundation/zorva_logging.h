#pragma once
// The system's only event log: one sanitised line per event on the standard error stream.
// Product events, warnings and errors are always written; diagnostic events only when
// ZORVA_DIAGNOSTIC is "1". Logging never throws.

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

void product_log(const QString& category, const QString& action, const Fields& fields = {});
void diagnostic_log(const QString& category, const QString& action, const Fields& fields = {});
void warning_log(const QString& category, const QString& action, const Fields& fields = {});
// The error, when given, is added as the field "error" after the caller's fields.
void error_log(const QString& category, const QString& action, const std::optional<LogError>& error = std::nullopt,
               const Fields& fields = {});

bool is_diagnostic_enabled();

// First 10 hex digits of SHA-256 of the value's text; empty for an absent, false, zero or empty value.
QString safe_hash(const LogValue& value);
QString normalize_log_provider(const QString& value);

// Sanitised fields: lower-case keys to texts, in ascending key order.
std::vector<std::pair<QString, QString>> sanitize_log_fields(const Fields& fields);

}  // namespace zorva_logging
