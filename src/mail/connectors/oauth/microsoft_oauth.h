#pragma once
// The Microsoft identity platform's OAuth 2.0 authorization-code flow with PKCE for a public
// client (tenant "common"), the loopback listener that takes the browser's redirect, the token
// exchange and refresh, and the per-account token files, encrypted and authenticated on disk.
// The module writes no log line.

#include "foundation/zorva_storage_runtime.h"
#include "mail/connectors/oauth/oauth_http.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <stdexcept>

namespace microsoft_oauth {

inline constexpr char AUTHORITY_BASE[] = "https://login.microsoftonline.com";
inline constexpr char TENANT_COMMON[] = "common";
inline constexpr char OAUTH_V2_AUTHORIZE[] = "/oauth2/v2.0/authorize";
inline constexpr char OAUTH_V2_TOKEN[] = "/oauth2/v2.0/token";
inline constexpr char DEFAULT_REDIRECT_URI[] = "http://localhost:8400/callback";
inline constexpr char OUTLOOK_RESOURCE[] = "https://outlook.office.com";
inline constexpr char OUTLOOK_IMAP_HOST[] = "outlook.office365.com";
inline constexpr quint16 OUTLOOK_IMAP_PORT = 993;
inline constexpr char SALT_FILENAME[] = "ms_oauth_salt.bin";
inline constexpr char APP_NAME[] = "Zorva Juvane";
inline constexpr int TOKEN_LEEWAY_SEC = 60;
inline constexpr int DEFAULT_CALLBACK_TIMEOUT_SEC = 180;
inline constexpr int MINIMUM_CALLBACK_WAIT_MS = 5000;
using oauth_http::TOKEN_REQUEST_TIMEOUT_SEC;

// The Outlook resource's delegated IMAP permission as a full scope URI.
QString outlook_imap_scope(const QString& outlook_resource = OUTLOOK_RESOURCE);
// "offline_access", "openid", "profile" and the Outlook IMAP permission.
QStringList DEFAULT_SCOPES();

// Where the Microsoft requests go; the defaults are the platform's published values.
struct MicrosoftEndpoints {
  QString authority = AUTHORITY_BASE;
  QString redirect_uri = DEFAULT_REDIRECT_URI;
  QString outlook_resource = OUTLOOK_RESOURCE;
  QString imap_host = OUTLOOK_IMAP_HOST;
  quint16 imap_port = OUTLOOK_IMAP_PORT;
  // Trusted CA certificates; empty means the application's CA bundle when one is found,
  // else the system store.
  QList<QSslCertificate> ca_certificates = {};
};

// An invalid value: a missing client id, a damaged token file, an unusable destination.
class InvalidValueError : public std::invalid_argument {
 public:
  explicit InvalidValueError(const QString& message);
  QString message() const;
};
// A token file whose tag does not match: altered, or written under another key.
class TokenTagMismatchError : public InvalidValueError {
 public:
  TokenTagMismatchError();
};
// The token endpoint's failures and the form POST are the shared ones of oauth_http.
using oauth_http::OAuthTimeoutError;
using oauth_http::TokenEndpointError;
// A callback wait stopped by its cancel check.
class OAuthCancelledError : public std::runtime_error {
 public:
  OAuthCancelledError();
  QString message() const;
};

// ---------------------------------------------------------------------------------------
// Protocol

struct PkcePair {
  QString verifier;   // 86 characters of base64url
  QString challenge;  // 43 characters: SHA-256 of the verifier, base64url
};
PkcePair generate_pkce_pair();
// base64url of SHA-256 of the verifier's ASCII text, without "=".
QString pkce_challenge_for(const QString& verifier);

// `count` bytes from the system's secure random source in base64url without "=".
QString random_urlsafe_text(int count);

struct AuthorizeUrlOptions {
  QString redirect_uri = DEFAULT_REDIRECT_URI;
  QString tenant = TENANT_COMMON;
  QStringList scopes = {};  // empty: DEFAULT_SCOPES()
  std::optional<QString> state = {};  // absent: 18 random bytes
  std::optional<QString> code_challenge = {};
  std::optional<QString> prompt = {};
  QString authority = AUTHORITY_BASE;
};
// Throws InvalidValueError "client_id manquant" for an empty client id.
QString build_authorize_url(const QString& client_id, const AuthorizeUrlOptions& options = {});
QString build_token_endpoint(const QString& tenant = TENANT_COMMON, const QString& authority = AUTHORITY_BASE);

struct AuthResult {
  QString code;
  QString state;
  std::optional<QString> error;
  std::optional<QString> error_description;
};

struct LoopbackOptions {
  QString redirect_uri = DEFAULT_REDIRECT_URI;
  int timeout_sec = DEFAULT_CALLBACK_TIMEOUT_SEC;
  // The floor under timeout_sec: a shorter time-out still waits this long.
  int minimum_wait_ms = MINIMUM_CALLBACK_WAIT_MS;
  // The state sent with the authorization URL; only a callback carrying it is taken.
  std::optional<QString> expected_state = {};
  // Polled with the slot every 100 ms; true ends the wait with OAuthCancelledError.
  std::function<bool()> cancelled = {};
};
// Listens on 127.0.0.1 at the redirect URI's port and blocks until the browser's redirect
// arrives. Throws oauth_loopback_listener::LoopbackListenError at once when the port cannot be
// bound, OAuthTimeoutError "Timeout attente callback OAuth" when the time is up,
// OAuthCancelledError when cancelled.
AuthResult run_loopback_server(const LoopbackOptions& options = {});

using oauth_http::form_urlencode;
using oauth_http::FormFields;
using oauth_http::FormPostOptions;
using oauth_http::post_form;

struct TokenRequestOptions {
  QString tenant = TENANT_COMMON;
  QStringList scopes = {};  // empty: DEFAULT_SCOPES()
  MicrosoftEndpoints endpoints = {};  // the authority, the redirect URI and the trust
};
boost::json::object exchange_code_for_tokens(const QString& client_id, const QString& code,
                                             const QString& code_verifier, const TokenRequestOptions& options = {});
boost::json::object refresh_access_token(const QString& client_id, const QString& refresh_token,
                                         const TokenRequestOptions& options = {});
// Adds "_obtained_at", "_expires_at" and "_tenant_used" to a token endpoint's answer.
void stamp_token_record(boost::json::object& record, const QString& tenant, qint64 now_sec);

// "_expires_at" later than now plus the leeway.
bool token_is_valid(const boost::json::object& tokens, int leeway_sec = TOKEN_LEEWAY_SEC);
// The record itself while valid, else a refreshed one (the old refresh token kept when the
// answer has none). Never saves. Throws TokenEndpointError
// "refresh_token manquant (re-login requis)" without a refresh token.
boost::json::object ensure_valid_access_token(const QString& client_id, const boost::json::object& tokens,
                                              const TokenRequestOptions& options = {});

// ---------------------------------------------------------------------------------------
// Token files

// The per-user application data base of the running system.
QString app_data_dir();
// <base>/<app_name>/microsoft_tokens, created (0700) at every call.
QString microsoft_tokens_dir(const QString& app_name = APP_NAME);
// "<slug>_<24 hex digits>.bin", or the empty text for a blank id.
QString safe_account_token_filename(const QString& account_id);

// Fallback secret for an empty machine secret (settings store "microsoft_tokens/fallback_secret").
QString fallback_machine_secret();

// The 32-byte key: PBKDF2-HMAC-SHA256, 120 000 iterations.
QByteArray derive_key(const QString& machine_secret, const QByteArray& salt);
QByteArray keystream(const QByteArray& key, const QByteArray& nonce, qsizetype length);
// nonce (16) + ciphertext + tag (32).
QByteArray encrypt_bytes(const QByteArray& key, const QByteArray& plaintext);
// Throws InvalidValueError "blob trop court" or TokenTagMismatchError.
QByteArray decrypt_bytes(const QByteArray& key, const QByteArray& blob);

// The step that writes the temporary file (created new, synced, 0600).
using TemporaryWriter = std::function<void(const QString& path, const QByteArray& bytes)>;
// Writes through a synced temporary file and an atomic rename, then reads the destination back.
// No lock guards the file: first removes only the temporary files older than `leftovers`,
// left by a save that died.
void atomic_write_bytes(const QString& destination, const QByteArray& bytes, const TemporaryWriter& write_temporary = {},
                        const zorva_storage_runtime::LeftoverAge& leftovers = {});

// The salt of the folder, created once (32 random bytes) when absent.
QByteArray read_or_create_salt(const QString& tokens_dir);

// Returns the path of the file written; InvalidValueError "account_id invalide pour stockage
// token" for a blank id.
QString save_tokens_encrypted_for_account(const QString& account_id, const boost::json::object& tokens,
                                          const QString& machine_secret, const QString& app_name = APP_NAME);
// None when the id is blank or the account has no file; decryption and parse errors are thrown.
std::optional<boost::json::object> load_tokens_encrypted_for_account(const QString& account_id,
                                                                     const QString& machine_secret,
                                                                     const QString& app_name = APP_NAME);
// Removes the account's file when there is one, and the temporary files of its interrupted
// saves; errors are ignored.
void delete_tokens_for_account(const QString& account_id, const QString& app_name = APP_NAME);

}  // namespace microsoft_oauth
