#pragma once
// An attachment-shaped record handed to the state operations: a scanned attachment, a display
// attachment or a stored entry, read by field name. The two attachment forms can also take the
// content digest learnt for them; the scanned form is the only one that can be downloaded.

#include "tracking/attachment_records.h"
#include "tracking/record_fields.h"

#include <QString>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace tracked_record {

class TrackedRecord {
 public:
  TrackedRecord(attachment_records::ScannedAttachment& item);  // NOLINT: every record converts implicitly
  TrackedRecord(attachment_records::Attachment& item);         // NOLINT
  explicit TrackedRecord(const boost::json::object& entry);

  const record_fields::RecordFields& fields() const { return fields_; }
  attachment_records::ScannedAttachment* scanned() const { return scanned_; }
  // Sets the record's own `content_sha256`; nothing for a record without that field.
  void set_content_sha256(const QString& sha) const;

 private:
  record_fields::RecordFields fields_;
  attachment_records::ScannedAttachment* scanned_ = nullptr;
  QString* content_sha256_ = nullptr;
};

// Local date and time now, ISO 8601 to the second, without offset.
QString local_now_text();

// The record's `full_name` when it has that field (not trimmed); else its `filename` with "."
// and the extension (`extension`, else `file_ext`, leading points removed) when there is one.
QString original_filename_for_entry(const record_fields::RecordFields& record);
// The record's `size_kb`, else its `size`, else 0: the first that is neither absent nor zero.
boost::json::value entry_size_value(const record_fields::RecordFields& record);

// The first keys of a filed or ignored entry: `fingerprint`, `match_key` (with the sender and
// the original file name) and `original_filename`.
boost::json::object entry_identity_head(const record_fields::RecordFields& record, const QString& sender);
// `from_name` and `sender_name` when a real sender name is known.
void add_sender_name(boost::json::object& entry, const record_fields::RecordFields& record, const QString& sender,
                     const QString& sender_name, const QString& from_name);
// `account_scope` (older form), `provider` and `mailbox` of the record, else of the active scope.
void add_account_metadata(boost::json::object& entry, const record_fields::RecordFields& record);

// A stored text member, empty when absent; non-text values read as their text.
QString entry_text(const boost::json::object& entry, std::string_view name);
// The map under `name`, or null when the member is missing or no map.
const boost::json::object* entry_object(const boost::json::object& entry, std::string_view name);
QString key_text(boost::json::string_view key);

}  // namespace tracked_record
