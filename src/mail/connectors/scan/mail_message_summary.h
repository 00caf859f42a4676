#pragma once
// The message summary: what every mail engine's listing returns, one per message, and the
// metadata of each attachment it describes (no content, except for engines that read it).

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace mail_message_summary {

struct AttachmentMeta {
  QString filename{};
  QString mime_type{};      // "mimeType": type and subtype
  QString attachment_id{};  // "attachmentId": the engine's id of the attachment
  qint64 size = 0;        // declared size in bytes, 0 when the source gives none
  QByteArray data = {};   // decoded content, only for engines that read it
  int index = 0;          // position from 1, only for engines that number it
};

struct MessageSummary {
  QString id;
  QString subject;
  QString from;
  QString date;
  QString body;
  QList<AttachmentMeta> attachments;
  // Set by the IMAP engines: the UID, the folder's UIDVALIDITY (empty when the server gave
  // none), the folder read, and the formatted INTERNALDATE (empty when none).
  QString uid = {};
  QString uidvalidity = {};
  QString mailbox = {};
  QString folder = {};
  QString internal_date = {};
};

// One page of a listing: the summaries and the next page token (absent on the last page).
struct ListingPage {
  QList<MessageSummary> messages;
  std::optional<QString> next_page_token;
};

}  // namespace mail_message_summary
