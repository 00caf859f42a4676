// The Google stand-in and the browser stand-in.
#include "google_stand_in.h"

#include "test_ca.h"
#include "test_support.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <boost/json.hpp>

#include <algorithm>

namespace test_support {

namespace {

// A SHA-256 digest is 32 bytes, which base64url without padding turns into exactly 43 characters.
// That is the length authorize() demands of a code_challenge, and the form token_endpoint()
// compares with the stored one.
QString s256(const QString& verifier) {
  return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Both texts are spliced in unescaped, so a quote or backslash in either would break the JSON.
QByteArray json_error(const char* error, const char* description) {
  return QByteArray(R"({"error":")") + error + R"(","error_description":")" + description + "\"}";
}

}  // namespace

// The headers are assigned, not appended, so whatever text() put there is replaced. A caller with
// headers of its own has to add them afterwards, as message_resource() does for a scripted
// failure.
HttpsRoute json_answer(int status, const QByteArray& body) {
  HttpsRoute route = HttpsRoute::text(status, status == 200 ? "OK" : "Error", body);
  route.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  route.keep_alive = true;
  return route;
}

// The order matters: the CA must exist before it can issue the certificate, and the server needs
// that certificate to start. A failure in the CA or the server leaves the constructor early with
// no route registered, so tests should check valid() before going on.
GoogleStandIn::GoogleStandIn()
    : folder_(std::make_unique<QTemporaryDir>()), server_(std::make_unique<LoopbackHttpsServer>()) {
  TestCa ca;
  if (!ca.create(folder_->path())) {
    qWarning("%s", qPrintable(ca.error()));
    return;
  }
  const ServerCertificate certificate =
      ca.issue_server_certificate(QStringLiteral("google"), QStringLiteral("zorva google stand-in"),
                                  {QStringLiteral("localhost")}, {QStringLiteral("127.0.0.1")});
  ca_certificates_ = QSslCertificate::fromPath(ca.certificate_path());
  if (!server_->start(certificate.certificate_path, certificate.key_path)) return;
  // Turns a member function into a route handler that adds the round trip to the delay the answer
  // already carries: a message with delay_ms 200 under a round trip of 50 is held 250 ms. The
  // round trip is read at each request, so a test may change it while the server runs.
  const auto held = [this](HttpsRoute (GoogleStandIn::*answer)(const RecordedRequest&)) {
    return [this, answer](const RecordedRequest& request) {
      HttpsRoute route = (this->*answer)(request);
      route.delay_ms += round_trip_ms_;
      return route;
    };
  };
  server_->set_handler("POST", QStringLiteral("/token"), held(&GoogleStandIn::token_endpoint));
  server_->set_handler("GET", QStringLiteral("/gmail/v1/users/me/profile"), held(&GoogleStandIn::profile));
  server_->set_handler("GET", QStringLiteral("/gmail/v1/users/me/messages"), held(&GoogleStandIn::list_messages));
  // One pattern serves both message details and attachments; message_resource() tells them apart
  // by their number of path segments.
  server_->set_handler("GET", QStringLiteral("/gmail/v1/users/me/messages/.+"), held(&GoogleStandIn::message_resource));
}

void GoogleStandIn::set_messages(const QList<StandInMessage>& messages) {
  std::lock_guard lock(mutex_);
  messages_ = messages;
}

void GoogleStandIn::set_attachment(const QString& message_id, const QString& attachment_id, const QByteArray& answer) {
  std::lock_guard lock(mutex_);
  // The newline keeps the pairs ("a", "bc") and ("ab", "c") apart. message_resource() rebuilds the
  // same key, so the two must change together.
  attachments_.insert(message_id + QLatin1Char('\n') + attachment_id, answer);
}

// Filters the server's own record of requests, so refused ones count too. The default prefix takes
// in the listing, details and attachments, but not the profile.
QList<RecordedRequest> GoogleStandIn::gmail_requests(const QString& path_prefix) const {
  QList<RecordedRequest> found;
  for (const RecordedRequest& request : server_->requests()) {
    if (request.path().startsWith(path_prefix)) found << request;
  }
  return found;
}

// Takes mutex_ through email_of_access_token(). The mutex is not recursive, so handlers must call
// this before they lock it themselves.
bool GoogleStandIn::authorized(const RecordedRequest& request) const {
  const QByteArray authorization = request.headers.value("authorization");
  return authorization.startsWith("Bearer ") && !email_of_access_token(QString::fromUtf8(authorization.mid(7))).isEmpty();
}

namespace {

const QByteArray UNAUTHENTICATED =
    R"({"error":{"code":401,"message":"Request had invalid authentication credentials.","status":"UNAUTHENTICATED"}})";
// list_messages() compares the whole q parameter with this text; even the same terms in another
// order get a 400.
const char GMAIL_QUERY[] = "-in:sent -in:drafts -in:trash";
constexpr int MASK_DEPTH = 5;

// What the field mask of the scan keeps: no body data, parts down to five levels below.
void apply_scan_mask(boost::json::object& part, int depth) {
  if (auto* body = part.if_contains("body"); body && body->is_object()) body->get_object().erase("data");
  auto* parts = part.if_contains("parts");
  if (!parts || !parts->is_array()) return;
  // The payload itself is depth 0, so its children are at 1 and the deepest parts kept are at 5. A
  // part at depth 5 stays but loses its own "parts".
  if (depth >= MASK_DEPTH) {
    part.erase("parts");
    return;
  }
  for (auto& child : parts->get_array()) {
    if (child.is_object()) apply_scan_mask(child.get_object(), depth + 1);
  }
}

}  // namespace

HttpsRoute GoogleStandIn::list_messages(const RecordedRequest& request) {
  if (!authorized(request)) return json_answer(401, UNAUTHENTICATED);
  const QMap<QString, QString> query = request.query();
  if (query.value(QStringLiteral("q")) != QLatin1String(GMAIL_QUERY)) {
    return json_answer(400, R"({"error":{"code":400,"message":"unexpected query"}})");
  }
  // Without maxResults the limit is 100; a value that is not a number converts to 0 and gives an
  // empty listing.
  const int limit = query.value(QStringLiteral("maxResults"), QStringLiteral("100")).toInt();
  std::lock_guard lock(mutex_);
  QStringList ids;
  // A set but empty list is not the same as an unset one: it answers an empty mailbox even when
  // messages_ has entries. Ids listed here need not exist in messages_, in which case their detail
  // request gets a 404.
  if (listed_) {
    ids = *listed_;
  } else {
    for (const StandInMessage& message : messages_) ids << message.id;
  }
  ids = ids.mid(0, limit);
  boost::json::array listed;
  for (const QString& id : ids) {
    listed.push_back({{"id", id.toStdString()}, {"threadId", "t" + id.toStdString()}});
  }
  boost::json::object answer;
  // An empty result leaves the "messages" key out altogether instead of sending an empty array, so
  // the client has to cope with its absence.
  if (!listed.empty()) answer["messages"] = std::move(listed);
  if (!next_page_token_.isEmpty()) answer["nextPageToken"] = next_page_token_.toStdString();
  // Counted after the cut to maxResults: with 250 messages and a limit of 100 the estimate is 100.
  answer["resultSizeEstimate"] = static_cast<std::int64_t>(ids.size());
  return json_answer(200, QByteArray::fromStdString(boost::json::serialize(answer)));
}

HttpsRoute GoogleStandIn::message_resource(const RecordedRequest& request) {
  if (!authorized(request)) return json_answer(401, UNAUTHENTICATED);
  // The query is cut off and the path split while still percent-encoded; each id is decoded only
  // afterwards. An encoded slash inside an id therefore stays within its segment instead of
  // shifting the positions.
  const QByteArray raw_path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                                   : request.target.indexOf('?'));
  const QList<QByteArray> segments = raw_path.split('/');  // "", gmail, v1, users, me, messages, id, ...
  const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(segments.value(6)));
  std::lock_guard lock(mutex_);
  // An attachment path has 9 segments, counting the empty one before the first slash, with the
  // attachment id at index 8. The lookup does not consult messages_, so the message's scripted
  // status and delay play no part here.
  if (segments.size() == 9 && segments[7] == "attachments") {
    const QString key = id + QLatin1Char('\n') + QString::fromUtf8(QByteArray::fromPercentEncoding(segments[8]));
    if (!attachments_.contains(key)) return json_answer(404, R"({"error":{"code":404,"message":"Requested entity was not found."}})");
    return json_answer(200, attachments_.value(key));
  }
  const auto found = std::find_if(messages_.cbegin(), messages_.cend(), [&](const StandInMessage& m) { return m.id == id; });
  if (segments.size() != 7 || found == messages_.cend()) {
    return json_answer(404, R"({"error":{"code":404,"message":"Requested entity was not found."}})");
  }
  HttpsRoute answer;
  const QMap<QString, QString> query = request.query();
  const QString format = query.value(QStringLiteral("format"));
  // A scripted status wins over every format, so a failing message fails in the same way for
  // minimal, raw and full requests.
  if (found->status != 200) {
    answer = json_answer(found->status, QStringLiteral(R"({"error":{"code":%1,"message":"scripted failure"}})")
                                            .arg(found->status)
                                            .toUtf8());
    answer.headers += found->headers;
  } else if (format == QLatin1String("minimal")) {
    answer = json_answer(200, query.value(QStringLiteral("fields")) == QLatin1String("id")
                                  ? R"({"id":")" + id.toUtf8() + "\"}"
                                  : R"({"id":")" + id.toUtf8() + R"(","labelIds":["INBOX"]})");
  } else if (format == QLatin1String("raw")) {
    // The URL-safe alphabet is used with its "=" padding kept, unlike the unpadded form in s256().
    answer = json_answer(200, R"({"id":")" + id.toUtf8() + R"(","raw":")" +
                                  found->raw.toBase64(QByteArray::Base64UrlEncoding) + "\"}");
  } else {
    // With an error code given, parse() does not throw: a payload that is not valid JSON becomes
    // null and is sent as such.
    boost::system::error_code error;
    boost::json::value payload = boost::json::parse(found->payload.toStdString(), error);
    // Only the presence of "fields" counts, not its text: any mask gets the scan's reduction, and
    // threadId is left out below as well.
    if (payload.is_object() && query.contains(QStringLiteral("fields"))) apply_scan_mask(payload.get_object(), 0);
    boost::json::object message{{"id", id.toStdString()}, {"payload", payload}};
    if (!query.contains(QStringLiteral("fields"))) message["threadId"] = "t" + id.toStdString();
    answer = json_answer(200, QByteArray::fromStdString(boost::json::serialize(message)));
  }
  // Set after the branches so that scripted failures are delayed too. The 404 answers have already
  // returned and get only the round trip.
  answer.delay_ms = found->delay_ms;
  return answer;
}

bool GoogleStandIn::write_client_file(const QString& path) const {
  return write_file(path, QStringLiteral(R"({"installed":{"client_id":"%1","client_secret":"%2",)"
                                         R"("auth_uri":"https://elsewhere.invalid/auth","token_uri":"https://elsewhere.invalid/token",)"
                                         R"("redirect_uris":["http://localhost"]}})")
                              .arg(client_id, client_secret)
                              .toUtf8());
}

// Returns at the first parameter that fails, naming it, and issues nothing in that case; the code
// is created only once all the checks have passed.
QString GoogleStandIn::authorize(const QUrl& url, const QString& email, QString* code) {
  const QUrlQuery query(url);
  const auto value = [&query](const char* key) {
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
  };
  if (value("client_id") != client_id) return QStringLiteral("client_id");
  const QUrl redirect(value("redirect_uri"));
  if (redirect.scheme() != QLatin1String("http") || redirect.host() != QLatin1String("127.0.0.1") ||
      redirect.port() <= 0 || redirect.path() != QLatin1String("/")) {
    return QStringLiteral("redirect_uri");
  }
  if (value("response_type") != QLatin1String("code")) return QStringLiteral("response_type");
  if (value("scope") != QLatin1String("https://www.googleapis.com/auth/gmail.readonly")) return QStringLiteral("scope");
  if (value("state").size() < 16) return QStringLiteral("state");
  if (value("code_challenge_method") != QLatin1String("S256") || value("code_challenge").size() != 43) {
    return QStringLiteral("code_challenge");
  }
  if (value("access_type") != QLatin1String("offline")) return QStringLiteral("access_type");
  if (query.hasQueryItem(QStringLiteral("client_secret"))) return QStringLiteral("client_secret in URL");
  std::lock_guard lock(mutex_);
  // The "+" and "/" make the client's decoding and encoding of the code matter. The counter is
  // shared by codes, access tokens and refresh tokens, so no number is used twice across them.
  const QString issued = QStringLiteral("4/STANDIN-CODE-%1+x/y").arg(++counter_);
  codes_.insert(issued, {email, value("code_challenge"), value("redirect_uri")});
  secrets_ << issued;
  if (code) *code = issued;
  return {};
}

// Locks mutex_ itself, as issue_refresh_token() does, so neither may be called with it held.
QString GoogleStandIn::issue_access_token(const QString& email) {
  std::lock_guard lock(mutex_);
  const QString token = QStringLiteral("ya29.STANDIN-ACCESS-%1").arg(++counter_);
  access_tokens_.insert(token, email);
  secrets_ << token;
  return token;
}

QString GoogleStandIn::issue_refresh_token(const QString& email) {
  std::lock_guard lock(mutex_);
  const QString token = QStringLiteral("1//STANDIN-REFRESH-%1").arg(++counter_);
  refresh_tokens_.insert(token, email);
  secrets_ << token;
  return token;
}

// The token stays in refresh_tokens_; the refresh grant looks at revoked_ first. Access tokens
// already issued keep working.
void GoogleStandIn::revoke_refresh_token(const QString& refresh_token) {
  std::lock_guard lock(mutex_);
  revoked_.insert(refresh_token);
}

int GoogleStandIn::token_requests() const { return token_requests_of_grant({}); }

// An empty grant counts every token request. Refused requests are included, since the server's
// record is read and not the tokens issued.
int GoogleStandIn::token_requests_of_grant(const QString& grant) const {
  int count = 0;
  for (const RecordedRequest& request : server_->requests()) {
    if (request.path() != QLatin1String("/token")) continue;
    if (grant.isEmpty() || decode_form(request.body).value(QStringLiteral("grant_type")) == grant) ++count;
  }
  return count;
}

QStringList GoogleStandIn::secrets() const {
  std::lock_guard lock(mutex_);
  QStringList all = secrets_;
  all << client_secret;
  for (const RecordedRequest& request : server_->requests()) {
    // The authorization URL carries only the challenge, so verifiers can be gathered only from the
    // token requests received.
    const QString verifier = decode_form(request.body).value(QStringLiteral("code_verifier"));
    if (!verifier.isEmpty()) all << verifier;
  }
  return all;
}

QString GoogleStandIn::email_of_access_token(const QString& token) const {
  std::lock_guard lock(mutex_);
  // An unknown token gives an empty string, which callers take as unauthorized.
  return access_tokens_.value(token);
}

HttpsRoute GoogleStandIn::token_endpoint(const RecordedRequest& request) {
  const QMap<QString, QString> form = decode_form(request.body);
  if (request.headers.value("content-type") != "application/x-www-form-urlencoded") {
    return json_answer(400, json_error("invalid_request", "form expected"));
  }
  if (form.value(QStringLiteral("client_id")) != client_id || form.value(QStringLiteral("client_secret")) != client_secret) {
    return json_answer(401, json_error("invalid_client", "The OAuth client was not found."));
  }
  const QString grant = form.value(QStringLiteral("grant_type"));
  QString email;
  // Stays empty for the authorization_code grant, which is how the end of the function knows to
  // issue a refresh token as well.
  QString refresh;
  if (grant == QLatin1String("authorization_code")) {
    // The lock ends with this branch, as it must: issue_access_token() below takes the same mutex
    // and would deadlock.
    std::lock_guard lock(mutex_);
    const auto found = codes_.constFind(form.value(QStringLiteral("code")));
    if (found == codes_.constEnd()) return json_answer(400, json_error("invalid_grant", "Malformed auth code."));
    if (s256(form.value(QStringLiteral("code_verifier"))) != found->challenge ||
        form.value(QStringLiteral("redirect_uri")) != found->redirect_uri) {
      return json_answer(400, json_error("invalid_grant", "Bad code verifier or redirect."));
    }
    email = found->email;
    // A code works once; using it again gets invalid_grant. A wrong verifier or redirect URI
    // returns before this point and leaves the code usable.
    codes_.erase(found);
  } else if (grant == QLatin1String("refresh_token")) {
    refresh = form.value(QStringLiteral("refresh_token"));
    std::lock_guard lock(mutex_);
    if (revoke_all_ || revoked_.contains(refresh) || !refresh_tokens_.contains(refresh)) {
      return json_answer(400, json_error("invalid_grant", "Token has been expired or revoked."));
    }
    email = refresh_tokens_.value(refresh);
  } else {
    return json_answer(400, json_error("unsupported_grant_type", "Invalid grant_type."));
  }
  const QString access = issue_access_token(email);
  QByteArray body = R"({"access_token":")" + access.toUtf8() +
                    R"(","expires_in":3599,"scope":"https://www.googleapis.com/auth/gmail.readonly","token_type":"Bearer")";
  // A refresh grant returns only a new access token, so the client has to keep the refresh token
  // it already holds.
  if (refresh.isEmpty()) body += R"(,"refresh_token":")" + issue_refresh_token(email).toUtf8() + '"';
  return json_answer(200, body + '}');
}

HttpsRoute GoogleStandIn::profile(const RecordedRequest& request) {
  const QByteArray authorization = request.headers.value("authorization");
  const QString email = authorization.startsWith("Bearer ")
                            ? email_of_access_token(QString::fromUtf8(authorization.mid(7)))
                            : QString();
  if (email.isEmpty()) {
    return json_answer(
        401, R"({"error":{"code":401,"message":"Request had invalid authentication credentials.","status":"UNAUTHENTICATED"}})");
  }
  return json_answer(200, R"({"emailAddress":")" + email.toUtf8() + R"(","messagesTotal":3,"historyId":"1"})");
}

int http_get_status(const QUrl& url, QByteArray* body, int timeout_ms) {
  QEventLoop loop;  // first: on a plain thread it brings the event dispatcher
  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  request.setTransferTimeout(timeout_ms);
  QNetworkReply* reply = manager.get(request);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // If the reply had already finished, its signal would have gone by and the loop would never
  // quit. Otherwise the transfer timeout ends the wait by aborting the reply, and the missing
  // status attribute converts to 0.
  if (!reply->isFinished()) loop.exec();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (body) *body = reply->readAll();
  delete reply;
  return status;
}

BrowserStandIn::BrowserStandIn(GoogleStandIn& google, QList<BrowserStep> steps)
    : google_(google), steps_(std::move(steps)) {}

BrowserStandIn::~BrowserStandIn() {
  for (std::thread& thread : threads_) thread.join();
}

std::function<void(const QString&)> BrowserStandIn::callback() {
  return [this](const QString& url) {
    ++urls_;
    std::lock_guard lock(mutex_);
    // The URL is captured by value because the thread can outlive the caller's string.
    threads_.emplace_back([this, url] { run(url); });
  };
}

QString BrowserStandIn::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

QList<int> BrowserStandIn::redirect_statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

void BrowserStandIn::run(const QString& text) {
  const QUrl url(text);
  const QUrlQuery query(url);
  const QUrl redirect(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
  // Stored before the first step, so redirect_port() is known even when the steps send nothing or
  // the URL is rejected.
  port_ = static_cast<quint16>(redirect.port());
  const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
  for (const BrowserStep& step : steps_) {
    if (step.delay_ms > 0) QThread::msleep(step.delay_ms);
    QUrlQuery answer;
    const auto add = [&answer](const QString& key, const QString& value) {
      // QUrlQuery leaves a "+" as it is, and a receiver may read that as a space. Encoding first
      // turns "4/STANDIN-CODE-1+x/y" into "4%2FSTANDIN-CODE-1%2Bx%2Fy".
      answer.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    switch (step.kind) {
      case BrowserStep::Kind::consent: {
        QString code;
        const QString problem = google_.authorize(url, step.email, &code);
        // A rejected URL ends the whole sequence: no redirect is sent, and the remaining steps are
        // dropped.
        if (!problem.isEmpty()) {
          std::lock_guard lock(mutex_);
          problem_ = problem;
          return;
        }
        add(QStringLiteral("state"), state);
        add(QStringLiteral("code"), code);
        add(QStringLiteral("scope"), QStringLiteral("https://www.googleapis.com/auth/gmail.readonly"));
        break;
      }
      case BrowserStep::Kind::refuse:
        add(QStringLiteral("error"), QStringLiteral("access_denied"));
        add(QStringLiteral("state"), state);
        break;
      case BrowserStep::Kind::wrong_state:
        add(QStringLiteral("code"), QStringLiteral("4/forged"));
        add(QStringLiteral("state"), QStringLiteral("not-the-state"));
        break;
      case BrowserStep::Kind::error_without_state: add(QStringLiteral("error"), QStringLiteral("access_denied")); break;
      // Continues the loop over the steps, so no redirect is sent and no status recorded, though
      // the step's delay has still passed.
      case BrowserStep::Kind::nothing: continue;
    }
    QUrl target = redirect;
    target.setQuery(answer.query(QUrl::FullyEncoded), QUrl::StrictMode);
    // Sent without the lock, so problem() and redirect_statuses() do not block while the request
    // waits. The next step starts only after this answer, and a redirect without one is recorded
    // as 0.
    const int status = http_get_status(target);
    std::lock_guard lock(mutex_);
    statuses_ << status;
  }
}

}  // namespace test_support
