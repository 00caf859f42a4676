#pragma once
// The entries of the pending queue "pending_attachments_state.json": an attachment still to be
// filed (or in error) with a snapshot of its source mail, its registration, the scan result
// rebuilt from it when its mail is no longer among the mails analysed (a carry-over), and the
// merge of a scan with the carry-overs of the active account.

#include "tracking/attachment_records.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking/record_fields.h"
#include "tracking/state/state_store.h"

#include <QDateTime>
#include <QString>

#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace pending_queue {

using attachment_records::ScannedAttachment;
using piece_status::PieceStatus;

// The local time the queue stamps its entries with (first_seen_at, last_seen_at; the carry-over
// note shows the first as its date); the system's clock unless a caller passes another.
using LocalClock = std::function<QDateTime()>;
QDateTime system_local_time();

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
    const QString& preferred_fingerprint = {}, const LocalClock& clock = system_local_time);
// The same for an item whose keys are filled (identity_aliases::fill_attachment_keys).
std::pair<QString, boost::json::object> pending_entry_of_keyed_item(const ScannedAttachment& item,
                                                                    const boost::json::object* previous,
                                                                    const QString& preferred_fingerprint,
                                                                    const LocalClock& clock);

// The scan result an entry stands for, marked as a carry-over; none without source ids.
std::optional<ScannedAttachment> pending_entry_to_scanned_attachment(const boost::json::object& entry);

// Stores the item, when it is to be filed or in error, under the trimmed preferred fingerprint,
// else its own; an entry of the same occurrence stored under another key is taken over.
// Twins are removed, then the queue is saved; true only when it was written.
bool register_attachment_pending_v0(const ScannedAttachment& item, const QString& preferred_fingerprint = {},
                                    const LocalClock& clock = system_local_time);

// Among all entries of the loaded queue, whatever their account: the entry under the record's
// fingerprint, else the first in stored order whose stored or rebuilt match key equals the
// record's (with the sender) or that shares an identity alias with the record.
std::optional<QString> find_pending_state_item_key_in_items_v0(state_store::StateAccess& access,
                                                               const record_fields::RecordFields& record,
                                                               const QString& sender = {});
// The same search by the keys of a scanned attachment, its match key with its own sender.
std::optional<QString> find_pending_item_key_by_keys(state_store::StateAccess& access,
                                                     const attachment_keys::AttachmentKeys& keys);

// The scan results followed by the carry-overs of the active account that the scan does not
// show, de-duplicated; carry-overs found filed or ignored leave the queue.
std::vector<ScannedAttachment> merge_scan_results_with_pending_queue_v0(const std::vector<ScannedAttachment>& scan_results);
// The same merge of scan results whose keys are filled (identity_aliases::fill_attachment_keys).
std::vector<ScannedAttachment> merge_keyed_scan_results_with_pending_queue(std::vector<ScannedAttachment> scan_results);

// The carry-over in the read-only form the source checks and the fetch take; none without one.
std::optional<mail_scan_readonly_adapter::ReadonlyScannedAttachment> pending_source_probe_item_from_entry_v0(
    const boost::json::object& entry);

// (entry scope, trimmed source message id): the entries of one mail of one account.
std::pair<QString, QString> pending_group_key_for_entry_v0(const boost::json::object& entry);

}  // namespace pending_queue
