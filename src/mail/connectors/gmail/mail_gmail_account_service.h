#pragma once
// The Gmail accounts' files and sign-in: where the Google OAuth client file and the per-account
// token files live, how the client file is found, checked and seeded from the product's asset,
// how token files are read, written, promoted from a sign-in's candidate and deleted; the
// browser sign-in with its loopback listener, time-out and cancel; the identity check; the
// building and refreshing of Gmail API clients; the read-only connection tests and the French
// texts of the Gmail error codes. No token, code or secret is ever logged.

#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/mail_account.h"
#include "mail/connectors/gmail/gmail_rest_client.h"
#include "mail/connectors/scan/mail_message_summary.h"

#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace mail_gmail_account_service {

using gmail_rest_client::GmailRestClient;
using gmail_rest_client::GoogleCredentials;
using gmail_rest_client::GoogleEndpoints;

// ---------------------------------------------------------------------------------------
// Constants

inline constexpr char GMAIL_PRODUCT_OAUTH_ASSET_NAME[] = "google_credentials_editor.json";
inline constexpr char LEGACY_MIGRATION_MARKER[] = ".legacy_migration_complete";
inline constexpr char TOKEN_FILE_EXTENSION[] = ".json";
// The product's Google OAuth client id, a build setting.
QString GMAIL_PRODUCTION_OAUTH_CLIENT_ID();

inline const QStringList GMAIL_READONLY_SCOPES{QStringLiteral("https://www.googleapis.com/auth/gmail.readonly")};
inline constexpr int GMAIL_OAUTH_TIMEOUT_SECONDS = 150;

// ---------------------------------------------------------------------------------------
// Errors

// Something looked for is absent; the text names the case ("product_configuration_missing",
// "token_missing", "candidate_missing").
class GmailNotFoundError : public std::runtime_error {
 public:
  explicit GmailNotFoundError(const QString& text);
};

// An invalid value ("invalid_gmail_account_id" and the two kinds below).
class GmailInvalidValueError : public std::invalid_argument {
 public:
  explicit GmailInvalidValueError(const QString& text);
};

// The production client file is present but not valid, or belongs to another client.
class GmailCredentialsInvalidError : public GmailInvalidValueError {
  using GmailInvalidValueError::GmailInvalidValueError;
};

// A token file that exists cannot be opened, read or understood.
class GmailTokenInvalidError : public GmailInvalidValueError {
  using GmailInvalidValueError::GmailInvalidValueError;
};

// ---------------------------------------------------------------------------------------
// Locations (none creates anything but gmail_tokens_dir)

QString production_app_data_root();
QString production_gmail_tokens_dir();
QString production_gmail_credentials_path();
QString zorva_gmail_config_dir();
// The token folder, created with mode 0700 at every call.
QString gmail_tokens_dir();

QString token_filename_for_account(const QString& account_id);
QString gmail_token_path_for_account(const QString& account_id);
bool gmail_token_exists(const QString& account_id);

// ---------------------------------------------------------------------------------------
// The Google OAuth client file

// The client id of a client file: "installed"."client_id" trimmed, else "web"."client_id";
// empty for anything unreadable.
QString extract_installed_client_id(const QString& path);
// Readable, UTF-8, and a JSON object or array at the top.
bool validate_credentials_json_file(const QString& path);
bool credentials_file_is_production_client(const QString& path);

QStringList application_base_dirs_for_assets();
QStringList product_gmail_oauth_asset_candidates();
std::optional<QString> resolve_product_gmail_oauth_asset();

// (ok, code): "production", "product_asset_seeded", "unexpected_oauth_client" or
// "product_configuration_missing".
std::pair<bool, QString> ensure_production_gmail_credentials_from_product_asset_v0();

struct ResolvedCredentialsFile {
  QString path;
  QString source;  // "override", "production", "product_asset" or "legacy_fallback"
};
// Throws GmailCredentialsInvalidError or GmailNotFoundError("product_configuration_missing").
ResolvedCredentialsFile resolve_credentials_json_read();

// The client id and secret of a client file ("installed", else "web").
struct OAuthClient {
  QString client_id;
  QString client_secret;
};
OAuthClient read_oauth_client(const QString& path);

// ---------------------------------------------------------------------------------------
// Token files

// The authorized-user JSON text of the credentials, and back (throws GmailTokenInvalidError).
QByteArray serialize_credentials(const GoogleCredentials& credentials);
GoogleCredentials deserialize_credentials(const QByteArray& bytes);
GoogleCredentials load_credentials_file(const QString& path);

// (path, "production"); throws GmailTokenInvalidError or GmailNotFoundError("token_missing").
std::pair<QString, QString> resolve_gmail_token_read_path(const QString& account_id);
GoogleCredentials load_gmail_credentials(const QString& account_id);
// How a token file is written: no lock guards it, so only another write's temporary files older
// than `leftovers` are removed first; `before_rename` runs on the written temporary file.
struct TokenWriteOptions {
  zorva_storage_runtime::LeftoverAge leftovers = {};
  std::function<void(const QString& temporary)> before_rename = {};
};
QString write_gmail_credentials_atomically(const QString& account_id, const GoogleCredentials& credentials,
                                           const TokenWriteOptions& options = {});
// Removes the account's token file and the temporary files of its interrupted writes.
// (ok, code): code empty on success, "unknown_error" on a file-system failure.
std::pair<bool, QString> delete_gmail_token(const QString& account_id);

QString create_candidate_token_path();
QString write_candidate_credentials(const GoogleCredentials& credentials);
QString promote_candidate_token(const QString& account_id, const QString& candidate_path);
void discard_candidate(const QString& path);

QString migration_marker_path();
bool legacy_migration_complete();
void mark_legacy_migration_complete();

// The older single-account token files that exist, in search order, each file once.
QStringList legacy_token_paths();

// ---------------------------------------------------------------------------------------
// Identities and error texts

// Trimmed, lower-cased, "googlemail.com" read as "gmail.com"; empty without an at sign.
QString normalize_google_identity(const QString& email);
bool google_identities_match(const QString& expected, const QString& actual);

// The French text of a Gmail error code (trimmed, lower-cased); unknown codes get the text of
// "unknown_error".
QString error_message_for_code(const QString& code);

// ---------------------------------------------------------------------------------------
// Sign-in

struct GmailOAuthFlowResult {
  const bool success;
  const QString email = {};
  const QString account_id = {};
  const QString error_code = {};
  const QString error_message = {};
  const bool cancelled = false;
};

struct GmailConnectionTestResult {
  const bool success;
  const QString error_code = {};
  const QString error_message = {};
};

// Called once per sign-in, on the sign-in's thread, with the authorization URL.
using AuthorizationUrlCallback = std::function<void(const QString& url)>;

struct GmailOAuthFlowOptions {
  QString reconnect_account_id = {};
  AuthorizationUrlCallback on_authorization_url = {};  // none: the system browser opens it
  int timeout_seconds = GMAIL_OAUTH_TIMEOUT_SECONDS;   // 0 or less: the default
  quint16 port = 0;                                    // of the loopback listener; 0: any free one
  GoogleEndpoints endpoints = {};
};

// Blocking; run on a worker thread, one at a time in the process.
GmailOAuthFlowResult run_gmail_oauth_flow_v0(const GmailOAuthFlowOptions& options = {});
GmailOAuthFlowResult run_gmail_oauth_reconnect_v0(const QString& reconnect_account_id,
                                                  GmailOAuthFlowOptions options = {});
// From any thread: sets the cancel flag and wakes the listener.
void request_gmail_oauth_cancel_v0();
void reset_gmail_oauth_cancel_v0();
// The running flow's loopback port, 0 when none.
quint16 gmail_oauth_loopback_port();

// The routing of one authorization URL during the flow step: records the loopback port of its
// redirect_uri, then hands the URL to the callback the first time only (or opens it in the
// system browser without a callback). True when the URL counts as opened.
bool route_authorization_url(const QString& url, const AuthorizationUrlCallback& on_authorization_url);

// The sign-in's failure code for an error: "cancelled", "oauth_timeout", "port_unavailable",
// "loopback_unavailable" or "unknown_error".
QString classify_oauth_flow_exception(const std::exception& error);

// ---------------------------------------------------------------------------------------
// API clients and read-only tests

GoogleCredentials refresh_credentials_if_needed(GoogleCredentials credentials, const GoogleEndpoints& endpoints = {});
std::shared_ptr<GmailRestClient> build_service(const GoogleCredentials& credentials,
                                               const GoogleEndpoints& endpoints = {});
// Never interactive; cached per account inside a mail refresh.
std::shared_ptr<GmailRestClient> get_gmail_service_for_account(const QString& account_id,
                                                               const GoogleEndpoints& endpoints = {});
QString fetch_gmail_profile_email(GmailRestClient& client);

GmailConnectionTestResult test_gmail_readonly_for_account(const QString& account_id, const QString& expected_email = {},
                                                          const GoogleEndpoints& endpoints = {});
GmailConnectionTestResult test_gmail_readonly_with_candidate(const QString& account_id, const QString& candidate_path,
                                                             const GoogleEndpoints& endpoints = {});

// ---------------------------------------------------------------------------------------
// Per-account reads

inline constexpr char GMAIL_SCAN_MESSAGE_FORMAT[] = "full";
inline constexpr char GMAIL_SCAN_MESSAGE_FIELDS[] =
    "id,payload(mimeType,filename,headers,body(attachmentId,size),parts(mimeType,filename,headers,body(attachmentId,"
    "size),parts(mimeType,filename,headers,body(attachmentId,size),parts(mimeType,filename,headers,body(attachmentId,"
    "size),parts(mimeType,filename,headers,body(attachmentId,size),parts(mimeType,filename,headers,body(attachmentId,"
    "size))))))";
inline constexpr char GMAIL_PENDING_PROBE_FORMAT[] = "minimal";
inline constexpr char GMAIL_PENDING_PROBE_FIELDS[] = "id";
inline constexpr int GMAIL_SCAN_MAX_WORKERS = 4;
inline constexpr char GMAIL_SCAN_THREAD_PREFIX[] = "zorva-gmail-scan";

// The newest messages (summaries without body) and the next page token. Details are fetched on
// at most four threads, each with its own client from a read-only copy of the credentials (no
// refresh token: nothing is refreshed or written meanwhile). A failed fetch fails the listing.
mail_message_summary::ListingPage get_last_emails_for_account(const QString& account_id, int max_results = 20,
                                                              const std::optional<QString>& page_token = {},
                                                              const GoogleEndpoints& endpoints = {});
// False for a blank id, without request; failures are the client's GmailApiError.
bool probe_gmail_message_exists_for_account(const QString& account_id, const QString& message_id,
                                            const GoogleEndpoints& endpoints = {});
QByteArray download_attachment_for_account(const QString& account_id, const QString& message_id,
                                           const QString& attachment_id, const GoogleEndpoints& endpoints = {});

// The account's credentials for the fetch threads, refreshed when needed and never written;
// none on any failure.
std::optional<GoogleCredentials> credentials_snapshot_for_scan_workers(const QString& account_id,
                                                                       const GoogleEndpoints& endpoints = {});
// The same access token without refresh token; none without access token.
std::optional<GoogleCredentials> clone_scan_worker_credentials(const std::optional<GoogleCredentials>& snapshot);

// ---------------------------------------------------------------------------------------
// Older token migration and token readiness

inline constexpr char LEGACY_INSPECTION_MATCHING[] = "valid_matching_target";
inline constexpr char LEGACY_INSPECTION_OTHER[] = "valid_other_identity";
inline constexpr char LEGACY_INSPECTION_INVALID[] = "invalid_or_revoked";
inline constexpr char LEGACY_INSPECTION_UNREACHABLE[] = "temporarily_unreachable";
inline constexpr char LEGACY_INSPECTION_UNREADABLE[] = "unreadable";

struct LegacyTokenInspection {
  const QString path;
  const QString status;
  const QString identity = {};
};

// Reads only: deserialises, refreshes in memory, fetches the profile identity.
LegacyTokenInspection inspect_legacy_token_file(const QString& path, const QString& expected_email = {},
                                                const GoogleEndpoints& endpoints = {});
QString legacy_inspection_status_from_exception(const std::exception& error);
// The older token files in search order, the first of each distinct content.
QStringList distinct_legacy_token_files();
QStringList sort_legacy_candidates_for_migration(const QStringList& paths);

// (ok, code): adopts an older token for a registry Gmail account without token file, only when
// the token works and its identity matches the account's address. Older files are never changed.
std::pair<bool, QString> try_migrate_legacy_token_lazy(const mail_accounts_registry::MailAccount& account,
                                                       const std::optional<QString>& registry_path = {},
                                                       const GoogleEndpoints& endpoints = {});
// (ok, code): whether a registry Gmail account has its token file, migrating an older one if not.
std::pair<bool, QString> ensure_gmail_account_token_ready(const mail_accounts_registry::MailAccount& account,
                                                          const std::optional<QString>& registry_path = {},
                                                          const GoogleEndpoints& endpoints = {});

}  // namespace mail_gmail_account_service
