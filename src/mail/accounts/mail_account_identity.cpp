// Mail account names: provider words, account ids, scopes and the scan context.
#include "mail/accounts/mail_account_identity.h"

#include "mail/accounts/bridge_endpoint.h"
#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/accounts/older_user_config.h"
#include "foundation/zorva_logging.h"

#include <QSet>

namespace mail_account_identity {

namespace {

const QSet<QString>& GENERIC_MAILBOX_TOKENS() {
  static const QSet<QString> tokens{QStringLiteral("demo"),    QStringLiteral("imap"),    QStringLiteral("gmail"),
                                    QStringLiteral("proton"),  QStringLiteral("unknown"), QStringLiteral("microsoft")};
  return tokens;
}

// Gmail and Microsoft are not in this set, so the keychain check answers false for them.
const QSet<QString>& keychain_providers() {
  static const QSet<QString> providers{
      QStringLiteral("imap"),    QStringLiteral("yahoo"), QStringLiteral("icloud"), QStringLiteral("infomaniak"),
      QStringLiteral("free"),    QStringLiteral("laposte"), QStringLiteral("bbox"), QStringLiteral("gandi"),
      QStringLiteral("orange"),  QStringLiteral("ovh"),   QStringLiteral("proton")};
  return providers;
}

// Text of one field of an entry; the empty text when the key is missing.
QString field_text(const boost::json::object& entry, const char* key) {
  const auto* value = entry.if_contains(key);
  return value == nullptr ? QString() : json_value_text::value_text(*value);
}

struct EntryIdentity {
  QString provider;
  QString email;
  QString account_id;
};

// A stored id wins and is only trimmed, not lower-cased. An id is built from the normalised
// provider and address only when the stored one is blank, and it stays empty when those two cannot
// form one.
EntryIdentity entry_identity(const MailAccount& account) {
  const QString provider = normalize_provider(account.provider);
  const QString email = normalize_email(account.email);
  QString account_id = account.account_id.trimmed();
  if (account_id.isEmpty()) account_id = build_account_id(provider, email);
  return {provider, email, account_id};
}

std::optional<std::pair<QString, QString>> split_at_separator(const QString& text) {
  qsizetype position = text.indexOf(u'|');
  if (position < 0) position = text.indexOf(u':');
  if (position < 0) return std::nullopt;
  return std::pair{normalize_provider(text.left(position)), normalize_email(text.mid(position + 1))};
}

// Each provider has its own configuration keys; a provider not named here gets the empty text.
QString older_address_for(const QString& provider, const boost::json::object& config) {
  const auto address_of = [&](const char* key) {
    const QString address = normalize_email(field_text(config, key));
    // A value without an at sign counts as unset, which lets the Gmail loop go on to its next key.
    return address.contains(u'@') ? address : QString();
  };
  if (provider == QLatin1String("gmail")) {
    for (const char* key : {"gmail_user", "google_account", "google_user"})
      if (const QString address = address_of(key); !address.isEmpty()) return address;
    return {};
  }
  if (provider == QLatin1String("imap")) return address_of("imap_user");
  if (provider == QLatin1String("proton")) return address_of("proton_bridge_user");
  if (provider == QLatin1String("microsoft")) return address_of("microsoft_email");
  return {};
}

// The address of the registry's active account when it belongs to this provider and is reliable.
QString active_account_mailbox(const QString& provider) {
  const auto active = mail_accounts_registry::get_active_account();
  if (!active) return {};
  const QString address = normalize_email(active->email);
  // The provider must match, otherwise an active account of one provider would lend its address to
  // a scan of another.
  if (normalize_provider(active->provider) != provider || !is_reliable_mailbox(address)) return {};
  return address;
}

}  // namespace

QString normalize_provider(const QString& value) { return value.trimmed().toLower(); }

QString normalize_email(const QString& value) { return value.trimmed().toLower(); }

bool is_reliable_mailbox(const QString& value) {
  const QString address = normalize_email(value);
  return !address.isEmpty() && address.contains(u'@') && !GENERIC_MAILBOX_TOKENS().contains(address);
}

QString build_account_id(const QString& provider, const QString& email) {
  const QString word = normalize_provider(provider);
  const QString address = normalize_email(email);
  if (word.isEmpty() || address.isEmpty() || !address.contains(u'@')) return {};
  return word + u':' + address;
}

QString legacy_account_scope(const QString& provider, const QString& email) {
  const QString word = normalize_provider(provider);
  const QString address = normalize_email(email);
  if (word.isEmpty() || !is_reliable_mailbox(address)) return {};
  return word + u'|' + address;
}

std::pair<QString, QString> split_scope_parts(const QString& scope) {
  return split_at_separator(scope.trimmed()).value_or(std::pair<QString, QString>{});
}

// The hints are tried first. The scope text is parsed only when they do not form a complete id, so
// with a provider and an address given the text has no influence on the result.
QString canonical_account_scope_for_compare(const QString& scope, const ScopeCompareHints& hints) {
  const QString account_email = normalize_email(hints.account_email);
  const QString address = account_email.isEmpty() ? hints.mailbox : account_email;
  if (QString id = build_account_id(hints.provider, address); !id.isEmpty()) return id;
  const auto [provider, email] = split_scope_parts(scope);
  if (!provider.isEmpty() && is_reliable_mailbox(email)) return build_account_id(provider, email);
  return {};
}

// Without hints, each canonical form comes from its scope text alone, and two such forms decide
// the answer at once.
bool scopes_equivalent(const QString& left, const QString& right) {
  const QString left_canonical = canonical_account_scope_for_compare(left);
  const QString right_canonical = canonical_account_scope_for_compare(right);
  if (!left_canonical.isEmpty() && !right_canonical.isEmpty()) return left_canonical == right_canonical;
  const auto [left_provider, left_email] = split_scope_parts(left);
  const auto [right_provider, right_email] = split_scope_parts(right);
  if (!is_reliable_mailbox(left_email) || !is_reliable_mailbox(right_email)) return false;
  return left_provider == right_provider && left_email == right_email;
}

bool uses_imap_keychain_engine_v0(const QString& provider) {
  return keychain_providers().contains(normalize_provider(provider));
}

// The id fills both the id and scope fields. When the bar form cannot be built, the legacy scope
// repeats the id, so it is empty only if the id is empty too.
ScanAccountIdentityV0 resolve_scan_account_identity_from_account(const MailAccount& account) {
  const EntryIdentity identity = entry_identity(account);
  QString legacy_scope = legacy_account_scope(identity.provider, identity.email);
  if (legacy_scope.isEmpty()) legacy_scope = identity.account_id;
  return {identity.provider, identity.email, identity.account_id, identity.account_id, legacy_scope};
}

ScanAccountIdentityV0 registry_account_scan_identity(const MailAccount& account) {
  const QString account_id =
      account.account_id.isEmpty() ? build_account_id(account.provider, account.email) : account.account_id;
  return {account.provider, account.email, account_id, account_id, account.provider + u'|' + account.email};
}

// Settings are filled in stages: general defaults first, then the Proton and "imap" rules, which
// may replace or reject them. Later stages rely on the earlier ones, so the order matters.
std::optional<MailScanContextV0> build_scan_context_from_account(const MailAccount& account) {
  const EntryIdentity identity = entry_identity(account);
  if (identity.account_id.isEmpty() || identity.provider.isEmpty() || !is_reliable_mailbox(identity.email))
    return std::nullopt;

  const bool proton = identity.provider == QLatin1String("proton");
  QString username = account.username.value_or(QString()).trimmed();
  // A blank login name falls back to the normalised address.
  if (username.isEmpty()) username = identity.email;
  QString imap_host = account.imap_host.value_or(QString()).trimmed();
  // An absent port and a stored 0 both become 993. The dereference is reached only for a non-zero
  // value, which means the optional is filled.
  int imap_port = account.imap_port.value_or(0) != 0 ? *account.imap_port : 993;
  // An explicit setting wins. Without one, encryption is on for every provider except Proton.
  const bool imap_ssl = account.imap_ssl.value_or(!proton);
  QString auth_method = account.auth_method.value_or(QString()).trimmed();
  QString token_ref = account.token_ref.value_or(QString()).trimmed();
  if (token_ref.isEmpty()) token_ref = identity.account_id;

  if (proton) {
    // The account's raw host and port are passed, not the values worked out above. The 993 default
    // would count as a usable port and keep the Bridge default of 1143 from applying.
    const auto endpoint =
        bridge_endpoint::resolve_bridge_endpoint(account.imap_host.value_or(QString()), account.imap_port);
    imap_host = endpoint.host;
    imap_port = endpoint.port;
    if (auth_method.isEmpty()) auth_method = QStringLiteral("proton_bridge");
  }
  if (identity.provider == QLatin1String("imap")) {
    // Only the plain "imap" provider is rejected for an empty host; for others, apart from Proton
    // with its default, the context may carry an empty one.
    if (imap_host.isEmpty()) return std::nullopt;
    if (auth_method.isEmpty()) auth_method = QStringLiteral("imap_password");
  }
  const QString preset = account.provider_preset.value_or(QString()).trimmed().toLower();
  // The values are matched to the record's fields by position, with the account id standing for
  // both id and scope. Several neighbours are texts, so a swapped pair would still compile.
  return MailScanContextV0{identity.account_id, identity.account_id, identity.provider, preset,
                           identity.email,      username,            imap_host,         imap_port,
                           imap_ssl,            auth_method,         token_ref};
}

// Each source is asked only while something is still missing, so a complete pair of hints reads
// neither the registry nor the older configuration. An unreliable mailbox hint is dropped and
// treated as not given.
ScanAccountIdentityV0 resolve_scan_account_identity(const QString& provider_hint, const QString& mailbox_hint) {
  QString provider = normalize_provider(provider_hint);
  QString mailbox = is_reliable_mailbox(mailbox_hint) ? normalize_email(mailbox_hint) : QString();
  if (provider.isEmpty())
    provider = normalize_provider(older_user_config::older_mail_provider(older_user_config::load_user_config_readonly()));
  // An address is looked up only once the provider is known, because both lookups below accept one
  // only for that same provider.
  if (!provider.isEmpty() && mailbox.isEmpty()) mailbox = active_account_mailbox(provider);
  if (!provider.isEmpty() && mailbox.isEmpty()) {
    const auto [older_provider, older_address] = probe_configured_account_identity();
    // The older configuration describes a single account, so its address is taken only when its
    // provider equals the one being resolved.
    if (older_provider == provider && is_reliable_mailbox(older_address)) mailbox = older_address;
  }
  // If no address was found, the id, scope and legacy scope are all empty, while the provider is
  // still returned.
  const QString account_id = build_account_id(provider, mailbox);
  return {provider, mailbox, account_id, account_id, legacy_account_scope(provider, mailbox)};
}

// The provider may come back with an empty address when its configuration keys hold nothing with
// an at sign. Without a provider both texts are empty.
std::pair<QString, QString> probe_configured_account_identity() {
  const boost::json::object config = older_user_config::load_user_config_readonly();
  const QString provider = normalize_provider(older_user_config::older_mail_provider(config));
  if (provider.isEmpty()) return {};
  return {provider, older_address_for(provider, config)};
}

// Stricter than the plain split: both parts must be filled and the address must hold an at sign,
// so "gmail|demo" gives none.
std::optional<std::pair<QString, QString>> identity_from_legacy_scope(const QString& scope) {
  const QString text = scope.trimmed();
  if (text.isEmpty()) return std::nullopt;
  const auto parts = split_at_separator(text);
  if (!parts || parts->first.isEmpty() || parts->second.isEmpty() || !parts->second.contains(u'@')) return std::nullopt;
  return parts;
}

QString identity_log_suffix(const ScanAccountIdentityV0& identity) {
  const QString absent = QStringLiteral("absent");
  QString provider = identity.provider.trimmed();
  if (provider.isEmpty()) provider = absent;
  // The scope contains the address, so only its hash reaches the log line. A blank scope is logged
  // as "absent" instead of being hashed.
  const QString hash = identity.account_scope.trimmed().isEmpty() ? absent : zorva_logging::safe_hash(identity.account_scope);
  return QStringLiteral("provider=") + provider + QStringLiteral(" account_hash=") + hash;
}

}  // namespace mail_account_identity
