#include "attachment_records.h"

#include <QSet>

#include <algorithm>

namespace attachment_records {
namespace {

using record_fields::FieldValue;

FieldValue time_field(const QDateTime& value) {
  return value.isValid() ? FieldValue{value} : FieldValue{};
}

int count_status(const std::vector<Attachment>& attachments, PieceStatus status) {
  return static_cast<int>(std::count_if(attachments.begin(), attachments.end(),
                                        [status](const Attachment& item) { return item.status == status; }));
}

const Attachment* latest_attachment(const std::vector<Attachment>& attachments) {
  const Attachment* latest = nullptr;
  for (const Attachment& item : attachments) {
    if (latest == nullptr || latest->received_at < item.received_at) latest = &item;
  }
  return latest;
}

}  // namespace

int Sender::pending_count() const { return count_status(attachments, PieceStatus::A_RANGER); }
int Sender::error_count() const { return count_status(attachments, PieceStatus::ERREUR); }
int Sender::ignored_count() const { return count_status(attachments, PieceStatus::IGNOREE); }

int Sender::distinct_mail_count() const {
  QSet<QString> message_ids;
  for (const Attachment& item : attachments) {
    if (!item.message_id.isEmpty()) message_ids.insert(item.message_id);
  }
  return message_ids.isEmpty() ? static_cast<int>(attachments.size()) : static_cast<int>(message_ids.size());
}

std::optional<QDateTime> Sender::latest_date() const {
  const Attachment* latest = latest_attachment(attachments);
  if (latest == nullptr) return std::nullopt;
  return latest->received_at;
}

std::optional<QString> Sender::primary_mailbox() const {
  const Attachment* latest = latest_attachment(attachments);
  if (latest == nullptr) return std::nullopt;
  return latest->mailbox;
}

record_fields::RecordFields fields_of(const ScannedAttachment& record) {
  return record_fields::RecordFields([&record](std::string_view name) -> FieldValue {
    if (name == "provider") return record.provider;
    if (name == "mailbox") return record.mailbox;
    if (name == "message_id") return record.message_id;
    if (name == "attachment_id") return record.attachment_id;
    if (name == "from_name") return record.from_name;
    if (name == "from_email") return record.from_email;
    if (name == "received_at") return time_field(record.received_at);
    if (name == "subject") return record.subject;
    if (name == "filename") return record.filename;
    if (name == "file_ext") return record.file_ext;
    if (name == "size_kb") return record.size_kb;
    if (name == "status") return piece_status::piece_status_text(record.status);
    if (name == "pending_carryover") return record.pending_carryover;
    if (name == "pending_note") return record.pending_note;
    if (name == "mime_type") return record.mime_type;
    if (name == "declared_size_bytes") return record.declared_size_bytes;
    if (name == "content_id") return record.content_id;
    if (name == "content_location") return record.content_location;
    if (name == "disposition") return record.disposition;
    if (name == "account_scope") return record.account_scope;
    if (name == "legacy_scope") return record.legacy_scope;
    if (name == "uidvalidity") return record.uidvalidity;
    if (name == "folder") return record.folder;
    if (name == "content_sha256") return record.content_sha256;
    return {};
  });
}

record_fields::RecordFields fields_of(const Attachment& record) {
  return record_fields::RecordFields([&record](std::string_view name) -> FieldValue {
    if (name == "filename") return record.filename;
    if (name == "extension") return record.extension;
    if (name == "status") return piece_status::piece_status_text(record.status);
    if (name == "size_kb") return record.size_kb;
    if (name == "selected") return record.selected;
    if (name == "received_at") return time_field(record.received_at);
    if (name == "mail_subject") return record.mail_subject;
    if (name == "mailbox") return record.mailbox;
    if (name == "provider") return record.provider;
    if (name == "account_scope") return record.account_scope;
    if (name == "legacy_scope") return record.legacy_scope;
    if (name == "message_id") return record.message_id;
    if (name == "attachment_id") return record.attachment_id;
    if (name == "pending_carryover") return record.pending_carryover;
    if (name == "pending_note") return record.pending_note;
    if (name == "content_sha256") return record.content_sha256;
    if (name == "exact_group_count") return static_cast<qint64>(record.exact_group_count);
    if (name == "full_name") return record.full_name();
    return {};
  });
}

}  // namespace attachment_records
