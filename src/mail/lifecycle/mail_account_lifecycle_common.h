#pragma once
// What the account operations share: registry entry access, the operation's time, events,
// the answers and the undoing of a first step when a later one fails.

#include "mail/lifecycle/mail_account_lifecycle.h"

#include <QString>

#include <boost/json.hpp>

namespace mail_account_lifecycle::common {

inline const QString INVALID_CONFIGURATION = QStringLiteral("invalid_configuration");
inline const QString DUPLICATE = QStringLiteral("duplicate");
inline const QString KEYCHAIN_ERROR = QStringLiteral("keychain_error");
inline const QString UNKNOWN_ERROR = QStringLiteral("unknown_error");
inline const QString ACCOUNT_NOT_FOUND = QStringLiteral("account_not_found");
inline const QString NOT_SUPPORTED_YET = QStringLiteral("not_supported_yet");

// Local time, ISO 8601 to the second, without zone.
QString now_timestamp();

QString field_text(const boost::json::object& entry, const char* key);
boost::json::array& accounts_of(boost::json::object& registry);
QString active_id_of(const boost::json::object& registry);
// Index of the entry whose trimmed id equals, or -1.
int index_of_account(const boost::json::array& accounts, const QString& account_id);

mail_secrets_store::MailSecretsStore& store_of(const LifecycleOptions& options);

// The options' services, each empty member filled with the connector's own function where one exists.
GmailTokenServices gmail_services_of(const LifecycleOptions& options);
MicrosoftTokenServices microsoft_services_of(const LifecycleOptions& options);
RegistrySuccessSteps success_steps_of(const LifecycleOptions& options);

// Product event ACCOUNT with the provider word, and the result when given.
void log_account_event(const QString& action, const QString& provider, const QString& result = {});
// Error event ACCOUNT "rollback_failed" naming the undoing that failed: a secret may be left
// with no registry entry.
void log_rollback_failed(const QString& provider, const QString& phase);

AccountOperationResult failure(const QString& code);
AccountOperationResult success(const mail_accounts_registry::MailAccount& account);
// The success of a validated registry entry.
AccountOperationResult success(const boost::json::object& entry);

// Appends the entry, makes it the active account and saves the registry; false when the save fails.
bool save_as_active(boost::json::object& registry, const boost::json::object& entry);

// The code of a failed test, trimmed and lower-cased; "connection_failed" when empty or not a
// registry code.
QString registry_code_of_failed_test(const QString& code);

}  // namespace mail_account_lifecycle::common
