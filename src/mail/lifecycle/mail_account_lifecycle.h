#pragma once
// The only way the wizard and the settings change mail accounts: registration, reconnection,
// change of settings or label, OAuth connection tests, disconnection and removal, each keeping
// the account registry and the secret stores (mail passwords, OAuth token files) consistent.

#include "foundation/mail_secrets_store.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"

#include <QString>

#include <boost/json.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace mail_account_lifecycle {

// The providers registered by secure_register_mailbox_provider_v0.
inline constexpr std::array<std::string_view, 6> MAILBOX_PASSWORD_PROVIDERS_V1 = {"ovh",   "bbox",   "free",
                                                                                  "gandi", "orange", "laposte"};

// ----- results ---------------------------------------------------------------------------------

// A registration, reconnection or change: on success the code is empty and the entry is the
// registry entry as saved; on failure the entry is none and the code one of the registry's.
struct AccountOperationResult {
  const bool ok;
  const QString code;
  const std::optional<mail_accounts_registry::MailAccount> entry;
};

// The active account after a disconnection or removal, and whether the account was active.
struct AccountChangeOutcome {
  const QString fallback_account_id = {};
  const bool was_active = false;
};

struct AccountDetachResult {
  const bool ok;
  const QString code;
  const AccountChangeOutcome outcome;
};

// An OAuth connection test, or one step that answers (ok, code).
struct AccountCheckResult {
  const bool ok;
  const QString code;
};

// ----- collaborators ---------------------------------------------------------------------------

// What the Gmail connector offers for one account id. A member left empty is the connector's
// own function where it exists (with the options' environment); an operation whose function
// exists nowhere answers "not_supported_yet".
struct GmailTokenServices {
  std::function<bool(const QString& account_id)> token_exists = {};
  std::function<AccountCheckResult(const QString& account_id)> delete_token = {};
  // Makes the account's own token file ready, migrating an older token when needed.
  std::function<AccountCheckResult(const QString& account_id)> ensure_token_ready = {};
  // The read-only profile test with the expected address.
  std::function<AccountCheckResult(const QString& account_id, const QString& email)> test_readonly = {};
};

// What the Microsoft connector offers for one account id; empty members as for Gmail.
struct MicrosoftTokenServices {
  // A valid access token or a refresh token is stored.
  std::function<bool(const QString& account_id)> has_valid_token = {};
  // The read-only mailbox test with the expected address.
  std::function<AccountCheckResult(const QString& account_id, const QString& email)> test_readonly = {};
  // Deletes the account's token file; raises on failure.
  std::function<void(const QString& account_id)> delete_tokens = {};
};

// Settings a successful reconnection or change writes over the stored ones.
using ConnectionSettingsChange = mail_accounts_registry::ConnectionSettingsChange;

// The registry's two success steps: the saved entry, or none when nothing was written.
using RegistrySuccessStep = std::function<std::optional<mail_accounts_registry::MailAccount>(
    const QString& account_id, const ConnectionSettingsChange& change)>;
// Empty members are the registry's own steps.
struct RegistrySuccessSteps {
  RegistrySuccessStep apply_reconnect_success = {};
  RegistrySuccessStep apply_imap_modify_success = {};
};

struct LifecycleOptions {
  mail_secrets_store::MailSecretsStore* store = nullptr;  // the system's store when none is given
  // The Gmail and Microsoft endpoints and trust the connectors' own functions reach.
  mail_scan_readonly_adapter::ConnectorEnvironment environment = {};
  GmailTokenServices gmail = {};
  MicrosoftTokenServices microsoft = {};
  RegistrySuccessSteps success_steps = {};
  // Asked by the OAuth registrations right before the entry is saved: true when the user
  // cancelled the sign-in meanwhile.
  std::function<bool()> cancel_requested = {};
};

// ----- what the user typed ---------------------------------------------------------------------

// An IMAP or Proton Mail Bridge account. The port is what was typed (a number or a text); an
// absent TLS flag means true for IMAP, false for the Bridge.
struct ServerAccountFields {
  QString email = {};
  QString username = {};
  QString imap_host = {};
  boost::json::value imap_port = nullptr;
  std::optional<bool> imap_ssl = std::nullopt;
  QString provider_preset = {};
  QString display_name = {};
  QString password = {};
};

// An account of a provider whose server is known.
struct GuidedAccountFields {
  QString email = {};
  QString username = {};
  QString display_name = {};
  QString password = {};
};

// ----- registrations ---------------------------------------------------------------------------
// An invalid registry file raises its storage error before any secret is touched.

AccountOperationResult secure_register_imap_account_v0(const ServerAccountFields& fields,
                                                       const LifecycleOptions& options = {});
AccountOperationResult secure_register_proton_account_v0(const ServerAccountFields& fields,
                                                         const LifecycleOptions& options = {});
AccountOperationResult secure_register_yahoo_account_v0(const GuidedAccountFields& fields,
                                                        const LifecycleOptions& options = {});
AccountOperationResult secure_register_icloud_account_v0(const GuidedAccountFields& fields,
                                                         const LifecycleOptions& options = {});
AccountOperationResult secure_register_infomaniak_account_v0(const GuidedAccountFields& fields,
                                                             const LifecycleOptions& options = {});
AccountOperationResult secure_register_mailbox_provider_v0(const QString& provider, const GuidedAccountFields& fields,
                                                           const LifecycleOptions& options = {});
// The sign-in flow has stored the account's token already.
AccountOperationResult secure_register_gmail_account_v0(const QString& email, const LifecycleOptions& options = {});
AccountOperationResult secure_register_microsoft_account_v0(const QString& email,
                                                            const LifecycleOptions& options = {});

// ----- reconnection and changes ----------------------------------------------------------------

AccountOperationResult secure_reconnect_imap_account_v0(const QString& account_id, const ServerAccountFields& fields,
                                                        const LifecycleOptions& options = {});
AccountOperationResult secure_reconnect_proton_account_v0(const QString& account_id, const ServerAccountFields& fields,
                                                          const LifecycleOptions& options = {});
// An empty password keeps the stored one.
AccountOperationResult secure_modify_imap_account_v0(const QString& account_id, const ServerAccountFields& fields,
                                                     const LifecycleOptions& options = {});
AccountOperationResult secure_modify_proton_account_v0(const QString& account_id, const ServerAccountFields& fields,
                                                       const LifecycleOptions& options = {});
// The Gmail sign-in flow has replaced the account's token already.
AccountOperationResult secure_reconnect_gmail_account_v0(const QString& account_id,
                                                         const LifecycleOptions& options = {});
AccountOperationResult update_account_display_name_v0(const QString& account_id, const QString& display_name);

// ----- OAuth connection tests (write nothing) --------------------------------------------------

AccountCheckResult test_gmail_account_connection_v0(const mail_accounts_registry::MailAccount& account,
                                                    const LifecycleOptions& options = {});
AccountCheckResult test_microsoft_account_connection_v0(const mail_accounts_registry::MailAccount& account,
                                                        const LifecycleOptions& options = {});

// ----- disconnection and removal ---------------------------------------------------------------

// The credentials go; the account and its local data stay.
AccountDetachResult disconnect_account_v0(const QString& account_id, const LifecycleOptions& options = {});
// The credentials and the registry entry go; the account's tracked attachments stay.
AccountDetachResult remove_account_v0(const QString& account_id, const LifecycleOptions& options = {});

}  // namespace mail_account_lifecycle
