#pragma once
// The Microsoft mail accounts: sign-in with OAuth 2.0 (PKCE, browser and loopback callback),
// the signed-in address from the ID token, the per-account encrypted token files and their key,
// and the read-only proof of access (IMAP XOAUTH2, INBOX opened read-only). Never reads or
// changes a message.

#include "foundation/mail_secrets_store.h"
#include "mail/connectors/oauth/microsoft_oauth.h"
#include "mail/imap_client/imap_client.h"

#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace mail_microsoft_account_service {

inline constexpr char MS_PUBLIC_CLIENT_ID[] = "b7e41f0d-3a6e-4d2b-9f18-7c0e5a9b3d64";
inline constexpr auto OUTLOOK_IMAP_HOST = microsoft_oauth::OUTLOOK_IMAP_HOST;
inline constexpr auto OUTLOOK_IMAP_PORT = microsoft_oauth::OUTLOOK_IMAP_PORT;
inline constexpr int IMAP_TEST_TIMEOUT_SEC = 25;
inline constexpr int CALLBACK_WAIT_SEC = 185;
// Writes the Microsoft console tag, a blank and the message on the standard output.
void print_console_line(const QString& message);

// "openid", "profile", "email", "offline_access" and the Outlook IMAP permission.
QStringList READONLY_OAUTH_SCOPES(const QString& outlook_resource = microsoft_oauth::OUTLOOK_RESOURCE);
// "offline_access" and the Outlook IMAP permission.
QStringList IMAP_TEST_SCOPES(const QString& outlook_resource = microsoft_oauth::OUTLOOK_RESOURCE);

struct MicrosoftOAuthFlowResult {
  const bool success;
  const QString email = {};
  const QString account_id = {};
  const QString error_code = {};
  const QString error_message = {};
  const std::optional<boost::json::object> tokens = std::nullopt;
};

struct MicrosoftConnectionTestResult {
  const bool success;
  const QString error_code = {};
  const QString error_message = {};
};

// The French text of a code (trimmed and lower-cased first); any other code, empty included,
// gives the text of "unknown_error".
QString error_message_for_code(const QString& code);

// "microsoft_client_id" of the older "user_config.json", else MS_CLIENT_ID, else
// MS_PUBLIC_CLIENT_ID; looked up afresh at every call.
QString get_microsoft_client_id();

// The signed-in address, lower case, from the ID token's claims (signature not verified: the
// token comes only from the token endpoint over verified TLS); empty when none.
QString extract_email_from_id_token(const QString& id_token);

// The code of the error classification of a sign-in failure.
QString classify_oauth_error(const std::exception& error);

// What the scan, the tests and the flows reach out to.
struct MicrosoftServiceEnvironment {
  mail_secrets_store::MailSecretsStore* store = nullptr;  // the system's store when none is given
  microsoft_oauth::MicrosoftEndpoints endpoints = {};
};

// The request options of the identity platform calls with these scopes.
microsoft_oauth::TokenRequestOptions token_request_options(const MicrosoftServiceEnvironment& environment,
                                                           const QStringList& scopes);

struct AuthorizationRequest {
  QString url;
  QString code_verifier;
  QString state;
};
AuthorizationRequest begin_oauth_authorization_url(const microsoft_oauth::MicrosoftEndpoints& endpoints = {});

// The outcome of asking the system to open a URL in the default browser.
struct BrowserOpening {
  bool opened = false;
  QString error = {};  // the text of an error raised while opening
};
// Opens the URL unless `cancelled` answers true first (then: not opened, no error).
using BrowserOpener = std::function<BrowserOpening(const QString& url, const std::function<bool()>& cancelled)>;
// Opens the URL through open_authorization_url_controlled_v0 on the GUI thread (a blocking
// queued call from any other thread), testing the cancel check there first; not opened when no
// application runs.
BrowserOpening open_in_desktop_browser(const QString& url, const std::function<bool()>& cancelled);

struct OAuthFlowOptions {
  MicrosoftServiceEnvironment environment = {};
  BrowserOpener open_browser = open_in_desktop_browser;
  // The caller's cancel (the wizard's "Annuler"): ends the wait as "cancelled".
  std::function<bool()> cancelled = {};
  int callback_timeout_sec = microsoft_oauth::DEFAULT_CALLBACK_TIMEOUT_SEC;
  int callback_minimum_wait_ms = microsoft_oauth::MINIMUM_CALLBACK_WAIT_MS;
};

// The add flow; blocks until the user has answered in the browser or the wait has run out.
MicrosoftOAuthFlowResult run_microsoft_oauth_flow_v0(const QString& reconnect_account_id = {}, bool persist_tokens = true,
                                                     const OAuthFlowOptions& options = {});
// The reconnect flow of a registered Microsoft account; the result carries no tokens.
MicrosoftOAuthFlowResult run_microsoft_oauth_reconnect_v0(const QString& reconnect_account_id,
                                                          const OAuthFlowOptions& options = {});

// IMAP over TLS to the Outlook IMAP service and AUTHENTICATE XOAUTH2; throws the client's
// errors (an ImapProtocolError "AUTHENTICATE" when the token is refused).
std::unique_ptr<imap_client::ImapConnection> connect_imap_xoauth2(const QString& address, const QString& access_token,
                                                                  const microsoft_oauth::MicrosoftEndpoints& endpoints,
                                                                  int timeout_sec);

MicrosoftConnectionTestResult test_connection_readonly(const QString& account_id, const QString& email = {},
                                                       const MicrosoftServiceEnvironment& environment = {});
// Writes nothing.
MicrosoftConnectionTestResult test_connection_readonly_with_tokens(const boost::json::object& tokens,
                                                                   const QString& email,
                                                                   const MicrosoftServiceEnvironment& environment = {});

// ---- token key and store

// Where the random secret of the token files is kept in the password store: a service of its
// own, so that no account operation ever removes it.
inline constexpr char TOKEN_KEY_SERVICE[] = "ZorvaJuvaneTokenKeys";
inline constexpr char TOKEN_KEY_ACCOUNT[] = "microsoft_tokens";

// The per-user value: SHA-256 (64 lower-case hex digits) of USER, HOME and the label of the
// settings store's "microsoft_tokens/key_label", joined by "|". Keys the files written by
// earlier versions, and every file when the password store cannot be used.
QString machine_secret_v0();

// The secrets the token files are tried with, in order: the stored random secret (created at
// the first save), then the per-user value.
struct TokenKeys {
  std::optional<QString> stored;
  QString per_user;
};
// Reads (and with `create`, makes) the stored secret; a store that fails gives none and one
// warning event per process (MICROSOFT "token_key_fallback").
TokenKeys token_keys(mail_secrets_store::MailSecretsStore& store, bool create);

// The account's token file through microsoft_oauth; `store` is the system's when null.
void save_account_tokens(const QString& account_id, const boost::json::object& tokens,
                         mail_secrets_store::MailSecretsStore* store = nullptr);
// None when the account has no file; a file that does not decrypt under either key throws.
std::optional<boost::json::object> load_account_tokens(const QString& account_id,
                                                       mail_secrets_store::MailSecretsStore* store = nullptr);
// The code under which callers report a file that load_account_tokens refuses with
// microsoft_oauth::InvalidValueError (altered, cut short or keyed for another user): to the user
// an authorization to give again, which a new sign-in writes without reading the old file.
inline constexpr char REFUSED_TOKEN_FILE_CODE[] = "authorization_expired";
void delete_account_tokens(const QString& account_id);
// A stored access token valid for 60 s more, or a non-blank refresh token; false without file.
bool has_valid_token(const QString& account_id, mail_secrets_store::MailSecretsStore* store = nullptr);

}  // namespace mail_microsoft_account_service
