// Registration, reconnection check and connection tests of the OAuth accounts (Gmail and
// Microsoft), whose tokens the sign-in flows have stored before these run.

#include "mail/lifecycle/mail_account_lifecycle.h"

#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/lifecycle/mail_account_lifecycle_common.h"

namespace mail_account_lifecycle {

namespace {

using namespace common;
using mail_accounts_registry::RegistryTransaction;

// How the two OAuth providers differ.
struct OAuthFamily {
  QString provider;
  QString display_name;
  QString auth_method;
  // When true, the saved entry also carries "token_ref", set to the account id. The Gmail family
  // keeps the default, so its entries go without that key.
  bool stores_token_ref = false;
  // Asked with the account id before the connection test; Gmail answers with token_exists,
  // Microsoft with has_valid_token.
  std::function<bool(const QString&)> token_stored;
  std::function<AccountCheckResult(const QString&, const QString&)> test_readonly;
  // Deletes the token; false when it could not be deleted.
  std::function<bool(const QString&)> delete_token;
};

// register_oauth_account calls these three through the family without testing them again, so this
// check has to come before gmail_family. ensure_token_ready is not required, because only the
// later connection test uses it.
bool can_register(const GmailTokenServices& gmail) {
  return gmail.token_exists && gmail.delete_token && gmail.test_readonly;
}

bool can_register(const MicrosoftTokenServices& microsoft) {
  return microsoft.has_valid_token && microsoft.test_readonly && microsoft.delete_tokens;
}

// The lambda copies delete_token, so the family does not depend on the lifetime of the services
// object. It reduces the deletion result to its ok flag, the form delete_token_again expects.
OAuthFamily gmail_family(const GmailTokenServices& gmail) {
  return {.provider = QStringLiteral("gmail"),
          .display_name = QStringLiteral("Gmail"),
          .auth_method = QStringLiteral("oauth_google"),
          .token_stored = gmail.token_exists,
          .test_readonly = gmail.test_readonly,
          .delete_token = [delete_token = gmail.delete_token](const QString& id) { return delete_token(id).ok; }};
}

OAuthFamily microsoft_family(const MicrosoftTokenServices& microsoft) {
  return {.provider = QStringLiteral("microsoft"),
          .display_name = QStringLiteral("Microsoft / Outlook"),
          .auth_method = QStringLiteral("oauth_pkce"),
          .stores_token_ref = true,
          .token_stored = microsoft.has_valid_token,
          .test_readonly = microsoft.test_readonly,
          .delete_token = [delete_tokens = microsoft.delete_tokens](const QString& id) {
            // True follows as soon as the call returns, so for Microsoft it takes a thrown
            // std::exception for delete_token_again to log a failed deletion.
            delete_tokens(id);
            return true;
          }};
}

// Deletes the token the sign-in flow wrote; a failure is reported by its event only.
void delete_token_again(const OAuthFamily& family, const QString& account_id) {
  // Starts false so that a refused deletion and a thrown std::exception end in the same event.
  // Callers still return the error that led them here.
  bool deleted = false;
  try {
    deleted = family.delete_token(account_id);
  } catch (const std::exception&) {
  }
  if (!deleted) log_rollback_failed(family.provider, QStringLiteral("token_delete"));
}

// Called after the read-only test has passed, which is why the status is "connected" and both
// timestamps carry the same moment. The id doubles as scope, and the provider word as preset.
boost::json::object oauth_entry(const OAuthFamily& family, const QString& account_id, const QString& email,
                                const QString& now) {
  const std::string id = account_id.toStdString();
  boost::json::object entry{{"account_id", id},
                            {"account_scope", id},
                            {"provider", family.provider.toStdString()},
                            {"provider_preset", family.provider.toStdString()},
                            {"email", email.toStdString()},
                            {"display_name", family.display_name.toStdString()},
                            {"auth_method", family.auth_method.toStdString()},
                            {"enabled", true},
                            {"connection_status", "connected"},
                            {"last_connection_test_at", now.toStdString()},
                            {"last_successful_connection_at", now.toStdString()},
                            {"last_error_code", ""},
                            {"scan_status", "ready"}};
  if (family.stores_token_ref) entry["token_ref"] = id;
  return entry;
}

// The read-only test runs outside the registry lock; the duplicate test is made again inside
// the transaction that saves, where a cancelled sign-in also stops.
AccountOperationResult register_oauth_account(const OAuthFamily& family, const QString& typed_email,
                                              const LifecycleOptions& options) {
  // The id is derived from the normalized address and keys the duplicate check, the token lookup
  // and the saved entry. The sign-in flow must have stored its token under this same id.
  const QString email = mail_account_identity::normalize_email(typed_email);
  const QString account_id = mail_account_identity::build_account_id(family.provider, email);
  if (account_id.isEmpty()) return failure(INVALID_CONFIGURATION);
  // A known account ends here, before the test and without deleting the token, which is looked up
  // by the same id.
  if (mail_accounts_registry::account_exists(account_id)) return failure(DUPLICATE);
  if (!family.token_stored(account_id)) return failure(QStringLiteral("token_save_failed"));
  const AccountCheckResult test = family.test_readonly(account_id, email);
  if (!test.ok) {
    // The account will not be saved, so its token is removed before the translated test code is
    // returned.
    delete_token_again(family, account_id);
    return failure(registry_code_of_failed_test(test.code));
  }

  // Opened before the registry is read, so the duplicate check and the save work on one state.
  // Reading first would let another writer add the same account in between.
  RegistryTransaction transaction;
  boost::json::object registry = mail_accounts_registry::registry_data();
  // The entry already there owns the token file.
  if (index_of_account(accounts_of(registry), account_id) >= 0) return failure(DUPLICATE);
  // The callback is optional. It is asked after the slow test and just before the save, so a
  // cancellation made during the test still takes effect.
  if (options.cancel_requested && options.cancel_requested()) {
    delete_token_again(family, account_id);
    return failure(QStringLiteral("cancelled"));
  }
  // The sanitized entry, not the raw one, is what gets saved and handed back to the caller.
  const auto entry = mail_accounts_registry::sanitize_account_entry(oauth_entry(family, account_id, email, now_timestamp()));
  if (!entry) {
    delete_token_again(family, account_id);
    return failure(INVALID_CONFIGURATION);
  }
  if (!save_as_active(registry, *entry)) {
    delete_token_again(family, account_id);
    return failure(UNKNOWN_ERROR);
  }
  log_account_event(QStringLiteral("registered"), family.provider);
  return success(*entry);
}

// (provider word, trimmed id, address) of an entry; empty texts for anything but a map.
struct EntryIdentity {
  QString provider;
  QString account_id;
  QString email;
};

EntryIdentity identity_of(const mail_accounts_registry::MailAccount& account) {
  return {.provider = mail_account_identity::normalize_provider(account.provider),
          .account_id = account.account_id.trimmed(),
          .email = account.email.trimmed()};
}

AccountCheckResult check_failure(const QString& code) { return {.ok = false, .code = code}; }

}  // namespace

AccountOperationResult secure_register_gmail_account_v0(const QString& email, const LifecycleOptions& options) {
  const GmailTokenServices gmail = gmail_services_of(options);
  if (!can_register(gmail)) return failure(NOT_SUPPORTED_YET);
  return register_oauth_account(gmail_family(gmail), email, options);
}

AccountOperationResult secure_register_microsoft_account_v0(const QString& email, const LifecycleOptions& options) {
  const MicrosoftTokenServices microsoft = microsoft_services_of(options);
  if (!can_register(microsoft)) return failure(NOT_SUPPORTED_YET);
  return register_oauth_account(microsoft_family(microsoft), email, options);
}

// Checks an account entry without writing its status to the registry; the reconnection below does
// that. The token is made ready first, and a failure there skips the read-only test.
AccountCheckResult test_gmail_account_connection_v0(const mail_accounts_registry::MailAccount& account, const LifecycleOptions& options) {
  const EntryIdentity identity = identity_of(account);
  const GmailTokenServices gmail = gmail_services_of(options);
  if (identity.provider != QLatin1String("gmail") || !gmail.ensure_token_ready || !gmail.test_readonly)
    return check_failure(NOT_SUPPORTED_YET);
  if (identity.account_id.isEmpty()) return check_failure(INVALID_CONFIGURATION);
  const AccountCheckResult ready = gmail.ensure_token_ready(identity.account_id);
  // A code given by the service wins; an empty one becomes "credentials_missing", so the caller
  // has a reason to record.
  if (!ready.ok) return check_failure(ready.code.isEmpty() ? QStringLiteral("credentials_missing") : ready.code);
  const AccountCheckResult test = gmail.test_readonly(identity.account_id, identity.email);
  if (test.ok) return {.ok = true, .code = {}};
  return check_failure(test.code.isEmpty() ? QStringLiteral("authentication_failed") : test.code);
}

// Unlike the Gmail check it has no step that readies the token, and its failure codes pass through
// registry_code_of_failed_test instead of being handed on unchanged.
AccountCheckResult test_microsoft_account_connection_v0(const mail_accounts_registry::MailAccount& account,
                                                        const LifecycleOptions& options) {
  const EntryIdentity identity = identity_of(account);
  const MicrosoftTokenServices microsoft = microsoft_services_of(options);
  if (identity.provider != QLatin1String("microsoft") || !microsoft.test_readonly)
    return check_failure(NOT_SUPPORTED_YET);
  if (identity.account_id.isEmpty()) return check_failure(INVALID_CONFIGURATION);
  const AccountCheckResult test = microsoft.test_readonly(identity.account_id, identity.email);
  if (test.ok) return {.ok = true, .code = {}};
  return check_failure(registry_code_of_failed_test(test.code));
}

// Tests the account with the token now stored and applies the success steps only if that passes. A
// failed test marks the account for reconnection with its code; an unknown id or another provider
// returns before anything is marked.
AccountOperationResult secure_reconnect_gmail_account_v0(const QString& account_id, const LifecycleOptions& options) {
  const QString wanted = account_id.trimmed();
  const auto entry = mail_accounts_registry::get_account_by_id(wanted);
  if (!entry || identity_of(*entry).provider != QLatin1String("gmail")) return failure(ACCOUNT_NOT_FOUND);
  const AccountCheckResult test = test_gmail_account_connection_v0(*entry, options);
  if (!test.ok) {
    const QString code = test.code.isEmpty() ? QStringLiteral("authentication_failed") : test.code;
    mail_accounts_registry::mark_account_reconnect_required_v0(wanted, code);
    return failure(code);
  }
  // An empty result means the success could not be recorded, so the caller gets UNKNOWN_ERROR
  // although the connection test passed.
  const auto saved = success_steps_of(options).apply_reconnect_success(wanted, {});
  if (!saved) return failure(UNKNOWN_ERROR);
  return success(*saved);
}

}  // namespace mail_account_lifecycle
