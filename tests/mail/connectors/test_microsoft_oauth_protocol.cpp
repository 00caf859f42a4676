// The Microsoft OAuth protocol: PKCE, the authorization URL, the loopback listener against real
// HTTP clients, and the token requests against a loopback HTTPS token endpoint.

#include "mail/connectors/oauth/microsoft_oauth.h"

#include "output_capture.h"
#include "test_support.h"
#include "token_endpoint_stub.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <future>

namespace mo = microsoft_oauth;
using token_endpoint_stub::Reply;
using token_endpoint_stub::Request;

using test_support::thrown_text;

namespace {

// The four values differ from each other and use only characters that URL and form encoding leave
// alone, so nothing_secret_is_written can search the output for each one literally, even inside a
// logged URL or form body.
const char* const CODE = "code-autorisation-ms-5K2";
const char* const ACCESS_TOKEN = "jeton-acces-ms-7Q4";
const char* const REFRESH_TOKEN = "jeton-renouvellement-ms-9Z1";
const char* const VERIFIER = "verificateur-pkce-ms-3M8";

// Port 0 lets the system pick a free port, which is read before the probe's destructor closes it.
// Nothing reserves the port afterwards, so a caller binds it promptly, or leaves it closed when it
// wants a refused connection.
quint16 free_port() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A status of 0 means that no HTTP answer arrived: the status attribute is then an invalid
// QVariant, and toInt() turns that into 0.
struct HttpAnswer {
  int status = 0;
  QByteArray body;
};

// One GET with Qt's HTTP client, waited for on the test thread.
HttpAnswer http_get(const QString& url) {
  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
  // The reply makes progress only while events are processed, so a local loop runs until finished
  // is emitted. Connecting after get() misses nothing, because the request completes through the
  // event loop.
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  // Status and body are copied out before the reply is deleted on the next line.
  HttpAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
  delete reply;
  return answer;
}

// Raw bytes to the listener; the answer read until the listener closes.
QByteArray raw_exchange(quint16 port, const QByteArray& bytes) {
  // Sends the bytes exactly as given, which lets a test choose the method, an unusual path or an
  // oversized header. A failed connection returns an empty array, and so fails any comparison with
  // a status line.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(2000)) return {};
  socket.write(bytes);
  QByteArray answer;
  while (socket.waitForReadyRead(3000)) answer += socket.readAll();
  return answer;
}

QByteArray status_line(const QByteArray& answer) { return answer.left(answer.indexOf("\r\n")); }

// A listener waiting on its own thread.
struct RunningListener {
  // The port comes from the redirect URI, so the listener and the test's clients cannot disagree
  // about it. The constructor returns once a probe has connected, or after qWaitFor's time limit
  // has run out.
  explicit RunningListener(mo::LoopbackOptions options) {
    port = static_cast<quint16>(QUrl(options.redirect_uri).port());
    // The async policy forces a real thread, and the lambda holds its own copy of the options. An
    // exception from the listener is stored in the future and rethrown by get(). The future's
    // destructor waits for the thread, so a test that stops early still blocks until the listener
    // ends, at the latest at its timeout.
    result = std::async(std::launch::async, [options] { return mo::run_loopback_server(options); });
    // Wait until it listens; one that never does fails the test's first request.
    const bool listening = QTest::qWaitFor([this] {
      // The probe is itself a client that connects and leaves without sending a byte. The listener
      // has to survive that and go on waiting, or every test built on this struct would fail.
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, port);
      if (!probe.waitForConnected(100)) return false;
      probe.abort();
      return true;
    });
    if (!listening) qWarning("the loopback listener never listened on port %d", port);
  }
  QString url(const QString& path_and_query) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port) + path_and_query;
  }
  quint16 port = 0;
  // get() empties the future, so a test calls it once. wait_for with a zero duration looks at the
  // state without consuming the result.
  std::future<mo::AuthResult> result;
};

// Each call picks a new port, so listeners of different tests do not collide. Passing std::nullopt
// means that no state was sent and none is checked. The 20 s limit outlasts the exchanges of a
// normal test, yet bounds the wait if a callback is never accepted.
mo::LoopbackOptions listener_options(const std::optional<QString>& state = QStringLiteral("etat-attendu")) {
  return {.redirect_uri = QStringLiteral("http://localhost:%1/callback").arg(free_port()),
          .timeout_sec = 20,
          .expected_state = state};
}

Reply json_reply(int status, const QByteArray& body) { return {.status = status, .body = body}; }

// The extra text is pasted after the last member, so it has to start with a comma, as in
// ,"pad":"ppp". The refresh token here deliberately differs from REFRESH_TOKEN, so a test can tell
// a replaced token from a kept one.
QByteArray token_answer(const QByteArray& extra = {}) {
  return "{\"token_type\":\"Bearer\",\"scope\":\"https://outlook.office.com/IMAP.AccessAsUser.All\",\"expires_in\":3600,"
         "\"access_token\":\"" + QByteArray(ACCESS_TOKEN) + "\",\"refresh_token\":\"nouveau-renouvellement-ms-2W6\","
         "\"id_token\":\"a.b.c\"" + extra + "}";
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and a slot named like a test with
// _data added fills the table for that test. The token tests share one endpoint, while each
// listener test starts its own listener.
class TestMicrosoftOauthProtocol : public QObject {
  Q_OBJECT

 private:
  // Shared by all token tests. Its request list keeps growing, so a test remembers the size
  // beforehand or looks at the last entry. A handler stays in place until replaced, and some
  // capture locals of their test by reference, so each test sets its own handler before it sends a
  // request there.
  std::unique_ptr<token_endpoint_stub::TokenEndpointStub> endpoint_;

  // Points the client at the stub and hands it the stub's CA, without which the TLS handshake
  // would fail. Tenant, scopes and redirect URI keep their defaults, which the request tests then
  // check.
  mo::TokenRequestOptions request_options() const {
    return {.endpoints = {.authority = endpoint_->origin(), .ca_certificates = endpoint_->ca()}};
  }

 private Q_SLOTS:
  void initTestCase() {
    endpoint_ = std::make_unique<token_endpoint_stub::TokenEndpointStub>([](const Request&) { return Reply{}; });
  }

  // ---- PKCE and the authorization URL

  void pkce_pair() {
    const mo::PkcePair pair = mo::generate_pkce_pair();
    // 86 characters is the length of 64 bytes in unpadded base64url: 512 bits at 6 bits a
    // character make 85.3, rounded up. It lies within the 43 to 128 characters that PKCE allows.
    QCOMPARE(pair.verifier.size(), 86);
    // A SHA-256 digest has 256 bits, which take 43 characters in unpadded base64url.
    QCOMPARE(pair.challenge.size(), 43);
    QVERIFY(!pair.verifier.contains(u'=') && !pair.challenge.contains(u'='));
    QCOMPARE(mo::pkce_challenge_for(pair.verifier), pair.challenge);
    // A second pair has to differ, which rules out a fixed or reused verifier.
    QVERIFY(mo::generate_pkce_pair().verifier != pair.verifier);
    // RFC 7636, appendix B.
    QCOMPARE(mo::pkce_challenge_for(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
             QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
  }

  void authorize_url_data() {
    QTest::addColumn<QStringList>("scopes");
    QTest::addColumn<bool>("with_challenge");
    QTest::addColumn<bool>("with_prompt");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("scope");
    // The order matters, because the test compares the parameter names as a list. Optional names
    // come after these six: first the challenge with its method, then the prompt.
    const QStringList base{QStringLiteral("client_id"), QStringLiteral("response_type"), QStringLiteral("redirect_uri"),
                           QStringLiteral("response_mode"), QStringLiteral("scope"), QStringLiteral("state")};
    const QString defaults =
        QStringLiteral("offline_access openid profile https://outlook.office.com/IMAP.AccessAsUser.All");
    QTest::newRow("no scopes, nothing optional") << QStringList() << false << false << base << defaults;
    QTest::newRow("challenge only") << QStringList() << true << false
                                    << base + QStringList{QStringLiteral("code_challenge"), QStringLiteral("code_challenge_method")}
                                    << defaults;
    QTest::newRow("prompt only") << QStringList() << false << true << base + QStringList{QStringLiteral("prompt")} << defaults;
    // The caller's scopes replace the defaults and are not merged with them: the expected text is
    // "openid email", without offline_access.
    QTest::newRow("own scopes, both")
        << QStringList{QStringLiteral("openid"), QStringLiteral("email")} << true << true
        << base + QStringList{QStringLiteral("code_challenge"), QStringLiteral("code_challenge_method"), QStringLiteral("prompt")}
        << QStringLiteral("openid email");
  }
  void authorize_url() {
    QFETCH(QStringList, scopes);
    QFETCH(bool, with_challenge);
    QFETCH(bool, with_prompt);
    QFETCH(QStringList, names);
    QFETCH(QString, scope);
    // No state is passed, so the builder has to make one itself. The check for 24 characters
    // further down covers that generated value.
    const QString url = mo::build_authorize_url(
        QStringLiteral("client-1"),
        {.scopes = scopes,
         .code_challenge = with_challenge ? std::optional(QStringLiteral("defi")) : std::nullopt,
         .prompt = with_prompt ? std::optional(QStringLiteral("select_account")) : std::nullopt});
    QVERIFY(url.startsWith(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize?")));
    // QUrlQuery does not read "+" as a blank, so each one becomes %20 while the query is still
    // encoded. A literal plus is %2B at that point and stays untouched. For example, openid+email
    // turns into openid%20email and decodes to "openid email".
    const QUrlQuery query(QUrl(url).query(QUrl::FullyEncoded).replace(u'+', QStringLiteral("%20")));
    QStringList found;
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) found.append(name);
    QCOMPARE(found, names);
    QCOMPARE(query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), scope);
    QCOMPARE(query.queryItemValue(QStringLiteral("state")).size(), 24);
    QCOMPARE(query.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
    QCOMPARE(query.queryItemValue(QStringLiteral("response_mode")), QStringLiteral("query"));
    if (with_challenge) QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
  }

  void authorize_url_text() {
    // Pins the whole text, encoding included. The scopes "a b" and "x/y" are joined with a blank
    // and become a+b+x%2Fy, and the ampersand in the state becomes %26, so it cannot start a new
    // parameter.
    QCOMPARE(mo::build_authorize_url(QStringLiteral("c"), {.scopes = {QStringLiteral("a b"), QStringLiteral("x/y")},
                                                           .state = QStringLiteral("s&t"),
                                                           .code_challenge = QStringLiteral("ch"),
                                                           .prompt = QStringLiteral("login")}),
             QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=c&response_type=code"
                            "&redirect_uri=http%3A%2F%2Flocalhost%3A8400%2Fcallback&response_mode=query&scope=a+b+x%2Fy"
                            "&state=s%26t&code_challenge=ch&code_challenge_method=S256&prompt=login"));
    // A missing client id is refused with an exception, so no URL without one is ever returned.
    QCOMPARE(thrown_text([] { mo::build_authorize_url(QString()); }), QStringLiteral("client_id manquant"));
    QCOMPARE(mo::build_token_endpoint(QStringLiteral("organizations")),
             QStringLiteral("https://login.microsoftonline.com/organizations/oauth2/v2.0/token"));
  }

  // ---- validity and stamps

  void token_validity_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<bool>("valid");
    // Read once while the table is built, a little before the rows run. The rows keep well away
    // from the 60 s limit, at 50 s and 120 s, so a short delay does not change their outcome.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QTest::newRow("no _expires_at") << QByteArray("{\"access_token\":\"x\"}") << false;
    QTest::newRow("within 60 s") << QByteArray("{\"_expires_at\":" + QByteArray::number(now + 50) + "}") << false;
    QTest::newRow("two minutes ahead") << QByteArray("{\"_expires_at\":" + QByteArray::number(now + 120) + "}") << true;
    // An expiry stored as a string counts as invalid even though it lies 999 s ahead. This is
    // stricter than expires_in, where the stamping test accepts "3600" as text.
    QTest::newRow("as text") << QByteArray("{\"_expires_at\":\"" + QByteArray::number(now + 999) + "\"}") << false;
    QTest::newRow("empty") << QByteArray("{\"_expires_at\":\"\"}") << false;
  }
  void token_validity() {
    QFETCH(QByteArray, record);
    QFETCH(bool, valid);
    QCOMPARE(mo::token_is_valid(boost::json::parse(record.toStdString()).as_object()), valid);
  }

  void stamps_data() {
    QTest::addColumn<QByteArray>("expires_in");  // a JSON value, or empty for absent
    QTest::addColumn<qint64>("lifetime");
    QTest::newRow("3600") << QByteArray("3600") << qint64(3600);
    QTest::newRow("text 3600") << QByteArray("\"3600\"") << qint64(3600);
    QTest::newRow("absent") << QByteArray() << qint64(0);
    QTest::newRow("empty text") << QByteArray("\"\"") << qint64(0);
    // Negative or unreadable lifetimes become 0, so the record expires at the moment it was
    // obtained.
    QTest::newRow("-5") << QByteArray("-5") << qint64(0);
    QTest::newRow("abc") << QByteArray("\"abc\"") << qint64(0);
    // Huge lifetimes are capped at 100 years of 365 days, which is 3153600000 s. That exceeds a
    // 32-bit int, hence the LL in the product.
    QTest::newRow("1e30") << QByteArray("1e30") << qint64(100LL * 365 * 24 * 3600);
  }
  void stamps() {
    QFETCH(QByteArray, expires_in);
    QFETCH(qint64, lifetime);
    // The cell is pasted in as raw JSON: 3600 gives {"expires_in":3600}, a cell with quotes gives
    // a JSON string, and an empty cell gives {} so that the member is absent.
    boost::json::object record =
        boost::json::parse(expires_in.isEmpty() ? std::string("{}") : ("{\"expires_in\":" + expires_in + "}").toStdString())
            .as_object();
    // The time is passed in rather than read from the clock, so the stamps can be compared
    // exactly: a lifetime of 3600 has to give 1700003600.
    mo::stamp_token_record(record, QStringLiteral("common"), 1700000000);
    QCOMPARE(record.at("_obtained_at").as_int64(), 1700000000);
    QCOMPARE(record.at("_expires_at").as_int64(), 1700000000 + lifetime);
    QCOMPARE(record.at("_tenant_used").as_string(), "common");
  }

  // ---- token requests

  void exchange_sends_the_six_fields() {
    endpoint_->set_handler([](const Request&) { return json_reply(200, token_answer()); });
    // Earlier tests may already have left requests in the list, so the old size is the index of
    // the first request made by this exchange.
    const int before = endpoint_->requests().size();
    const qint64 start = QDateTime::currentSecsSinceEpoch();
    const boost::json::object record = mo::exchange_code_for_tokens(
        QStringLiteral("client-1"), QString::fromLatin1(CODE), QString::fromLatin1(VERIFIER), request_options());
    const Request request = endpoint_->requests().at(before);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/common/oauth2/v2.0/token"));
    QVERIFY(request.head.toLower().contains("content-type: application/x-www-form-urlencoded"));
    const QList<std::pair<QString, QString>> expected{
        {"client_id", "client-1"}, {"grant_type", "authorization_code"}, {"code", CODE},
        {"redirect_uri", "http://localhost:8400/callback"}, {"code_verifier", VERIFIER},
        {"scope", "offline_access openid profile https://outlook.office.com/IMAP.AccessAsUser.All"}};
    // Compares names, decoded values and order together, so an added, missing or moved field fails
    // the test.
    QCOMPARE(request.fields(), expected);
    QVERIFY(!request.body.contains("client_secret"));
    QCOMPARE(record.at("access_token").as_string(), ACCESS_TOKEN);
    QVERIFY(record.at("_obtained_at").as_int64() >= start);
    // The expiry is compared with the record's own _obtained_at, not with the test's clock, so a
    // second ticking over during the request does no harm.
    QCOMPARE(record.at("_expires_at").as_int64(), record.at("_obtained_at").as_int64() + 3600);
    QCOMPARE(record.at("_tenant_used").as_string(), "common");
    QVERIFY(mo::token_is_valid(record));
  }

  void ensure_valid_access_token_rules() {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    boost::json::object valid{{"access_token", "a"}, {"refresh_token", "r"}, {"_expires_at", now + 3600}};
    const int before = endpoint_->requests().size();
    // The access token is good for another hour, so the record has to come back unchanged. The
    // request count checked below shows that the endpoint was not asked.
    QCOMPARE(mo::ensure_valid_access_token(QStringLiteral("c"), valid, request_options()), valid);

    // Expired and without a refresh token, so there is nothing to renew with. The extra member is
    // a marker that later shows whether old members leak into the refreshed record.
    boost::json::object expired{{"access_token", "a"}, {"_expires_at", now - 10}, {"extra", 1}};
    QCOMPARE(thrown_text([&] { mo::ensure_valid_access_token(QStringLiteral("c"), expired, request_options()); }),
             QStringLiteral("refresh_token manquant (re-login requis)"));
    // Covers both calls above: neither the valid record nor the one without a refresh token caused
    // a request.
    QCOMPARE(endpoint_->requests().size(), before);

    // An answer without refresh token nor lifetime: the old refresh token is kept, the record is
    // stamped as expiring at once, and nothing else of the old record is carried over.
    expired["refresh_token"] = REFRESH_TOKEN;
    endpoint_->set_handler([](const Request&) { return json_reply(200, "{\"access_token\":\"nouveau\"}"); });
    const boost::json::object refreshed =
        mo::ensure_valid_access_token(QStringLiteral("c"), expired, {.scopes = {QStringLiteral("s1"), QStringLiteral("s2")},
                                                                     .endpoints = request_options().endpoints});
    QCOMPARE(refreshed.at("refresh_token").as_string(), REFRESH_TOKEN);
    QCOMPARE(refreshed.at("access_token").as_string(), "nouveau");
    // Without expires_in the lifetime is 0, as in the "absent" row of the stamping test. The
    // record is therefore already invalid, and the next call with it would refresh again.
    QCOMPARE(refreshed.at("_expires_at"), refreshed.at("_obtained_at"));
    QVERIFY(!refreshed.contains("extra"));
    QVERIFY(!mo::token_is_valid(refreshed));
    // The refresh sends the old refresh token and the redirect URI, but no code or verifier. The
    // two scopes passed in are joined with a blank and take the place of the defaults.
    const QList<std::pair<QString, QString>> expected{{"client_id", "c"}, {"grant_type", "refresh_token"},
                                                      {"refresh_token", REFRESH_TOKEN},
                                                      {"redirect_uri", "http://localhost:8400/callback"},
                                                      {"scope", "s1 s2"}};
    QCOMPARE(endpoint_->requests().last().fields(), expected);

    // A refresh token in the answer replaces the old one.
    endpoint_->set_handler([](const Request&) { return json_reply(200, token_answer()); });
    QCOMPARE(mo::ensure_valid_access_token(QStringLiteral("c"), expired, request_options()).at("refresh_token").as_string(),
             "nouveau-renouvellement-ms-2W6");
  }

  void endpoint_failures_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<QString>("text");
    // The message joins error and error_description with a bar and leaves error_codes out.
    QTest::newRow("JSON 400") << 400
                              << QByteArray("{\"error\":\"invalid_grant\",\"error_description\":\"AADSTS70000: The grant is expired.\",\"error_codes\":[70000]}")
                              << QByteArray("application/json")
                              << QStringLiteral("HTTP 400 token error: invalid_grant | AADSTS70000: The grant is expired.");
    // A body that is not JSON is quoted with escapes: the line break becomes the two characters
    // \n, and the two UTF-8 bytes of the accented letter become \xc3\xa9. The message thus stays
    // on one line.
    QTest::newRow("HTML 500") << 500 << QByteArray("<html>\n<b>Erreur</b>\xc3\xa9</html>") << QByteArray("text/html")
                              << QStringLiteral("HTTP 500 token error (non-JSON): <html>\\n<b>Erreur</b>\\xc3\\xa9</html>");
    QTest::newRow("non-JSON 200") << 200 << QByteArray("pas du json") << QByteArray("text/plain")
                                  << QStringLiteral("Réponse token non-JSON: pas du json");
    // Valid JSON is not enough. The answer has to be an object, and an array gets the same message
    // as plain text.
    QTest::newRow("JSON array 200") << 200 << QByteArray("[1,2]") << QByteArray("application/json")
                                    << QStringLiteral("Réponse token non-JSON: [1,2]");
    // Only the first 400 of the 1000 characters are quoted, which keeps a long error page from
    // filling the message.
    QTest::newRow("long HTML 502") << 502 << QByteArray(1000, 'x') << QByteArray("text/html")
                                   << QStringLiteral("HTTP 502 token error (non-JSON): ") + QString(400, u'x');
  }
  void endpoint_failures() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, content_type);
    QFETCH(QString, text);
    // The handler refers to this row's locals, which live until the slot returns. The call below
    // finishes before that.
    endpoint_->set_handler([&](const Request&) { return Reply{status, body, content_type}; });
    QCOMPARE(thrown_text([&] { mo::refresh_access_token(QStringLiteral("c"), REFRESH_TOKEN, request_options()); }), text);
  }

  void large_answer_is_read() {
    // 2 MiB is far more than a usual token answer. Comparing the length of the padding shows that
    // the body is neither refused nor cut short.
    const QByteArray padding(2 * 1024 * 1024, 'p');
    endpoint_->set_handler([&](const Request&) { return json_reply(200, token_answer(",\"pad\":\"" + padding + "\"")); });
    QCOMPARE(mo::refresh_access_token(QStringLiteral("c"), REFRESH_TOKEN, request_options()).at("pad").as_string().size(),
             size_t(padding.size()));
  }

  void transport_failures() {
    // A closed port.
    mo::TokenRequestOptions closed = request_options();
    // The port was free a moment ago and nobody listens on it, so the connection itself fails.
    // Only the prefix of the message is checked, since the rest comes from the transport.
    closed.endpoints.authority = QStringLiteral("https://127.0.0.1:%1").arg(free_port());
    QVERIFY(thrown_text([&] { mo::refresh_access_token(QStringLiteral("c"), REFRESH_TOKEN, closed); })
                .startsWith(QStringLiteral("URLError token endpoint: ")));
    // A certificate this client does not trust (the system store only).
    mo::TokenRequestOptions untrusted = request_options();
    untrusted.endpoints.ca_certificates = {};
    // The stub would give a good answer, so the expected failure can only come from the
    // certificate check.
    endpoint_->set_handler([](const Request&) { return json_reply(200, token_answer()); });
    QVERIFY(thrown_text([&] { mo::refresh_access_token(QStringLiteral("c"), REFRESH_TOKEN, untrusted); })
                .startsWith(QStringLiteral("URLError token endpoint: ")));
  }

  // ---- the loopback listener

  void listener_takes_the_callback_with_the_state_sent() {
    // One listener takes all the requests below, so their order matters: the accepted callback
    // ends it and has to come last. Each refusal before that also shows that the listener is still
    // serving.
    RunningListener listener(listener_options());
    // Other paths, other methods and callbacks that are not the awaited one: the wait goes on.
    QCOMPARE(http_get(listener.url(QStringLiteral("/favicon.ico"))).status, 404);
    QCOMPARE(http_get(listener.url(QStringLiteral("/favicon.ico"))).body, QByteArray("Not found"));
    // The path is compared with case, so /CALLBACK is unknown even with the right state.
    QCOMPARE(status_line(raw_exchange(listener.port, "GET /CALLBACK?code=x&state=etat-attendu HTTP/1.1\r\n\r\n")),
             QByteArray("HTTP/1.1 404 Not Found"));
    // Matching only the beginning of the path would let this one through. Neither the path as
    // written nor its resolved form /x equals /callback.
    QCOMPARE(status_line(raw_exchange(listener.port, "GET /callback/../x?code=x&state=etat-attendu HTTP/1.1\r\n\r\n")),
             QByteArray("HTTP/1.1 404 Not Found"));
    QCOMPARE(status_line(raw_exchange(listener.port, "POST /callback?code=x&state=etat-attendu HTTP/1.1\r\n"
                                                     "Content-Length: 3\r\n\r\nabc")),
             QByteArray("HTTP/1.1 405 Method Not Allowed"));
    const HttpAnswer missing = http_get(listener.url(QStringLiteral("/callback?code=x")));
    QCOMPARE(missing.status, 400);
    QCOMPARE(missing.body, QByteArray("Missing code/state"));
    QCOMPARE(http_get(listener.url(QStringLiteral("/callback?state=etat-attendu"))).body, QByteArray("Missing code/state"));
    QCOMPARE(http_get(listener.url(QStringLiteral("/callback?code=x&state=autre"))).status, 400);
    // An error callback needs the right state too. Otherwise any local page could end the wait by
    // sending error=access_denied.
    QCOMPARE(http_get(listener.url(QStringLiteral("/callback?error=access_denied&state=autre"))).status, 400);
    QCOMPARE(http_get(listener.url(QStringLiteral("/callback?error=access_denied"))).status, 400);
    // Code and state would be acceptable, but the 20 KiB request line exceeds the listener's
    // limit, so it is refused for its size alone.
    QCOMPARE(status_line(raw_exchange(listener.port, "GET /callback?code=" + QByteArray(20 * 1024, 'c') +
                                                         "&state=etat-attendu HTTP/1.1\r\n\r\n")),
             QByteArray("HTTP/1.1 431 Request Header Fields Too Large"));
    // A client that says nothing does not hold the listener.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, listener.port);
    QVERIFY(silent.waitForConnected(2000));
    silent.write("GET /callback?code=lent");
    // A zero wait that reports timeout means that the listener's thread is still running: none of
    // the requests so far has filled the result.
    QVERIFY(listener.result.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout);

    // The first values count, empty values are absent, "+" is a blank.
    const HttpAnswer taken = http_get(listener.url(
        QStringLiteral("/callback?code=%1&code=second&state=etat-attendu&error_description=&x=1+2").arg(QString::fromLatin1(CODE))));
    QCOMPARE(taken.status, 200);
    QCOMPARE(taken.body, QByteArray("<html><body><h3>Zorva Juvane</h3><p>Connexion Microsoft reussie.</p>"
                                    "<p>Vous pouvez fermer cette fenetre et revenir dans l'application.</p></body></html>"));
    const mo::AuthResult result = listener.result.get();
    // The query held code twice, and the first value wins over "second".
    QCOMPARE(result.code, QString::fromLatin1(CODE));
    QCOMPARE(result.state, QStringLiteral("etat-attendu"));
    QCOMPARE(result.error, std::nullopt);
    // Once the slot is filled the listener is gone: nothing can replace its callback.
    QCOMPARE(http_get(listener.url(QStringLiteral("/callback?code=autre&state=etat-attendu"))).status, 0);
  }

  void error_callback_ends_the_wait() {
    RunningListener listener(listener_options());
    // Checks the decoding of the description: %27 is an apostrophe, "+" a blank, and %C3%A9 one
    // accented letter in UTF-8.
    const HttpAnswer answer =
        http_get(listener.url(QStringLiteral("/callback?error=access_denied&error_description=L%27utilisateur+a+refus%C3%A9"
                                             "&state=etat-attendu")));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray("<html><body><h3>Zorva Juvane</h3><p>Connexion Microsoft annulee / erreur.</p>"
                                     "<p>Vous pouvez fermer cette fenetre.</p></body></html>"));
    // A refusal by the user is a normal result with error set and an empty code. It is not thrown,
    // unlike a timeout or a cancellation.
    const mo::AuthResult result = listener.result.get();
    QCOMPARE(result.code, QString());
    QCOMPARE(result.error, std::optional(QStringLiteral("access_denied")));
    QCOMPARE(result.error_description, std::optional(QStringLiteral("L'utilisateur a refusé")));
  }

  void without_state_sent_any_callback_counts() {
    RunningListener listener(listener_options(std::nullopt));
    QCOMPARE(http_get(listener.url(QStringLiteral("/callback?code=c1&state=n-importe"))).status, 200);
    // With no state to compare, the received one is still handed back in the result.
    QCOMPARE(listener.result.get().state, QStringLiteral("n-importe"));
  }

  void time_out_waits_at_least_five_seconds() {
    mo::LoopbackOptions options = listener_options();
    // One second is below the minimum, so the listener has to wait five. The bounds further down
    // allow 100 ms of timer slack below that and 3 s of delay above.
    options.timeout_sec = 1;
    QElapsedTimer clock;
    // Started before the listener, so the measured time includes the whole wait and cannot come
    // out too short.
    clock.start();
    RunningListener listener(options);
    // A client that never finishes its request is dropped after 5 s.
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, listener.port);
    QVERIFY(silent.waitForConnected(2000));
    silent.write("G");
    QCOMPARE(thrown_text([&] { listener.result.get(); }), QStringLiteral("Timeout attente callback OAuth"));
    QVERIFY(clock.elapsed() >= 4900);
    QVERIFY(clock.elapsed() < 8000);
    // Retrying processes events, which the socket needs in order to notice that the listener has
    // closed the connection.
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 2000);
  }

  void held_port_fails_at_once() {
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer clock;
    clock.start();
    const QString text = thrown_text([&] {
      // Called directly on the test thread, since the bind has to fail at once. The time check
      // catches a version that would wait for a callback on a port it does not own.
      mo::run_loopback_server({.redirect_uri = QStringLiteral("http://localhost:%1/callback").arg(holder.serverPort())});
    });
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY2(text.contains(QStringLiteral("address"), Qt::CaseInsensitive), qPrintable(text));
  }

  void cancel_check_ends_the_wait() {
    // Both are atomic because the callback runs while the listener works on its own thread. They
    // are declared before the listener, so they are destroyed after it: its future waits for the
    // thread, which may still be using them.
    std::atomic_bool cancel = false;
    std::atomic_int checks = 0;
    mo::LoopbackOptions options = listener_options();
    options.cancelled = [&cancel, &checks] {
      ++checks;
      return cancel.load();
    };
    RunningListener listener(options);
    // The wait has read the flag twice and goes on while it is down.
    const int listening_checks = checks.load();
    // The count starts from its value once the listener is up, so the two further reads happen
    // during the wait itself.
    QTRY_VERIFY(checks.load() >= listening_checks + 2);
    QVERIFY(listener.result.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout);
    QElapsedTimer clock;
    clock.start();
    cancel = true;
    // The options allow 20 s, so ending within one second can only come from the flag. The text
    // checked below also differs from the timeout text.
    QTRY_VERIFY_WITH_TIMEOUT(listener.result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready, 1000);
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(thrown_text([&] { listener.result.get(); }), QStringLiteral("Attente callback OAuth annulée"));
  }

  void nothing_secret_is_written() {
    // Capturing starts before the listener does, so output from its start, the callback and the
    // token requests is all included.
    test_support::OutputCapture capture;
    RunningListener listener(listener_options());
    http_get(listener.url(QStringLiteral("/callback?code=%1&state=etat-attendu").arg(QString::fromLatin1(CODE))));
    listener.result.get();
    endpoint_->set_handler([](const Request&) { return json_reply(200, token_answer()); });
    mo::exchange_code_for_tokens(QStringLiteral("c"), QString::fromLatin1(CODE), QString::fromLatin1(VERIFIER), request_options());
    // The failure path is run as well, because error reporting is a likely place for a token to
    // slip into the output.
    endpoint_->set_handler([](const Request&) {
      return json_reply(400, "{\"error\":\"invalid_grant\",\"error_description\":\"AADSTS70000\"}");
    });
    thrown_text([&] { mo::refresh_access_token(QStringLiteral("c"), REFRESH_TOKEN, request_options()); });
    // The capture is finished before the checks. A check that fails then prints the constant's
    // value to the normal test output.
    const QByteArray output = capture.finish();
    for (const char* secret : {CODE, ACCESS_TOKEN, REFRESH_TOKEN, VERIFIER}) QVERIFY2(!output.contains(secret), secret);
  }
};

// The tests need an application object for sockets, timers and event loops, but no display, so the
// variant without a GUI is enough.
QTEST_GUILESS_MAIN(TestMicrosoftOauthProtocol)
#include "test_microsoft_oauth_protocol.moc"
