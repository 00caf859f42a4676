#pragma once
// The account scope of state entries and attachments, the process-wide active account scope
// (with a per-thread override for the workers), the view of a state map limited to it, the
// account metadata stamped on new entries, and the migration that gives older entries
// without an account the scope of the account being refreshed.

#include "tracking/attachment_records.h"
#include "tracking/record_fields.h"

#include <QString>

#include <boost/json/object.hpp>

#include <optional>
#include <vector>

namespace account_scopes {

using record_fields::RecordFields;

QString normalize_provider_for_scope_v0(const QString& value);
QString normalize_mailbox_for_scope_v0(const QString& value);
// "provider|mailbox", or empty for an empty part, a generic mailbox word or no at sign.
QString normalize_account_scope_v0(const QString& provider, const QString& mailbox);
bool account_scope_is_reliable_v0(const QString& value);

QString attachment_account_scope_v0(const RecordFields& record);
// The scope of a state entry; empty for anything but a map. The map form spares callers that
// hold a map the copy into a JSON value.
QString state_entry_account_scope_v0(const boost::json::object& entry);
QString state_entry_account_scope_v0(const boost::json::value& entry);

// The active scope as this thread sees it: its override when one is in effect, else the
// process-wide value. None means no filtering, the empty text means nothing is visible.
std::optional<QString> active_account_scope();
// Sets this thread's override when one is in effect; else sets the process-wide value and
// empties the run set when the new value is not equivalent to the current one.
void set_active_account_scope_v0(const std::optional<QString>& scope);

// While it lives, the active scope of the current thread is `scope`, whatever the
// process-wide value; the workers use it so that they never write the shared scope.
class ScopedAccountScopeOverride {
 public:
  explicit ScopedAccountScopeOverride(std::optional<QString> scope);
  ~ScopedAccountScopeOverride();
  ScopedAccountScopeOverride(const ScopedAccountScopeOverride&) = delete;
  ScopedAccountScopeOverride& operator=(const ScopedAccountScopeOverride&) = delete;
};

// One entry of a state map under `active_scope`: every entry with no active scope, none with
// the empty scope, else the maps whose account scope is equivalent to it.
bool state_entry_visible(const boost::json::value& entry, const std::optional<QString>& active_scope);
// The entries of the map visible under the active scope, in stored order.
boost::json::object scoped_state_items_v0(const boost::json::value& items);

QString derive_active_account_scope_from_scan_v0(const std::vector<attachment_records::ScannedAttachment>& scan);

using attachment_keys::AccountMetadata;
AccountMetadata account_metadata_from_scope_v0(const QString& scope);
AccountMetadata account_metadata_from_scan_item_v0(const RecordFields& item);
// The same metadata when the item names its account (its older scope, else its provider and
// mailbox); none when the active scope's would be taken.
std::optional<AccountMetadata> own_account_metadata_of_scan_item(const RecordFields& item);
// The metadata of the active scope.
AccountMetadata active_account_metadata();
AccountMetadata account_metadata_from_attachment_v0(const RecordFields& record);
// Writes `account_scope`, `provider` and `mailbox` from a reliable scope; nothing otherwise.
void apply_scope_metadata_to_entry_v0(boost::json::object& entry, const QString& scope);

bool entry_matches_scan_for_scope_migration_v0(const boost::json::object& entry,
                                               const attachment_records::ScannedAttachment& item);
bool migrate_single_entry_scope_v0(boost::json::object& entry, const std::optional<QString>& active_scope,
                                   const std::vector<attachment_records::ScannedAttachment>& scan_results);
// Stamps the pending, filed and ignored entries without reliable scope that the scan meets
// with the scanned account's metadata, and saves each file that changed; nothing without an
// account scope.
void migrate_account_scope_states_v0(const std::vector<attachment_records::ScannedAttachment>& scan_results,
                                     const AccountMetadata& account);
// The same migration for scan results whose keys are filled (identity_aliases::fill_attachment_keys).
void migrate_account_scope_states_of_keyed_scan(const std::vector<attachment_records::ScannedAttachment>& scan_results,
                                                const AccountMetadata& account);

}  // namespace account_scopes
