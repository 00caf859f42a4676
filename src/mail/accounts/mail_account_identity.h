#pragma once
// How every part of the system names a mail account: normalised provider words and
// addresses, the account id "provider:address" the registry stores, the older scope form
// "provider|address" of the attachment tracking files, scope comparison, and the records
// that carry one account's identity and scan settings into a mailbox scan.

#include "mail/accounts/mail_account.h"

#include <QString>

#include <optional>
#include <utility>

namespace mail_account_identity {

// Provider words and addresses: trimmed and lower-cased.
QString normalize_provider(const QString& value);
QString normalize_email(const QString& value);

// A non-empty normalised address with an at sign that is not a generic word
// ("demo", "imap", "gmail", "proton", "unknown", "microsoft").
bool is_reliable_mailbox(const QString& value);

// "provider:address", or empty unless both are non-empty and the address holds an at sign.
QString build_account_id(const QString& provider, const QString& email);
// "provider|address", or empty unless the provider is non-empty and the address reliable.
QString legacy_account_scope(const QString& provider, const QString& email);

// (provider, address) split at the first "|", else at the first ":"; two empty texts otherwise.
std::pair<QString, QString> split_scope_parts(const QString& scope);

// What the caller knows besides the scope text; the account address wins over the mailbox.
struct ScopeCompareHints {
  QString provider = {};
  QString mailbox = {};
  QString account_email = {};
};
// The canonical form of a scope for comparisons only, or empty.
QString canonical_account_scope_for_compare(const QString& scope, const ScopeCompareHints& hints = {});
// True when both texts name the same account, whichever scope form each uses.
bool scopes_equivalent(const QString& left, const QString& right);

// Providers whose password lives in the mail password store under the account id.
bool uses_imap_keychain_engine_v0(const QString& provider);

struct ScanAccountIdentityV0 {
  const QString provider;
  const QString mailbox;
  const QString account_id;
  const QString account_scope;
  const QString legacy_scope;  // the account scope when the older form cannot be built
};

// One registry account's scan settings; never a password or a token.
struct MailScanContextV0 {
  const QString account_id;
  const QString account_scope;
  const QString provider;
  const QString provider_preset;
  const QString email;
  const QString username;
  const QString imap_host;
  const int imap_port;
  const bool imap_ssl;
  const QString auth_method;
  const QString token_ref;
};

using mail_accounts_registry::MailAccount;

ScanAccountIdentityV0 resolve_scan_account_identity_from_account(const MailAccount& account);
// The identity of an account as the registry hands it out: its fields as they stand, since the
// registry's validation already normalised them (provider word, address, "provider:address"
// id, built from the provider word and address for an entry read without validation); the
// older scope form is "provider|address".
ScanAccountIdentityV0 registry_account_scan_identity(const MailAccount& account);
// None for an account without a usable identity, or an "imap" account without a host.
std::optional<MailScanContextV0> build_scan_context_from_account(const MailAccount& account);

// Identity of a scan without a registry entry: the hints, then the registry's active
// account, then the older single-account configuration.
ScanAccountIdentityV0 resolve_scan_account_identity(const QString& provider_hint = {}, const QString& mailbox_hint = {});
// (provider word, address) of the older single-account configuration; nothing secret is read.
std::pair<QString, QString> probe_configured_account_identity();
// (provider word, address) of a scope in either form, or none.
std::optional<std::pair<QString, QString>> identity_from_legacy_scope(const QString& scope);

// "provider=... account_hash=..." for log lines; never an address.
QString identity_log_suffix(const ScanAccountIdentityV0& identity);

}  // namespace mail_account_identity
