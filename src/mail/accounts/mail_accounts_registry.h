#pragma once
// The mail account registry "mail_accounts_state.json": the only source of truth about the
// user's mail accounts, holding no secret. Every read validates the whole file; every
// change reads, changes and writes the whole file inside one registry transaction.

#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/mail_account.h"

#include <QString>
#include <QStringList>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mail_accounts_registry {

inline constexpr char REGISTRY_FILE_NAME[] = "mail_accounts_state.json";
inline constexpr int REGISTRY_VERSION = 1;
inline constexpr double REGISTRY_LOCK_TIMEOUT_SEC = 30.0;

// The value lists of a registry entry.
const QStringList& ALLOWED_CONNECTION_STATUSES();
const QStringList& ALLOWED_SCAN_STATUSES();
const QStringList& allowed_error_codes();  // the empty text first, then the 24 codes
const QStringList& AUTH_RECONNECT_ERROR_CODES();
const QStringList& ALLOWED_AUTH_METHODS();

// True when the text, trimmed and lower-cased, contains one of the secret marker words.
bool contains_forbidden_marker(const QString& text);
// True for a forbidden key or a key holding a marker word; "secret_ref" and "token_ref" never are.
bool is_forbidden_registry_key(const QString& key);

// "ready" for "gmail", "pending_activation" for every other provider word.
QString infer_scan_status_for_provider(const QString& provider);

// Version 1, no active account, no entries.
boost::json::object empty_registry();
// The validated entry, or none when the entry is refused. Idempotent.
std::optional<boost::json::object> sanitize_account_entry(const boost::json::value& entry);
// The validated registry of any value: kept entries, first of each id, the active id rules.
boost::json::object validate_registry_data(const boost::json::value& data);
// The payload of a save with every secret-like key and value removed; the entries stay.
boost::json::value scrub_registry_payload(const boost::json::value& data);

// Holds the registry lock: a process-wide mutex, then the inter-process lock on
// ".mail_accounts_state.json.lock" beside the file, from construction to destruction. A
// transaction opened while the same thread already holds one joins it instead of locking
// again. Throws StorageLockTimeoutError when the other process keeps the lock longer than the
// time-out (30 s unless the options say otherwise; a joining transaction waits for nothing).
struct TransactionOptions {
  double lock_timeout_sec = REGISTRY_LOCK_TIMEOUT_SEC;
};
class RegistryTransaction {
 public:
  explicit RegistryTransaction(const TransactionOptions& options = {});
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;

 private:
  std::unique_lock<std::mutex> process_lock_;
  std::unique_ptr<zorva_storage_runtime::InterprocessFileLock> file_lock_;
};

// The validated registry, read without a lock and without logging. A missing file reads as
// the empty registry; an invalid file raises its storage error.
boost::json::object registry_data();
// The same, logging what was found; called once at start-up.
boost::json::object load_registry();
// Scrubs, validates and writes the whole registry inside a registry transaction.
void save_registry(const boost::json::value& registry);

// The accounts of one read of the registry. A step that asks the registry several questions
// reads the file once and hands this to the calls it makes; the next step reads the file again.
struct RegistryAccounts {
  std::vector<MailAccount> accounts = {};  // the validated entries, in file order
  QString active_account_id = {};          // empty when no account is active

  std::vector<MailAccount> enabled_accounts() const;
  bool has_configured_accounts() const;
  std::optional<MailAccount> active_account() const;
  std::optional<MailAccount> account_by_id(const QString& account_id) const;
};
// The accounts of a validated registry.
RegistryAccounts registry_accounts_of(const boost::json::object& registry);
RegistryAccounts read_registry_accounts();
// The account the start-up repair makes active in place of an active account that cannot be
// scanned; none when there is nothing to repair.
std::optional<QString> scan_ready_replacement_of_active(const RegistryAccounts& registry);

// Queries, each reading the file.
std::vector<MailAccount> list_accounts();
// The validated accounts of a registry file at another place; none when it cannot be read or parsed.
std::vector<MailAccount> list_accounts_in_file(const QString& path);
std::vector<MailAccount> list_enabled_accounts();
bool has_configured_accounts();
bool is_first_mail_account_setup();
std::optional<MailAccount> get_active_account();
std::optional<MailAccount> get_account_by_id(const QString& account_id);
bool account_exists(const QString& account_id);
int count_gmail_registry_accounts_v0();

bool account_scan_is_ready(const MailAccount& account);
bool account_can_be_set_active(const MailAccount& account);
bool account_needs_reconnect(const MailAccount& account);
bool is_authentication_reconnect_error(const QString& code_or_message);
// The account to make active among these: the first enabled scan-ready Gmail account, else
// the first enabled scan-ready one; none when no account qualifies.
std::optional<MailAccount> pick_preferred_scan_ready_account(const std::vector<MailAccount>& accounts);

// Display texts.
QString provider_display_name(const QString& provider, const QString& preset = {});
QString format_account_combo_label(const MailAccount& account);
QString scan_status_display_label(const QString& status);
QString connection_status_display_label(const QString& status);
QString format_connection_timestamp(const QString& stored);

// Updates: each reads, changes and saves the whole registry in one transaction.
bool set_active_account(const QString& account_id);
bool update_account_connection_metadata(const QString& account_id, bool success, const QString& error_code = {});

// Settings a successful reconnection or change writes over the stored ones: an absent value,
// a blank text or a port that does not convert to an integer leaves the stored one.
struct ConnectionSettingsChange {
  std::optional<QString> display_name = std::nullopt;
  std::optional<QString> imap_host = std::nullopt;
  std::optional<boost::json::value> imap_port = std::nullopt;
  std::optional<bool> imap_ssl = std::nullopt;
  std::optional<QString> username = std::nullopt;
};
// The entry marked connected and ready to scan, with the change applied; none (nothing
// written) for a blank id, a missing entry or an entry the sanitiser refuses. Event
// "reconnect_ok".
std::optional<MailAccount> apply_reconnect_success_v0(const QString& account_id,
                                                      const ConnectionSettingsChange& change = {});
// The same without touching the scan status; event "imap_updated".
std::optional<MailAccount> apply_imap_modify_success_v0(const QString& account_id,
                                                        const ConnectionSettingsChange& change = {});
bool mark_account_reconnect_required_v0(const QString& account_id, const QString& error_code = {});
bool update_account_scan_status(const QString& account_id, const QString& scan_status);
QString upsert_account(const QString& provider, const QString& email, const QString& label = {});
bool ensure_registry_scan_metadata_v0();

}  // namespace mail_accounts_registry
