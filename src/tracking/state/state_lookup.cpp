// Lookups shared by the filed, ignored and pending state files.
#include "tracking/state/state_lookup.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/state/items_state_document.h"
#include "tracking/tracked_record.h"
#include "tracking/keys/tracking_match_keys.h"

namespace state_lookup {
namespace {

// Finds entries of a state file's `items` by key and lets through those the active account scope
// may see. A match key goes through the store's index to item keys, and visible_items then fetches
// and filters them one by one. The index definitions are function-local statics shared by preload
// and lookup, so what was built ahead is found again under the same name. The filter comes after
// the index, which therefore serves any scope.
const state_items_index::IndexDefinition& match_key_index() {
  static const state_items_index::IndexDefinition definition{
      QStringLiteral("match_keys"), [](const boost::json::value& entry) {
        if (!entry.is_object()) return QStringList();
        QStringList keys{attachment_identity::build_stored_match_key_v0(entry.get_object())};
        const QString stored = tracked_record::entry_text(entry.get_object(), "match_key");
        if (!stored.isEmpty()) keys << stored;
        return keys;
      }};
  return definition;
}

}  // namespace

std::optional<FoundEntry> visible_item(state_store::StateAccess& access, state_store::StateFile file,
                                       const QString& key, const std::optional<QString>& active_scope) {
  if (key.isEmpty()) return std::nullopt;
  const boost::json::object& items = items_state_document::object_member(access.load(file), "items");
  const boost::json::value* entry = items.if_contains(key.toStdString());
  if (entry == nullptr || !entry->is_object() || !account_scopes::state_entry_visible(*entry, active_scope)) {
    return std::nullopt;
  }
  // The pointer leads into the store's loaded document, so it holds only while that entry stays in
  // place.
  return FoundEntry{key, &entry->get_object()};
}

std::vector<FoundEntry> visible_items(state_store::StateAccess& access, state_store::StateFile file,
                                      const std::vector<QString>& keys, const std::optional<QString>& active_scope) {
  std::vector<FoundEntry> found;
  for (const QString& key : keys) {
    // Keys that are missing, not objects or out of scope are skipped, so the result may be shorter
    // than `keys`.
    if (auto item = visible_item(access, file, key, active_scope)) found.push_back(*item);
  }
  return found;
}

// Entries that are not objects get no index key, so a sender lookup cannot return them.
const state_items_index::IndexDefinition& sender_index() {
  static const state_items_index::IndexDefinition definition{
      QStringLiteral("normalised_sender"), [](const boost::json::value& entry) {
        if (!entry.is_object()) return QStringList();
        return QStringList{
            tracking_match_keys::normalize_sender_for_match_v0(tracked_record::entry_text(entry.get_object(), "sender"))};
      }};
  return definition;
}

void preload_lookup_indexes(state_store::StateFile file) {
  state_store::load_outside_lock(file, {{"items", match_key_index()}, {"items", sender_index()}});
}

std::vector<FoundEntry> match_key_candidates(state_store::StateAccess& access, state_store::StateFile file,
                                             const QString& match_key, const std::optional<QString>& active_scope) {
  return visible_items(access, file, access.index(file, "items", match_key_index()).item_keys(match_key),
                       active_scope);
}

}  // namespace state_lookup
