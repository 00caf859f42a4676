// The Microsoft account service: error texts, client id, ID token address, error classification and the read-only tests.
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"

#include "foundation/console_tags.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_paths.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/imap_client/imap_client.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <boost/json/value.hpp>

#include <cstdio>

namespace mail_microsoft_account_service {

namespace {

// Provides what the Microsoft sign-in flows and the connection tests share: the client id, the
// authorization request, the address read from an ID token, and the mapping of failures to codes
// and French texts. A test goes from a token set through
// microsoft_oauth::ensure_valid_access_token to an XOAUTH2 login and an INBOX opened read-only.
// Exceptions on that path become codes through classify_oauth_error, and test_failure adds the
// text for each code. Apart from the constant text table nothing is cached here, so the client id
// and the tokens are looked up again for each operation.
const QString UNKNOWN_ERROR_TEXT = QStringLiteral("La connexion Microsoft a échoué. Réessayez plus tard.");

// Built once, at the first call, and shared afterwards. Keys must be lower case, because
// error_message_for_code lower-cases the code before the lookup and a key with capitals would
// never match.
const QHash<QString, QString>& error_texts() {
  static const QHash<QString, QString> texts{
      {QStringLiteral("cancelled"), QStringLiteral("Connexion annulée.")},
      {QStringLiteral("authentication_failed"), QStringLiteral("Authentification refusée.")},
      {QStringLiteral("authorization_expired"), QStringLiteral("Autorisation Microsoft expirée. Réessayez.")},
      {QStringLiteral("interaction_required"), QStringLiteral("Interaction requise sur le compte Microsoft.")},
      {QStringLiteral("browser_unavailable"), QStringLiteral("Impossible d'ouvrir le navigateur.")},
      {QStringLiteral("invalid_oauth_response"), QStringLiteral("Réponse OAuth invalide.")},
      {QStringLiteral("network_error"), QStringLiteral("Réseau indisponible. Réessayez plus tard.")},
      {QStringLiteral("token_save_failed"), QStringLiteral("Token impossible à sauvegarder.")},
      {QStringLiteral("identity_missing"), QStringLiteral("Impossible de déterminer l'adresse Microsoft authentifiée.")},
      {QStringLiteral("duplicate"), QStringLiteral("Ce compte Microsoft est déjà configuré.")},
      {QStringLiteral("invalid_configuration"), QStringLiteral("Configuration Microsoft invalide.")},
      {QStringLiteral("connection_failed"), QStringLiteral("Connexion Microsoft impossible. Réessayez.")},
      {QStringLiteral("identity_mismatch"),
       QStringLiteral("Le compte Microsoft connecté ne correspond pas au compte à reconnecter.")},
      {QStringLiteral("account_not_found"), QStringLiteral("Compte introuvable dans le registre.")},
      {QStringLiteral("unknown_error"), UNKNOWN_ERROR_TEXT},
  };
  return texts;
}

// Accepts the null pointer that if_contains gives for a missing key, so callers can pass its
// result straight in. A missing member, a number and an empty string all come back as an empty
// text.
QString text_of(const boost::json::value* value) {
  if (value == nullptr || !value->is_string()) return {};
  return QString::fromUtf8(value->get_string().data(), static_cast<qsizetype>(value->get_string().size()));
}

// "user_config.json" as the client id lookup finds it.
QString client_id_config_path() {
  // The first non-blank variable decides, even if no file exists there; the later places are then
  // not tried. The two variables differ in depth: with /srv/z, BREVALIS_CONFIG gives
  // /srv/z/user_config.json, while BREVALIS_BASE gives /srv/z/config/user_config.json.
  const QString config = qEnvironmentVariable("BREVALIS_CONFIG").trimmed();
  if (!config.isEmpty()) return QDir(config).filePath(QStringLiteral("user_config.json"));
  const QString base = qEnvironmentVariable("BREVALIS_BASE").trimmed();
  if (!base.isEmpty()) return QDir(base).filePath(QStringLiteral("config/user_config.json"));
  return QDir(zorva_storage_paths::resolve_storage_paths().config_dir).filePath(QStringLiteral("user_config.json"));
}

// A missing file, malformed JSON, a root that is not an object and a blank value all end as an
// empty text, which get_microsoft_client_id takes as the sign to try its next source. A broken
// configuration therefore does not stop a sign-in.
QString configured_client_id() {
  try {
    QFile file(client_id_config_path());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const boost::json::value config = zorva_json_text::parse_strict(file.readAll());
    if (!config.is_object()) return {};
    return text_of(config.as_object().if_contains("microsoft_client_id")).trimmed();
  } catch (const std::exception&) {
    return {};
  }
}

MicrosoftConnectionTestResult test_failure(const QString& code) { return {false, code, error_message_for_code(code)}; }

// The XOAUTH2 login and INBOX opened read-only, then LOGOUT whatever happened.
MicrosoftConnectionTestResult imap_xoauth2_readonly_test(const QString& address, const QString& access_token,
                                                         const microsoft_oauth::MicrosoftEndpoints& endpoints) {
  // Declared outside the try because the INBOX check and the logout below still need it. Past the
  // handlers it is non-null and logged in, since connect_imap_xoauth2 either returns such a
  // connection or throws.
  std::unique_ptr<imap_client::ImapConnection> connection;
  try {
    connection = connect_imap_xoauth2(address, access_token, endpoints, IMAP_TEST_TIMEOUT_SEC);
  } catch (const imap_client::ImapProtocolError& error) {
    // The failed command tells a refused token apart from other protocol errors, whatever wording
    // the server chose. This handler has to stay ahead of the std::exception one, which would lose
    // the command name.
    if (error.command() == "AUTHENTICATE") return test_failure(QStringLiteral("authentication_failed"));
    const QString code = classify_oauth_error(error);
    // By this point the failure is known to concern the connection, so the vague "unknown_error"
    // is narrowed to "connection_failed"; a more precise code, such as "network_error", is kept.
    return test_failure(code == QLatin1String("unknown_error") ? QStringLiteral("connection_failed") : code);
  } catch (const std::exception& error) {
    const QString code = classify_oauth_error(error);
    return test_failure(code == QLatin1String("unknown_error") ? QStringLiteral("connection_failed") : code);
  }
  // Remembers the outcome instead of returning from the handler, so that a failed examine still
  // reaches the logout below.
  bool opened = false;
  try {
    connection->examine(QStringLiteral("INBOX"));
    opened = true;
  } catch (const std::exception&) {
  }
  // Errors while leaving are swallowed: the proof of access is the examine above, and a server
  // that drops the connection during the farewell must not turn a success into a failure.
  try {
    if (opened) connection->close();
    connection->logout();
  } catch (const std::exception&) {
  }
  if (!opened) return test_failure(QStringLiteral("connection_failed"));
  return {true};
}

}  // namespace

void print_console_line(const QString& message) {
  std::printf("%s %s\n", console_tags::MICROSOFT_ACCOUNT, message.toUtf8().constData());
  // Standard output is usually block-buffered when it goes to a pipe or a file; flushing makes
  // each line visible at once there too.
  std::fflush(stdout);
}

// The "openid" scope is what makes the token endpoint return an ID token, from which the flow
// learns the address; "offline_access" asks for a refresh token, so that access can be renewed
// without the browser.
QStringList READONLY_OAUTH_SCOPES(const QString& outlook_resource) {
  return {QStringLiteral("openid"), QStringLiteral("profile"), QStringLiteral("email"), QStringLiteral("offline_access"),
          microsoft_oauth::outlook_imap_scope(outlook_resource)};
}

// The identity scopes are left out because the tests take the address from elsewhere and need only
// mailbox access.
QStringList IMAP_TEST_SCOPES(const QString& outlook_resource) {
  return {QStringLiteral("offline_access"), microsoft_oauth::outlook_imap_scope(outlook_resource)};
}

QString error_message_for_code(const QString& code) {
  return error_texts().value(code.trimmed().toLower(), UNKNOWN_ERROR_TEXT);
}

// Each source is trimmed before it is tested, so a value of blanks counts as absent and the search
// goes on. The built-in id ends the chain.
QString get_microsoft_client_id() {
  if (const QString configured = configured_client_id(); !configured.isEmpty()) return configured;
  if (const QString environment = qEnvironmentVariable("MS_CLIENT_ID").trimmed(); !environment.isEmpty())
    return environment;
  return QString::fromLatin1(MS_PUBLIC_CLIENT_ID);
}

// Does not throw for a malformed token: each decoding or parsing failure gives an empty text,
// which the flow reports as "identity_missing".
QString extract_email_from_id_token(const QString& id_token) {
  const QString token = id_token.trimmed();
  const QStringList segments = token.split(u'.');
  // An ID token has the form header.payload.signature. Only the payload at index 1 is read, so two
  // segments are enough here.
  if (segments.size() < 2) return {};
  // ID tokens use base64url without padding, so it is restored up to a multiple of four: a payload
  // of 10 characters gets two "=" and becomes 12.
  QByteArray payload = segments[1].toLatin1();
  while (payload.size() % 4 != 0) payload.append('=');
  // Without the abort option Qt skips illegal characters and decodes the rest, which could yield
  // altered claims; with it, a damaged payload is refused as a whole.
  const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return {};
  boost::json::value claims;
  try {
    // Invalid UTF-8 is replaced, as a lenient decoder does, before the strict JSON reader.
    claims = zorva_json_text::parse_strict(QString::fromUtf8(*decoded).toUtf8());
  } catch (const std::exception&) {
    return {};
  }
  if (!claims.is_object()) return {};
  // The order is the preference, and a claim counts only if it contains "@". A preferred_username
  // of "jdoe" is passed over and "email" is tried next. Lower case lets callers compare the result
  // directly with other lower-cased addresses.
  for (const char* claim : {"preferred_username", "email", "upn", "unique_name"}) {
    const QString address = text_of(claims.as_object().if_contains(claim)).trimmed().toLower();
    if (address.contains(u'@')) return address;
  }
  return {};
}

// Works mostly on the words of the error text, and the first match wins, so the order of the tests
// is part of the result. "Connection timeout" holds both "timeout" and "connection" and gives
// "cancelled", not "network_error".
QString classify_oauth_error(const std::exception& error) {
  const QString text = QString::fromUtf8(error.what()).toLower();
  const auto has = [&text](const char* word) { return text.contains(QLatin1String(word)); };
  // The cast recognises the time-out type even when its text lacks the word. It needs the original
  // exception object: an error rebuilt from its text alone can only match by words.
  if (dynamic_cast<const microsoft_oauth::OAuthTimeoutError*>(&error) || has("timeout")) return QStringLiteral("cancelled");
  if (has("invalid_grant")) return QStringLiteral("authorization_expired");
  if (has("interaction_required")) return QStringLiteral("interaction_required");
  if (has("access_denied") || has("authentication")) return QStringLiteral("authentication_failed");
  if (has("urlerror") || has("network") || has("connection")) return QStringLiteral("network_error");
  // Both words are required, as either alone is too common. "Token response is not JSON" matches;
  // a text naming only a token falls through to "unknown_error".
  if (has("token") && has("json")) return QStringLiteral("invalid_oauth_response");
  return QStringLiteral("unknown_error");
}

microsoft_oauth::TokenRequestOptions token_request_options(const MicrosoftServiceEnvironment& environment,
                                                           const QStringList& scopes) {
  // The tenant is the same for every account; only the scopes and the endpoints vary between
  // callers.
  return {.tenant = QString::fromLatin1(microsoft_oauth::TENANT_COMMON), .scopes = scopes, .endpoints = environment.endpoints};
}

// The three returned values belong together. The URL carries only the PKCE challenge, while the
// verifier stays in the process until the code exchange; a verifier from another call would not
// match the challenge, and the exchange would be refused.
AuthorizationRequest begin_oauth_authorization_url(const microsoft_oauth::MicrosoftEndpoints& endpoints) {
  const microsoft_oauth::PkcePair pkce = microsoft_oauth::generate_pkce_pair();
  const QString state = microsoft_oauth::random_urlsafe_text(18);
  // The "select_account" prompt makes Microsoft show its account picker even when the browser
  // already has a session, so the user can choose which mailbox to connect.
  const QString url = microsoft_oauth::build_authorize_url(
      get_microsoft_client_id(), {.redirect_uri = endpoints.redirect_uri,
                                  .scopes = READONLY_OAUTH_SCOPES(endpoints.outlook_resource),
                                  .state = state,
                                  .code_challenge = pkce.challenge,
                                  .prompt = QStringLiteral("select_account"),
                                  .authority = endpoints.authority});
  return {url, pkce.verifier, state};
}

std::unique_ptr<imap_client::ImapConnection> connect_imap_xoauth2(const QString& address, const QString& access_token,
                                                                  const microsoft_oauth::MicrosoftEndpoints& endpoints,
                                                                  int timeout_sec) {
  // An empty certificate setting in the endpoints falls back to the application's own set. The
  // timeout is given in seconds and handed on in milliseconds: 25 becomes 25000.
  auto connection = std::make_unique<imap_client::ImapConnection>(imap_client::ConnectOptions{
      .tls_mode = imap_client::TlsMode::implicit_tls,
      .ca_certificates = endpoints.ca_certificates.isEmpty() ? imap_client::application_ca_certificates()
                                                             : endpoints.ca_certificates,
      .timeout_ms = timeout_sec * 1000});
  try {
    connection->connect(endpoints.imap_host, endpoints.imap_port);
    connection->authenticate_xoauth2(address, access_token);
  } catch (...) {
    // Disconnects at once, then rethrows the same exception object. Its type must survive, because
    // imap_xoauth2_readonly_test reads the command name from it.
    connection->disconnect();
    throw;
  }
  return connection;
}

// Serves tokens that are not stored yet, as in a reconnect. A set renewed for the test lives only
// in a local variable, and the caller's object stays as it was.
MicrosoftConnectionTestResult test_connection_readonly_with_tokens(const boost::json::object& tokens,
                                                                   const QString& email,
                                                                   const MicrosoftServiceEnvironment& environment) {
  const QString address = email.trimmed().toLower();
  if (address.isEmpty()) return test_failure(QStringLiteral("invalid_configuration"));
  boost::json::object current;
  try {
    current = microsoft_oauth::ensure_valid_access_token(
        get_microsoft_client_id(), tokens,
        token_request_options(environment, IMAP_TEST_SCOPES(environment.endpoints.outlook_resource)));
  } catch (const std::exception& error) {
    return test_failure(classify_oauth_error(error));
  }
  const QString access_token = text_of(current.if_contains("access_token"));
  if (access_token.isEmpty()) return test_failure(QStringLiteral("connection_failed"));
  return imap_xoauth2_readonly_test(address, access_token, environment.endpoints);
}

MicrosoftConnectionTestResult test_connection_readonly(const QString& account_id, const QString& email,
                                                       const MicrosoftServiceEnvironment& environment) {
  const QString id = account_id.trimmed();
  if (id.isEmpty()) return test_failure(QStringLiteral("invalid_configuration"));
  // Stands outside any try, so the exception for a file that does not decrypt leaves this
  // function; callers have to catch it and report it under REFUSED_TOKEN_FILE_CODE. An account
  // without a file gives "connection_failed" instead.
  const std::optional<boost::json::object> tokens = load_account_tokens(id, environment.store);
  if (!tokens) return test_failure(QStringLiteral("connection_failed"));
  // The address is sought in three places, each used only if the one before was blank: the
  // caller's argument, the stored ID token, then the registry entry.
  QString address = email.trimmed().toLower();
  if (address.isEmpty()) address = extract_email_from_id_token(text_of(tokens->if_contains("id_token")));
  if (address.isEmpty()) {
    if (const std::optional<mail_accounts_registry::MailAccount> account = mail_accounts_registry::get_account_by_id(id))
      address = account->email.trimmed().toLower();
  }
  if (address.isEmpty()) return test_failure(QStringLiteral("identity_missing"));
  boost::json::object current;
  try {
    current = microsoft_oauth::ensure_valid_access_token(
        get_microsoft_client_id(), *tokens,
        token_request_options(environment, IMAP_TEST_SCOPES(environment.endpoints.outlook_resource)));
    // Saved before the IMAP login, so a renewed token set is kept even if that login fails. The
    // save shares the try with the renewal: if it throws, the test ends with a classified code and
    // no login is attempted.
    save_account_tokens(id, current, environment.store);
  } catch (const std::exception& error) {
    return test_failure(classify_oauth_error(error));
  }
  const QString access_token = text_of(current.if_contains("access_token"));
  if (access_token.isEmpty()) return test_failure(QStringLiteral("connection_failed"));
  const MicrosoftConnectionTestResult result = imap_xoauth2_readonly_test(address, access_token, environment.endpoints);
  if (result.success) print_console_line(QStringLiteral("test readonly Microsoft OK account_id=") + id);
  return result;
}

}  // namespace mail_microsoft_account_service
