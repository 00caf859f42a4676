// The Gmail sign-in: the browser flow with its loopback listener, time-out and cancel, the
// identity check and promotion of the granted credentials, the API clients and their refresh,
// the read-only connection tests.
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include "foundation/zorva_logging.h"
#include "foundation/zorva_refresh_execution_context.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/gmail/mail_gmail_console.h"
#include "mail/connectors/oauth/mail_oauth_browser_open.h"
#include "mail/connectors/oauth/oauth_http.h"
#include "mail/connectors/oauth/oauth_loopback_listener.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <mutex>

namespace mail_gmail_account_service {

using gmail_console::print;
using oauth_loopback_listener::LoopbackListener;
using oauth_loopback_listener::RedirectParameters;

// ----- process-wide sign-in state --------------------------------------------------------------

namespace {

// Signs a Google account in through the browser and keeps its read-only API access usable
// afterwards. run_gmail_oauth_flow_v0 resets the shared state, finds the client file and calls
// sign_in, which takes credentials from run_oauth_flow, parks them in a candidate file, checks the
// identity and tests that file before promoting it to the account's token. Port, hand-over flag
// and cancel flag sit in one process-wide object, so the code assumes one sign-in at a time.
// Failures of the flow travel as exceptions to the entry point, which turns them into result
// codes. Later clients come from get_gmail_service_for_account, which refreshes a stale token.
struct SignInState {
  std::mutex lock;
  // Port a cancel has to connect to; 0 means that no listener is known and there is nothing to
  // wake.
  quint16 loopback_port = 0;
  // Set once the URL has gone to the caller's callback, so that a second hand-over within the same
  // sign-in is swallowed.
  bool url_handed = false;
  int open_calls = 0;
  // Atomic because the waiting listener polls it through cancel_requested while another thread may
  // set it; reading it needs no lock.
  std::atomic<bool> cancel{false};
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe, so no start-up order matters.
SignInState& sign_in_state() {
  static SignInState state;
  return state;
}

void set_oauth_loopback_port(quint16 port) {
  const std::lock_guard guard(sign_in_state().lock);
  sign_in_state().loopback_port = port;
}

bool cancel_requested() { return sign_in_state().cancel.load(); }

// A failure of the flow step. `code` is set when the step itself classified it.
class OAuthFlowError : public std::runtime_error {
 public:
  // The text matters as much as the type: classify_oauth_flow_exception searches it for words, so
  // changing a message can change the resulting error code.
  OAuthFlowError(const QString& text, bool wait_without_request = false, QString code = {})
      : std::runtime_error(text.toStdString()), wait_without_request_(wait_without_request), code_(std::move(code)) {}
  // True when the wait ran out without a single request reaching the listener, which the
  // classifier reads as a time-out whatever the text says.
  bool wait_without_request() const { return wait_without_request_; }
  const QString& code() const { return code_; }

 private:
  bool wait_without_request_;
  QString code_;
};

constexpr int WAKE_CONNECT_TIMEOUT_MS = 1000;

// Ends a blocked wait early by sending the listener a redirect of its own that reports an error.
// Without a known port, or when nobody answers within a second, it gives up silently; the listener
// then still has the cancel flag to go by.
void wake_gmail_oauth_loopback_v0() {
  quint16 port = 0;
  {
    // The lock covers just the copy of the port. Holding it during the connect could block the
    // other users of the state for up to a second.
    const std::lock_guard guard(sign_in_state().lock);
    port = sign_in_state().loopback_port;
  }
  if (port == 0) return;
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(WAKE_CONNECT_TIMEOUT_MS)) return;
  // The request carries an error but no state parameter. The accept rule in wait_and_exchange lets
  // such a request through only while the cancel flag is set.
  socket.write(
      "GET /?error=access_denied&error_description=cancelled HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // QTcpSocket buffers writes and no event loop is assumed here, so the bytes have to be pushed
  // out before the socket is closed and destroyed.
  socket.waitForBytesWritten(WAKE_CONNECT_TIMEOUT_MS);
  socket.disconnectFromHost();
}

}  // namespace

// Has to run before each sign-in: a cancel flag left from the previous one would make every later
// failure classify as cancelled, and a leftover url_handed would keep the new URL from the
// callback. A cancel requested before this call is forgotten.
void reset_gmail_oauth_cancel_v0() {
  const std::lock_guard guard(sign_in_state().lock);
  sign_in_state().cancel.store(false);
  sign_in_state().loopback_port = 0;
  sign_in_state().url_handed = false;
  sign_in_state().open_calls = 0;
}

void request_gmail_oauth_cancel_v0() {
  // The flag must be set before the wake request goes out. In the other order the listener could
  // see the stateless request while cancel_requested is still false, refuse it and go on waiting.
  sign_in_state().cancel.store(true);
  wake_gmail_oauth_loopback_v0();
}

quint16 gmail_oauth_loopback_port() {
  const std::lock_guard guard(sign_in_state().lock);
  return sign_in_state().loopback_port;
}

// ----- the flow step ---------------------------------------------------------------------------

namespace {

QString base64url(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Fills whole 32-bit words from the system generator first, then the remaining bytes one at a
// time. For 18 bytes, (18 / 4) * 4 = 16, so four words are generated and two single bytes follow;
// for 64 bytes the loop has nothing to do.
QByteArray random_bytes(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                       reinterpret_cast<quint32*>(bytes.data() + (count / 4) * 4));
  for (int index = (count / 4) * 4; index < count; ++index) {
    bytes[index] = static_cast<char>(QRandomGenerator::system()->bounded(256));
  }
  return bytes;
}

// Opens the URL in the system browser on the GUI thread; false without a GUI application.
bool open_in_system_browser(const QString& url) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return false;
  bool opened = false;
  const auto open = [&] { opened = mail_oauth_browser_open::open_authorization_url_controlled_v0(url).first; };
  // A blocking queued call to the thread one is already on would deadlock, so on the application's
  // own thread the function is called directly.
  if (QThread::currentThread() == application->thread()) {
    open();
  } else {
    // Blocking is what makes the capture by reference work: `opened` and `url` stay alive until
    // the GUI thread has finished. The calling thread waits for as long as that takes.
    QMetaObject::invokeMethod(application, open, Qt::BlockingQueuedConnection);
  }
  return opened;
}

const oauth_loopback_listener::ListenerPages GOOGLE_PAGES = {
    .heading = QStringLiteral("Zorva Juvane"),
    .success_text =
        QStringLiteral("Connexion Google terminée. Vous pouvez fermer cette fenêtre et revenir dans Zorva Juvane."),
    .failure_text = QStringLiteral("Connexion Google interrompue. Vous pouvez fermer cette fenêtre."),
};

GoogleCredentials credentials_from_exchange(const boost::json::object& answer, const OAuthClient& client) {
  GoogleCredentials credentials;
  credentials.token = oauth_http::json_text(answer, "access_token");
  credentials.refresh_token = oauth_http::json_text(answer, "refresh_token");
  // A missing refresh token is a failure even when the access token is there, because
  // refresh_credentials_if_needed could not renew the access once that token has expired.
  if (credentials.token.isEmpty() || credentials.refresh_token.isEmpty()) {
    throw std::runtime_error("token exchange answer without access or refresh token");
  }
  // The stored address is the default endpoint, even when the caller passed other endpoints for
  // the exchange. Refreshes in this code post to the endpoints they are given and do not read this
  // field.
  credentials.token_uri = GoogleEndpoints{}.token;
  credentials.client_id = client.client_id;
  credentials.client_secret = client.client_secret;
  const QString scope = oauth_http::json_text(answer, "scope");
  // The answer lists the granted scopes separated by blanks; when it names none, the requested
  // ones are taken as granted. Skipping empty parts keeps a double blank from producing an empty
  // scope.
  credentials.scopes = scope.isEmpty() ? GMAIL_READONLY_SCOPES : scope.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  const auto* expires_in = answer.if_contains("expires_in");
  // Without a numeric lifetime the expiry stays unset. Whole and fractional JSON numbers are both
  // accepted, and a fraction is dropped, so 3599.5 counts as 3599 seconds from now.
  if (expires_in && expires_in->is_number()) {
    credentials.expiry = QDateTime::currentDateTimeUtc().addSecs(static_cast<qint64>(expires_in->to_number<double>()));
  }
  return credentials;
}

// One authorization-code round with PKCE: listen, send the user to the consent page, wait for the
// redirect, trade the code for tokens. The listener exists before the URL is handed out, so that a
// fast redirect finds it open. Every failure leaves as an exception.
GoogleCredentials wait_and_exchange(const QString& client_file, const AuthorizationUrlCallback& on_authorization_url,
                                    int timeout_seconds, quint16 port, const GoogleEndpoints& endpoints) {
  const OAuthClient client = read_oauth_client(client_file);
  if (client.client_id.isEmpty()) throw std::runtime_error("client file without client id");

  LoopbackListener listener(port);
  // Built from the port the listener reports, not from the argument. The same string goes into the
  // token request below, since the server compares the two.
  const QString redirect_uri = QStringLiteral("http://127.0.0.1:%1/").arg(listener.port());
  // The state ties the redirect to this attempt; 18 random bytes give 24 characters without
  // padding.
  const QString state = base64url(random_bytes(18));
  // The verifier stays in the process until the exchange, and only its SHA-256 hash travels in the
  // URL. 64 bytes become 86 characters, inside the 43 to 128 that PKCE allows.
  const QString verifier = base64url(random_bytes(64));
  const QString challenge = base64url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));

  QUrl url(endpoints.authorization);
  QUrlQuery query;
  const auto add = [&query](const QString& key, const QString& value) {
    // Each value is percent-encoded before it enters the query, so that the blanks between scopes
    // and the colon and slashes of the redirect address cannot be read as part of the URL's own
    // syntax.
    query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
  };
  add(QStringLiteral("client_id"), client.client_id);
  add(QStringLiteral("redirect_uri"), redirect_uri);
  add(QStringLiteral("response_type"), QStringLiteral("code"));
  add(QStringLiteral("scope"), GMAIL_READONLY_SCOPES.join(QLatin1Char(' ')));
  add(QStringLiteral("state"), state);
  add(QStringLiteral("code_challenge"), challenge);
  add(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
  // Offline access together with the forced consent prompt makes Google return a refresh token
  // even to a user who has granted access before. credentials_from_exchange rejects an answer
  // without one.
  add(QStringLiteral("access_type"), QStringLiteral("offline"));
  add(QStringLiteral("prompt"), QStringLiteral("consent"));
  url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
  // Also records the loopback port, which is what lets a cancel wake the wait that follows.
  route_authorization_url(url.toString(QUrl::FullyEncoded), on_authorization_url);

  const oauth_loopback_listener::WaitResult waited = listener.wait_for_redirect({
      .accepts =
          [&state](const RedirectParameters& parameters) {
            const bool answered = parameters.contains(QStringLiteral("code")) ||
                                  parameters.contains(QStringLiteral("error"));
            if (!parameters.contains(QStringLiteral("state"))) {
              // Only the wake request of a cancel comes without state.
              return parameters.contains(QStringLiteral("error")) && cancel_requested();
            }
            // A request with the wrong state, or with neither code nor error, does not end the
            // wait; the listener goes on until a matching one, a cancel or the time-out.
            return answered && parameters.value(QStringLiteral("state")) == state;
          },
      .cancelled = cancel_requested,
      .timeout_ms = timeout_seconds * 1000,
      .pages = GOOGLE_PAGES,
  });
  switch (waited.outcome) {
    case oauth_loopback_listener::WaitOutcome::cancelled: throw OAuthFlowError(QStringLiteral("oauth_cancelled"));
    case oauth_loopback_listener::WaitOutcome::timed_out:
      throw OAuthFlowError(QStringLiteral("timed out waiting for the redirect"), waited.requests_seen == 0);
    case oauth_loopback_listener::WaitOutcome::redirect: break;
  }
  // An error redirect comes in two ways: the user refused, or a cancel sent the wake request. For
  // access_denied the text becomes "authorization error: access_denied", which the classifier
  // turns into "cancelled" through the word "denied". The cut at 64 characters bounds what a
  // foreign request can put into the message.
  if (const QString error = waited.parameters.value(QStringLiteral("error")); !error.isEmpty()) {
    throw OAuthFlowError(QStringLiteral("authorization error: ") + error.left(64));
  }
  const boost::json::object answer = oauth_http::post_form(
      endpoints.token,
      {{QStringLiteral("client_id"), client.client_id},
       {QStringLiteral("client_secret"), client.client_secret},
       {QStringLiteral("code"), waited.parameters.value(QStringLiteral("code"))},
       {QStringLiteral("code_verifier"), verifier},
       {QStringLiteral("redirect_uri"), redirect_uri},
       {QStringLiteral("grant_type"), QStringLiteral("authorization_code")}},
      {.ca_certificates = endpoints.ca_certificates});
  return credentials_from_exchange(answer, client);
}

// Runs the round and reduces its failures to a few fixed texts. A time-out of zero or less means
// the default. The port is cleared on every way out, after the listener inside wait_and_exchange
// is gone, so a late cancel does not connect to a port that something else may have taken.
GoogleCredentials run_oauth_flow(const QString& client_file, const AuthorizationUrlCallback& on_authorization_url,
                                 int timeout_seconds, quint16 port, const GoogleEndpoints& endpoints) {
  const int timeout = timeout_seconds > 0 ? timeout_seconds : GMAIL_OAUTH_TIMEOUT_SECONDS;
  struct ClearPort {
    ~ClearPort() { set_oauth_loopback_port(0); }
  } clear_port;
  try {
    return wait_and_exchange(client_file, on_authorization_url, timeout, port, endpoints);
  } catch (const std::exception& error) {
    const QString code = classify_oauth_flow_exception(error);
    if (code == QLatin1String("cancelled")) throw OAuthFlowError(QStringLiteral("oauth_cancelled"));
    if (code == QLatin1String("oauth_timeout")) throw OAuthFlowError(QStringLiteral("oauth_timeout"));
    if (code == QLatin1String("port_unavailable") || code == QLatin1String("loopback_unavailable")) {
      // The code travels in the exception because the text alone would not survive a second
      // classification: "port_unavailable" contains none of the words searched for and would end
      // as "unknown_error".
      throw OAuthFlowError(code, false, code);
    }
    // A bare throw keeps the original exception type and text for the caller's own classification.
    throw;
  }
}

}  // namespace

// Notes the port for cancels, then hands the URL to the callback at most once per sign-in, or
// opens the browser when there is no callback. A repeated call with a callback reports success
// without doing anything, so the user does not get two consent pages.
bool route_authorization_url(const QString& url, const AuthorizationUrlCallback& on_authorization_url) {
  const QUrl parsed(url);
  if (parsed.isValid()) {
    // The port is read back out of the URL itself: a redirect address ending in port 53124 stores
    // 53124. An address without a port gives -1 and leaves the state untouched.
    const QUrl redirect(QUrlQuery(parsed).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    if (redirect.isValid() && redirect.port() > 0) {
      set_oauth_loopback_port(static_cast<quint16>(redirect.port()));
      print(QStringLiteral("action=loopback_started"));
    }
  }
  if (!on_authorization_url) return open_in_system_browser(url);
  bool first = false;
  int calls = 0;
  {
    const std::lock_guard guard(sign_in_state().lock);
    calls = ++sign_in_state().open_calls;
    first = !sign_in_state().url_handed;
    sign_in_state().url_handed = true;
  }
  if (!first) {
    print(QStringLiteral("action=authorization_url_duplicate_ignored calls=%1").arg(calls));
    return true;
  }
  print(QStringLiteral("action=authorization_url_routed_to_gui calls=%1").arg(calls));
  // Called after the lock is released. The callback may ask for the port or request a cancel, and
  // both take the same non-recursive mutex.
  on_authorization_url(url);
  return true;
}

// Maps an exception to a code by the first rule that fits, so the order matters. The fixed texts
// of run_oauth_flow come before the looser word searches, and the type of a listen error comes
// last, which lets "address already in use" give the more exact "port_unavailable".
QString classify_oauth_flow_exception(const std::exception& error) {
  // A requested cancel wins over everything else, because the abort can surface as a network or
  // listener error.
  if (cancel_requested()) return QStringLiteral("cancelled");
  const QString text = QString::fromUtf8(error.what()).toLower();
  const auto has = [&text](const char* word) { return text.contains(QLatin1String(word)); };
  if (has("oauth_timeout") || has("oauth_cancelled")) {
    return has("timeout") ? QStringLiteral("oauth_timeout") : QStringLiteral("cancelled");
  }
  const auto* flow_error = dynamic_cast<const OAuthFlowError*>(&error);
  if (flow_error && flow_error->wait_without_request()) return QStringLiteral("oauth_timeout");
  if (has("timeout") || has("timed out")) return QStringLiteral("oauth_timeout");
  if (has("cancel") || has("denied") || has("access_denied")) return QStringLiteral("cancelled");
  if (has("address already in use") || has("eaddrinuse")) return QStringLiteral("port_unavailable");
  if (has("connection") && (has("refused") || has("reset"))) return QStringLiteral("loopback_unavailable");
  if (dynamic_cast<const oauth_loopback_listener::LoopbackListenError*>(&error)) {
    return QStringLiteral("loopback_unavailable");
  }
  return QStringLiteral("unknown_error");
}

// ----- sign-in ---------------------------------------------------------------------------------

namespace {

// Prints nothing, unlike failed(), so callers write their own console line first.
GmailOAuthFlowResult cancelled_result() {
  return {.success = false, .error_code = QStringLiteral("cancelled"),
          .error_message = error_message_for_code(QStringLiteral("cancelled")), .cancelled = true};
}

GmailOAuthFlowResult failed(const QString& code, const QString& message) {
  print(QStringLiteral("action=failed reason=") + code);
  return {.success = false, .error_code = code, .error_message = message};
}

void log_mail_gmail(const QString& detail) {
  zorva_logging::diagnostic_log(QStringLiteral("MAIL"), QStringLiteral("gmail"), {{QStringLiteral("detail"), detail}});
}

// Removes the candidate file, if any, when the sign-in leaves.
struct CandidateFile {
  QString path;
  // Also runs with an empty path, when no file was written or the promotion has taken it over, and
  // a second time for a path the exception handler has already discarded.
  ~CandidateFile() { discard_candidate(path); }
};

// Does the work between the consent and the stored token. The candidate belongs to the caller, so
// its file is removed on every early return and every exception; nothing reaches the account's
// real token until all checks have passed.
GmailOAuthFlowResult sign_in(const QString& client_file, const GmailOAuthFlowOptions& options,
                             CandidateFile& candidate) {
  const QString target = options.reconnect_account_id.trimmed();
  const GoogleCredentials granted = run_oauth_flow(client_file, options.on_authorization_url,
                                                   options.timeout_seconds, options.port, options.endpoints);
  print(QStringLiteral("action=callback_received"));
  // Catches a cancel that arrived during the token exchange, which cannot be interrupted. After
  // this point the flag matters to the sign-in only if an exception reaches the caller.
  if (cancel_requested()) {
    print(QStringLiteral("action=failed reason=cancelled"));
    return cancelled_result();
  }
  candidate.path = write_candidate_credentials(granted);
  const QString identity = normalize_google_identity(fetch_gmail_profile_email(*build_service(granted, options.endpoints)));
  if (identity.isEmpty()) {
    return failed(QStringLiteral("identity_missing"), QStringLiteral("Impossible de déterminer l'adresse Google authentifiée."));
  }
  QString account_id = mail_account_identity::build_account_id(QStringLiteral("gmail"), identity);
  if (account_id.isEmpty()) return failed(QStringLiteral("invalid_configuration"), {});

  if (!target.isEmpty()) {
    const std::optional<mail_accounts_registry::MailAccount> account = mail_accounts_registry::get_account_by_id(target);
    // A reconnect must end with the same Google identity as the registered account; otherwise the
    // token of one mailbox would be stored under another.
    if (!account || !google_identities_match(account->email, identity)) {
      return failed(QStringLiteral("identity_mismatch"),
                    QStringLiteral("Le compte Google connecté ne correspond pas au compte à reconnecter."));
    }
    // The registry's own id is kept, so the token goes where the existing account looks for it
    // even if an id built today would be spelled differently. The duplicate check applies only to
    // new accounts.
    account_id = target;
  } else if (mail_accounts_registry::account_exists(account_id)) {
    return failed(QStringLiteral("duplicate"), QStringLiteral("Ce compte Gmail est déjà configuré."));
  }
  // Reads the credentials back from the candidate file, so what is tested is the stored form that
  // will be promoted and not the copy in memory.
  const GmailConnectionTestResult tested =
      test_gmail_readonly_with_candidate(account_id, candidate.path, options.endpoints);
  if (!tested.success) {
    const QString code = tested.error_code.isEmpty() ? QStringLiteral("connection_failed") : tested.error_code;
    return failed(code, tested.error_message.isEmpty() ? error_message_for_code(code) : tested.error_message);
  }
  promote_candidate_token(account_id, candidate.path);
  // After the promotion the path must be forgotten, or the destructor would try to discard it. If
  // the promotion throws, the path is still set and the file is cleaned up.
  candidate.path.clear();
  print(QStringLiteral("action=token_saved"));
  if (!target.isEmpty()) {
    print(QStringLiteral("action=existing_account_updated"));
    log_mail_gmail(QStringLiteral("reconnexion OAuth réussie account_id=") + target);
  } else {
    log_mail_gmail(QStringLiteral("OAuth ajout réussi account_id=") + account_id);
  }
  print(QStringLiteral("action=completed"));
  return {.success = true, .email = identity, .account_id = account_id};
}

}  // namespace

GmailOAuthFlowResult run_gmail_oauth_flow_v0(const GmailOAuthFlowOptions& options) {
  reset_gmail_oauth_cancel_v0();
  struct ClearPort {
    ~ClearPort() { set_oauth_loopback_port(0); }
  } clear_port;
  print(options.reconnect_account_id.trimmed().isEmpty() ? QStringLiteral("action=add_started")
                                                         : QStringLiteral("action=reconnect_started"));
  QString client_file;
  try {
    client_file = resolve_credentials_json_read().path;
    // Thrown into the handler just below, so that a path without a file gives the same result as a
    // failed resolution.
    if (!QFileInfo(client_file).isFile()) throw GmailNotFoundError(QStringLiteral("product_configuration_missing"));
  } catch (const GmailNotFoundError&) {
    return failed(QStringLiteral("product_configuration_missing"),
                  error_message_for_code(QStringLiteral("product_configuration_missing")));
  } catch (const GmailCredentialsInvalidError&) {
    return failed(QStringLiteral("product_configuration_missing"),
                  error_message_for_code(QStringLiteral("product_configuration_missing")));
  }
  // Declared outside the try block so that the handler can still see the path after sign_in has
  // thrown.
  CandidateFile candidate;
  try {
    return sign_in(client_file, options, candidate);
  } catch (const std::exception& error) {
    discard_candidate(candidate.path);
    QString code;
    const auto* flow_error = dynamic_cast<const OAuthFlowError*>(&error);
    if (cancel_requested()) {
      code = QStringLiteral("cancelled");
    } else if (flow_error && !flow_error->code().isEmpty()) {
      code = flow_error->code();
    } else {
      code = classify_oauth_flow_exception(error);
    }
    print(QStringLiteral("action=failed reason=") + code);
    if (code == QLatin1String("cancelled")) return cancelled_result();
    return {.success = false, .error_code = code, .error_message = error_message_for_code(code)};
  }
}

// The options are a copy, so setting the id does not touch the caller's. A blank id turns the call
// into an ordinary add.
GmailOAuthFlowResult run_gmail_oauth_reconnect_v0(const QString& reconnect_account_id, GmailOAuthFlowOptions options) {
  options.reconnect_account_id = reconnect_account_id.trimmed();
  return run_gmail_oauth_flow_v0(options);
}

// ----- API clients and read-only tests ---------------------------------------------------------

GoogleCredentials refresh_credentials_if_needed(GoogleCredentials credentials, const GoogleEndpoints& endpoints) {
  // Credentials that are still valid come back without any network access, so callers can call
  // this before each use.
  if (credentials.valid()) return credentials;
  if (credentials.refresh_token.isEmpty()) throw std::runtime_error("credentials_missing");
  const boost::json::object answer = oauth_http::post_form(
      endpoints.token,
      {{QStringLiteral("client_id"), credentials.client_id},
       {QStringLiteral("client_secret"), credentials.client_secret},
       {QStringLiteral("refresh_token"), credentials.refresh_token},
       {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}},
      {.ca_certificates = endpoints.ca_certificates});
  const QString token = oauth_http::json_text(answer, "access_token");
  if (token.isEmpty()) throw std::runtime_error("token refresh answer without access token");
  credentials.token = token;
  // The server may replace the refresh token. When it sends none, the old one stays in force and
  // must be kept.
  if (const QString rotated = oauth_http::json_text(answer, "refresh_token"); !rotated.isEmpty()) {
    credentials.refresh_token = rotated;
  }
  const auto* expires_in = answer.if_contains("expires_in");
  // Without a lifetime the expiry is reset, because the old one belonged to the replaced token.
  credentials.expiry = expires_in && expires_in->is_number()
                           ? QDateTime::currentDateTimeUtc().addSecs(static_cast<qint64>(expires_in->to_number<double>()))
                           : QDateTime();
  return credentials;
}

std::shared_ptr<GmailRestClient> build_service(const GoogleCredentials& credentials, const GoogleEndpoints& endpoints) {
  return std::make_shared<GmailRestClient>(credentials, endpoints);
}

QString fetch_gmail_profile_email(GmailRestClient& client) {
  return normalize_google_identity(client.profile_email_address());
}

// Returns a ready client for a stored account, from the active refresh context when it has one.
// Outside such a context every call loads the credentials and builds a new client. Problems are
// raised as exceptions; test_gmail_readonly_for_account turns them into codes.
std::shared_ptr<GmailRestClient> get_gmail_service_for_account(const QString& account_id,
                                                               const GoogleEndpoints& endpoints) {
  const QString id = account_id.trimmed();
  if (id.isEmpty() || !id.startsWith(QLatin1String("gmail:"), Qt::CaseInsensitive)) {
    throw GmailInvalidValueError(QStringLiteral("invalid_gmail_account_id"));
  }
  auto* context = zorva_refresh_execution_context::get_active_refresh_context();
  if (context) {
    if (auto cached = context->get_cached_gmail_service<GmailRestClient>(id)) return cached;
  }
  // The result is dropped: the call is there to stop with its exception when the client file
  // cannot be resolved, before a token is read.
  resolve_credentials_json_read();
  if (!gmail_token_exists(id)) throw GmailNotFoundError(QStringLiteral("token_missing"));
  const GoogleCredentials loaded = load_gmail_credentials(id);
  const GoogleCredentials credentials = refresh_credentials_if_needed(loaded, endpoints);
  // Written back when the refresh gave a new access token, or when the token file disappeared
  // since the check above. An unchanged token causes no write.
  if (credentials.token != loaded.token || !gmail_token_exists(id)) write_gmail_credentials_atomically(id, credentials);
  auto service = build_service(credentials, endpoints);
  if (context) context->set_cached_gmail_service(id, service);
  return service;
}

GmailConnectionTestResult test_gmail_readonly_for_account(const QString& account_id, const QString& expected_email,
                                                          const GoogleEndpoints& endpoints) {
  try {
    const QString identity = fetch_gmail_profile_email(*get_gmail_service_for_account(account_id, endpoints));
    // A mismatch is reported only when both addresses are known; with either one empty, reaching
    // the profile is enough for success.
    if (!expected_email.trimmed().isEmpty() && !identity.isEmpty() &&
        !google_identities_match(expected_email, identity)) {
      return {.success = false, .error_code = QStringLiteral("identity_mismatch"),
              .error_message = QStringLiteral("Identité Google incompatible avec le compte attendu.")};
    }
    return {.success = true};
  } catch (const GmailNotFoundError&) {
    return {.success = false, .error_code = QStringLiteral("credentials_missing")};
  } catch (const std::exception& error) {
    const QString text = QString::fromUtf8(error.what()).toLower();
    const auto has_any = [&text](std::initializer_list<const char*> words) {
      for (const char* word : words) {
        if (text.contains(QLatin1String(word))) return true;
      }
      return false;
    };
    QString code = QStringLiteral("unknown_error");
    // Authentication words are tried first, so a text that also mentions the connection counts as
    // an authentication failure. The "credentials_missing" raised for an absent refresh token
    // lands here through "credential", while a missing token file was caught above.
    if (has_any({"invalid_grant", "auth", "credential", "unauthorized", "401"})) {
      code = QStringLiteral("authentication_failed");
    } else if (has_any({"network", "connection", "timeout", "timed out"})) {
      code = QStringLiteral("network_error");
    }
    return {.success = false, .error_code = code};
  }
}

// The account id is ignored: the file alone decides. The profile address is fetched just to prove
// that the API accepts the credentials, since sign_in has compared the identity before.
GmailConnectionTestResult test_gmail_readonly_with_candidate(const QString&, const QString& candidate_path,
                                                             const GoogleEndpoints& endpoints) {
  if (!QFileInfo(candidate_path).isFile()) return {.success = false, .error_code = QStringLiteral("credentials_missing")};
  try {
    const GoogleCredentials credentials = refresh_credentials_if_needed(load_credentials_file(candidate_path), endpoints);
    fetch_gmail_profile_email(*build_service(credentials, endpoints));
    return {.success = true};
  } catch (const std::exception& error) {
    const bool revoked = QString::fromUtf8(error.what()).toLower().contains(QLatin1String("invalid_grant"));
    return {.success = false,
            .error_code = revoked ? QStringLiteral("authentication_failed") : QStringLiteral("connection_failed")};
  }
}

}  // namespace mail_gmail_account_service
