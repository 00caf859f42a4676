#pragma once
// Attachment-shaped records read by field name, whatever their shape: a scanned attachment,
// a display attachment or a stored state entry (a JSON map). A field the record does not
// have reads as absent.

#include "tracking/attachment_keys.h"

#include <QDateTime>
#include <QString>

#include <boost/json/object.hpp>

#include <functional>
#include <string_view>
#include <variant>

namespace record_fields {

// Absent (or null), a boolean, an integer, a number, a text or a date-time.
using FieldValue = std::variant<std::monostate, bool, qint64, double, QString, QDateTime>;

class RecordFields {
 public:
  using Getter = std::function<FieldValue(std::string_view name)>;
  explicit RecordFields(Getter getter, const attachment_keys::AttachmentKeys* keys = nullptr)
      : getter_(std::move(getter)), keys_(keys) {}
  // A view of a state entry; the entry must outlive the view.
  explicit RecordFields(const boost::json::object& entry);

  FieldValue field(std::string_view name) const { return getter_(name); }
  // The record's field as text (see value_text).
  QString text(std::string_view name) const;
  // The state entry behind the view, when the record is one.
  const boost::json::object* entry() const { return entry_; }
  // The keys computed for the record when it entered tracking, when they were.
  const attachment_keys::AttachmentKeys* keys() const { return keys_; }

 private:
  Getter getter_;
  const boost::json::object* entry_ = nullptr;
  const attachment_keys::AttachmentKeys* keys_ = nullptr;
};

// A JSON value as a field value; arrays and objects read as their compact JSON text.
FieldValue field_from_json(const boost::json::value& value);
// The field `name` of a JSON map (absent when missing or when `entry` is no map).
FieldValue json_field(const boost::json::object& entry, std::string_view name);

bool is_absent(const FieldValue& value);
// False for absent, false, zero, an empty text and an invalid date-time.
bool is_truthy(const FieldValue& value);
// The value's text: empty for absent; "True"/"False"; decimal integers; numbers in their
// shortest round-trip form with ".0" on integral values; texts as they are; date-times in
// ISO 8601 with a blank between date and time.
QString value_text(const FieldValue& value);
// ISO 8601 extended text: date "T" time, ".ffffff" only when the fraction is not zero, the
// UTC offset only when the value carries one.
QString iso_datetime_text(const QDateTime& value, QChar separator = QLatin1Char('T'));
// Shortest round-trip text of a number, ".0" kept on integral values, exponent below 1e-4
// and from 1e16 ("1e-07", "1e+16").
QString float_text(double value);

}  // namespace record_fields
