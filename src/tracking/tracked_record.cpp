// An attachment-shaped record handed to the state operations.
#include "tracking/tracked_record.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"

#include <QDateTime>

namespace tracked_record {

using record_fields::FieldValue;

// Gives scanned attachments, other attachments and JSON entries one common field view, and builds
// the parts of a state entry from such a view. entry_identity_head starts an entry, then
// add_sender_name and add_account_metadata write into an entry the caller owns. A record made from
// an attachment keeps pointers into it, so the attachment must outlive the record.
TrackedRecord::TrackedRecord(attachment_records::ScannedAttachment& item)
    : fields_(attachment_records::fields_of(item)), scanned_(&item), content_sha256_(&item.content_sha256) {}

TrackedRecord::TrackedRecord(attachment_records::Attachment& item)
    : fields_(attachment_records::fields_of(item)), content_sha256_(&item.content_sha256) {}

TrackedRecord::TrackedRecord(const boost::json::object& entry) : fields_(entry) {}

// Const because the hash is written through the pointer into the wrapped attachment, not into this
// record; with no pointer the call does nothing.
void TrackedRecord::set_content_sha256(const QString& sha) const {
  if (content_sha256_ != nullptr) *content_sha256_ = sha;
}

// Local clock time to the second with no zone offset, so texts from different zones cannot be
// compared as instants.
QString local_now_text() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")); }

QString original_filename_for_entry(const record_fields::RecordFields& record) {
  const FieldValue full_name = record.field("full_name");
  // A full_name that is present wins outright: no extension is added to it.
  if (!record_fields::is_absent(full_name)) return record_fields::value_text(full_name);
  const FieldValue extension_value = record.field("extension");
  // file_ext serves only when extension is not truthy. All leading dots are then stripped, so
  // "..pdf" and "pdf" both turn "report" into "report.pdf".
  QString extension =
      record_fields::value_text(record_fields::is_truthy(extension_value) ? extension_value : record.field("file_ext"));
  while (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
  const QString filename = record.text("filename");
  return extension.isEmpty() ? filename : filename + QLatin1Char('.') + extension;
}

// Takes the first non-zero number or non-empty text, trying size_kb before size, and keeps its
// JSON type. With size_kb 0 and size "12 KB" the result is the text "12 KB"; with neither usable
// it is the integer 0.
boost::json::value entry_size_value(const record_fields::RecordFields& record) {
  for (const std::string_view name : {std::string_view("size_kb"), std::string_view("size")}) {
    const FieldValue value = record.field(name);
    if (const auto* integer = std::get_if<qint64>(&value); integer != nullptr && *integer != 0) {
      return boost::json::value(static_cast<std::int64_t>(*integer));
    }
    if (const auto* number = std::get_if<double>(&value); number != nullptr && *number != 0) {
      return boost::json::value(*number);
    }
    if (const auto* text = std::get_if<QString>(&value); text != nullptr && !text->isEmpty()) {
      return boost::json::value(text->toStdString());
    }
  }
  return boost::json::value(0);
}

boost::json::object entry_identity_head(const record_fields::RecordFields& record, const QString& sender) {
  // Worked out once, so the name stored in the entry is the one the match key was built from.
  const QString original_filename = original_filename_for_entry(record);
  return {{"fingerprint", attachment_identity::build_attachment_fingerprint_v0(record).toStdString()},
          {"match_key", attachment_identity::build_attachment_match_key_v0(record, sender, original_filename).toStdString()},
          {"original_filename", original_filename.toStdString()}};
}

void add_sender_name(boost::json::object& entry, const record_fields::RecordFields& record, const QString& sender,
                     const QString& sender_name, const QString& from_name) {
  const QString name = attachment_records::sender_from_name_for_history_v0(&record, sender, sender_name, from_name);
  // Without a name the entry is left untouched: no empty keys are added and values already there
  // stay.
  if (name.isEmpty()) return;
  entry["from_name"] = name.toStdString();
  entry["sender_name"] = name.toStdString();
}

void add_account_metadata(boost::json::object& entry, const record_fields::RecordFields& record) {
  const account_scopes::AccountMetadata metadata = account_scopes::account_metadata_from_attachment_v0(record);
  // These three keys are overwritten on every call, whatever the entry held before.
  entry["account_scope"] = metadata.account_scope.toStdString();
  entry["provider"] = metadata.provider.toStdString();
  entry["mailbox"] = metadata.mailbox.toStdString();
}

QString entry_text(const boost::json::object& entry, std::string_view name) {
  return record_fields::value_text(record_fields::json_field(entry, name));
}

// Null when the member is missing or is no object. The pointer leads into the entry itself, so it
// must not be used after that member is replaced or removed.
const boost::json::object* entry_object(const boost::json::object& entry, std::string_view name) {
  const boost::json::value* member = entry.if_contains(name);
  return member != nullptr && member->is_object() ? &member->get_object() : nullptr;
}

QString key_text(boost::json::string_view key) {
  // The length is passed explicitly because a string view need not end in a null character.
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace tracked_record
