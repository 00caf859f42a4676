#pragma once
// Sample records for the tracking suites: a scanned attachment is written with designated
// initializers naming only the fields a suite relies on; `scanned_in` places it in one account,
// giving it that account's provider, mailbox and both scope forms.

#include "tracking/attachment_records.h"

#include <QString>

namespace sample_records {

// `piece` in the account "provider:mailbox": provider, mailbox, `account_scope` (that text) and
// `legacy_scope` ("provider|mailbox") set from it.
inline attachment_records::ScannedAttachment scanned_in(const QString& account_id,
                                                        attachment_records::ScannedAttachment piece) {
  piece.provider = account_id.section(QLatin1Char(':'), 0, 0);
  piece.mailbox = account_id.section(QLatin1Char(':'), 1);
  piece.account_scope = account_id;
  piece.legacy_scope = piece.provider + QLatin1Char('|') + piece.mailbox;
  return piece;
}

}  // namespace sample_records
