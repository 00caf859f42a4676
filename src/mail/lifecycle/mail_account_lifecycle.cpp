// Registration, reconnection and change of password accounts (IMAP, Proton Mail Bridge and the
// guided providers), and the label change of any account.

#include "mail/lifecycle/mail_account_lifecycle.h"

#include "mail/accounts/bridge_endpoint.h"
#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_account_setup_model.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/accounts/mail_provider_guidance_model_v1.h"
#include "mail/lifecycle/mail_account_lifecycle_common.h"

#include <algorithm>

namespace mail_account_lifecycle {

namespace {

using namespace common;
using mail_accounts_registry::RegistryTransaction;
using mail_secrets_store::MailKeychainError;
using mail_secrets_store::MailSecretsStore;
namespace setup = mail_account_setup_model;

// How one family of password accounts differs from the others.
struct PasswordFamily {
  // Goes into the account id together with the normalized address. The value "proton" also turns
  // on the public-host refusal in check_settings.
  QString provider;
  QString provider_preset;  // empty: the entry carries none
  // Applied in check_settings before the test for emptiness, so a password that the form reduces
  // to nothing is refused instead of stored.
  QString (*password_form)(const QString&) = nullptr;  // none: stored as typed
  // Used when the typed label is blank after trimming.
  QString default_label;
  QString auth_method;
  // Only passed to the event log at the end of a registration; it is not stored in the entry.
  QString event_result;
};

// Server settings as the user typed them or as the provider's preset gives them.
struct TypedSettings {
  QString host;
  // Stays a JSON value because it comes from a preset or from the typed fields; port_in_range
  // turns it into a number and checks it.
  boost::json::value port;
  bool ssl = true;
  QString username;  // typed, may be empty
  // User name to store when none is typed. The settings builders leave it empty and
  // register_password_account then fills in the normalized address; iCloud sets its own
  // beforehand.
  QString default_username;
  QString display_name;
  // Raw input: the family's password form has not been applied yet.
  QString password;
};

// Settings ready to store, or none when one of them is unusable.
struct CheckedSettings {
  QString host;
  // Between 1 and 65535 once check_settings has returned the settings.
  int port = 0;
  bool ssl = true;
  QString username;
  QString password;
};

// A Proton account's host naming the provider's public service, never the local Bridge.
bool is_proton_public_host(const QString& host) { return bridge_endpoint::is_public_mail_host_for_registry(host); }

// Gives no value when the JSON does not convert to an integer or the number is out of range: 993
// passes, 0 and 65536 do not. The range is tested on the wide number, before the cast to int, so
// the cast cannot change the value.
std::optional<int> port_in_range(const boost::json::value& port) {
  const auto number = json_value_text::to_integer(port);
  if (!number || *number < 1 || *number > 65535) return std::nullopt;
  return static_cast<int>(*number);
}

// Turns typed input into storable settings without touching the store or the registry, so a
// refusal here needs no rollback. Host and user name are trimmed; the password is changed only by
// the family's own form.
std::optional<CheckedSettings> check_settings(const PasswordFamily& family, const TypedSettings& typed) {
  const QString host = typed.host.trimmed();
  const auto port = port_in_range(typed.port);
  // Without a form the password is kept exactly, outer spaces included, since they may belong to
  // it.
  const QString password = family.password_form ? family.password_form(typed.password) : typed.password;
  if (host.isEmpty() || !port || password.isEmpty()) return std::nullopt;
  // Applies to this family alone: other providers may name any host that is not empty.
  if (family.provider == QLatin1String("proton") && is_proton_public_host(host)) return std::nullopt;
  const QString username = typed.username.trimmed();
  // A user name made only of spaces counts as not typed and gives way to the default.
  return CheckedSettings{.host = host,
                         .port = *port,
                         .ssl = typed.ssl,
                         .username = username.isEmpty() ? typed.default_username : username,
                         .password = password};
}

// Deletes a password written by this operation; a failure is reported by its event only.
void delete_password_again(MailSecretsStore& store, const QString& account_id, const QString& provider) {
  // Every standard exception stops here, so the caller still returns the failure code of the step
  // that went wrong and not an error from the cleanup.
  try {
    store.delete_mail_password(account_id);
  } catch (const std::exception&) {
    log_rollback_failed(provider, QStringLiteral("password_delete"));
  }
}

// Writes the password and reads it back; false when the store refuses either.
bool store_password(MailSecretsStore& store, const QString& account_id, const QString& password) {
  // Only keychain errors become false; an exception of another type goes on to the caller.
  try {
    store.set_mail_password(account_id, password);
  } catch (const MailKeychainError&) {
    return false;
  }
  // A write that raised nothing still counts as failed unless the store then reports a password
  // under this id.
  try {
    return store.has_mail_password(account_id);
  } catch (const MailKeychainError&) {
    return false;
  }
}

// Builds the registry entry of a new account. The password in `settings` is deliberately left out:
// the entry only carries `secret_ref`, the key under which the store holds it. Both connection
// times get the same `now`, so a new entry starts with equal values.
boost::json::object password_entry(const PasswordFamily& family, const QString& account_id, const QString& email,
                                   const CheckedSettings& settings, const QString& display_name, const QString& now) {
  // One id fills account_id, account_scope and secret_ref. It has to be the id given to
  // store_password, or the entry would point to a password that is not there.
  const std::string id = account_id.toStdString();
  boost::json::object entry{{"account_id", id},
                            {"account_scope", id},
                            {"provider", family.provider.toStdString()},
                            {"email", email.toStdString()},
                            {"username", settings.username.toStdString()},
                            {"display_name", display_name.toStdString()},
                            {"imap_host", settings.host.toStdString()},
                            {"imap_port", settings.port},
                            {"imap_ssl", settings.ssl},
                            {"auth_method", family.auth_method.toStdString()},
                            {"secret_ref", id},
                            {"enabled", true},
                            {"connection_status", "connected"},
                            {"last_connection_test_at", now.toStdString()},
                            {"last_successful_connection_at", now.toStdString()},
                            {"last_error_code", ""},
                            {"scan_status", "ready"}};
  // The key is left out when there is no preset, so readers see it as absent and not as an empty
  // string.
  if (!family.provider_preset.isEmpty()) entry["provider_preset"] = family.provider_preset.toStdString();
  return entry;
}

// The one registration of every password family. The registry lock is held from the duplicate
// test to the save, so that two registrations of one address can never both write a password.
AccountOperationResult register_password_account(const PasswordFamily& family, const QString& typed_email,
                                                 TypedSettings typed, const LifecycleOptions& options) {
  // The id is built from the normalized address, so two spellings that normalize alike give the
  // same id and the second one is caught as a duplicate.
  const QString email = mail_account_identity::normalize_email(typed_email);
  const QString account_id = mail_account_identity::build_account_id(family.provider, email);
  if (account_id.isEmpty()) return failure(INVALID_CONFIGURATION);

  // Taken before the registry is read, so the copy tested for duplicates is still current when it
  // is saved with the new entry.
  RegistryTransaction transaction;
  boost::json::object registry = mail_accounts_registry::registry_data();
  // Must come before any use of the store: the existing account's password sits under this same
  // id, and going on would overwrite it, or delete it in a rollback.
  if (index_of_account(accounts_of(registry), account_id) >= 0) return failure(DUPLICATE);
  // Has to precede check_settings, which falls back on this default. A default already chosen by
  // the family is kept.
  if (typed.default_username.isEmpty()) typed.default_username = email;
  const auto settings = check_settings(family, typed);
  if (!settings) return failure(INVALID_CONFIGURATION);
  const QString now = now_timestamp();

  MailSecretsStore& store = store_of(options);
  // The password is written before the entry, so a saved account never refers to a password that
  // was not stored. Deletion follows even a failed write, because the write may have succeeded and
  // only the read-back failed.
  if (!store_password(store, account_id, settings->password)) {
    delete_password_again(store, account_id, family.provider);
    return failure(KEYCHAIN_ERROR);
  }
  const QString label = typed.display_name.trimmed();
  // The entry can still be refused at this point, after the password was written, hence the
  // rollback below.
  const auto entry = mail_accounts_registry::sanitize_account_entry(
      password_entry(family, account_id, email, *settings, label.isEmpty() ? family.default_label : label, now));
  if (!entry) {
    delete_password_again(store, account_id, family.provider);
    return failure(INVALID_CONFIGURATION);
  }
  // Last step that can fail with a code of its own; without the deletion, the password would stay
  // in the store with no account to own it.
  if (!save_as_active(registry, *entry)) {
    delete_password_again(store, account_id, family.provider);
    return failure(UNKNOWN_ERROR);
  }
  log_account_event(QStringLiteral("registered"), family.provider, family.event_result);
  // Returns the sanitized entry, the one handed to the save, and not the raw one built above.
  return success(*entry);
}

// A guided family's settings: its preset's server, the typed user name and label.
TypedSettings preset_settings(const boost::json::object& preset, const GuidedAccountFields& fields) {
  // if_contains gives a null pointer for a missing key, so each setting gets its own fallback
  // below.
  const auto* port = preset.if_contains("imap_port");
  const auto* ssl = preset.if_contains("imap_ssl");
  const auto* host = preset.if_contains("imap_host");
  // A preset without a host gives an empty one, which check_settings later refuses. A missing port
  // becomes 993 and a missing TLS flag becomes true.
  return {.host = host ? json_value_text::value_text(*host) : QString(),
          .port = port ? *port : boost::json::value(993),
          .ssl = ssl ? json_value_text::truthy(*ssl) : true,
          .username = fields.username,
          .default_username = {},
          .display_name = fields.display_name,
          .password = fields.password};
}

// `default_ssl` counts only when the caller left imap_ssl unset; an explicit false is kept. IMAP
// registration passes true and Proton registration passes false.
TypedSettings server_settings(const ServerAccountFields& fields, bool default_ssl) {
  return {.host = fields.imap_host,
          .port = fields.imap_port,
          .ssl = fields.imap_ssl.value_or(default_ssl),
          .username = fields.username,
          .default_username = {},
          .display_name = fields.display_name,
          .password = fields.password};
}

// Exact, case-sensitive comparison: the caller must pass a word that is already normalized.
bool is_mailbox_password_provider(const QString& word) {
  return std::any_of(MAILBOX_PASSWORD_PROVIDERS_V1.begin(), MAILBOX_PASSWORD_PROVIDERS_V1.end(),
                     [&](std::string_view provider) { return word == QLatin1String(provider); });
}

// The choice decides three things in change_server_account: whether a password is required, which
// code reports an account of another provider, and which success step updates the registry.
enum class ServerChange { reconnect, modify };

// Reconnection or change of an IMAP or Bridge account; its id and address never change. A
// password already replaced stays replaced when a later step fails.
AccountOperationResult change_server_account(ServerChange change, const QString& provider, const QString& account_id,
                                             const ServerAccountFields& fields, const LifecycleOptions& options) {
  const bool reconnect = change == ServerChange::reconnect;
  // The trimmed id is used throughout: for the lookup, as the key of the password and for the
  // success step.
  const QString wanted = account_id.trimmed();
  RegistryTransaction transaction;
  const auto entry = mail_accounts_registry::get_account_by_id(wanted);
  if (!entry) return failure(ACCOUNT_NOT_FOUND);
  // The stored provider is normalized before the comparison, so `provider` must be given in its
  // normalized form, as the four callers below do.
  if (mail_account_identity::normalize_provider(entry->provider) != provider)
    return failure(reconnect ? NOT_SUPPORTED_YET : ACCOUNT_NOT_FOUND);
  const auto context = setup::ReconnectAccountContext::from_account(*entry);
  if (!context || context->account_id != wanted) return failure(INVALID_CONFIGURATION);
  // The typed address serves only as a check against the stored account. It is not among the
  // values given to the success step.
  if (!setup::reconnect_email_matches_context(*context, fields.email)) return failure(QStringLiteral("identity_mismatch"));
  // A modification may leave the password empty, which keeps the stored one; a reconnection must
  // bring one.
  if (reconnect && fields.password.isEmpty()) return failure(INVALID_CONFIGURATION);

  const QString host = fields.imap_host.trimmed();
  const auto port = port_in_range(fields.imap_port);
  if (!port || (provider == QLatin1String("proton") && is_proton_public_host(host)))
    return failure(INVALID_CONFIGURATION);
  const QString username = fields.username.trimmed();

  // Kept after all the checks on the input, since nothing below restores the former password. An
  // empty password skips the store altogether.
  if (!fields.password.isEmpty() && !store_password(store_of(options), wanted, fields.password))
    return failure(KEYCHAIN_ERROR);

  const QString label = fields.display_name.trimmed();
  // `step` below is a reference into this local copy, so the copy must live until the call is
  // done.
  const RegistrySuccessSteps steps = success_steps_of(options);
  const RegistrySuccessStep& step = reconnect ? steps.apply_reconnect_success : steps.apply_imap_modify_success;
  // A blank label keeps the account's current one, while a blank user name becomes the account's
  // address. Unlike at registration, imap_ssl is passed on as given, with no default applied when
  // it is unset.
  const auto saved = step(wanted, {.display_name = label.isEmpty() ? context->display_name : label,
                                   .imap_host = host,
                                   .imap_port = boost::json::value(*port),
                                   .imap_ssl = fields.imap_ssl,
                                   .username = username.isEmpty() ? context->email : username});
  if (!saved) return failure(UNKNOWN_ERROR);
  return success(*saved);
}

}  // namespace

AccountOperationResult secure_register_imap_account_v0(const ServerAccountFields& fields,
                                                       const LifecycleOptions& options) {
  // Trimmed and lowercased once, because the same text is stored, selects the default label and
  // serves as the event result. When it is empty, the entry carries no preset and the event says
  // "imap".
  const QString preset = fields.provider_preset.trimmed().toLower();
  const PasswordFamily family{.provider = QStringLiteral("imap"),
                              .provider_preset = preset,
                              .default_label = mail_accounts_registry::provider_display_name(QStringLiteral("imap"), preset),
                              .auth_method = QStringLiteral("imap_password"),
                              .event_result = preset.isEmpty() ? QStringLiteral("imap") : preset};
  return register_password_account(family, fields.email, server_settings(fields, true), options);
}

// No password form is set, so the password is stored as typed. TLS is recorded as off unless the
// fields say otherwise, and a public host name is refused by check_settings.
AccountOperationResult secure_register_proton_account_v0(const ServerAccountFields& fields,
                                                         const LifecycleOptions& options) {
  const PasswordFamily family{.provider = QStringLiteral("proton"),
                              .provider_preset = {},
                              .default_label = QStringLiteral("Proton"),
                              .auth_method = QStringLiteral("proton_bridge"),
                              .event_result = QStringLiteral("bridge")};
  return register_password_account(family, fields.email, server_settings(fields, false), options);
}

AccountOperationResult secure_register_yahoo_account_v0(const GuidedAccountFields& fields,
                                                        const LifecycleOptions& options) {
  const PasswordFamily family{.provider = QStringLiteral("yahoo"),
                              .provider_preset = QStringLiteral("yahoo"),
                              .password_form = setup::normalize_yahoo_app_password,
                              .default_label = QStringLiteral("Yahoo Mail"),
                              .auth_method = QStringLiteral("imap_app_password"),
                              .event_result = QStringLiteral("imap_app_password")};
  // Server, port and TLS come from the preset alone; the guided fields supply only the address,
  // user name, label and password.
  return register_password_account(family, fields.email, preset_settings(setup::yahoo_imap_defaults(), fields),
                                   options);
}

AccountOperationResult secure_register_icloud_account_v0(const GuidedAccountFields& fields,
                                                         const LifecycleOptions& options) {
  const PasswordFamily family{.provider = QStringLiteral("icloud"),
                              .provider_preset = QStringLiteral("icloud"),
                              .password_form = setup::normalize_icloud_app_password,
                              .default_label = QStringLiteral("iCloud Mail"),
                              .auth_method = QStringLiteral("imap_app_password"),
                              .event_result = QStringLiteral("imap_app_password")};
  TypedSettings settings = preset_settings(setup::icloud_imap_defaults(), fields);
  // Set before the registration, which would otherwise use the full normalized address. A typed
  // user name still wins over it, and an empty result here falls back to the address.
  settings.default_username = setup::icloud_imap_username_v1(fields.email);
  return register_password_account(family, fields.email, settings, options);
}

AccountOperationResult secure_register_infomaniak_account_v0(const GuidedAccountFields& fields,
                                                             const LifecycleOptions& options) {
  const PasswordFamily family{.provider = QStringLiteral("infomaniak"),
                              .provider_preset = QStringLiteral("infomaniak"),
                              .password_form = setup::normalize_infomaniak_device_password,
                              .default_label = QStringLiteral("Infomaniak Mail"),
                              .auth_method = QStringLiteral("imap_device_password"),
                              .event_result = QStringLiteral("imap_device_password")};
  return register_password_account(family, fields.email, preset_settings(setup::infomaniak_imap_defaults(), fields),
                                   options);
}

AccountOperationResult secure_register_mailbox_provider_v0(const QString& provider, const GuidedAccountFields& fields,
                                                           const LifecycleOptions& options) {
  // Normalized first because the list test is exact, and because this word becomes the provider,
  // the preset and a part of the account id.
  const QString word = mail_account_identity::normalize_provider(provider);
  if (!is_mailbox_password_provider(word)) return failure(INVALID_CONFIGURATION);
  // This provider differs from the others of the list only in its auth method and event result;
  // the path through registration is the same.
  const bool orange = word == QLatin1String("orange");
  // May be null or carry an empty label; the registry's display name for the provider then takes
  // its place.
  const auto* spec = mail_provider_guidance_model_v1::spec_by_choice_id(word);
  const PasswordFamily family{
      .provider = word,
      .provider_preset = word,
      .password_form = setup::normalize_mailbox_provider_password_v1,
      .default_label = spec && !spec->label.isEmpty() ? spec->label : mail_accounts_registry::provider_display_name(word),
      .auth_method = orange ? QStringLiteral("imap_dedicated_password") : QStringLiteral("imap_password"),
      .event_result = orange ? QStringLiteral("imap_dedicated_password") : QStringLiteral("imap_mailbox_password")};
  return register_password_account(family, fields.email,
                                   preset_settings(setup::mailbox_provider_imap_defaults_v1(word), fields), options);
}

AccountOperationResult secure_reconnect_imap_account_v0(const QString& account_id, const ServerAccountFields& fields,
                                                        const LifecycleOptions& options) {
  // An account of another provider is answered with NOT_SUPPORTED_YET here, but with
  // ACCOUNT_NOT_FOUND when modifying.
  return change_server_account(ServerChange::reconnect, QStringLiteral("imap"), account_id, fields, options);
}

AccountOperationResult secure_reconnect_proton_account_v0(const QString& account_id, const ServerAccountFields& fields,
                                                          const LifecycleOptions& options) {
  return change_server_account(ServerChange::reconnect, QStringLiteral("proton"), account_id, fields, options);
}

AccountOperationResult secure_modify_imap_account_v0(const QString& account_id, const ServerAccountFields& fields,
                                                     const LifecycleOptions& options) {
  return change_server_account(ServerChange::modify, QStringLiteral("imap"), account_id, fields, options);
}

AccountOperationResult secure_modify_proton_account_v0(const QString& account_id, const ServerAccountFields& fields,
                                                       const LifecycleOptions& options) {
  // As with any modification, an empty password leaves the stored one alone, yet a valid port must
  // be given even when it does not change.
  return change_server_account(ServerChange::modify, QStringLiteral("proton"), account_id, fields, options);
}

AccountOperationResult update_account_display_name_v0(const QString& account_id, const QString& display_name) {
  const QString wanted = account_id.trimmed();
  if (wanted.isEmpty()) return failure(INVALID_CONFIGURATION);
  RegistryTransaction transaction;
  boost::json::object registry = mail_accounts_registry::registry_data();
  // A reference into `registry`, not a copy: the assignment further down must change the object
  // that is saved.
  boost::json::array& accounts = accounts_of(registry);
  const int index = index_of_account(accounts, wanted);
  if (index < 0) return failure(ACCOUNT_NOT_FOUND);
  // Works on a copy, so an entry refused by the sanitizer leaves the registry's array as it was.
  boost::json::object changed = accounts[static_cast<std::size_t>(index)].get_object();
  // A blank label keeps the current name; the entry is still sanitized, saved and logged, and the
  // call succeeds.
  if (const QString label = display_name.trimmed(); !label.isEmpty()) changed["display_name"] = label.toStdString();
  const auto entry = mail_accounts_registry::sanitize_account_entry(changed);
  if (!entry) return failure(INVALID_CONFIGURATION);
  accounts[static_cast<std::size_t>(index)] = *entry;
  mail_accounts_registry::save_registry(registry);
  log_account_event(QStringLiteral("label_updated"), field_text(*entry, "provider"));
  return success(*entry);
}

}  // namespace mail_account_lifecycle
