#pragma once
// The entries of the pending queue "pending_attachments_state.json": an attachment still to be
// filed (or in error) with a snapshot of its source mail, its registration, the scan result
// rebuilt from it when its mail is no longer among the mails analysed (a carry-over), and the
// merge of a scan with the carry-overs of the active account.

#include "attachment_records.h"
#include "record_fields.h"

#include <QString>

#include <boost/json/object.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace pending_queue {

using attachment_records::ScannedAttachment;
using piece_status::PieceStatus;

// "error" for ERREUR, "pending" for every other status.
QString pending_status_token_from_piece_status(PieceStatus status);
// ERREUR for "error" (trimmed), A_RANGER for anything else.
PieceStatus piece_status_from_pending_token(const QString& token);

// Everything needed to fetch the attachment again or to check its mail without a scan.
boost::json::object pending_attachment_source_snapshot_v0(const ScannedAttachment& item);

// (item key, entry) for the item: a copy of the previous entry updated with the item's fields.
// The key is the trimmed preferred fingerprint, else the previous entry's, else the item's.
std::pair<QString, boost::json::object> build_pending_entry_from_scan_item_v0(
    const ScannedAttachment& item, const boost::json::object* previous = nullptr,
    const QString& preferred_fingerprint = {});

// The scan result an entry stands for, marked as a carry-over; none without source ids.
std::optional<ScannedAttachment> pending_entry_to_scanned_attachment(const boost::json::object& entry);

// (entry scope, trimmed source message id): the entries of one mail of one account.
std::pair<QString, QString> pending_group_key_for_entry_v0(const boost::json::object& entry);

}  // namespace pending_queue
