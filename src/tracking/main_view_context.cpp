// Which sender cards and pieces the main view shows.
#include "tracking/main_view_context.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/identity_aliases.h"
#include "tracking/ignored_reactivation.h"
#include "tracking/state/items_state_document.h"
#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_account_identity.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/state_lookup.h"
#include "tracking/state/state_store.h"
#include "tracking/tracked_record.h"
#include "tracking/keys/tracking_match_keys.h"
#include "tracking/tracking_settings.h"
#include "foundation/zorva_logging.h"

#include <QHash>

#include <algorithm>
#include <functional>
#include <vector>

namespace main_view_context {
namespace {

using attachment_records::ScannedAttachment;
using boost::json::object;
using piece_status::PieceStatus;
using record_fields::RecordFields;
using tracked_record::entry_text;

// Keys that are empty or end in ":unknown" would make unrelated pieces look identical, so they
// must be filtered out before any comparison.
bool usable_key(const QString& key) { return !key.isEmpty() && !key.endsWith(QLatin1String(":unknown")); }

// A match key made of bars and blanks only names nothing.
bool holds_more_than_bars(const QString& key) {
  // "||" and " | | " give false, while "a||" gives true. Without this test, all records lacking
  // the fields of a match key would share the same key.
  return std::any_of(key.begin(), key.end(),
                     [](QChar character) { return character != QLatin1Char('|') && !character.isSpace(); });
}

// With scope S, message M1 and attachment A1 the key is "S|mid:M1|aid:A1". When either id is
// missing the result is empty, and usable_key drops it later.
QString occurrence_key(const QString& scope_token, const QString& message_id, const QString& attachment_id) {
  if (message_id.isEmpty() || attachment_id.isEmpty()) return {};
  return scope_token + QStringLiteral("|mid:") + message_id + QStringLiteral("|aid:") + attachment_id;
}

// The stored entry of a history item, when it has a non-empty one.
const object* identity_entry_of(const history_model::HistoryItem& item) {
  if (!item.raw_entry || !item.raw_entry->is_object() || item.raw_entry->get_object().empty()) return nullptr;
  return &item.raw_entry->get_object();
}

// The identity keys of a record as collect_attachment_identity_keys_v0 lists them, unusable
// ones and repeats included.
QStringList identity_key_candidates(const RecordFields& attachment, const object* entry, const QString& sender) {
  // An entry given by the caller takes precedence over the one the record itself carries.
  const object* stored = entry != nullptr ? entry : attachment.entry();
  QStringList keys = identity_aliases::attachment_identity_aliases_v0(attachment, stored);
  // The token prefixes each key added below, so equal fingerprints or message ids under two
  // different tokens do not meet.
  const QString scope_token = identity_aliases::identity_scope_token_v0(stored, &attachment);
  if (stored != nullptr) {
    const QString fingerprint = entry_text(*stored, "fingerprint").trimmed();
    if (!fingerprint.isEmpty()) keys << scope_token + QStringLiteral("|fp:") + fingerprint;
    // Match keys are lower-cased here and in the computed branch below; both must stay alike or a
    // stored key would no longer meet a computed one. Fingerprints keep their case.
    const QString match_key = entry_text(*stored, "match_key").trimmed().toLower();
    if (!match_key.isEmpty()) keys << scope_token + QStringLiteral("|mk:") + match_key;
    if (const object* source = tracked_record::entry_object(*stored, "source")) {
      keys << occurrence_key(scope_token, entry_text(*source, "message_id").trimmed(),
                             entry_text(*source, "attachment_id").trimmed());
    }
  }
  // Fingerprint and match key are computed only for a record that carries no entry of its own,
  // such as a displayed row. This test looks at the record, not at the entry argument, so such a
  // record given with an entry yields both stored and computed keys.
  if (attachment.entry() == nullptr) {
    keys << scope_token + QStringLiteral("|fp:") + attachment_identity::build_attachment_fingerprint_v0(attachment);
    const QString match_key = attachment_identity::build_attachment_match_key_v0(attachment, sender).trimmed().toLower();
    if (holds_more_than_bars(match_key)) keys << scope_token + QStringLiteral("|mk:") + match_key;
    keys << occurrence_key(scope_token, attachment.text("message_id").trimmed(),
                           attachment.text("attachment_id").trimmed());
  }
  return keys;
}

// The history item names one of `keys` (history_item_identity_keys_v0 meets them).
bool history_item_overlaps_keys(const history_model::HistoryItem& item, const QSet<QString>& keys) {
  const object* entry = identity_entry_of(item);
  if (entry == nullptr) return false;
  // The list is walked directly instead of being gathered into a set, so the search stops at the
  // first shared key. The usable_key test keeps the answer the same as with the set.
  const QStringList candidates = identity_key_candidates(RecordFields(*entry), entry, item.sender);
  return std::any_of(candidates.begin(), candidates.end(),
                     [&keys](const QString& key) { return usable_key(key) && keys.contains(key); });
}

// The group without its items that name one of `keys`; none when no item is left.
std::optional<history_model::HistorySenderGroup> group_without_keys(const history_model::HistorySenderGroup& group,
                                                                    const QSet<QString>& keys) {
  std::vector<history_model::HistoryItem> items;
  for (const history_model::HistoryItem& item : group.items) {
    if (history_item_overlaps_keys(item, keys)) {
      zorva_logging::diagnostic_log(QStringLiteral("MAIL"), QStringLiteral("history_item_hidden"),
                                    {{QStringLiteral("status"), item.status}});
      continue;
    }
    items.push_back(item);
  }
  // An empty group is reported as none, so that the history shows no sender without items.
  // Otherwise the group is rebuilt from the remaining items rather than just trimmed.
  if (items.empty()) return std::nullopt;
  return history_model::regroup_history_items(group, std::move(items));
}

QSet<QString> keys_of_attachments(const std::vector<Attachment>& attachments, const QString& sender,
                                  const std::function<bool(const Attachment&)>& wanted) {
  QSet<QString> keys;
  for (const Attachment& attachment : attachments) {
    // No entry is passed, so the keys come from the row alone, with the sender of its card used
    // for the computed match key.
    if (wanted(attachment)) keys.unite(collect_attachment_identity_keys_v0(attachment_records::fields_of(attachment), nullptr, sender));
  }
  return keys;
}

// File name and extension of a stored name, split at its last dot ("piece_jointe" when blank).
std::pair<QString, QString> split_stored_name(const object& entry) {
  QString name = entry_text(entry, "original_filename").trimmed();
  if (name.isEmpty()) name = QStringLiteral("piece_jointe");
  // "facture.v2.pdf" gives "facture.v2" and "pdf"; "facture" has no dot and gets an empty
  // extension. With the dot in first place, as in ".pdf", the name part is empty.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return {name, QString()};
  return {name.left(dot), name.mid(dot + 1)};
}

// The display row of an entry that yields no scan item: its stored name, date and size; the
// rest is left to the caller.
Attachment stored_entry_row(const object& entry, PieceStatus status) {
  Attachment row;
  std::tie(row.filename, row.extension) = split_stored_name(entry);
  // An unreadable date leaves the row's default one in place, and a missing or unreadable size
  // becomes 0, so a damaged entry still gives a row.
  if (const auto received = tracking_settings::parse_mail_datetime_v0(entry_text(entry, "mail_date"))) {
    row.received_at = *received;
  }
  const boost::json::value* size = entry.if_contains("size");
  row.size_kb = size != nullptr ? json_value_text::to_integer(*size).value_or(0) : 0;
  row.status = status;
  row.selected = false;
  return row;
}

Attachment display_row(const ScannedAttachment& item, PieceStatus status) {
  Attachment row = attachment_records::scanned_attachment_to_attachment(item, false);
  // The caller's status replaces the one of the scan item, since the row must show the list the
  // entry came from.
  row.status = status;
  return row;
}

// Appends to every active card the entries of `state` (visible under the active scope) of the
// card's sender that the card does not already show, then de-duplicates and sorts its rows.
// Works on the loaded state in place (the rows are built from it, nothing is saved meanwhile).
void enrich_with_context(std::vector<Sender>& senders, state_store::StateFile file,
                         const std::function<Attachment(const QString&, const object&)>& to_row) {
  state_store::with_state([&](state_store::StateAccess& access) {
    const object& items = items_state_document::object_member(access.load(file), "items");
    // The active scope is read once, so that each visibility test of this pass uses the same
    // account.
    const std::optional<QString> active_scope = account_scopes::active_account_scope();
    // With no visible entry there is nothing to add, and the cards are left exactly as they are:
    // no index is asked for and no row is sorted or de-duplicated.
    if (std::none_of(items.begin(), items.end(), [&active_scope](const boost::json::key_value_pair& member) {
          return account_scopes::state_entry_visible(member.value(), active_scope);
        })) {
      return;
    }
    // The visible entries of each active card's sender, in their stored order.
    const state_items_index::StateItemsIndex& by_sender = access.index(file, "items", state_lookup::sender_index());
    for (Sender& sender : senders) {
      if (!is_sender_active_in_main_view_v0(sender)) continue;
      // The set starts with the keys of the rows already on the card and grows with each row
      // added, so two stored entries for the same piece add only one row.
      QSet<QString> shown = sender_attachment_identity_keys_v0(sender);
      // The lookup uses the normalised address, as the display form of a sender varies from mail
      // to mail.
      for (const QString& key : by_sender.item_keys(tracking_match_keys::normalize_sender_for_match_v0(sender.email))) {
        const auto member = items.find(key.toStdString());
        // The index gives keys for the sender whatever the account, so visibility is tested again
        // for each entry before it is shown.
        if (member == items.end() || !account_scopes::state_entry_visible(member->value(), active_scope)) continue;
        if (state_entry_overlaps_identity_keys_v0(member->value(), shown)) continue;
        Attachment row = to_row(key, member->value().get_object());
        // The keys are collected from the finished row, before it is moved into the card and can
        // no longer be read.
        shown.unite(collect_attachment_identity_keys_v0(attachment_records::fields_of(row), nullptr, sender.email));
        sender.attachments.push_back(std::move(row));
      }
      // Newest first. The sort is stable and added rows were appended at the end, so at equal
      // dates the card's original rows stay ahead of the added ones when the duplicates are
      // removed.
      std::stable_sort(sender.attachments.begin(), sender.attachments.end(),
                       [](const Attachment& left, const Attachment& right) { return left.received_at > right.received_at; });
      sender.attachments = identity_aliases::dedupe_attachment_list_v0(sender.attachments);
    }
  });
}

}  // namespace

bool is_sender_active_in_main_view_v0(const Sender& sender) {
  // A card whose pieces are all filed or ignored is not active, and therefore gets no context rows
  // and hides nothing in the history.
  return sender.pending_count() > 0 || sender.error_count() > 0;
}

bool should_show_sender_card_in_main_view_v0(const Sender& sender, const QSet<QString>& recently_resolved_keys) {
  // A card just resolved has no pending piece left and would vanish at once; its key in this set
  // keeps it shown. The set must hold keys built by sender_main_view_key_v0, or the lookup fails.
  return is_sender_active_in_main_view_v0(sender) || recently_resolved_keys.contains(sender_main_view_key_v0(sender));
}

std::vector<Sender> filter_senders_for_main_view_v0(const std::vector<Sender>& senders,
                                                    const QSet<QString>& recently_resolved_keys) {
  std::vector<Sender> shown;
  std::copy_if(senders.begin(), senders.end(), std::back_inserter(shown),
               [&](const Sender& sender) { return should_show_sender_card_in_main_view_v0(sender, recently_resolved_keys); });
  return shown;
}

QString sender_main_view_key_v0(const Sender& sender) {
  const QString address = tracking_match_keys::normalize_sender_for_match_v0(sender.email);
  const QString scope = account_scopes::active_account_scope().value_or(QString()).trimmed();
  return scope.isEmpty() ? address : scope + QLatin1Char('|') + address;
}

QSet<QString> collect_attachment_identity_keys_v0(const RecordFields& attachment, const object* entry,
                                                  const QString& sender) {
  QSet<QString> usable;
  for (const QString& key : identity_key_candidates(attachment, entry, sender)) {
    if (usable_key(key)) usable.insert(key);
  }
  return usable;
}

bool state_entry_overlaps_identity_keys_v0(const boost::json::value& entry, const QSet<QString>& keys,
                                           const QString& sender) {
  // An empty set can meet nothing, so the costly key collection is skipped.
  if (!entry.is_object() || keys.isEmpty()) return false;
  const object& map = entry.get_object();
  // The map serves both as record and as entry, so its stored fingerprint, match key and source
  // ids all take part in the comparison.
  return collect_attachment_identity_keys_v0(RecordFields(map), &map, sender).intersects(keys);
}

std::vector<Attachment> sender_deduped_attachments_v0(const Sender& sender) {
  return identity_aliases::dedupe_attachment_list_v0(sender.attachments);
}

std::map<PieceStatus, int> sender_deduped_status_counts_v0(const Sender& sender) {
  std::map<PieceStatus, int> counts;
  // Each status gets an entry of 0 first, so callers can read any of them without testing for its
  // presence. A piece listed twice on the card counts once.
  for (const PieceStatus status : piece_status::ALL_PIECE_STATUSES) counts[status] = 0;
  for (const Attachment& attachment : sender_deduped_attachments_v0(sender)) ++counts[attachment.status];
  return counts;
}

QSet<QString> sender_attachment_identity_keys_v0(const Sender& sender) {
  return keys_of_attachments(sender_deduped_attachments_v0(sender), sender.email, [](const Attachment&) { return true; });
}

QSet<QString> history_item_identity_keys_v0(const history_model::HistoryItem& item) {
  const object* entry = identity_entry_of(item);
  // An item without a usable stored entry gives an empty set, which overlaps nothing: such an item
  // is never hidden from the history.
  return entry != nullptr ? collect_attachment_identity_keys_v0(RecordFields(*entry), entry, item.sender) : QSet<QString>();
}

QSet<QString> active_card_treated_attachment_keys_v0(const std::vector<Sender>& senders) {
  QSet<QString> keys;
  for (const Sender& sender : senders) {
    // Only active cards count, as the purpose is to avoid showing a piece both on its card and in
    // the history. A card kept only because it was recently resolved leaves its pieces in the
    // history.
    if (!is_sender_active_in_main_view_v0(sender)) continue;
    keys.unite(keys_of_attachments(sender_deduped_attachments_v0(sender), sender.email, [](const Attachment& attachment) {
      return attachment.status == PieceStatus::IGNOREE || attachment.status == PieceStatus::DEJA_RANGEE;
    }));
  }
  return keys;
}

std::vector<history_model::HistorySenderGroup> filter_history_groups_for_active_cards_v0(
    const std::vector<history_model::HistorySenderGroup>& groups, const std::vector<Sender>& senders) {
  // The filter is a temporary, so nothing is remembered between calls; a caller that filters
  // repeatedly gains from keeping its own HistoryActiveCardsFilter.
  return HistoryActiveCardsFilter().filter(groups, active_card_treated_attachment_keys_v0(senders));
}

std::vector<history_model::HistorySenderGroup> HistoryActiveCardsFilter::filter(
    const std::vector<history_model::HistorySenderGroup>& groups, const QSet<QString>& hidden) {
  // Remembered results hold only for the hidden keys they were computed with, so another set of
  // keys discards them all.
  if (hidden != hidden_) {
    filtered_.clear();
    hidden_ = hidden;
  }
  // With nothing to hide the groups go back as they came, without the sort done at the end.
  if (hidden.isEmpty()) return groups;
  // The results are gathered in a new map that replaces the old one at the end, so senders absent
  // from this call are forgotten and the memory does not grow.
  QHash<QString, Filtered> filtered;
  std::vector<history_model::HistorySenderGroup> kept;
  for (const history_model::HistorySenderGroup& group : groups) {
    // An earlier result is reused only if the group is still the same, not merely its address: a
    // new item for the sender forces the group to be filtered again.
    auto earlier = filtered_.find(group.email);
    Filtered result = earlier != filtered_.end() && history_model::same_history_group(earlier->group, group)
                          ? std::move(*earlier)
                          : Filtered{group, group_without_keys(group, hidden)};
    // The kept group is copied out before the result is moved into the map. A group with nothing
    // left is remembered too, so it is not examined again next time.
    if (result.kept) kept.push_back(*result.kept);
    filtered.insert(group.email, std::move(result));
  }
  filtered_ = std::move(filtered);
  // Removing items can change what a group is ordered by, so the order of the input cannot be
  // relied on.
  history_model::sort_history_groups(kept);
  return kept;
}

Attachment ranged_entry_to_display_attachment_v0(const QString& key, const object& entry) {
  object pending;
  for (const char* name : {"mail_date", "from_name", "sender", "size", "match_key", "source", "account_scope", "provider",
                           "mailbox"}) {
    if (const boost::json::value* value = entry.if_contains(name)) pending[name] = *value;
  }
  const QString fingerprint = entry_text(entry, "fingerprint");
  // The map key stands in for a missing fingerprint, so the row can still be identified.
  pending["fingerprint"] = (fingerprint.isEmpty() ? key : fingerprint).toStdString();
  pending["status"] = "ranged";
  if (const std::optional<ScannedAttachment> item = pending_queue::pending_entry_to_scanned_attachment(pending)) {
    return display_row(*item, PieceStatus::DEJA_RANGEE);
  }
  // Without a convertible entry the row is filled by hand, including the provider, mailbox and
  // scopes that a converted item would have brought.
  Attachment row = stored_entry_row(entry, PieceStatus::DEJA_RANGEE);
  row.provider = entry_text(entry, "provider");
  row.mailbox = entry_text(entry, "mailbox");
  if (row.mailbox.isEmpty()) row.mailbox = row.provider;
  // The stored scope comes first, then the one derived from the entry. If no legacy scope can be
  // formed from provider and mailbox, the account scope takes its place, so the two fields never
  // differ by one being blank alone on the legacy side.
  QString scope = entry_text(entry, "account_scope");
  if (scope.isEmpty()) scope = account_scopes::state_entry_account_scope_v0(entry);
  row.account_scope = scope.trimmed();
  row.legacy_scope = mail_account_identity::legacy_account_scope(row.provider, row.mailbox);
  if (row.legacy_scope.isEmpty()) row.legacy_scope = row.account_scope;
  return row;
}

Attachment ignored_entry_to_display_attachment_v0(const object& entry) {
  // This is the same conversion the reactivation uses, so a row shown this way and the piece later
  // put back in the queue rest on the same fields.
  if (const std::optional<ScannedAttachment> item = ignored_reactivation::scan_item_from_ignored_entry_v0(entry)) {
    return display_row(*item, PieceStatus::IGNOREE);
  }
  Attachment row = stored_entry_row(entry, PieceStatus::IGNOREE);
  row.mailbox = entry_text(entry, "mailbox");
  // The provider replaces a missing mailbox, as for filed entries, but the row's provider and
  // scopes are not set here.
  if (row.mailbox.isEmpty()) row.mailbox = entry_text(entry, "provider");
  return row;
}

void enrich_senders_with_ranged_context_v0(std::vector<Sender>& senders) {
  enrich_with_context(senders, state_store::StateFile::FILED, ranged_entry_to_display_attachment_v0);
}

void enrich_senders_with_ignored_context_v0(std::vector<Sender>& senders) {
  // The lambda drops the map key, which the filed entries need as a replacement fingerprint and
  // the ignored ones do not use.
  enrich_with_context(senders, state_store::StateFile::IGNORED,
                      [](const QString&, const object& entry) { return ignored_entry_to_display_attachment_v0(entry); });
}

}  // namespace main_view_context
