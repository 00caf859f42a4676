#pragma once
// Sample records for the tracking suites: the mail of a scanned attachment is written with
// designated initializers naming only the fields a suite relies on; `scanned_in` places it in
// one account, giving it that account's provider, mailbox and both scope forms.

#include "tracking/attachment_records.h"

#include <QString>

namespace sample_records {

// `mail` in the account "provider:mailbox": provider, mailbox, `account_scope` (that text) and
// `legacy_scope` ("provider|mailbox") set from it.
inline attachment_records::ScannedAttachment scanned_in(
    const QString& account_id, mail_scan_readonly_adapter::ReadonlyScannedAttachment mail,
    attachment_records::PieceStatus status = attachment_records::PieceStatus::A_RANGER) {
  attachment_records::ScannedAttachment piece;
  piece.mail = std::move(mail);
  piece.status = status;
  piece.mail.provider = account_id.section(QLatin1Char(':'), 0, 0);
  piece.mail.mailbox = account_id.section(QLatin1Char(':'), 1);
  piece.account_scope = account_id;
  piece.legacy_scope = piece.mail.provider + QLatin1Char('|') + piece.mail.mailbox;
  return piece;
}

}  // namespace sample_records
