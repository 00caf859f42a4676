// Finding and removing pending entries.
#include "tracking/state/pending_state.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/state/state_lookup.h"

namespace pending_state {
namespace {

using state_store::StateAccess;
using state_store::StateFile;

std::optional<state_lookup::FoundEntry> find_entry(StateAccess& access, const record_fields::RecordFields& record,
                                                   const QString& sender) {
  // The search is a callback so that it can run on more than one reading of the record. Both the
  // fingerprint and the match key are built from the reading it is given, not from `record`.
  return attachment_identity::lookup_with_earlier_reading(
      record, [&](const record_fields::RecordFields& reading) -> std::optional<state_lookup::FoundEntry> {
        const std::optional<QString> active = account_scopes::active_account_scope();
        // The direct fingerprint hit is tried first, limited to the active scope; match keys count
        // only when it finds nothing. Identity aliases are not used here, unlike in the
        // pending_queue search.
        if (auto own = state_lookup::visible_item(access, StateFile::PENDING,
                                                  attachment_identity::build_attachment_fingerprint_v0(reading), active)) {
          return own;
        }
        const auto candidates = state_lookup::match_key_candidates(
            access, StateFile::PENDING, attachment_identity::build_attachment_match_key_v0(reading, sender), active);
        if (candidates.empty()) return std::nullopt;
        // The candidates come in stored order, so the front one is the earliest entry.
        return candidates.front();
      });
}

}  // namespace

std::optional<QString> find_pending_state_item_key_v0(StateAccess& access, const record_fields::RecordFields& record,
                                                      const QString& sender) {
  const auto found = find_entry(access, record, sender);
  return found ? std::optional<QString>(found->key) : std::nullopt;
}

std::optional<QString> find_pending_state_item_key_v0(const record_fields::RecordFields& record, const QString& sender) {
  return state_store::with_state([&](StateAccess& access) { return find_pending_state_item_key_v0(access, record, sender); });
}

std::optional<boost::json::object> lookup_pending_state_entry_v0(const record_fields::RecordFields& record,
                                                                 const QString& sender) {
  return state_store::with_state([&](StateAccess& access) -> std::optional<boost::json::object> {
    const auto found = find_entry(access, record, sender);
    if (!found) return std::nullopt;
    // The entry is copied while the state is still open, so the caller's object does not depend on
    // later changes to the queue.
    return *found->entry;
  });
}

void unregister_attachment_pending_v0(const record_fields::RecordFields& record, const QString& sender) {
  // Finding, erasing and saving share one state access, so the key found is still the one erased.
  // A record without an entry, or an erasure that removes nothing, causes no write.
  state_store::with_state([&](StateAccess& access) {
    const auto key = find_pending_state_item_key_v0(access, record, sender);
    if (key && access.erase_item(StateFile::PENDING, "items", *key)) {
      access.save_pending_state_v0(access.load_pending_state_v0());
    }
  });
}

}  // namespace pending_state
