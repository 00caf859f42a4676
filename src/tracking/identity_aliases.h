#pragma once
// Identity aliases: short texts naming one occurrence of an attachment in one mail account,
// whatever its form (scanned attachment, display attachment, pending/filed/ignored entry),
// and the de-duplications built on them: scan lists, display lists, a sender's card and the
// pending queue.
//
// Key forms, S being the scope token (possibly empty):
//   occurrence  S|mid:<message id>|aid:<attachment id>
//   loose       S|loose:<sender>|<file name>|<mail date>|<size>
//   fingerprint S|fp:<fingerprint>
// Empty keys and keys ending with ":unknown" are never aliases.
//
// A record that is itself a state entry also serves as the entry when none is given.

#include "tracking/attachment_records.h"
#include "tracking/piece_status.h"
#include "tracking/record_fields.h"
#include "tracking/state/state_store.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace identity_aliases {

using record_fields::RecordFields;

// The entry's scope (its own, its `source` block's), else the record's, in the canonical
// comparison form; else the canonical form of the active scope; else empty.
QString identity_scope_token_v0(const boost::json::object* entry, const RecordFields* record);

QString attachment_loose_fallback_key_v0(const RecordFields& record, const boost::json::object* entry = nullptr);
// The occurrence key when both ids are known (the entry's `source` block first), else the loose key.
QString attachment_loose_identity_key_v0(const RecordFields& record, const boost::json::object* entry = nullptr);
// The display keys with and without the entry; the loose keys only when neither display key
// names both ids; the entry's fingerprint key. Ordered, without repeats.
QStringList attachment_identity_aliases_v0(const RecordFields& record, const boost::json::object* entry = nullptr);
QStringList scan_item_identity_keys_v0(const attachment_records::ScannedAttachment& item,
                                       const boost::json::object* entry = nullptr);
// The aliases of a record without entry from its keys: those kept with them, else under the
// active scope's token.
QStringList identity_aliases_of_keys(const attachment_keys::AttachmentKeys& keys);
// Gives the item its keys (attachment_keys.h), computed from its fields as they stand.
void fill_attachment_keys(attachment_records::ScannedAttachment& item);
// Gives the items that have none their keys.
void fill_attachment_keys(std::vector<attachment_records::ScannedAttachment>& items);

// One point for each non-blank `message_id`, `attachment_id`, `mail_subject`, `pending_note`, `filename`.
int attachment_display_completeness_v0(const RecordFields& record);

// What the list de-duplication knows of one item.
struct DedupeCandidate {
  QStringList aliases = {};
  std::optional<piece_status::PieceStatus> status = std::nullopt;
  int score = 0;
  QDateTime received_at = {};
};
// Indexes of the kept items, in the order their slots opened. The first item of a slot
// registers its aliases; a later one sharing an alias replaces the kept item when its status
// wins, or ties and it is more complete, or ties on both and was received strictly later.
std::vector<std::size_t> dedupe_slots_by_identity_aliases(const std::vector<DedupeCandidate>& candidates);

template <typename Item>
std::vector<Item> dedupe_items_by_identity_aliases_v0(
    const std::vector<Item>& items, const std::function<QStringList(const Item&)>& aliases_of,
    const std::function<std::optional<piece_status::PieceStatus>(const Item&)>& status_of,
    const std::function<int(const Item&)>& score_of, const std::function<QDateTime(const Item&)>& received_at_of) {
  std::vector<DedupeCandidate> candidates;
  candidates.reserve(items.size());
  for (const Item& item : items) {
    candidates.push_back({aliases_of(item), status_of(item), score_of(item), received_at_of(item)});
  }
  std::vector<Item> kept;
  for (const std::size_t index : dedupe_slots_by_identity_aliases(candidates)) kept.push_back(items[index]);
  return kept;
}

// First appearance order kept.
std::vector<attachment_records::ScannedAttachment> dedupe_scanned_attachments_v0(
    const std::vector<attachment_records::ScannedAttachment>& items);
// The same for items whose keys are filled, by the aliases kept with them.
std::vector<attachment_records::ScannedAttachment> dedupe_keyed_scanned_attachments(
    const std::vector<attachment_records::ScannedAttachment>& items);
// Newest first, ties by lower-cased full name.
std::vector<attachment_records::Attachment> dedupe_attachment_list_v0(
    const std::vector<attachment_records::Attachment>& items);
// The same choice and order as indexes into the caller's own attachments.
std::vector<std::size_t> dedupe_attachment_order(const std::vector<const attachment_records::Attachment*>& items);
void dedupe_sender_attachments_v0(attachment_records::Sender& sender);

// The index of the pending queue's entries by their aliases, each entry serving as its own
// source. The scope token of an entry without account falls back to the active scope, so
// there is one index per active scope, its keys always computed under that scope.
state_items_index::IndexDefinition pending_entry_alias_index();

// De-duplicates the loaded pending document's `items` (an entry's aliases with itself as
// entry; the longer one-line JSON text wins, the later one on a tie) and returns how many
// entries went. The caller saves when it is not 0.
int dedupe_pending_state_items_v0(state_store::StateAccess& access);

}  // namespace identity_aliases
