#pragma once
// The in-memory forms of a piece: the scanned attachment (last scan or pending queue), the
// display attachment of a sender card, and the sender card itself.

#include "piece_status.h"
#include "record_fields.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace attachment_records {

using piece_status::PieceStatus;

struct ScannedAttachment {
  QString provider;
  QString mailbox;
  QString message_id;
  QString attachment_id;
  QString from_name;
  QString from_email;
  QDateTime received_at;  // local time of the mail, no zone
  QString subject;
  QString filename;  // without extension
  QString file_ext;  // without dot
  qint64 size_kb = 0;
  PieceStatus status = PieceStatus::A_RANGER;
  bool pending_carryover = false;
  QString pending_note;
  QString mime_type;
  qint64 declared_size_bytes = 0;
  QString content_id;
  QString content_location;
  QString disposition;
  QString account_scope;  // canonical, provider:address
  QString legacy_scope;   // older form, provider|address
  QString uidvalidity;
  QString folder;
  QString content_sha256;
};

struct Attachment {
  QString filename;
  QString extension;
  PieceStatus status = PieceStatus::A_RANGER;
  qint64 size_kb = 0;
  bool selected = false;
  QDateTime received_at;
  QString mail_subject;
  QString mailbox;
  QString provider;
  QString account_scope;
  QString legacy_scope;
  QString message_id;
  QString attachment_id;
  bool pending_carryover = false;
  QString pending_note;
  QString content_sha256;
  int exact_group_count = 1;
  std::vector<Attachment> exact_group_members;

  // File name, a dot and the extension; the dot stays when the extension is empty.
  QString full_name() const { return filename + QLatin1Char('.') + extension; }
};

struct Sender {
  QString name;
  QString email;
  std::vector<Attachment> attachments;

  int pending_count() const;
  int error_count() const;
  int ignored_count() const;
  // Distinct non-empty message ids; the number of attachments when there is none.
  int distinct_mail_count() const;
  std::optional<QDateTime> latest_date() const;
  // Mailbox of the first attachment with the latest reception time.
  std::optional<QString> primary_mailbox() const;
};

// Field views of the records; the record must outlive the view.
record_fields::RecordFields fields_of(const ScannedAttachment& record);
record_fields::RecordFields fields_of(const Attachment& record);

}  // namespace attachment_records
