// The model behind adding, reconnecting and modifying a mail account: records, presets, drafts and checks.
#include "mail/accounts/mail_account_setup_model.h"

#include "foundation/console_tags.h"
#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_provider_guidance_model_v1.h"

#include <QMetaType>

#include <cstdio>
#include <utility>
#include <vector>

namespace mail_account_setup_model {

namespace catalogue = mail_provider_guidance_model_v1;
using json_value_text::to_integer;
using json_value_text::truthy;

namespace {

// Choices, presets, provider ids, error codes and addresses are all compared in this trimmed,
// lower-case form, so the literals they are compared with must be lower-case too.
QString lowered(const QString& text) { return text.trimmed().toLower(); }

// The member as text (empty when absent).
QString text_field(const boost::json::object& object, std::string_view key) {
  // The text is not trimmed here; callers that need it trimmed do so themselves or go through
  // lowered_field.
  const auto* value = object.if_contains(key);
  return value ? json_value_text::value_text(*value) : QString();
}

QString lowered_field(const boost::json::object& object, std::string_view key) {
  return lowered(text_field(object, key));
}

// The array size is deduced, so one function serves lists of different lengths. The comparison is
// exact, and callers pass values already lowered by choice_field, so the list members have to be
// lower-case.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, const QString& value) {
  for (const std::string_view member : set) {
    // The size is passed explicitly because a string_view need not end with a null character.
    if (QString::fromUtf8(member.data(), static_cast<qsizetype>(member.size())) == value) return true;
  }
  return false;
}

// First letter upper-case, the rest lower-case.
QString capitalised(const QString& word) {
  if (word.isEmpty()) return word;
  return word.left(1).toUpper() + word.mid(1).toLower();
}

const boost::json::object* as_map(const boost::json::value& value) { return value.if_object(); }

// A choice that is not an object gives empty text instead of an error, so the connectable checks
// and the draft builders accept any JSON value.
QString choice_field(const boost::json::value& choice, std::string_view key) {
  const auto* map = as_map(choice);
  return map ? lowered_field(*map, key) : QString();
}

bool choice_provider_is(const boost::json::value& choice, const char* provider) {
  return as_map(choice) && choice_field(choice, "provider") == provider;
}

// A typed value as a whole number: integers, truncated decimals, booleans, integer texts.
std::optional<qint64> whole_number_of(const QVariant& value) {
  // A null variant means that nothing was supplied and gives no number, rather than the zero a
  // plain conversion would return.
  if (value.isNull()) return std::nullopt;
  switch (value.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::QByteArray: {
      bool ok = false;
      // Text must be a whole decimal number once trimmed: " 993 " gives 993, while "993.0",
      // "0x3E1" and an empty text give nothing.
      const qlonglong number = value.toString().trimmed().toLongLong(&ok, 10);
      return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      bool ok = false;
      const double number = value.toDouble(&ok);
      // The bound lies just under 2^63, about 9.22e18, because casting a larger double to qint64
      // is undefined. Infinity and NaN are refused for the same reason.
      if (!ok || !qIsFinite(number) || qAbs(number) >= 9.2e18) return std::nullopt;
      // The cast drops the fraction, so 993.9 gives 993. Doubles have their own case because
      // QVariant's conversion to an integer rounds instead.
      return static_cast<qint64>(number);
    }
    // Integers and booleans arrive here, true becoming 1; a type that QVariant cannot convert
    // leaves ok false and gives no number.
    default: {
      bool ok = false;
      const qlonglong number = value.toLongLong(&ok);
      return ok ? std::optional<qint64>(number) : std::nullopt;
    }
  }
}

boost::json::object server_defaults(const QString& host, int port, bool ssl) {
  boost::json::object defaults;
  // An empty host leaves the key out altogether; text_field then reads it back as empty, so the
  // generic defaults suggest a port and TLS but no server.
  if (!host.isEmpty()) defaults["imap_host"] = host.toStdString();
  defaults["imap_port"] = port;
  defaults["imap_ssl"] = ssl;
  return defaults;
}

boost::json::object catalogue_defaults(const char* choice_id) {
  const auto* spec = catalogue::spec_by_choice_id(QString::fromUtf8(choice_id));
  // The id must exist in the catalogue. The callers pass fixed ids, so a failure means the
  // catalogue and the preset functions no longer agree; the assertion is active in debug builds
  // only.
  Q_ASSERT(spec);
  return spec->imap_defaults();
}

// Server, port and TLS flag of a defaults map onto a draft.
void take_server_from(ImapAccountDraft& draft, const boost::json::object& defaults) {
  draft.imap_host = text_field(defaults, "imap_host").trimmed();
  const auto* port = defaults.if_contains("imap_port");
  // A port that is absent or has no integer form becomes 993, and an absent TLS flag below means
  // TLS on.
  draft.imap_port = port ? static_cast<int>(to_integer(*port).value_or(993)) : 993;
  const auto* ssl = defaults.if_contains("imap_ssl");
  draft.imap_ssl = ssl ? truthy(*ssl) : true;
}

// The two editable paths: typed server, port and TLS flag, else the defaults.
void take_typed_server(ImapAccountDraft& draft, const DraftFields& fields, const boost::json::object& defaults,
                       int fallback_port, bool fallback_ssl) {
  const QString default_host = text_field(defaults, "imap_host");
  // Emptiness is tested before trimming, so a host made of spaces counts as typed and ends up
  // empty, which validate_imap_server_settings rejects.
  draft.imap_host = (fields.imap_host.isEmpty() ? default_host : fields.imap_host).trimmed();
  if (!fields.imap_port.isNull()) {
    // A typed port that is no number, such as "abc", takes the fallback and not the port of the
    // defaults map. The range is not checked here: 70000 stays 70000 until
    // validate_imap_server_settings looks at it.
    draft.imap_port = static_cast<int>(whole_number_of(fields.imap_port).value_or(fallback_port));
  } else {
    const auto* port = defaults.if_contains("imap_port");
    draft.imap_port =
        static_cast<int>(port ? to_integer(*port).value_or(fallback_port) : fallback_port);
  }
  // Only a null variant means that no choice was made; an explicit false is kept, even where the
  // defaults turn TLS on.
  if (!fields.imap_ssl.isNull()) {
    draft.imap_ssl = fields.imap_ssl.toBool();
  } else {
    const auto* ssl = defaults.if_contains("imap_ssl");
    draft.imap_ssl = ssl ? truthy(*ssl) : fallback_ssl;
  }
}

QString typed_or(const QString& typed, const QString& fallback) {
  // Trimming comes before the test, so a field holding only spaces takes the fallback. The
  // fallback itself is returned as given.
  const QString trimmed = typed.trimmed();
  return trimmed.isEmpty() ? fallback : trimmed;
}

// A fixed-server draft: the provider's preset, whatever was typed for the server.
ImapAccountDraft fixed_server_draft(const QString& provider, const DraftFields& fields, const QString& default_username,
                                    const QString& default_display_name, const boost::json::object& preset,
                                    const QString& auth_method) {
  ImapAccountDraft draft;
  draft.provider = provider;
  // The provider id doubles as the preset name, so later lookups by either field lead to the same
  // provider.
  draft.provider_preset = provider;
  draft.email = normalize_setup_email(fields.email);
  // A typed username wins over the default, so each provider's own rule for deriving it from the
  // address applies only when the field was left blank.
  draft.username = typed_or(fields.username, default_username);
  draft.display_name = typed_or(fields.display_name, default_display_name);
  // The host, port and TLS flag in fields are never read on this path, so stale input from an
  // editable form cannot reach the draft.
  take_server_from(draft, preset);
  draft.auth_method = auth_method;
  return draft;
}

using MessageTable = std::vector<std::pair<const char*, QString>>;

// Looks for the exact code first and only then for the "unknown_error" row, so that row may stand
// anywhere in the table. A table without it would give an empty message for an unlisted code.
QString message_for_code(const MessageTable& table, const QString& code) {
  const QString key = lowered(code);
  for (const auto& [table_code, message] : table) {
    if (key == table_code) return message;
  }
  for (const auto& [table_code, message] : table) {
    // The string_view makes this a comparison of the characters; comparing two const char pointers
    // would compare addresses.
    if (std::string_view(table_code) == "unknown_error") return message;
  }
  return QString();
}

QString password_store() { return password_store_wording(current_host_system()).store; }

void print_console_line(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

const QString IDENTITY_MISMATCH_MESSAGE = QStringLiteral("L'adresse saisie ne correspond pas au compte à reconnecter.");

}  // namespace

// ----- presets ----------------------------------------------------------------------------------

const boost::json::object& IONOS_IMAP_PRESET() {
  // The value is built on the first call and kept, so the catalogue is not consulted while static
  // objects are still being initialised. The returned reference stays valid, and the language
  // makes this first initialisation thread-safe.
  static const boost::json::object value = catalogue_defaults("ionos");
  return value;
}
const boost::json::object& YAHOO_IMAP_PRESET() {
  static const boost::json::object value = catalogue_defaults("yahoo");
  return value;
}
const boost::json::object& ICLOUD_IMAP_PRESET() {
  static const boost::json::object value = catalogue_defaults("icloud");
  return value;
}
const boost::json::object& INFOMANIAK_IMAP_PRESET() {
  static const boost::json::object value = catalogue_defaults("infomaniak");
  return value;
}
const boost::json::object& PROTON_BRIDGE_DEFAULTS() {
  // The Bridge runs on the user's own machine, hence the loopback host. Port 1143 and TLS off are
  // only starting values: build_proton_account_draft lets typed values replace them.
  static const boost::json::object value = server_defaults(QStringLiteral("127.0.0.1"), 1143, false);
  return value;
}
const boost::json::object& IMAP_GENERIC_DEFAULTS() {
  // Without a host, a draft built on these defaults has an empty server unless one was typed.
  static const boost::json::object value = server_defaults(QString(), 993, true);
  return value;
}

const boost::json::array& MAIL_PROVIDER_CHOICES() {
  // The list is taken once and then shared, whereas commercial_provider_choices_v1 asks the
  // catalogue on each call.
  static const boost::json::array value = commercial_provider_choices_v1();
  return value;
}

// ----- records and addresses --------------------------------------------------------------------

std::optional<ReconnectAccountContext> ReconnectAccountContext::from_account(
    const mail_accounts_registry::MailAccount& account) {
  const QString provider = account.provider.trimmed().toLower();
  const QString email = account.email.trimmed().toLower();
  QString account_id = account.account_id.trimmed();
  // An account stored without an id gets one built from the lowered provider and address, so it
  // can still be reconnected.
  if (account_id.isEmpty()) account_id = mail_account_identity::build_account_id(provider, email);
  // Provider, address and id are what ties a reconnection to its account, so there is no context
  // without all three. The other fields have fallbacks below.
  if (provider.isEmpty() || email.isEmpty() || account_id.isEmpty()) return std::nullopt;
  const QString username = account.username.value_or(QString()).trimmed();
  // Zero stands for an absent port, so an account that stored 0 and one that stored nothing both
  // end up with 993.
  const int port = account.imap_port.value_or(0);
  // The scope is filled with the account id itself, so the two fields hold the same text in a
  // context made here.
  return ReconnectAccountContext{
      .account_id = account_id,
      .account_scope = account_id,
      .provider = provider,
      .email = email,
      .display_name = account.display_name.trimmed(),
      .provider_preset = account.provider_preset.value_or(QString()).trimmed().toLower(),
      .username = username.isEmpty() ? email : username,
      .imap_host = account.imap_host.value_or(QString()).trimmed(),
      .imap_port = port == 0 ? 993 : port,
      .imap_ssl = account.imap_ssl.value_or(true),
  };
}

bool reconnect_email_matches_context(const ReconnectAccountContext& context, const QString& email) {
  // Both sides are normalised, so a difference in case or surrounding spaces does not count as
  // another account.
  return normalize_setup_email(email) == normalize_setup_email(context.email);
}

QString normalize_setup_email(const QString& email) { return lowered(email); }

std::pair<QString, bool> sync_imap_username_from_email(const QString& email, bool username_follows_email) {
  // With the link switched off, the empty text is not a username to apply; false tells the caller
  // that nothing was derived from the address.
  if (!username_follows_email) return {QString(), false};
  return {normalize_setup_email(email), true};
}

QString icloud_imap_username_v1(const QString& email) {
  const QString normalized = normalize_setup_email(email);
  const qsizetype at = normalized.indexOf(QLatin1Char('@'));
  // Keeps the part before the first "@", already trimmed and lower-case. Text without "@" is
  // returned whole, so a bare login name also works.
  return at < 0 ? normalized : normalized.left(at);
}

// ----- connection paths -------------------------------------------------------------------------

bool is_imap_account_connectable_v1(const boost::json::value& choice) {
  // The "imap" provider covers several services, so the preset must be on the connectable list as
  // well; the provider alone is not enough.
  return choice_provider_is(choice, "imap") &&
         contains(CONNECTABLE_IMAP_PRESETS_V1, choice_field(choice, "provider_preset"));
}

// This check and the similar ones below rest on the provider alone; the choice's id and preset are
// not consulted.
bool is_microsoft_account_connectable_v1(const boost::json::value& choice) {
  return choice_provider_is(choice, "microsoft");
}

bool is_gmail_account_connectable_v1(const boost::json::value& choice) { return choice_provider_is(choice, "gmail"); }

bool is_proton_account_connectable_v1(const boost::json::value& choice) { return choice_provider_is(choice, "proton"); }

bool is_yahoo_account_connectable_v1(const boost::json::value& choice) { return choice_provider_is(choice, "yahoo"); }

bool is_icloud_account_connectable_v1(const boost::json::value& choice) { return choice_provider_is(choice, "icloud"); }

bool is_infomaniak_account_connectable_v1(const boost::json::value& choice) {
  return choice_provider_is(choice, "infomaniak");
}

bool is_mailbox_password_guided_connectable_v1(const boost::json::value& choice) {
  if (!as_map(choice)) return false;
  const QString choice_id = choice_field(choice, "choice_id");
  // Both the choice id and the provider must be on the guided list. They are tested one by one and
  // not compared with each other.
  if (!contains(MAILBOX_PASSWORD_GUIDED_PROVIDER_IDS_V1, choice_id) ||
      !contains(MAILBOX_PASSWORD_GUIDED_PROVIDER_IDS_V1, choice_field(choice, "provider"))) {
    return false;
  }
  const auto* spec = catalogue::spec_by_choice_id(choice_id);
  // Being on the list is not sufficient: the catalogue entry must exist and have both flags set,
  // so clearing either one there closes this path without a change here.
  return spec && spec->commercial_visible && spec->chain_ready;
}

// ----- presets and defaults ---------------------------------------------------------------------

boost::json::object yahoo_imap_defaults() { return YAHOO_IMAP_PRESET(); }
boost::json::object icloud_imap_defaults() { return ICLOUD_IMAP_PRESET(); }
boost::json::object infomaniak_imap_defaults() { return INFOMANIAK_IMAP_PRESET(); }
boost::json::object proton_bridge_defaults() { return PROTON_BRIDGE_DEFAULTS(); }

boost::json::object imap_preset_defaults(const QString& preset) {
  const QString key = lowered(preset);
  if (key == "ionos") return IONOS_IMAP_PRESET();
  if (key == "yahoo") return YAHOO_IMAP_PRESET();
  if (key == "icloud") return ICLOUD_IMAP_PRESET();
  if (key == "infomaniak") return INFOMANIAK_IMAP_PRESET();
  // The four names above are answered from their kept presets; any other goes through the
  // catalogue by preset name. An unknown preset, or an entry without a host, falls back to the
  // generic defaults.
  const auto* spec = catalogue::spec_by_preset(key);
  if (spec && !spec->imap_host.isEmpty()) return spec->imap_defaults();
  return IMAP_GENERIC_DEFAULTS();
}

boost::json::object mailbox_provider_imap_defaults_v1(const QString& provider_id) {
  // The lookup is by choice id, unlike imap_preset_defaults, which searches by preset name. An
  // unknown id still gives a usable map: no host, port 993 and TLS on.
  const auto* spec = catalogue::spec_by_choice_id(provider_id);
  if (!spec || spec->imap_host.isEmpty()) return IMAP_GENERIC_DEFAULTS();
  return spec->imap_defaults();
}

QString preset_display_name(const QString& preset, const QString& fallback) {
  static const std::vector<std::pair<QString, QString>> names = {
      {"ionos", "IONOS"}, {"generic", "IMAP"},           {"yahoo", "Yahoo Mail"}, {"orange", "Orange"},
      {"free", "Free"},   {"sfr", "SFR"},                {"ovh", "OVH"},          {"infomaniak", "Infomaniak"},
      {"icloud", "iCloud"}, {"laposte", "La Poste"},     {"bbox", "Bouygues / Bbox"}, {"gandi", "Gandi"},
  };
  const QString key = lowered(preset);
  for (const auto& [id, name] : names) {
    // A name from the table wins even when the caller supplied a fallback, so the fallback matters
    // only for presets not listed.
    if (id == key) return name;
  }
  // An empty preset is always shown as "IMAP", whatever the fallback. An unlisted one such as
  // "exemple" shows the fallback, or "Exemple" when that is empty.
  if (key.isEmpty()) return QStringLiteral("IMAP");
  return fallback.isEmpty() ? capitalised(key) : fallback;
}

// ----- drafts -----------------------------------------------------------------------------------

ImapAccountDraft build_imap_account_draft(const boost::json::value& choice, const DraftFields& fields) {
  ImapAccountDraft draft;
  draft.provider_preset = choice_field(choice, "provider_preset");
  draft.email = normalize_setup_email(fields.email);
  // An empty username becomes the normalised address. A typed one is trimmed but keeps its case,
  // since a server may distinguish upper and lower case in login names.
  draft.username = (fields.username.isEmpty() ? draft.email : fields.username).trimmed();
  draft.display_name = typed_or(fields.display_name, preset_display_name(draft.provider_preset, "IMAP"));
  // Typed server settings win over the preset here, unlike in the fixed-server drafts. The last
  // two arguments apply when a typed port is no number or the preset lacks a value.
  take_typed_server(draft, fields, imap_preset_defaults(draft.provider_preset), 993, true);
  return draft;
}

// The choice is ignored, as there is a single Proton path; provider and authentication method are
// set here and not read from it.
ImapAccountDraft build_proton_account_draft(const boost::json::value&, const DraftFields& fields) {
  ImapAccountDraft draft;
  draft.provider = QStringLiteral("proton");
  draft.email = normalize_setup_email(fields.email);
  draft.username = (fields.username.isEmpty() ? draft.email : fields.username).trimmed();
  draft.display_name = typed_or(fields.display_name, QStringLiteral("Proton"));
  // The fallbacks repeat the Bridge values, so an unusable typed port leads back to 1143 and not
  // to the 993 used for ordinary IMAP servers.
  take_typed_server(draft, fields, PROTON_BRIDGE_DEFAULTS(), 1143, false);
  draft.auth_method = QStringLiteral("proton_bridge");
  return draft;
}

ImapAccountDraft build_yahoo_account_draft(const boost::json::value&, const DraftFields& fields) {
  return fixed_server_draft("yahoo", fields, normalize_setup_email(fields.email), "Yahoo Mail", YAHOO_IMAP_PRESET(),
                            "imap_app_password");
}

ImapAccountDraft build_icloud_account_draft(const boost::json::value&, const DraftFields& fields) {
  // The default login is the part of the address before "@", where the Yahoo and Infomaniak drafts
  // use the whole address.
  return fixed_server_draft("icloud", fields, icloud_imap_username_v1(fields.email), "iCloud Mail", ICLOUD_IMAP_PRESET(),
                            "imap_app_password");
}

ImapAccountDraft build_infomaniak_account_draft(const boost::json::value&, const DraftFields& fields) {
  return fixed_server_draft("infomaniak", fields, normalize_setup_email(fields.email), "Infomaniak Mail",
                            INFOMANIAK_IMAP_PRESET(), "imap_device_password");
}

ImapAccountDraft build_mailbox_provider_account_draft(const boost::json::value& choice, const DraftFields& fields) {
  QString choice_id = choice_field(choice, "choice_id");
  // A choice without an id is identified by its provider. The result serves as catalogue key, as
  // provider and as preset, so it needs to be an id the catalogue knows for the draft to get a
  // server.
  if (choice_id.isEmpty()) choice_id = choice_field(choice, "provider");
  const auto* spec = catalogue::spec_by_choice_id(choice_id);
  // The label comes from the catalogue, or from the capitalised id when there is no entry. Only
  // "orange" gets its own authentication method; every other id uses "imap_password".
  return fixed_server_draft(choice_id, fields, normalize_setup_email(fields.email),
                            spec ? spec->label : capitalised(choice_id), mailbox_provider_imap_defaults_v1(choice_id),
                            choice_id == "orange" ? "imap_dedicated_password" : "imap_password");
}

// ----- setup request and texts ------------------------------------------------------------------

MailAccountSetupRequest build_setup_request(const boost::json::value& choice, const QString& email) {
  const auto* map = as_map(choice);
  // Provider and preset are lowered because they are compared with fixed ids; the method and the
  // label are only trimmed and keep their case. A choice that is not an object leaves all but the
  // address empty.
  return {
      .provider = choice_field(choice, "provider"),
      .provider_preset = choice_field(choice, "provider_preset"),
      .email = normalize_setup_email(email),
      .auth_method = map ? text_field(*map, "auth_method").trimmed() : QString(),
      .display_name = map ? text_field(*map, "label").trimmed() : QString(),
  };
}

void log_setup_prepared(const MailAccountSetupRequest& request) {
  const QString preset = request.provider_preset.isEmpty() ? QStringLiteral("—") : request.provider_preset;
  // Only the provider and the preset are printed; the address held in the request stays out of the
  // console.
  print_console_line(QString::fromLatin1(console_tags::ACCOUNT_SETUP) +
                     QStringLiteral(" demande de configuration préparée sans enregistrement (provider=%1 preset=%2)")
                         .arg(request.provider, preset));
}

boost::json::array commercial_provider_choices_v1() { return catalogue::windows_ordered_commercial_choices_v1(); }

QString auth_method_display(const QString& auth_method) {
  // Trimmed but not lowered, so case matters here. A method not listed below gets the neutral "to
  // be configured" text.
  const QString key = auth_method.trimmed();
  if (key == "oauth_google") return QStringLiteral("Connexion sécurisée Google OAuth");
  if (key == "oauth_microsoft") return QStringLiteral("Connexion sécurisée Microsoft OAuth");
  if (key == "imap_app_password") return QStringLiteral("Connexion IMAP (mot de passe d'application)");
  if (key == "proton_bridge") return QStringLiteral("Proton Bridge installé localement");
  if (key == "imap_keychain") return QStringLiteral("Connexion IMAP sécurisée");
  return QStringLiteral("Connexion à configurer");
}

QString secret_storage_display(const QString& auth_method) {
  const QString key = auth_method.trimmed();
  // These methods sign in through the provider, so the text promises that no password is stored.
  // Any method that is neither OAuth nor the Bridge is described as an IMAP password kept in the
  // system's store.
  if (key == "oauth_google" || key == "oauth_microsoft" || key == "oauth_pkce") {
    return QStringLiteral("Aucun mot de passe enregistré dans les fichiers locaux de Zorva.");
  }
  if (key == "proton_bridge") {
    return QStringLiteral("Le mot de passe Bridge est enregistré dans %1 ; jamais dans mail_accounts_state.json.")
        .arg(password_store());
  }
  return QStringLiteral("Lors de la connexion IMAP, le mot de passe sera enregistré dans %1.").arg(password_store());
}

QString provider_step3_text(const boost::json::value& choice) {
  const QString provider = choice_field(choice, "provider");
  if (provider == "gmail") {
    return QStringLiteral("Connexion sécurisée avec Google OAuth.\nZorva ne vous demandera jamais votre mot de passe Gmail.");
  }
  if (provider == "microsoft") {
    return QStringLiteral(
        "Connexion sécurisée avec Microsoft OAuth.\nZorva ne vous demandera jamais votre mot de passe Microsoft.");
  }
  if (provider == "yahoo") {
    return QStringLiteral("Yahoo exige généralement un mot de passe d'application pour les logiciels de messagerie. "
                          "Le mot de passe Yahoo habituel peut être refusé.");
  }
  if (provider == "proton") {
    // The Bridge is reached on the local machine, so the sentence takes the wording for "this
    // computer" and not the name of the password store.
    return QStringLiteral("Recopiez les paramètres IMAP affichés dans Proton Mail Bridge.\nZorva se connecte uniquement "
                          "au Bridge installé %1. Elle ne se connecte pas directement aux serveurs Proton.")
        .arg(password_store_wording(current_host_system()).this_computer);
  }
  // Reached for every provider without its own text above, and also for a choice that has no
  // provider at all.
  return QStringLiteral("Connexion IMAP sécurisée.\nLe mot de passe sera stocké ultérieurement dans %1 et jamais dans "
                        "mail_accounts_state.json.")
      .arg(password_store());
}

PasswordStoreWording password_store_wording(HostSystem system) {
  switch (system) {
    case HostSystem::windows:
      return {QStringLiteral("le Gestionnaire d'identification Windows"), QStringLiteral("sur ce PC Windows")};
    case HostSystem::macos:
      return {QStringLiteral("le Trousseau macOS"), QStringLiteral("sur cet ordinateur")};
    // Linux leaves the switch and shares the general wording after it, which also covers a value
    // outside the enumerators. Without a default label, compilers can warn when a new system is
    // added and not handled.
    case HostSystem::linux_desktop:
      break;
  }
  return {QStringLiteral("le trousseau de clés du système"), QStringLiteral("sur cet ordinateur")};
}

// ----- checks -----------------------------------------------------------------------------------

bool validate_email_syntax(const QString& email) {
  const QString normalized = lowered(email);
  // The text is already trimmed, so a space found here lies inside the address.
  if (normalized.isEmpty() || normalized.contains(QLatin1Char(' '))) return false;
  const qsizetype at = normalized.indexOf(QLatin1Char('@'));
  // Zero is refused along with -1: an "@" in first place leaves nothing before it.
  if (at <= 0) return false;
  const QString domain = normalized.mid(at + 1);
  // A dot is required in the domain, so "a@b" is refused. This is a check of form only; nothing is
  // looked up.
  return !domain.isEmpty() && domain.contains(QLatin1Char('.'));
}

SetupCheckResult validate_imap_server_settings(const QString& email, const QString& username, const QString& host,
                                               const QVariant& port, const PasswordRequirement& password) {
  // The checks stop at the first failure, so the user gets one message at a time, in the order
  // address, username, server, port, password.
  if (!validate_email_syntax(email)) {
    return {false, QStringLiteral("Saisissez une adresse mail valide (ex. %1).").arg(catalogue::setup_example_email())};
  }
  if (username.trimmed().isEmpty()) return {false, QStringLiteral("L'identifiant de connexion est requis.")};
  if (host.trimmed().isEmpty()) return {false, QStringLiteral("Le serveur IMAP est requis.")};
  const std::optional<qint64> port_number = whole_number_of(port);
  // The value goes through the same conversion as in the drafts, so "abc" gives no number and is
  // refused together with 0 and 65536.
  if (!port_number || *port_number < 1 || *port_number > 65535) {
    return {false, QStringLiteral("Le port IMAP doit être un nombre entre 1 et 65535.")};
  }
  // The password is tested only when the caller requires one, and it is not trimmed, so a password
  // made of spaces counts as present.
  if (password.require_password && password.password.isEmpty()) {
    return {false, QStringLiteral("Le mot de passe est requis.")};
  }
  return {true, QString()};
}

bool is_icloud_mail_address_v1(const QString& email) {
  const QString normalized = normalize_setup_email(email);
  // Needed because section() returns the whole text when the separator is absent, which would let
  // a bare domain pass as an address.
  if (!normalized.contains(QLatin1Char('@'))) return false;
  const auto* icloud = catalogue::spec_by_choice_id(QStringLiteral("icloud"));
  // Takes what follows the last "@" and compares it whole with the catalogue's domains, so a
  // subdomain of a listed one does not match.
  return icloud && icloud->common_domains.contains(normalized.section(QLatin1Char('@'), -1));
}

bool mailbox_provider_email_allowed_v1(const QString& provider_id, const QString& email) {
  const QString normalized = normalize_setup_email(email);
  if (!normalized.contains(QLatin1Char('@')) || !validate_email_syntax(normalized)) return false;
  const QString id = lowered(provider_id);
  // Mailboxes at these two hosts can live on the customer's own domain, so a well-formed address
  // is enough.
  if (id == "gandi" || id == "ovh") return true;
  // Any other id outside these four is refused, whatever the address; the four themselves accept
  // only the domains their catalogue entry lists.
  if (id != "free" && id != "laposte" && id != "bbox" && id != "orange") return false;
  const auto* spec = catalogue::spec_by_choice_id(id);
  return spec && spec->common_domains.contains(normalized.section(QLatin1Char('@'), -1));
}

bool looks_like_ovh_unsupported_offer_host_v1(const QString& host) {
  // Trailing dots are stripped next, since a fully qualified host name may end with one and would
  // otherwise miss the comparisons below.
  QString name = lowered(host);
  while (name.endsWith(QLatin1Char('.'))) name.chop(1);
  // The MX Plan host is the supported one, so it is cleared before the broader patterns are tried.
  if (name.isEmpty() || name == catalogue::ovh_mx_plan_imap_host()) return false;
  if (name.contains(QStringLiteral("exchange"))) return true;
  const QString dotted_suffix = QLatin1Char('.') + catalogue::ovh_mail_host_suffix();
  // The suffix is cut off before testing the beginning: "pro1" followed by the suffix leaves
  // "pro1" and matches. A host that starts with "pro" on another domain does not.
  if (name.endsWith(dotted_suffix) && name.chopped(dotted_suffix.size()).startsWith(QStringLiteral("pro"))) return true;
  // The first test finds "ex" directly before the suffix, even at the end of a longer label; the
  // second accepts any host whose first label is exactly "ex".
  return name.contains(QStringLiteral("ex") + dotted_suffix) || name.startsWith(QStringLiteral("ex."));
}

QString ovh_unsupported_offer_message_v1() {
  return QStringLiteral("Ce parcours concerne uniquement OVHcloud MX Plan (%1). Email Pro et Exchange OVHcloud ne sont "
                        "pas pris en charge ici.")
      .arg(catalogue::ovh_mx_plan_imap_host());
}

// ----- password normalisation -------------------------------------------------------------------

QString normalize_yahoo_app_password(const QString& password) {
  QString normalized;
  for (const QChar character : password) {
    // Removes every kind of white space, inside the text as well, because application passwords
    // are often shown in groups: "abcd efgh" becomes "abcdefgh".
    if (!character.isSpace()) normalized += character;
  }
  return normalized;
}

QString normalize_icloud_app_password(const QString& password) {
  // Apple displays these passwords in groups joined by hyphens, so the hyphens go as well:
  // "abcd-efgh-ijkl-mnop" becomes sixteen letters in a row.
  return normalize_yahoo_app_password(password).remove(QLatin1Char('-'));
}

// Only the ends are trimmed; spaces or hyphens inside may belong to the password, so the stricter
// clean-up used for Yahoo and iCloud would alter it.
QString normalize_infomaniak_device_password(const QString& password) { return password.trimmed(); }

QString normalize_mailbox_provider_password_v1(const QString& password) { return password.trimmed(); }

// ----- error texts ------------------------------------------------------------------------------

QString icloud_error_message_for_code(const QString& code) {
  // Built on the first call and then reused, including the name of the password store inserted in
  // one of the rows. A code without a row here, such as "dns_error", gets the "unknown_error"
  // text.
  static const MessageTable table = {
      {"authentication_failed", "Apple a refusé les identifiants. Vérifiez que vous utilisez un mot de passe "
                                "d'application Apple et non le mot de passe principal de votre compte."},
      {"two_factor_required", "L'identification à deux facteurs doit être activée sur votre compte Apple pour créer "
                              "un mot de passe pour applications."},
      {"network_unreachable", "Impossible de joindre les serveurs iCloud. Vérifiez votre connexion Internet."},
      {"connection_timeout", "Délai dépassé lors de la connexion à iCloud. Réessayez."},
      {"ssl_error", "Connexion sécurisée à iCloud impossible (SSL/TLS)."},
      {"server_refused", "iCloud a refusé la connexion. Réessayez plus tard."},
      {"invalid_configuration", "Configuration iCloud incomplète ou invalide."},
      {"keychain_error", QStringLiteral("Impossible d'enregistrer le mot de passe d'application dans %1.")
                             .arg(password_store())},
      {"unknown_error", "La connexion iCloud a échoué. Réessayez plus tard."},
      {"identity_mismatch", IDENTITY_MISMATCH_MESSAGE},
      {"duplicate", "Ce compte iCloud est déjà configuré."},
  };
  return message_for_code(table, code);
}

QString infomaniak_error_message_for_code(const QString& code) {
  // Has rows for "permission_denied" and "dns_error" that the iCloud table lacks, so those two
  // codes get a precise text only on this path.
  static const MessageTable table = {
      {"authentication_failed", "Infomaniak a refusé les identifiants. Vérifiez que vous utilisez le mot de passe "
                                "généré pour cette adresse et cet appareil, et non le mot de passe de votre compte "
                                "Manager Infomaniak."},
      {"permission_denied", "Vous n'avez pas la permission de gérer les appareils de cette adresse. Demandez à "
                            "l'administrateur du Service Mail Infomaniak."},
      {"network_unreachable", "Impossible de joindre les serveurs Infomaniak. Vérifiez votre connexion Internet."},
      {"dns_error", "Le serveur Infomaniak est introuvable (DNS). Vérifiez votre connexion Internet."},
      {"connection_timeout", "Délai dépassé lors de la connexion à Infomaniak. Réessayez."},
      {"ssl_error", "Connexion sécurisée à Infomaniak impossible (SSL/TLS)."},
      {"server_refused", "Infomaniak a refusé la connexion. Réessayez plus tard."},
      {"invalid_configuration", "Configuration Infomaniak incomplète ou adresse invalide."},
      {"keychain_error", QStringLiteral("Impossible d'enregistrer le mot de passe pour cet appareil dans %1.")
                             .arg(password_store())},
      {"unknown_error", "La connexion Infomaniak a échoué. Réessayez plus tard."},
      {"identity_mismatch", IDENTITY_MISMATCH_MESSAGE},
      {"duplicate", "Ce compte Infomaniak est déjà configuré."},
  };
  return message_for_code(table, code);
}

QString yahoo_error_message_for_code(const QString& code) {
  // There is no "duplicate" row, so that code is answered with the general Yahoo failure text.
  static const MessageTable table = {
      {"authentication_failed", "Yahoo a refusé les identifiants. Vérifiez que vous avez utilisé un mot de passe "
                                "d'application Yahoo et non votre mot de passe habituel."},
      {"network_unreachable", "Impossible de joindre Yahoo. Vérifiez votre connexion Internet puis réessayez."},
      {"connection_timeout", "Yahoo n'a pas répondu dans le délai prévu. Réessayez dans quelques instants."},
      {"ssl_error", "La connexion sécurisée avec Yahoo n'a pas pu être établie."},
      {"server_refused", "Yahoo a refusé la connexion. Réessayez plus tard."},
      {"invalid_configuration", "Configuration Yahoo incomplète ou invalide."},
      {"keychain_error", QStringLiteral("Impossible d'enregistrer le mot de passe d'application dans %1.")
                             .arg(password_store())},
      {"unknown_error", "La connexion Yahoo a échoué. Réessayez plus tard."},
      {"identity_mismatch", IDENTITY_MISMATCH_MESSAGE},
  };
  return message_for_code(table, code);
}

QString mailbox_provider_error_message_v1(const QString& provider_id, const QString& code) {
  const QString id = lowered(provider_id);
  const auto* spec = catalogue::spec_by_choice_id(id);
  // An id without a catalogue entry still gets readable messages, with its capitalised form in
  // place of the label.
  const QString label = spec ? spec->label : capitalised(id);
  // A provider's own advice on refused logins takes precedence; the general sentence serves
  // providers whose entry has none.
  const QString authentication_message =
      spec && !spec->authentication_error_message.isEmpty()
          ? spec->authentication_error_message
          : QStringLiteral("Authentification refusée. Vérifiez le mot de passe de la messagerie.");
  // Not static, unlike the tables above: the texts contain the label and advice of the provider
  // asked for, so a kept table would show the first provider's name for all the others.
  const MessageTable table = {
      {"authentication_failed", authentication_message},
      {"network_unreachable",
       QStringLiteral("Impossible de joindre les serveurs %1. Vérifiez votre connexion Internet.").arg(label)},
      {"dns_error", QStringLiteral("Le serveur %1 est introuvable (DNS). Vérifiez votre connexion Internet.").arg(label)},
      {"connection_timeout", QStringLiteral("Délai dépassé lors de la connexion à %1. Réessayez.").arg(label)},
      {"ssl_error", QStringLiteral("Connexion sécurisée à %1 impossible (SSL/TLS).").arg(label)},
      {"server_refused", QStringLiteral("%1 a refusé la connexion. Réessayez plus tard.").arg(label)},
      {"invalid_configuration", QStringLiteral("Configuration %1 incomplète ou adresse invalide.").arg(label)},
      {"unsupported_ovh_offer", ovh_unsupported_offer_message_v1()},
      {"keychain_error", QStringLiteral("Impossible d'enregistrer le mot de passe dans %1.").arg(password_store())},
      {"duplicate", QStringLiteral("Ce compte %1 est déjà configuré.").arg(label)},
      {"identity_mismatch", IDENTITY_MISMATCH_MESSAGE},
      {"unknown_error", QStringLiteral("La connexion %1 a échoué. Réessayez plus tard.").arg(label)},
  };
  return message_for_code(table, code);
}

}  // namespace mail_account_setup_model
