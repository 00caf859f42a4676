// What the account operations share: registry entry access, time, events and answers.

#include "mail/lifecycle/mail_account_lifecycle_common.h"

#include "mail/accounts/mail_account_entry.h"

#include "foundation/zorva_logging.h"
#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"

#include <QDateTime>

namespace mail_account_lifecycle::common {

namespace {
// Gives the account operations their shared steps: reading fields and positions out of the
// registry's JSON, choosing which collaborators to call, building results, and saving a new entry.
// The `*_of` resolvers copy the caller's options and fill empty members, so an operation calls one
// set of functions whether or not the caller supplied its own. The registry object belongs to the
// caller: lookups and edits work on it in memory, and `save_as_active` alone here writes it out.
const QString ACCOUNT_CATEGORY = QStringLiteral("ACCOUNT");

// The Gmail service's removal of the account's own token file, answered as an account check.
AccountCheckResult delete_gmail_token_for_account_v0(const QString& account_id) {
  const auto [ok, code] = mail_gmail_account_service::delete_gmail_token(account_id);
  return AccountCheckResult{.ok = ok, .code = code};
}
}  // namespace

QString now_timestamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")); }

// An absent key reads as an empty string, so callers test for emptiness and cannot tell a missing
// field from an empty one.
QString field_text(const boost::json::object& entry, const char* key) {
  const auto* value = entry.if_contains(key);
  return value == nullptr ? QString() : json_value_text::value_text(*value);
}

// Returns a reference into the registry, so edits through it change the caller's object. Indexing
// adds a null when the key is absent, and `as_array` then throws because null is not an array.
boost::json::array& accounts_of(boost::json::object& registry) { return registry["accounts"].as_array(); }

QString active_id_of(const boost::json::object& registry) { return field_text(registry, "active_account_id"); }

// Only the stored id is trimmed, so the caller must pass an id already trimmed: stored " a1 "
// matches "a1", but an argument of " a1 " matches nothing. With duplicates the first position
// wins. Each element must be a JSON object, since `get_object` does not check.
int index_of_account(const boost::json::array& accounts, const QString& account_id) {
  for (std::size_t index = 0; index < accounts.size(); ++index)
    if (field_text(accounts[index].get_object(), "account_id").trimmed() == account_id)
      return static_cast<int>(index);
  return -1;
}

mail_secrets_store::MailSecretsStore& store_of(const LifecycleOptions& options) {
  return options.store != nullptr ? *options.store : mail_secrets_store::system_mail_secrets_store();
}

// `ensure_token_ready` gets no default here and stays empty unless the options set it, so test it
// before calling.
GmailTokenServices gmail_services_of(const LifecycleOptions& options) {
  namespace gmail = mail_gmail_account_service;
  GmailTokenServices services = options.gmail;
  if (!services.token_exists) services.token_exists = gmail::gmail_token_exists;
  if (!services.delete_token) services.delete_token = delete_gmail_token_for_account_v0;
  // The endpoint settings are captured by copy, so the returned services do not depend on the
  // options object staying alive.
  if (!services.test_readonly)
    services.test_readonly = [google = options.environment.google](const QString& account_id, const QString& email) {
      const gmail::GmailConnectionTestResult result = gmail::test_gmail_readonly_for_account(account_id, email, google);
      return AccountCheckResult{.ok = result.success, .code = result.error_code};
    };
  return services;
}

// `test_readonly` can still be empty in the result; the other two members are always filled.
MicrosoftTokenServices microsoft_services_of(const LifecycleOptions& options) {
  namespace microsoft = mail_microsoft_account_service;
  MicrosoftTokenServices services = options.microsoft;
  // Captures the raw store pointer, null included, so a store given in the options must outlive
  // the returned services.
  if (!services.has_valid_token)
    services.has_valid_token = [store = options.store](const QString& account_id) {
      return microsoft::has_valid_token(account_id, store);
    };
  if (!services.delete_tokens) services.delete_tokens = microsoft::delete_account_tokens;
  return services;
}

RegistrySuccessSteps success_steps_of(const LifecycleOptions& options) {
  RegistrySuccessSteps steps = options.success_steps;
  if (!steps.apply_reconnect_success)
    steps.apply_reconnect_success = [](const QString& account_id, const ConnectionSettingsChange& change) {
      return mail_accounts_registry::apply_reconnect_success_v0(account_id, change);
    };
  if (!steps.apply_imap_modify_success)
    steps.apply_imap_modify_success = [](const QString& account_id, const ConnectionSettingsChange& change) {
      return mail_accounts_registry::apply_imap_modify_success_v0(account_id, change);
    };
  return steps;
}

void log_account_event(const QString& action, const QString& provider, const QString& result) {
  zorva_logging::Fields fields{{QStringLiteral("provider"), provider}};
  if (!result.isEmpty()) fields.push_back({QStringLiteral("result"), result});
  zorva_logging::product_log(ACCOUNT_CATEGORY, action, fields);
}

void log_rollback_failed(const QString& provider, const QString& phase) {
  zorva_logging::error_log(ACCOUNT_CATEGORY, QStringLiteral("rollback_failed"), std::nullopt,
                           {{QStringLiteral("provider"), provider}, {QStringLiteral("phase"), phase}});
}

AccountOperationResult failure(const QString& code) { return {.ok = false, .code = code, .entry = std::nullopt}; }

AccountOperationResult success(const mail_accounts_registry::MailAccount& account) {
  return {.ok = true, .code = {}, .entry = account};
}

AccountOperationResult success(const boost::json::object& entry) {
  return success(mail_accounts_registry::mail_account_from_entry(entry));
}

// The caller's registry is changed before the save and is not restored on failure: after false it
// still holds the new entry and active id, so discard it or read it again. Duplicates are not
// checked here.
bool save_as_active(boost::json::object& registry, const boost::json::object& entry) {
  accounts_of(registry).push_back(entry);
  registry["active_account_id"] = field_text(entry, "account_id").toStdString();
  try {
    mail_accounts_registry::save_registry(registry);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The result is always a registry code. For example, " Xyz " becomes "xyz", which is returned if
// the registry lists it and replaced by the general code otherwise.
QString registry_code_of_failed_test(const QString& code) {
  const QString word = code.trimmed().toLower();
  if (word.isEmpty() || !mail_accounts_registry::allowed_error_codes().contains(word))
    return QStringLiteral("connection_failed");
  return word;
}

}  // namespace mail_account_lifecycle::common
