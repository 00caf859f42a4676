// The loopback listener of the Microsoft sign-in: one browser redirect taken on 127.0.0.1.
#include "mail/connectors/oauth/microsoft_oauth.h"

#include "mail/connectors/oauth/oauth_loopback_listener.h"

#include <QUrl>

#include <algorithm>

namespace microsoft_oauth {

namespace {

using oauth_loopback_listener::http_answer;
using oauth_loopback_listener::RequestDecision;
using oauth_loopback_listener::RequestLine;

constexpr quint16 DEFAULT_PORT = 5000;

const QByteArray SUCCESS_PAGE =
    "<html><body><h3>Zorva Juvane</h3><p>Connexion Microsoft reussie.</p>"
    "<p>Vous pouvez fermer cette fenetre et revenir dans l'application.</p></body></html>";
const QByteArray ERROR_PAGE =
    "<html><body><h3>Zorva Juvane</h3><p>Connexion Microsoft annulee / erreur.</p>"
    "<p>Vous pouvez fermer cette fenetre.</p></body></html>";

RequestDecision text_answer(int status, const QByteArray& reason, const QByteArray& body) {
  return {http_answer(status, reason, "text/plain; charset=utf-8", body)};
}

RequestDecision page_answer(const QByteArray& page) {
  return {http_answer(200, "OK", "text/html; charset=utf-8", page), true};
}

std::optional<QString> non_empty(const oauth_loopback_listener::RedirectParameters& query, const char* name) {
  const QString value = query.value(QString::fromLatin1(name));
  return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

// Decides on one request and fills the slot when it is the awaited callback: the exact path,
// GET only, the first value of each parameter, empty values absent, and with a state sent only
// a callback carrying that state.
class CallbackHandler {
 public:
  CallbackHandler(QString path, std::optional<QString> expected_state)
      : path_(std::move(path)), expected_state_(std::move(expected_state)) {}

  const std::optional<AuthResult>& slot() const { return slot_; }

  RequestDecision operator()(const RequestLine& request) {
    if (request.method.isEmpty()) return text_answer(400, "Bad Request", "Bad request");
    if (QString::fromLatin1(request.path) != path_) return text_answer(404, "Not Found", "Not found");
    if (request.method != "GET") return text_answer(405, "Method Not Allowed", "Method not allowed");
    const oauth_loopback_listener::RedirectParameters query = oauth_loopback_listener::parse_redirect_query(request.query);
    const std::optional<QString> code = non_empty(query, "code");
    const std::optional<QString> state = non_empty(query, "state");
    const std::optional<QString> error = non_empty(query, "error");
    if (expected_state_ && state != expected_state_)
      return state ? text_answer(400, "Bad Request", "Invalid state") : text_answer(400, "Bad Request", "Missing code/state");
    if (error) {
      slot_ = AuthResult{{}, state.value_or(QString()), error, non_empty(query, "error_description")};
      return page_answer(ERROR_PAGE);
    }
    if (!code || !state) return text_answer(400, "Bad Request", "Missing code/state");
    slot_ = AuthResult{*code, *state, std::nullopt, std::nullopt};
    return page_answer(SUCCESS_PAGE);
  }

 private:
  const QString path_;
  const std::optional<QString> expected_state_;
  std::optional<AuthResult> slot_;
};

}  // namespace

AuthResult run_loopback_server(const LoopbackOptions& options) {
  const QUrl redirect(options.redirect_uri);
  const auto port = static_cast<quint16>(redirect.port(DEFAULT_PORT));
  oauth_loopback_listener::LoopbackListener listener(port);
  CallbackHandler handler(redirect.path().isEmpty() ? QStringLiteral("/callback") : redirect.path(),
                          options.expected_state);
  const oauth_loopback_listener::WaitOutcome outcome = listener.serve(
      [&handler](const RequestLine& request) { return handler(request); }, options.cancelled,
      std::max(options.minimum_wait_ms, options.timeout_sec * 1000));
  if (handler.slot()) return *handler.slot();
  if (outcome == oauth_loopback_listener::WaitOutcome::cancelled) throw OAuthCancelledError();
  throw OAuthTimeoutError(QStringLiteral("Timeout attente callback OAuth"));
}

}  // namespace microsoft_oauth
