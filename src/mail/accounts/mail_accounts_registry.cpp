// The mail account registry file: validation, transactions, queries and updates.
#include "mail/accounts/mail_accounts_registry.h"

#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_account_entry.h"
#include "mail/accounts/mail_account_identity.h"
#include "foundation/zorva_logging.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSet>

#include <boost/json/parse.hpp>

#include <algorithm>

namespace mail_accounts_registry {

namespace {

using json_value_text::value_text;
using mail_account_identity::build_account_id;
using mail_account_identity::normalize_email;
using mail_account_identity::normalize_provider;

// Turns the JSON registry of mail accounts into checked account records and back. Reads go through
// read_registry_file and validate_registry_data, so the queries work on entries already rebuilt by
// sanitize_account_entry. The updates share one pattern: open a RegistryTransaction, read the
// registry again, change it in memory, then call save_registry, which cleans and validates once
// more before writing. The transaction has to be open before the read, or a change by another
// writer between the read and the write would be lost. Log lines carry a provider and a hash of
// the account id, not the address.
const QString ACCOUNT_CATEGORY = QStringLiteral("ACCOUNT");

// The six base fields, which sanitize_account_entry writes for each entry it keeps. A key found
// neither here nor among the optional ones makes it refuse the whole entry, so a new field has to
// be listed before anything stores it.
const QStringList& ALLOWED_ACCOUNT_KEYS() {
  static const QStringList keys{QStringLiteral("account_id"), QStringLiteral("account_scope"),
                                QStringLiteral("provider"),   QStringLiteral("email"),
                                QStringLiteral("display_name"), QStringLiteral("enabled")};
  return keys;
}

// Written in this order after the base keys.
const QStringList& OPTIONAL_ACCOUNT_KEYS() {
  // Optional fields are left out when absent or unusable, except connection_status and
  // scan_status, which sanitize_account_entry fills with a default. upsert_account also walks this
  // list to carry an existing account's state over, so a field missing here would be lost on
  // upsert.
  static const QStringList keys{
      QStringLiteral("imap_host"),         QStringLiteral("imap_port"),
      QStringLiteral("imap_ssl"),          QStringLiteral("username"),
      QStringLiteral("provider_preset"),   QStringLiteral("auth_method"),
      QStringLiteral("secret_ref"),        QStringLiteral("token_ref"),
      QStringLiteral("scan_status"),       QStringLiteral("connection_status"),
      QStringLiteral("last_error_code"),   QStringLiteral("last_connection_test_at"),
      QStringLiteral("last_successful_connection_at")};
  return keys;
}

const QStringList& FORBIDDEN_REGISTRY_KEYS() {
  // Exact key names. "passwd" and "proton_bridge_pass" have to be spelled out because neither
  // contains a marker word; the others would also be caught by the marker test in
  // is_forbidden_registry_key.
  static const QStringList keys{QStringLiteral("passwd"),        QStringLiteral("password"),
                                QStringLiteral("access_token"),  QStringLiteral("secret_value"),
                                QStringLiteral("client_secret"), QStringLiteral("refresh_token"),
                                QStringLiteral("proton_bridge_pass")};
  return keys;
}

const QStringList& FORBIDDEN_VALUE_MARKERS() {
  // Searched as substrings of lower-cased text, in key names as well as in values, so "refreshed"
  // matches through "refresh". A word added here also affects ordinary text such as display names.
  static const QStringList markers{QStringLiteral("password"), QStringLiteral("token"),  QStringLiteral("secret"),
                                   QStringLiteral("credential"), QStringLiteral("refresh"), QStringLiteral("pickle"),
                                   QStringLiteral("oauth")};
  return markers;
}

const QStringList& SAFE_REGISTRY_KEYS() {
  // Both names contain a marker word ("secret", "token") and would be refused as keys without this
  // exception. They name references to a secret, not the secret.
  static const QStringList keys{QStringLiteral("secret_ref"), QStringLiteral("token_ref")};
  return keys;
}

// Identity and connection fields whose text values are not put through the marker-word
// test: a firm's shared mailbox such as "secretariat@..." or a host such as
// "mail.tokenbank.fr" must be stored like any other.
const QStringList& identity_and_connection_fields() {
  static const QStringList keys{QStringLiteral("email"),      QStringLiteral("account_id"),
                                QStringLiteral("account_scope"), QStringLiteral("secret_ref"),
                                QStringLiteral("username"),   QStringLiteral("imap_host")};
  return keys;
}

const QHash<QString, QString>& PROVIDER_LABELS() {
  // A provider missing from this table is shown under its own name with a capital first letter,
  // see provider_display_name.
  static const QHash<QString, QString> labels{
      {QStringLiteral("gmail"), QStringLiteral("Gmail")},
      {QStringLiteral("imap"), QStringLiteral("IMAP")},
      {QStringLiteral("proton"), QStringLiteral("Proton")},
      {QStringLiteral("microsoft"), QStringLiteral("Microsoft")},
      {QStringLiteral("yahoo"), QStringLiteral("Yahoo Mail")},
      {QStringLiteral("icloud"), QStringLiteral("iCloud Mail")},
      {QStringLiteral("infomaniak"), QStringLiteral("Infomaniak Mail")},
      {QStringLiteral("free"), QStringLiteral("Free Mail")},
      {QStringLiteral("laposte"), QStringLiteral("La Poste Mail")},
      {QStringLiteral("bbox"), QStringLiteral("Bbox Mail")},
      {QStringLiteral("gandi"), QStringLiteral("Gandi Mail")},
      {QStringLiteral("orange"), QStringLiteral("Orange Mail")},
      {QStringLiteral("ovh"), QStringLiteral("OVHcloud Mail")}};
  return labels;
}

const QHash<QString, QString>& connection_status_labels() {
  // The keys match ALLOWED_CONNECTION_STATUSES; a status added there without a label here is shown
  // as not verified.
  static const QHash<QString, QString> labels{
      {QStringLiteral("unknown"), QStringLiteral("Statut non vérifié")},
      {QStringLiteral("connected"), QStringLiteral("Connexion vérifiée")},
      {QStringLiteral("error"), QStringLiteral("Connexion à vérifier")},
      {QStringLiteral("needs_reauthentication"), QStringLiteral("Reconnexion nécessaire")},
      {QStringLiteral("disconnected"), QStringLiteral("Déconnecté")}};
  return labels;
}

const QHash<QString, QString>& scan_status_labels() {
  static const QHash<QString, QString> labels{
      {QStringLiteral("ready"), QStringLiteral("Analyse disponible")},
      {QStringLiteral("pending_activation"), QStringLiteral("Analyse à activer")},
      {QStringLiteral("reconnect_required"), QStringLiteral("Reconnexion nécessaire")}};
  return labels;
}

// Applied before nearly all comparisons with the word lists, which are written in lower case, so
// stored or typed case and outer spaces do not matter.
QString normalized_word(const QString& text) { return text.trimmed().toLower(); }

// An absent key reads as empty text, so callers test for emptiness and need not distinguish a
// missing field from a blank one.
QString field_text(const boost::json::object& entry, const char* key) {
  const auto* value = entry.if_contains(key);
  return value == nullptr ? QString() : value_text(*value);
}

// Boost.JSON strings hold UTF-8, hence the conversion; the explicit size avoids relying on a
// terminating zero.
boost::json::string json_text(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return boost::json::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

std::string key_of(const QString& key) { return key.toStdString(); }

// An entry without the field counts as enabled; only a stored value that is not truthy disables
// the account.
bool entry_enabled(const boost::json::object& entry) {
  const auto* enabled = entry.if_contains("enabled");
  return enabled == nullptr || json_value_text::truthy(*enabled);
}

// A "last_error_code" whose value is one of the registry's codes may hold a marker word.
bool is_listed_error_code(const QString& key, const boost::json::value& value) {
  // Codes such as "token_save_failed" or "credentials_missing" contain marker words and are still
  // legitimate. A code outside the list gets no exemption: "refresh_failed" would be treated as
  // secret-like.
  return key == QLatin1String("last_error_code") && allowed_error_codes().contains(normalized_word(value_text(value)));
}

// The exemption holds for strings only; an object or array stored under "email" still goes through
// the marker test.
bool is_exempt_identity_text(const QString& key, const boost::json::value& value) {
  return value.is_string() && identity_and_connection_fields().contains(key);
}

// Whether a value that would be stored under this key is secret-like.
bool value_holds_marker(const QString& key, const boost::json::value& value) {
  // The exemptions come first because the substring test would otherwise hit legitimate addresses,
  // hosts and error codes. The key must already be trimmed and lower-cased, since both exemptions
  // compare it exactly.
  if (is_exempt_identity_text(key, value) || is_listed_error_code(key, value)) return false;
  return contains_forbidden_marker(value_text(value));
}

// Brings one optional field to its stored form. No value means that the field is left out of the
// entry, not that the entry is refused; the caller then supplies defaults for the two status
// fields.
std::optional<boost::json::value> normalized_optional_value(const QString& key, const boost::json::value& value) {
  const auto text_or_none = [](const QString& text) -> std::optional<boost::json::value> {
    if (text.isEmpty()) return std::nullopt;
    return boost::json::value(json_text(text));
  };
  const QString trimmed = value_text(value).trimmed();
  const QString word = trimmed.toLower();
  // An unlisted status, blank included, becomes "unknown", so the field always ends up with a
  // listed word.
  if (key == QLatin1String("connection_status"))
    return boost::json::value(json_text(ALLOWED_CONNECTION_STATUSES().contains(word) ? word : QStringLiteral("unknown")));
  // Blank text is itself in the list of codes and stays blank, meaning no error; other unlisted
  // text becomes "unknown_error".
  if (key == QLatin1String("last_error_code"))
    return boost::json::value(json_text(allowed_error_codes().contains(word) ? word : QStringLiteral("unknown_error")));
  if (key == QLatin1String("imap_port")) {
    const auto port = json_value_text::to_integer(value);
    // Only real TCP ports are kept: 993 is stored as an integer, while 0, 70000 or text that is
    // not a number leaves the field out.
    if (!port || *port < 1 || *port > 65535) return std::nullopt;
    return boost::json::value(static_cast<std::int64_t>(*port));
  }
  if (key == QLatin1String("imap_ssl")) return boost::json::value(json_value_text::truthy(value));
  if (key == QLatin1String("provider_preset")) return text_or_none(word);
  if (key == QLatin1String("auth_method"))
    return ALLOWED_AUTH_METHODS().contains(word) ? text_or_none(word) : std::nullopt;
  // sanitize_account_entry skips the marker test for this key, so it is made here, where a
  // suspicious reference costs the account its token_ref and not its whole entry.
  if (key == QLatin1String("token_ref"))
    return contains_forbidden_marker(trimmed) ? std::nullopt : text_or_none(trimmed);
  if (key == QLatin1String("scan_status"))
    return ALLOWED_SCAN_STATUSES().contains(word) ? text_or_none(word) : std::nullopt;
  // The remaining text fields keep their case: display and connection values such as host, user
  // name and timestamps are only trimmed, and blank ones are left out.
  return text_or_none(trimmed);
}

std::optional<boost::json::object> read_registry_file() {
  // A missing file gives no value, while a file whose top level is not an object gives an empty
  // object; load_registry logs the two cases differently. Other read errors are not caught here
  // and reach the caller.
  try {
    const auto result = zorva_storage_runtime::read_managed_json(QString::fromLatin1(REGISTRY_FILE_NAME));
    if (result.data.is_object()) return result.data.get_object();
    return boost::json::object{};
  } catch (const zorva_storage_runtime::ManagedFileMissing&) {
    return std::nullopt;
  }
}

// Needs a registry from validate_registry_data or empty_registry, where "accounts" is always an
// array: operator[] would insert a null for a missing key and as_array would then fail. The
// reference points into the registry passed in and lives no longer than it does.
boost::json::array& accounts_of(boost::json::object& registry) { return registry["accounts"].as_array(); }

QString active_id_of(const boost::json::object& registry) { return field_text(registry, "active_account_id"); }

// Index of the first entry bearing this id, or -1.
int index_of_account(const boost::json::array& accounts, const QString& account_id) {
  // Entries are taken to be objects without a check, which validation guarantees. The comparison
  // is exact, so callers trim the wanted id first.
  for (std::size_t index = 0; index < accounts.size(); ++index)
    if (field_text(accounts[index].get_object(), "account_id") == account_id) return static_cast<int>(index);
  return -1;
}

std::vector<MailAccount> accounts_in(const boost::json::object& registry) {
  std::vector<MailAccount> accounts;
  // A missing list gives no accounts, but the elements themselves are assumed to be objects, so
  // pass a validated registry.
  if (const auto* entries = registry.if_contains("accounts"); entries != nullptr && entries->is_array())
    for (const auto& value : entries->get_array()) accounts.push_back(mail_account_from_entry(value.get_object()));
  return accounts;
}

bool entry_scan_is_ready(const boost::json::value& entry) {
  return account_scan_is_ready(mail_account_from_entry(entry.get_object()));
}

// The id alone is enough to find the provider, so events can be logged without loading the
// account.
QString provider_of_account_id(const QString& account_id) {
  return mail_account_identity::split_scope_parts(account_id).first;
}

// The id is built from the address, so it is logged only as a hash that still lets lines about the
// same account be matched.
zorva_logging::Fields account_fields(const QString& account_id) {
  return {{QStringLiteral("provider"), provider_of_account_id(account_id)},
          {QStringLiteral("account_hash"), zorva_logging::safe_hash(account_id)}};
}

void log_account_event(const QString& action, const QString& account_id, const zorva_logging::Fields& extra = {}) {
  zorva_logging::Fields fields = account_fields(account_id);
  fields.insert(fields.end(), extra.begin(), extra.end());
  zorva_logging::product_log(ACCOUNT_CATEGORY, action, fields);
}

// Local time without a zone suffix, to the second; format_connection_timestamp reads this form
// back.
QString now_timestamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")); }

// Serialises the threads of this process, while the file lock in RegistryTransaction covers other
// processes. The function-local static avoids any dependence on static initialisation order.
std::mutex& registry_process_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Counts the transactions open on this thread. It lets save_registry open its own inside an update
// that already holds the locks; std::mutex is not recursive, so locking it again on the same
// thread would be an error.
thread_local int registry_transaction_depth = 0;

}  // namespace

const QStringList& ALLOWED_CONNECTION_STATUSES() {
  static const QStringList statuses{QStringLiteral("unknown"), QStringLiteral("connected"), QStringLiteral("error"),
                                    QStringLiteral("needs_reauthentication"), QStringLiteral("disconnected")};
  return statuses;
}

const QStringList& ALLOWED_SCAN_STATUSES() {
  static const QStringList statuses{QStringLiteral("ready"), QStringLiteral("pending_activation"),
                                    QStringLiteral("reconnect_required")};
  return statuses;
}

// The blank first entry is deliberate: it lets a successful connection store "no error" without
// being turned into "unknown_error".
const QStringList& allowed_error_codes() {
  static const QStringList codes{
      QString(),
      QStringLiteral("cancelled"),             QStringLiteral("duplicate"),
      QStringLiteral("ssl_error"),             QStringLiteral("network_error"),
      QStringLiteral("unknown_error"),         QStringLiteral("keychain_error"),
      QStringLiteral("server_refused"),        QStringLiteral("identity_missing"),
      QStringLiteral("account_not_found"),     QStringLiteral("connection_failed"),
      QStringLiteral("identity_mismatch"),     QStringLiteral("not_supported_yet"),
      QStringLiteral("connection_timeout"),    QStringLiteral("browser_unavailable"),
      QStringLiteral("credentials_missing"),   QStringLiteral("network_unreachable"),
      QStringLiteral("interaction_required"),  QStringLiteral("provider_unavailable"),
      QStringLiteral("authentication_failed"), QStringLiteral("authorization_expired"),
      QStringLiteral("invalid_configuration"), QStringLiteral("invalid_oauth_response"),
      QStringLiteral("gmail_multi_not_supported"), QStringLiteral("token_save_failed")};
  return codes;
}

// Codes that call for signing in again. "invalid_grant" appears here but not in
// allowed_error_codes, so it is recognised when passed in as text, yet stored as another code.
const QStringList& AUTH_RECONNECT_ERROR_CODES() {
  static const QStringList codes{QStringLiteral("invalid_grant"),        QStringLiteral("keychain_error"),
                                 QStringLiteral("identity_mismatch"),    QStringLiteral("token_save_failed"),
                                 QStringLiteral("credentials_missing"),  QStringLiteral("interaction_required"),
                                 QStringLiteral("authentication_failed"), QStringLiteral("authorization_expired")};
  return codes;
}

// A stored method outside this list is dropped from the entry while the account is kept. Several
// of the words contain "password" or "oauth", which is why sanitize_account_entry does not put
// this field through the marker test.
const QStringList& ALLOWED_AUTH_METHODS() {
  static const QStringList methods{QStringLiteral("imap_password"),        QStringLiteral("imap_app_password"),
                                   QStringLiteral("imap_device_password"), QStringLiteral("imap_dedicated_password"),
                                   QStringLiteral("proton_bridge"),        QStringLiteral("oauth_google"),
                                   QStringLiteral("oauth_pkce"),           QStringLiteral("oauth_microsoft")};
  return methods;
}

// A plain substring test on trimmed, lower-cased text: "MyToken1" matches "token". Blank text
// never matches.
bool contains_forbidden_marker(const QString& text) {
  const QString lowered = normalized_word(text);
  if (lowered.isEmpty()) return false;
  for (const QString& marker : FORBIDDEN_VALUE_MARKERS())
    if (lowered.contains(marker)) return true;
  return false;
}

// The two reference keys are let through before the marker test, because that test would refuse
// them for the words in their names.
bool is_forbidden_registry_key(const QString& key) {
  const QString lowered = normalized_word(key);
  if (SAFE_REGISTRY_KEYS().contains(lowered)) return false;
  return FORBIDDEN_REGISTRY_KEYS().contains(lowered) || contains_forbidden_marker(lowered);
}

// Only Gmail accounts can be scanned as soon as they are added; the others wait for activation. A
// status already stored takes precedence over this default.
QString infer_scan_status_for_provider(const QString& provider) {
  return normalize_provider(provider) == QLatin1String("gmail") ? QStringLiteral("ready")
                                                                : QStringLiteral("pending_activation");
}

// The shape the other functions rely on: "accounts" is present and is an array, and a blank active
// id means that no account is active.
boost::json::object empty_registry() {
  return {{"version", REGISTRY_VERSION}, {"active_account_id", ""}, {"accounts", boost::json::array{}}};
}

// Rebuilds an entry from listed fields or refuses it entirely; it does not repair a forbidden key,
// an unlisted key or a secret-like value. scrub_registry_payload runs before it on saving, so that
// one such member does not cost the account.
std::optional<boost::json::object> sanitize_account_entry(const boost::json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const boost::json::object& entry = value.get_object();
  for (const auto& member : entry) {
    const QString key = normalized_word(QString::fromUtf8(member.key().data(), static_cast<qsizetype>(member.key().size())));
    if (is_forbidden_registry_key(key)) return std::nullopt;
    if (!ALLOWED_ACCOUNT_KEYS().contains(key) && !OPTIONAL_ACCOUNT_KEYS().contains(key)) return std::nullopt;
    // The reference keys and auth_method legitimately hold marker words, "imap_app_password" for
    // example. Their values are settled later by normalized_optional_value.
    const bool value_tested = !SAFE_REGISTRY_KEYS().contains(key) && key != QLatin1String("auth_method");
    if (value_tested && value_holds_marker(key, member.value())) return std::nullopt;
  }

  const QString provider = normalize_provider(field_text(entry, "provider"));
  const QString email = normalize_email(field_text(entry, "email"));
  const QString built_id = build_account_id(provider, email);
  QString account_id = field_text(entry, "account_id").trimmed();
  if (account_id.isEmpty()) account_id = built_id;
  // The id must be the one derived from provider and address, so an entry whose address was edited
  // without its id is refused. A blank id is simply filled in; an entry for which no id can be
  // built is refused.
  if (account_id.isEmpty() || account_id != built_id) return std::nullopt;

  QString display_name = field_text(entry, "display_name").trimmed();
  if (display_name.isEmpty()) display_name = provider_display_name(provider, field_text(entry, "provider_preset"));
  // The scope is always written equal to the id, whatever the input held.
  boost::json::object clean{{"account_id", json_text(account_id)}, {"account_scope", json_text(account_id)},
                            {"provider", json_text(provider)},     {"email", json_text(email)},
                            {"display_name", json_text(display_name)}, {"enabled", entry_enabled(entry)}};

  for (const QString& key : OPTIONAL_ACCOUNT_KEYS()) {
    const std::string name = key_of(key);
    std::optional<boost::json::value> normalized;
    if (const auto* stored = entry.if_contains(name)) normalized = normalized_optional_value(key, *stored);
    // These two fields are always present after sanitising: a missing connection status means not
    // tested yet, and a missing or unlisted scan status falls back to the provider's default.
    if (!normalized && key == QLatin1String("connection_status")) normalized = boost::json::value("unknown");
    if (!normalized && key == QLatin1String("scan_status"))
      normalized = boost::json::value(json_text(infer_scan_status_for_provider(provider)));
    if (normalized) clean[name] = std::move(*normalized);
  }
  return clean;
}

// Always returns a complete registry, whatever the input: unusable data gives an empty one,
// refused entries are skipped, and the active id is either blank or the id of a kept account.
boost::json::object validate_registry_data(const boost::json::value& data) {
  boost::json::object registry = empty_registry();
  if (!data.is_object()) return registry;
  const boost::json::object& input = data.get_object();
  boost::json::array& kept = accounts_of(registry);
  QSet<QString> kept_ids;
  if (const auto* accounts = input.if_contains("accounts"); accounts != nullptr && accounts->is_array()) {
    for (const auto& element : accounts->get_array()) {
      auto entry = sanitize_account_entry(element);
      if (!entry) continue;
      const QString account_id = field_text(*entry, "account_id");
      // The first entry with a given id wins and later duplicates are dropped, in line with
      // index_of_account, which also returns the first match.
      if (kept_ids.contains(account_id)) continue;
      kept_ids.insert(account_id);
      kept.emplace_back(std::move(*entry));
    }
  }
  QString active_id = active_id_of(input).trimmed();
  // An active id whose account was refused or is gone must not survive. With one account left,
  // that account becomes active; with two, the id stays blank, since nothing here says which one
  // to choose.
  if (!kept_ids.contains(active_id)) active_id.clear();
  if (active_id.isEmpty() && kept.size() == 1) active_id = field_text(kept.front().get_object(), "account_id");
  registry["active_account_id"] = json_text(active_id);
  return registry;
}

// Milder than sanitize_account_entry: it removes the offending member and keeps the account. A
// display name containing "token" is dropped here, and sanitising then fills in the provider's
// label, whereas sanitising alone would lose the whole entry. Data without an account list is
// returned as it came.
boost::json::value scrub_registry_payload(const boost::json::value& data) {
  if (!data.is_object()) return data;
  boost::json::object scrubbed = data.get_object();
  auto* accounts = scrubbed.if_contains("accounts");
  if (accounts == nullptr || !accounts->is_array()) return scrubbed;
  boost::json::array kept;
  for (const auto& element : accounts->get_array()) {
    if (!element.is_object()) continue;
    boost::json::object entry;
    for (const auto& member : element.get_object()) {
      const QString key = QString::fromUtf8(member.key().data(), static_cast<qsizetype>(member.key().size()));
      if (is_forbidden_registry_key(key)) continue;
      const QString lowered = normalized_word(key);
      // secret_ref is exempt as an identity field, but token_ref is tested here too, so a
      // reference containing a marker word is removed before validation.
      if (lowered != QLatin1String("auth_method") && value_holds_marker(lowered, member.value())) continue;
      entry.emplace(member.key(), member.value());
    }
    kept.emplace_back(std::move(entry));
  }
  *accounts = std::move(kept);
  return scrubbed;
}

RegistryTransaction::RegistryTransaction(const TransactionOptions& options) {
  // Only the outermost transaction on a thread takes the locks, so the timeout given to a nested
  // one has no effect. The mutex comes before the file lock, which lets one thread at a time
  // compete for the file. The depth rises only after both are held: if acquire throws, the count
  // is unchanged and the members already built release what they hold.
  if (registry_transaction_depth == 0) {
    process_lock_ = std::unique_lock(registry_process_mutex());
    const QString destination =
        zorva_storage_runtime::write_path_for_managed_file(QString::fromLatin1(REGISTRY_FILE_NAME));
    file_lock_ = std::make_unique<zorva_storage_runtime::InterprocessFileLock>(
        zorva_storage_runtime::lock_path_for_managed_file(destination), options.lock_timeout_sec);
    file_lock_->acquire();
  }
  ++registry_transaction_depth;
}

// The locks are released afterwards, when the members are destroyed, and only the outermost
// transaction owns any. The count is per thread, so a transaction has to end on the thread that
// opened it, and inner ones before the outer.
RegistryTransaction::~RegistryTransaction() { --registry_transaction_depth; }

// Takes no lock and logs nothing. An update must call it inside its transaction, so that it
// changes the data it will write back.
boost::json::object registry_data() {
  const auto data = read_registry_file();
  return data ? validate_registry_data(*data) : empty_registry();
}

// Same result as registry_data, plus diagnostic lines and an event for the active account. The
// internal queries use registry_data, which keeps them from logging on each call.
boost::json::object load_registry() {
  const auto data = read_registry_file();
  if (!data) {
    zorva_logging::diagnostic_log(ACCOUNT_CATEGORY, QStringLiteral("registry"),
                                  {{QStringLiteral("detail"), QStringLiteral("registre absent : démarrage vide")}});
    return empty_registry();
  }
  boost::json::object registry = validate_registry_data(*data);
  zorva_logging::diagnostic_log(
      ACCOUNT_CATEGORY, QStringLiteral("registry"),
      {{QStringLiteral("detail"), QStringLiteral("registre comptes chargé : %1 compte(s)").arg(accounts_of(registry).size())}});
  if (const QString active_id = active_id_of(registry); !active_id.isEmpty())
    log_account_event(QStringLiteral("active"), active_id);
  return registry;
}

void save_registry(const boost::json::value& registry) {
  // Scrubbing has to come first: validation refuses a whole entry for one forbidden member, so the
  // reverse order would lose accounts that scrubbing can save.
  const boost::json::object validated = validate_registry_data(scrub_registry_payload(registry));
  // Nested inside an update this takes no new lock. Called alone, it protects the write but not an
  // earlier read, so a read-modify-write needs its own outer transaction.
  RegistryTransaction transaction;
  // Every writer of the registry holds its lock: a temporary file found now was left by one that died.
  zorva_storage_runtime::write_managed_json(QString::fromLatin1(REGISTRY_FILE_NAME), validated,
                                            {.leftover_sweep = zorva_storage_runtime::LeftoverSweep::all});
}

std::vector<MailAccount> RegistryAccounts::enabled_accounts() const {
  std::vector<MailAccount> enabled;
  for (const MailAccount& account : accounts)
    if (account.enabled && !account.account_id.isEmpty()) enabled.push_back(account);
  return enabled;
}

bool RegistryAccounts::has_configured_accounts() const {
  return std::any_of(accounts.cbegin(), accounts.cend(),
                     [](const MailAccount& account) { return account.enabled && !account.account_id.isEmpty(); });
}

std::optional<MailAccount> RegistryAccounts::active_account() const { return account_by_id(active_account_id); }

// A blank id finds nothing, which is how active_account reports that no account is active.
std::optional<MailAccount> RegistryAccounts::account_by_id(const QString& account_id) const {
  const QString wanted = account_id.trimmed();
  if (wanted.isEmpty()) return std::nullopt;
  const auto found = std::find_if(accounts.cbegin(), accounts.cend(),
                                  [&wanted](const MailAccount& account) { return account.account_id == wanted; });
  if (found == accounts.cend()) return std::nullopt;
  return *found;
}

RegistryAccounts registry_accounts_of(const boost::json::object& registry) {
  return {.accounts = accounts_in(registry), .active_account_id = active_id_of(registry)};
}

RegistryAccounts read_registry_accounts() { return registry_accounts_of(registry_data()); }

// Gives an id only when the active account exists but cannot be scanned and another one can.
// Having no active account is not a reason to choose one here.
std::optional<QString> scan_ready_replacement_of_active(const RegistryAccounts& registry) {
  const std::optional<MailAccount> active = registry.active_account();
  if (!active || account_scan_is_ready(*active)) return std::nullopt;
  const std::optional<MailAccount> preferred = pick_preferred_scan_ready_account(registry.accounts);
  if (!preferred || preferred->account_id == active->account_id) return std::nullopt;
  return preferred->account_id;
}

std::vector<MailAccount> list_accounts() { return read_registry_accounts().accounts; }

// Reads any path with the same validation as the registry itself, but takes no lock. A file that
// cannot be opened or parsed gives an empty list, as does one without valid accounts, so the
// caller cannot tell these apart.
std::vector<MailAccount> list_accounts_in_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  boost::system::error_code error;
  const boost::json::value data = boost::json::parse(std::string_view(bytes.constData(), bytes.size()), error);
  if (error) return {};
  return accounts_in(validate_registry_data(data));
}

std::vector<MailAccount> list_enabled_accounts() { return read_registry_accounts().enabled_accounts(); }

bool has_configured_accounts() { return read_registry_accounts().has_configured_accounts(); }

bool is_first_mail_account_setup() { return !has_configured_accounts(); }

std::optional<MailAccount> get_active_account() { return read_registry_accounts().active_account(); }

std::optional<MailAccount> get_account_by_id(const QString& account_id) {
  return read_registry_accounts().account_by_id(account_id);
}

bool account_exists(const QString& account_id) { return get_account_by_id(account_id).has_value(); }

// Disabled accounts count too, unlike in enabled_accounts.
int count_gmail_registry_accounts_v0() {
  int count = 0;
  for (const auto& account : list_accounts())
    if (normalize_provider(account.provider) == QLatin1String("gmail")) ++count;
  return count;
}

// A stored status decides alone; the provider's default applies only when it is blank. A Gmail
// account marked "reconnect_required" is therefore not ready.
bool account_scan_is_ready(const MailAccount& account) {
  const QString status = normalized_word(account.scan_status);
  if (!status.isEmpty()) return status == QLatin1String("ready");
  return infer_scan_status_for_provider(account.provider) == QLatin1String("ready");
}

bool account_can_be_set_active(const MailAccount& account) { return account.enabled && account_scan_is_ready(account); }

// Any one of the three signs is enough. An "unknown" connection status is not one of them, so an
// account that was never tested is not reported for that reason.
bool account_needs_reconnect(const MailAccount& account) {
  if (normalized_word(account.scan_status) == QLatin1String("reconnect_required")) return true;
  const QString connection = normalized_word(account.connection_status);
  if (connection == QLatin1String("needs_reauthentication") || connection == QLatin1String("error") ||
      connection == QLatin1String("disconnected"))
    return true;
  return is_authentication_reconnect_error(account.last_error_code.value_or(QString()));
}

// Accepts a code or a message. Listed codes are matched whole, then fragments are searched, so
// "IMAP authentication failed" is recognised although it is not a code; the French fragments match
// message texts.
bool is_authentication_reconnect_error(const QString& code_or_message) {
  const QString text = normalized_word(code_or_message);
  if (text.isEmpty()) return false;
  if (AUTH_RECONNECT_ERROR_CODES().contains(text)) return true;
  static const QStringList fragments{QStringLiteral("authentication"), QStringLiteral("invalid_grant"),
                                     QStringLiteral("credentials_missing"), QStringLiteral("mot de passe imap absent"),
                                     QStringLiteral("authentification refusée")};
  for (const QString& fragment : fragments)
    if (text.contains(fragment)) return true;
  return false;
}

// The first enabled, scan-ready Gmail account wins at once; failing that, the first eligible
// account of another provider. With a ready IMAP account followed by a ready Gmail one, Gmail is
// chosen.
std::optional<MailAccount> pick_preferred_scan_ready_account(const std::vector<MailAccount>& accounts) {
  std::optional<MailAccount> first;
  for (const auto& account : accounts) {
    if (!account_can_be_set_active(account)) continue;
    if (normalize_provider(account.provider) == QLatin1String("gmail")) return account;
    if (!first) first = account;
  }
  return first;
}

// The preset is checked before the provider, so an "imap" account with the "ionos" preset is shown
// as IONOS and not as IMAP. A provider unknown to the table, "example" for instance, is shown as
// "Example".
QString provider_display_name(const QString& provider, const QString& preset) {
  const QString preset_word = normalized_word(preset);
  if (preset_word == QLatin1String("ionos")) return QStringLiteral("IONOS");
  if (preset_word == QLatin1String("microsoft")) return QStringLiteral("Microsoft / Outlook");
  const QString word = normalize_provider(provider);
  if (word.isEmpty()) return QStringLiteral("Compte");
  return PROVIDER_LABELS().value(word, word.left(1).toUpper() + word.mid(1));
}

QString format_account_combo_label(const MailAccount& account) {
  const QString label = provider_display_name(account.provider, account.provider_preset.value_or(QString()));
  const QString email = account.email.trimmed();
  return email.isEmpty() ? label : label + QStringLiteral(" — ") + email;
}

QString scan_status_display_label(const QString& status) {
  return scan_status_labels().value(normalized_word(status), QStringLiteral("Analyse non activée"));
}

// A blank status is read as "unknown", which has the same label as an unlisted one.
QString connection_status_display_label(const QString& status) {
  QString word = normalized_word(status);
  if (word.isEmpty()) word = QStringLiteral("unknown");
  return connection_status_labels().value(word, QStringLiteral("Statut non vérifié"));
}

QString format_connection_timestamp(const QString& stored) {
  QString text = stored.trimmed();
  if (text.isEmpty()) return {};
  QString parsed_text = text;
  // A final Z is rewritten as an explicit zero offset before parsing. The time is shown in its own
  // offset, without conversion to local time: "2024-05-01T10:00:00Z" gives "01/05/2024 10:00".
  if (parsed_text.endsWith(u'Z')) parsed_text = parsed_text.chopped(1) + QStringLiteral("+00:00");
  const QDateTime moment = QDateTime::fromString(parsed_text, Qt::ISODateWithMs);
  if (moment.isValid()) return moment.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
  // Text that cannot be parsed is still shown, cut to 16 characters, the length of a date and time
  // down to the minute.
  return text.left(16);
}

bool set_active_account(const QString& account_id) {
  const QString wanted = account_id.trimmed();
  if (wanted.isEmpty()) return false;
  RegistryTransaction transaction;
  boost::json::object registry = registry_data();
  const auto& accounts = accounts_of(registry);
  const int index = index_of_account(accounts, wanted);
  if (index < 0) return false;
  // An account that cannot be scanned is refused and the previous active account stays in place.
  if (!entry_scan_is_ready(accounts[static_cast<std::size_t>(index)])) {
    zorva_logging::diagnostic_log(ACCOUNT_CATEGORY, QStringLiteral("activation_refused"),
                                  {{QStringLiteral("result"), QStringLiteral("scan_unavailable")}});
    return false;
  }
  // Choosing the account that is already active succeeds without a write or an event.
  if (active_id_of(registry) == wanted) return true;
  registry["active_account_id"] = json_text(wanted);
  save_registry(registry);
  log_account_event(QStringLiteral("active"), wanted);
  return true;
}

bool update_account_connection_metadata(const QString& account_id, bool success, const QString& error_code) {
  const QString wanted = account_id.trimmed();
  if (wanted.isEmpty()) return false;
  QString code = normalized_word(error_code);
  // Done before the code is stored and compared, so that an unexpected code is recorded as
  // "unknown_error". A blank code stays blank here and is settled in the failure branch.
  if (!code.isEmpty() && !allowed_error_codes().contains(code)) code = QStringLiteral("unknown_error");
  RegistryTransaction transaction;
  boost::json::object registry = registry_data();
  auto& accounts = accounts_of(registry);
  const int index = index_of_account(accounts, wanted);
  if (index < 0) return false;
  boost::json::object& entry = accounts[static_cast<std::size_t>(index)].as_object();
  const QString now = now_timestamp();
  entry["last_connection_test_at"] = json_text(now);
  if (success) {
    entry["connection_status"] = "connected";
    entry["last_successful_connection_at"] = json_text(now);
    // Clears the earlier error; otherwise account_needs_reconnect would go on reporting an account
    // that works again.
    entry["last_error_code"] = "";
  } else {
    // Only "authentication_failed" gives the reauthentication status. "authorization_expired", for
    // example, is stored with "error", which account_needs_reconnect accepts as well. The time of
    // the last success is left untouched.
    entry["connection_status"] = code == QLatin1String("authentication_failed") ? "needs_reauthentication" : "error";
    entry["last_error_code"] = json_text(code.isEmpty() ? QStringLiteral("unknown_error") : code);
  }
  save_registry(registry);
  return true;
}

namespace {

// The two success steps: connected, the change applied, sanitised, saved.
std::optional<MailAccount> apply_connection_success(const QString& account_id, const ConnectionSettingsChange& change,
                                                    bool scan_ready, const QString& event) {
  const QString wanted = account_id.trimmed();
  if (wanted.isEmpty()) return std::nullopt;
  RegistryTransaction transaction;
  boost::json::object registry = registry_data();
  auto& accounts = accounts_of(registry);
  const int index = index_of_account(accounts, wanted);
  if (index < 0) return std::nullopt;
  // Works on a copy, which goes back into the registry only once sanitising has accepted it.
  boost::json::object entry = accounts[static_cast<std::size_t>(index)].as_object();
  const QString now = now_timestamp();
  entry["connection_status"] = "connected";
  // Set on reconnection only; a change of IMAP settings leaves the scan status as it was.
  if (scan_ready) entry["scan_status"] = "ready";
  entry["last_error_code"] = "";
  entry["last_connection_test_at"] = json_text(now);
  entry["last_successful_connection_at"] = json_text(now);
  const auto replace_text = [&entry](const char* key, const std::optional<QString>& value) {
    // A value that is absent or blank keeps the stored one, so a caller passes only what changes
    // and cannot erase a field this way.
    if (value && !value->trimmed().isEmpty()) entry[key] = json_text(value->trimmed());
  };
  replace_text("display_name", change.display_name);
  replace_text("imap_host", change.imap_host);
  replace_text("username", change.username);
  if (change.imap_port) {
    if (const std::optional<long long> port = json_value_text::to_integer(*change.imap_port))
      entry["imap_port"] = static_cast<std::int64_t>(*port);
  }
  if (change.imap_ssl) entry["imap_ssl"] = *change.imap_ssl;
  // Sanitised before saving so that a refusal is reported to the caller and nothing is written. A
  // new display name containing a marker word, for example, ends here. The accepted entry is also
  // the one returned, so the caller sees the normalised values.
  std::optional<boost::json::object> sanitized = sanitize_account_entry(entry);
  if (!sanitized) return std::nullopt;
  accounts[static_cast<std::size_t>(index)] = *sanitized;
  save_registry(registry);
  log_account_event(event, wanted);
  return mail_account_from_entry(*sanitized);
}

}  // namespace

// Reconnecting also makes the account scannable again, which clears a "reconnect_required" left by
// an earlier failure.
std::optional<MailAccount> apply_reconnect_success_v0(const QString& account_id,
                                                      const ConnectionSettingsChange& change) {
  return apply_connection_success(account_id, change, true, QStringLiteral("reconnect_ok"));
}

std::optional<MailAccount> apply_imap_modify_success_v0(const QString& account_id,
                                                        const ConnectionSettingsChange& change) {
  return apply_connection_success(account_id, change, false, QStringLiteral("imap_updated"));
}

bool mark_account_reconnect_required_v0(const QString& account_id, const QString& error_code) {
  if (account_id.trimmed().isEmpty()) return false;
  // Only a code that is both storable and about authentication is kept. "network_error" is
  // storable but not about authentication, and "invalid_grant" is the reverse, so both become
  // "authentication_failed"; "keychain_error" passes unchanged.
  QString code = normalized_word(error_code);
  if (code.isEmpty() || !allowed_error_codes().contains(code) || !is_authentication_reconnect_error(code))
    code = QStringLiteral("authentication_failed");
  return update_account_connection_metadata(account_id, false, code);
}

bool update_account_scan_status(const QString& account_id, const QString& scan_status) {
  const QString wanted = account_id.trimmed();
  const QString status = normalized_word(scan_status);
  // An unlisted status is refused here, because sanitising on save would silently replace it with
  // the provider's default.
  if (wanted.isEmpty() || !ALLOWED_SCAN_STATUSES().contains(status)) return false;
  RegistryTransaction transaction;
  boost::json::object registry = registry_data();
  auto& accounts = accounts_of(registry);
  const int index = index_of_account(accounts, wanted);
  if (index < 0) return false;
  accounts[static_cast<std::size_t>(index)].as_object()["scan_status"] = json_text(status);
  save_registry(registry);
  log_account_event(QStringLiteral("scan_status"), wanted, {{QStringLiteral("result"), status}});
  return true;
}

QString upsert_account(const QString& provider, const QString& email, const QString& label) {
  const QString word = normalize_provider(provider);
  const QString address = normalize_email(email);
  const QString account_id = build_account_id(word, address);
  if (account_id.isEmpty()) return {};
  QString display_name = label.trimmed();
  if (display_name.isEmpty()) display_name = provider_display_name(word);
  // These are the values for a new account. For a known one the base fields are rewritten, so the
  // label is replaced and the account is enabled again, while the optional fields come from the
  // stored entry further down.
  boost::json::object entry{{"account_id", json_text(account_id)}, {"account_scope", json_text(account_id)},
                            {"provider", json_text(word)},         {"email", json_text(address)},
                            {"display_name", json_text(display_name)}, {"enabled", true},
                            {"scan_status", json_text(infer_scan_status_for_provider(word))}};

  RegistryTransaction transaction;
  boost::json::object registry = registry_data();
  auto& accounts = accounts_of(registry);
  if (const int index = index_of_account(accounts, account_id); index >= 0) {
    const boost::json::object& existing = accounts[static_cast<std::size_t>(index)].get_object();
    // Stored optional values win, the scan status included: adding an account again keeps its
    // server settings, its references and an activation already made.
    for (const QString& key : OPTIONAL_ACCOUNT_KEYS())
      if (const auto* value = existing.if_contains(key_of(key))) entry[key_of(key)] = *value;
    accounts[static_cast<std::size_t>(index)] = std::move(entry);
  } else {
    accounts.emplace_back(std::move(entry));
  }
  // The first account added becomes active, even if it cannot be scanned yet; an existing choice
  // is not changed.
  if (active_id_of(registry).isEmpty()) registry["active_account_id"] = json_text(account_id);
  save_registry(registry);
  return account_id;
}

bool ensure_registry_scan_metadata_v0() {
  // Opened before the check, so that the decision and the write rest on the same data. The result
  // is true only when the active account was actually changed.
  RegistryTransaction transaction;
  boost::json::object registry = registry_data();
  const std::optional<QString> preferred_id = scan_ready_replacement_of_active(registry_accounts_of(registry));
  if (!preferred_id) return false;
  registry["active_account_id"] = json_text(*preferred_id);
  zorva_logging::diagnostic_log(ACCOUNT_CATEGORY, QStringLiteral("restored_scan_ready"), account_fields(*preferred_id));
  save_registry(registry);
  return true;
}

}  // namespace mail_accounts_registry
