// Disconnection (credentials deleted, account kept) and removal (credentials and entry
// deleted, tracked attachments kept) of an account, and the active account after either.

#include "mail/lifecycle/mail_account_lifecycle.h"

#include "mail/accounts/mail_account_entry.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/lifecycle/mail_account_lifecycle_common.h"

namespace mail_account_lifecycle {

namespace {

using namespace common;
using mail_accounts_registry::RegistryTransaction;

AccountCheckResult deleted() { return {.ok = true, .code = {}}; }
AccountCheckResult not_deleted(const QString& code) { return {.ok = false, .code = code}; }

// Deletes the password or the token of one entry.
AccountCheckResult delete_account_credentials_v0(const boost::json::object& entry, const LifecycleOptions& options) {
  const QString account_id = field_text(entry, "account_id").trimmed();
  if (account_id.isEmpty()) return not_deleted(INVALID_CONFIGURATION);
  const QString provider = mail_account_identity::normalize_provider(field_text(entry, "provider"));
  if (mail_account_identity::uses_imap_keychain_engine_v0(provider)) {
    try {
      store_of(options).delete_mail_password(account_id);  // an absent password counts as deleted
      return deleted();
    } catch (const mail_secrets_store::MailKeychainError&) {
      return not_deleted(KEYCHAIN_ERROR);
    }
  }
  if (const MicrosoftTokenServices microsoft = microsoft_services_of(options);
      provider == QLatin1String("microsoft") && microsoft.delete_tokens) {
    try {
      microsoft.delete_tokens(account_id);
      return deleted();
    } catch (const std::exception&) {
      return not_deleted(UNKNOWN_ERROR);
    }
  }
  if (const GmailTokenServices gmail = gmail_services_of(options); provider == QLatin1String("gmail") && gmail.delete_token) {
    const AccountCheckResult result = gmail.delete_token(account_id);
    if (result.ok) return deleted();
    return not_deleted(result.code.isEmpty() ? UNKNOWN_ERROR : result.code);
  }
  return not_deleted(NOT_SUPPORTED_YET);
}

// The active account once the affected one is changed or gone: the active one when another
// was active (or none was), else the preferred scan-ready account among the others, else none.
QString resolve_active_after_account_change_v0(const boost::json::array& others, const QString& affected_id,
                                            const QString& active_id) {
  if (active_id != affected_id) return active_id;
  std::vector<mail_accounts_registry::MailAccount> accounts;
  for (const auto& entry : others) accounts.push_back(mail_accounts_registry::mail_account_from_entry(entry.get_object()));
  const auto preferred = mail_accounts_registry::pick_preferred_scan_ready_account(accounts);
  return preferred ? preferred->account_id : QString();
}

boost::json::array accounts_other_than(const boost::json::array& accounts, std::size_t index) {
  boost::json::array others;
  for (std::size_t position = 0; position < accounts.size(); ++position)
    if (position != index) others.push_back(accounts[position]);
  return others;
}

enum class Detach { disconnect, remove };

// The entry of a disconnected account: credentials gone, reconnection required.
std::optional<boost::json::object> disconnected_entry(boost::json::object entry, const QString& now) {
  entry["connection_status"] = "needs_reauthentication";
  entry["scan_status"] = "reconnect_required";
  entry["last_error_code"] = "authentication_failed";
  entry["last_connection_test_at"] = now.toStdString();
  return mail_accounts_registry::sanitize_account_entry(entry);
}

// Credentials are deleted before the registry is written; when that fails the registry stays as
// it was. The fallback is the active id as saved.
AccountDetachResult detach_account(Detach detach, const QString& account_id, const LifecycleOptions& options) {
  const QString wanted = account_id.trimmed();
  if (wanted.isEmpty()) return {.ok = false, .code = INVALID_CONFIGURATION, .outcome = {}};
  boost::json::object registry = mail_accounts_registry::registry_data();
  const int found = index_of_account(accounts_of(registry), wanted);
  if (found < 0) return {.ok = false, .code = ACCOUNT_NOT_FOUND, .outcome = {}};
  const bool was_active = active_id_of(registry) == wanted;
  const AccountCheckResult credentials =
      delete_account_credentials_v0(accounts_of(registry)[static_cast<std::size_t>(found)].get_object(), options);
  if (!credentials.ok) return {.ok = false, .code = credentials.code, .outcome = {.was_active = was_active}};

  RegistryTransaction transaction;
  registry = mail_accounts_registry::registry_data();
  boost::json::array& accounts = accounts_of(registry);
  const int index = index_of_account(accounts, wanted);
  if (index < 0) return {.ok = false, .code = ACCOUNT_NOT_FOUND, .outcome = {.was_active = was_active}};
  const auto position = static_cast<std::size_t>(index);
  boost::json::array others = accounts_other_than(accounts, position);
  if (detach == Detach::disconnect) {
    const auto entry = disconnected_entry(accounts[position].get_object(), now_timestamp());
    if (!entry) return {.ok = false, .code = UNKNOWN_ERROR, .outcome = {.was_active = was_active}};
    accounts[position] = *entry;
  } else {
    accounts = others;
  }
  registry["active_account_id"] =
      resolve_active_after_account_change_v0(others, wanted, active_id_of(registry)).toStdString();
  // The registry's own rules may still pick an active account (a single entry always is).
  const QString fallback = active_id_of(mail_accounts_registry::validate_registry_data(registry));
  mail_accounts_registry::save_registry(registry);
  log_account_event(detach == Detach::disconnect ? QStringLiteral("disconnected") : QStringLiteral("removed"),
                    mail_account_identity::split_scope_parts(wanted).first);
  return {.ok = true, .code = {}, .outcome = {.fallback_account_id = fallback, .was_active = was_active}};
}

}  // namespace

AccountDetachResult disconnect_account_v0(const QString& account_id, const LifecycleOptions& options) {
  return detach_account(Detach::disconnect, account_id, options);
}

AccountDetachResult remove_account_v0(const QString& account_id, const LifecycleOptions& options) {
  return detach_account(Detach::remove, account_id, options);
}

}  // namespace mail_account_lifecycle
