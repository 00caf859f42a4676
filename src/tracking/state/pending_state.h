#pragma once
// The pending queue "pending_attachments_state.json": finding and removing the pending entry
// of an attachment among the entries of the active account scope.

#include "tracking/record_fields.h"
#include "tracking/state/state_store.h"

#include <QString>

#include <boost/json/object.hpp>

#include <optional>

namespace pending_state {

// The entry under the record's fingerprint; else the first entry in stored order whose
// non-empty stored match key, or whose rebuilt match key, equals the record's (with the sender).
std::optional<QString> find_pending_state_item_key_v0(state_store::StateAccess& access,
                                                      const record_fields::RecordFields& record,
                                                      const QString& sender = {});
std::optional<QString> find_pending_state_item_key_v0(const record_fields::RecordFields& record,
                                                      const QString& sender = {});
std::optional<boost::json::object> lookup_pending_state_entry_v0(const record_fields::RecordFields& record,
                                                                 const QString& sender = {});
// Removes the record's pending entry and saves; nothing when there is none.
void unregister_attachment_pending_v0(const record_fields::RecordFields& record, const QString& sender = {});

}  // namespace pending_state
