#pragma once
// Lookups shared by the filed, ignored and pending state files: which entries the active account
// scope lets through, and the entries of a map whose stored or rebuilt match key equals a
// record's, found through an index in stored order instead of a walk over every entry.

#include "tracking/state/state_store.h"

#include <QString>

#include <boost/json/object.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace state_lookup {

struct FoundEntry {
  QString key;
  const boost::json::object* entry = nullptr;
};

// The visible map under `key` in the file's `items`, or none.
std::optional<FoundEntry> visible_item(state_store::StateAccess& access, state_store::StateFile file,
                                       const QString& key, const std::optional<QString>& active_scope);

// The visible entries of the file's `items` whose non-empty stored `match_key`, or whose match
// key rebuilt from the entry, equals `match_key`, in stored order.
std::vector<FoundEntry> match_key_candidates(state_store::StateAccess& access, state_store::StateFile file,
                                             const QString& match_key, const std::optional<QString>& active_scope);

// Entries by their `sender`, normalised as tracking_match_keys does for matching.
const state_items_index::IndexDefinition& sender_index();

// Loads the file and builds the indexes match_key_candidates and sender_index look up, ahead of
// the first lookup, through state_store::load_outside_lock.
void preload_lookup_indexes(state_store::StateFile file);

// Visible entries of the file's `items` for the item keys given, in that order.
std::vector<FoundEntry> visible_items(state_store::StateAccess& access, state_store::StateFile file,
                                      const std::vector<QString>& keys, const std::optional<QString>& active_scope);

}  // namespace state_lookup
