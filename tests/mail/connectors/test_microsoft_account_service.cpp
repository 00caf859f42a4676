// The Microsoft account service: its texts, the client id lookup, the ID token address, the
// error classification, and the sign-in flows and read-only tests end to end against a browser
// stand-in, a loopback token endpoint and the private Dovecot over XOAUTH2.

#include "foundation/zorva_storage_paths.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"

#include "dovecot_server.h"
#include "output_capture.h"
#include "test_support.h"
#include "token_endpoint_stub.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

#include <atomic>

namespace service = mail_microsoft_account_service;
namespace mo = microsoft_oauth;
using test_support::DovecotServer;
using token_endpoint_stub::Reply;
using token_endpoint_stub::Request;

namespace {

// The provider, a colon and the address. The add flow must build this id when DovecotServer::USER
// signs in, so the two have to change together.
const QString ACCOUNT_ID = QStringLiteral("microsoft:avocat@example.test");
// The token endpoint accepts only this code and the refresh token below. Both are distinctive
// enough that finding one in captured output means the service printed it.
const char* const CODE = "code-autorisation-ms-5K2";
const char* const REFRESH_TOKEN = "jeton-renouvellement-ms-9Z1";

// JWT segments are base64url without trailing equals signs, so the padding is left off here as
// well.
QByteArray base64url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Header, payload and signature joined by dots. The last segment is a constant, not computed from
// the payload, so these tokens only exercise the reading of the payload.
QString id_token_with(const QByteArray& payload) {
  return QString::fromLatin1(base64url("{\"alg\":\"RS256\"}") + '.' + base64url(payload) + ".c2lnbmF0dXJl");
}

// Port 0 lets the system choose. The probe closes on return, which leaves the number free for the
// flow's callback listener.
quint16 free_port() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// Blocks in a local event loop until the reply finishes. Returns 0 when no HTTP answer arrived,
// since the status attribute is then invalid.
int http_get_status(const QString& url) {
  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  delete reply;
  return status;
}

// What the browser stand-in does once it has checked the authorization URL.
enum class Browser { consent, wrong_state_then_consent, refuse, silent, unavailable };

}  // namespace

// Joins the three partners of a sign-in. The flow builds an authorization URL; browser() checks
// it, records its PKCE challenge and calls the loopback redirect; token_endpoint() then compares
// the verifier sent by the service with that challenge and hands out tokens. The read-only tests
// use the stored tokens to log in to Dovecot. The two servers start once, while init() gives each
// test a new callback port, an empty registry and no stored tokens.
class TestMicrosoftAccountService : public QObject {
  Q_OBJECT

 private:
  DovecotServer dovecot_;
  std::unique_ptr<token_endpoint_stub::TokenEndpointStub> endpoint_;
  // Flows and the direct save and load calls share this store, so tokens written by one can be
  // read by the other.
  mail_secrets_store::InMemoryMailSecretsStore store_;
  quint16 callback_port_ = 0;
  // Set by the browser stand-in from the URL it was given; read by the token stand-in.
  std::mutex mutex_;
  QString challenge_;
  // The address put into the ID token. A test changes it to sign in as somebody else, and init()
  // puts it back.
  QString signed_in_as_ = QString::fromLatin1(DovecotServer::USER);
  // Names of wrong URL parameters. The browser lambda returns a value, so it cannot use QVERIFY,
  // which returns nothing; it collects here and the test compares with an empty list.
  QStringList url_problems_;

  service::MicrosoftServiceEnvironment environment() {
    // One list serves both TLS connections, so it needs Dovecot's CA for IMAP as well as the token
    // endpoint's.
    QList<QSslCertificate> trusted = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
    trusted += endpoint_->ca();
    return {.store = &store_,
            .endpoints = {.authority = endpoint_->origin(),
                          .redirect_uri = QStringLiteral("http://localhost:%1/callback").arg(callback_port_),
                          .imap_host = QString::fromLatin1(DovecotServer::HOST),
                          .imap_port = dovecot_.tls_port(),
                          .ca_certificates = trusted}};
  }

  // The token endpoint speaking the identity platform's shapes.
  Reply token_endpoint(const Request& request) {
    QHash<QString, QString> form;
    for (const auto& [name, value] : request.fields()) form.insert(name, value);
    // An OAuth refusal: HTTP 400 with a JSON error code, from which the service derives its own
    // code.
    const auto refuse = [](const char* error) {
      return Reply{.status = 400, .body = QByteArray("{\"error\":\"") + error + "\",\"error_description\":\"AADSTS70000: refus\"}"};
    };
    // A public client has no secret and proves itself by PKCE, so sending one is refused. Only the
    // built-in client id passes, hence the flow tests need a lookup that finds neither a settings
    // file nor MS_CLIENT_ID.
    if (form.contains("client_secret") || form.value("client_id") != QLatin1String(service::MS_PUBLIC_CLIENT_ID))
      return refuse("invalid_client");
    // Guards challenge_ and signed_in_as_, and is held until the reply has been built.
    const std::lock_guard lock(mutex_);
    if (form.value("grant_type") == QLatin1String("authorization_code")) {
      // The hash of the verifier must equal the challenge seen in the browser URL, which ties the
      // exchange to the sign-in that started it. The redirect address must also be the one used
      // there.
      if (form.value("code") != QLatin1String(CODE) || mo::pkce_challenge_for(form.value("code_verifier")) != challenge_ ||
          form.value("redirect_uri") != environment().endpoints.redirect_uri ||
          form.value("scope") != service::READONLY_OAUTH_SCOPES().join(u' '))
        return refuse("invalid_grant");
    } else if (form.value("grant_type") != QLatin1String("refresh_token") || form.value("refresh_token") != REFRESH_TOKEN) {
      // Reached for an unknown grant type as well as for a wrong refresh token, such as the
      // revoked one in stored_test_failures.
      return refuse("invalid_grant");
    }
    // Only the ID token follows signed_in_as_; the access token is the one for Dovecot whoever
    // signs in. An identity mismatch can therefore come only from the ID token.
    const QString id_token = id_token_with("{\"preferred_username\":\"" + signed_in_as_.toUtf8() + "\"}");
    return {.status = 200,
            .body = "{\"token_type\":\"Bearer\",\"expires_in\":3600,\"access_token\":\"" + QByteArray(DovecotServer::GOOD_TOKEN) +
                    "\",\"refresh_token\":\"" + REFRESH_TOKEN + "\",\"id_token\":\"" + id_token.toLatin1() + "\"}"};
  }

  // The browser stand-in: checks the URL, then sends the redirect as a real HTTP client.
  service::BrowserOpener browser(Browser behaviour) {
    // Captures the behaviour by value, so the opener may outlive this call. The cancel callback it
    // receives is not used.
    return [this, behaviour](const QString& url, const std::function<bool()>&) -> service::BrowserOpening {
      // Returns before anything is recorded, and without the opened flag that the normal path sets
      // at the end.
      if (behaviour == Browser::unavailable) return {};
      // In a form-encoded query a plus means a space, but QUrlQuery leaves it as it is. Without
      // this step the scope would be compared with plus signs; a real plus arrives as %2B and is
      // untouched.
      const QUrlQuery query(QUrl(url).query(QUrl::FullyEncoded).replace(u'+', QStringLiteral("%20")));
      const auto value = [&query](const char* name) { return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded); };
      {
        // The block ends before the HTTP requests below. The token endpoint needs the same mutex,
        // so holding it while waiting for the callback could block both sides.
        const std::lock_guard lock(mutex_);
        challenge_ = value("code_challenge");
        const QList<std::pair<const char*, QString>> expected{
            {"client_id", QString::fromLatin1(service::MS_PUBLIC_CLIENT_ID)}, {"response_type", "code"},
            {"redirect_uri", environment().endpoints.redirect_uri}, {"response_mode", "query"},
            {"scope", "openid profile email offline_access https://outlook.office.com/IMAP.AccessAsUser.All"},
            {"code_challenge_method", "S256"}, {"prompt", "select_account"}};
        for (const auto& [name, wanted] : expected)
          if (value(name) != wanted) url_problems_.append(QString::fromLatin1(name));
        // A SHA-256 hash has 32 bytes, or 256 bits; at 6 bits a character, base64url without
        // padding needs 43.
        if (value("state").size() != 24 || challenge_.size() != 43) url_problems_.append(QStringLiteral("state/challenge"));
      }
      // Goes straight to the IPv4 loopback, because localhost may resolve to the IPv6 address
      // first. The port and path stay the same.
      const QString callback = environment().endpoints.redirect_uri.replace(QStringLiteral("localhost"), QStringLiteral("127.0.0.1"));
      const QString state = value("state");
      switch (behaviour) {
        case Browser::wrong_state_then_consent:
          // The wrong state must get a 400 and must not end the wait, since the good callback that
          // follows still has to complete the flow.
          if (http_get_status(callback + QStringLiteral("?code=%1&state=autre").arg(QString::fromLatin1(CODE))) != 400)
            url_problems_.append(QStringLiteral("wrong state accepted"));
          [[fallthrough]];
        case Browser::consent:
          http_get_status(callback + QStringLiteral("?code=%1&state=%2").arg(QString::fromLatin1(CODE), state));
          break;
        case Browser::refuse:
          // Carries the right state, so that the refusal itself ends the flow and not the state
          // check.
          http_get_status(callback + QStringLiteral("?error=access_denied&error_description=refus&state=") + state);
          break;
        // The silent browser lands here: the URL has been checked and the browser counts as open,
        // but no callback is sent, so the flow keeps waiting.
        default:
          break;
      }
      return {.opened = true};
    };
  }

  service::OAuthFlowOptions flow_options(Browser behaviour) {
    return {.environment = environment(), .open_browser = browser(behaviour)};
  }

  // Built with the service's own path functions. Tests use it to see whether a token file exists
  // and whether its bytes changed.
  QString token_file() const {
    return QDir(mo::microsoft_tokens_dir()).filePath(mo::safe_account_token_filename(ACCOUNT_ID));
  }

  // Overwrites the registry with either no account or the single one of DovecotServer::USER. The
  // entry has no status fields, so those seen later were written by a reconnect.
  void set_registry(bool with_account) {
    boost::json::array accounts;
    if (with_account) accounts.push_back({{"provider", "microsoft"}, {"email", DovecotServer::USER}});
    mail_accounts_registry::save_registry(boost::json::object{{"version", 1}, {"active_account_id", ""}, {"accounts", accounts}});
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(dovecot_.start({.message_count = 8}), qPrintable(dovecot_.error()));
    // Forwards to the member function, so each request sees the port, challenge and address of the
    // running test.
    endpoint_ = std::make_unique<token_endpoint_stub::TokenEndpointStub>([this](const Request& request) {
      return token_endpoint(request);
    });
  }
  void init() {
    callback_port_ = free_port();
    signed_in_as_ = QString::fromLatin1(DovecotServer::USER);
    url_problems_.clear();
    // Several tests check that a failed flow leaves no token file, which means something only if
    // none was there before.
    service::delete_account_tokens(ACCOUNT_ID);
    set_registry(false);
  }

  // ---- tables

  void error_texts_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    // The code is trimmed and lower-cased before the lookup, so " Duplicate " finds the text for
    // duplicate.
    QTest::newRow("duplicate, capital and blanks") << " Duplicate " << "Ce compte Microsoft est déjà configuré.";
    QTest::newRow("identity_mismatch") << "identity_mismatch"
                                       << "Le compte Microsoft connecté ne correspond pas au compte à reconnecter.";
    QTest::newRow("outside the table") << "quota" << "La connexion Microsoft a échoué. Réessayez plus tard.";
    QTest::newRow("empty") << "" << "La connexion Microsoft a échoué. Réessayez plus tard.";
  }
  void error_texts() {
    QFETCH(QString, code);
    QFETCH(QString, text);
    QCOMPARE(service::error_message_for_code(code), text);
  }

  void id_token_addresses_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("address");
    QTest::newRow("email when preferred_username has no at sign")
        << id_token_with("{\"preferred_username\":\"avocat\",\"email\":\"Avocat@Example.TEST\"}") << "avocat@example.test";
    QTest::newRow("trimmed and lower-cased")
        << id_token_with("{\"preferred_username\":\" Avocat@Example.test \"}") << "avocat@example.test";
    // An email that is not a string is passed over without an error, and the search goes on to
    // upn.
    QTest::newRow("upn, numbers skipped") << id_token_with("{\"email\":42,\"upn\":\"u@x.fr\"}") << "u@x.fr";
    QTest::newRow("unique_name") << id_token_with("{\"unique_name\":\"n@x.fr\"}") << "n@x.fr";
    // This row and the next three cannot be read as a JSON object; each gives an empty address and
    // no exception.
    QTest::newRow("one segment") << "abc" << "";
    QTest::newRow("not JSON") << QString::fromLatin1("a." + base64url("pas du json") + ".c") << "";
    QTest::newRow("a JSON array") << id_token_with("[\"a@b.c\"]") << "";
    QTest::newRow("not base64url") << "a.%%%.c" << "";
    // The address comes after 100 KB of padding, so a payload cut short would lose it.
    QTest::newRow("100 KB payload")
        << id_token_with("{\"pad\":\"" + QByteArray(100 * 1024, 'p') + "\",\"email\":\"gros@x.fr\"}") << "gros@x.fr";
  }
  void id_token_addresses() {
    QFETCH(QString, token);
    QFETCH(QString, address);
    QCOMPARE(service::extract_email_from_id_token(token), address);
  }

  // The rows fix the order: the settings file, then MS_CLIENT_ID, then the built-in id. A blank
  // value or an unusable file passes the choice on, and surrounding blanks are removed.
  void client_id_order_data() {
    QTest::addColumn<QString>("where");  // where user_config.json lives: "config", "base", "storage" or ""
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("expected");
    const QByteArray with_id = "{\"microsoft_client_id\":\"  id-du-fichier \"}";
    QTest::newRow("BREVALIS_CONFIG wins over MS_CLIENT_ID") << "config" << with_id << "id-env" << "id-du-fichier";
    QTest::newRow("BREVALIS_BASE") << "base" << with_id << "id-env" << "id-du-fichier";
    QTest::newRow("config folder") << "storage" << with_id << "" << "id-du-fichier";
    QTest::newRow("blank key: MS_CLIENT_ID") << "config" << QByteArray("{\"microsoft_client_id\":\"  \"}") << " id-env " << "id-env";
    QTest::newRow("array root") << "config" << QByteArray("[1]") << "id-env" << "id-env";
    QTest::newRow("invalid JSON") << "config" << QByteArray("{") << "" << service::MS_PUBLIC_CLIENT_ID;
    QTest::newRow("nothing") << "" << QByteArray() << "" << service::MS_PUBLIC_CLIENT_ID;
  }
  void client_id_order() {
    QFETCH(QString, where);
    QFETCH(QByteArray, file);
    QFETCH(QString, environment);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    QString path;
    if (where == QLatin1String("config")) {
      qputenv("BREVALIS_CONFIG", folder.path().toUtf8());
      path = folder.filePath("user_config.json");
    } else if (where == QLatin1String("base")) {
      // BREVALIS_BASE names the parent folder, so the file sits in its config subfolder, whereas
      // BREVALIS_CONFIG names the folder of the file itself.
      qputenv("BREVALIS_BASE", folder.path().toUtf8());
      path = folder.filePath("config/user_config.json");
    } else if (where == QLatin1String("storage")) {
      // This file lies outside the temporary folder and does not vanish with it, so it is removed
      // by hand below.
      path = QDir(zorva_storage_paths::resolve_storage_paths().config_dir).filePath("user_config.json");
    }
    if (!path.isEmpty()) QVERIFY(test_support::write_file(path, file));
    qputenv("MS_CLIENT_ID", environment.toUtf8());
    // The result is kept and compared last. A failing QCOMPARE returns at once, and the variables
    // and the file would then stay behind for later rows and the flow tests.
    const QString found = service::get_microsoft_client_id();
    qunsetenv("BREVALIS_CONFIG");
    qunsetenv("BREVALIS_BASE");
    qunsetenv("MS_CLIENT_ID");
    if (where == QLatin1String("storage")) QFile::remove(path);
    QCOMPARE(found, expected);
  }

  void oauth_error_classes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");
    QTest::newRow("timeout") << "read timeout" << "cancelled";
    QTest::newRow("invalid_grant") << "HTTP 400 token error: invalid_grant | x" << "authorization_expired";
    QTest::newRow("interaction_required") << "HTTP 400 token error: interaction_required | x" << "interaction_required";
    // As a bare error text this is an authentication failure, whereas the same word in the browser
    // callback ends a flow as cancelled; see flow_endings_data.
    QTest::newRow("access_denied") << "access_denied" << "authentication_failed";
    QTest::newRow("network") << "URLError token endpoint: Connection refused" << "network_error";
    QTest::newRow("token and json") << "Réponse token non-JSON: x" << "invalid_oauth_response";
    QTest::newRow("other") << "autre" << "unknown_error";
  }
  void oauth_error_classes() {
    QFETCH(QString, text);
    QFETCH(QString, code);
    // Only the text of the exception carries information here, so rewording a message in the
    // service can change its class.
    QCOMPARE(service::classify_oauth_error(std::runtime_error(text.toStdString())), code);
  }

  // ---- flows end to end

  void add_flow_then_stored_test() {
    // Starts before the sign-in, so the checks at the end cover what both the flow and the stored
    // test print.
    test_support::OutputCapture capture;
    // Success here also shows that the callback with the wrong state was turned away without
    // ending the flow.
    const service::MicrosoftOAuthFlowResult result =
        service::run_microsoft_oauth_flow_v0({}, true, flow_options(Browser::wrong_state_then_consent));
    QVERIFY2(result.success, qPrintable(result.error_code));
    QCOMPARE(url_problems_, QStringList());
    QCOMPARE(result.email, QString::fromLatin1(DovecotServer::USER));
    QCOMPARE(result.account_id, ACCOUNT_ID);
    QVERIFY(result.tokens);
    QVERIFY(service::has_valid_token(ACCOUNT_ID, &store_));

    // Done after the sign-in, because the add flow answers duplicate for an address that is
    // already registered.
    set_registry(true);
    const QByteArray before = test_support::read_file(token_file());
    const service::MicrosoftConnectionTestResult test = service::test_connection_readonly(ACCOUNT_ID, {}, environment());
    QVERIFY2(test.success, qPrintable(test.error_code));
    QVERIFY(test_support::read_file(token_file()) != before);  // rewritten each time
    const QByteArray output = capture.finish();
    QVERIFY(output.contains("[6I-2G1] OAuth Microsoft identité certifiée account_id=microsoft:avocat@example.test"));
    QVERIFY(output.contains("[6I-2G1] test readonly Microsoft OK account_id=microsoft:avocat@example.test"));
    // The account id may appear in the output; the code, the tokens and, below, the PKCE challenge
    // may not.
    for (const char* secret : {CODE, REFRESH_TOKEN, DovecotServer::GOOD_TOKEN}) QVERIFY2(!output.contains(secret), secret);
    QVERIFY(!output.contains(challenge_.toLatin1()));
  }

  void flow_endings_data() {
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QString>("code");
    QTest::newRow("consent refused") << int(Browser::refuse) << "cancelled";
    QTest::newRow("browser unavailable") << int(Browser::unavailable) << "browser_unavailable";
  }
  void flow_endings() {
    QFETCH(int, behaviour);
    QFETCH(QString, code);
    QElapsedTimer clock;
    clock.start();
    const service::MicrosoftOAuthFlowResult result =
        service::run_microsoft_oauth_flow_v0({}, true, flow_options(static_cast<Browser>(behaviour)));
    // Less than the default 5000 ms floor of the callback wait, so the flow must have ended on the
    // refusal or the missing browser and not on a time-out.
    QVERIFY(clock.elapsed() < 2000);
    QVERIFY(!result.success);
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.error_message, service::error_message_for_code(code));
    // Checked before the second sign-in below, which does store tokens.
    QVERIFY(!QFileInfo::exists(token_file()));
    // The port is free again at once: a second sign-in succeeds right away.
    QVERIFY(service::run_microsoft_oauth_flow_v0({}, true, flow_options(Browser::consent)).success);
  }

  void unanswered_sign_in_is_cancelled() {
    QCOMPARE(service::OAuthFlowOptions{}.callback_minimum_wait_ms, 5000);  // the sign-in's own floor
    service::OAuthFlowOptions options = flow_options(Browser::silent);
    // The wait is the larger of the two settings: 0 seconds against 300 ms gives 300 ms.
    options.callback_timeout_sec = 0;
    options.callback_minimum_wait_ms = 300;  // the floor under the time-out is the one waited
    QElapsedTimer clock;
    clock.start();
    const service::MicrosoftOAuthFlowResult result = service::run_microsoft_oauth_flow_v0({}, true, options);
    QCOMPARE(result.error_code, QStringLiteral("cancelled"));
    // Shows that the zero time-out did not end the wait at once.
    QVERIFY(clock.elapsed() >= 300);
    QVERIFY(!QFileInfo::exists(token_file()));
  }

  void caller_cancel_ends_the_wait() {
    std::atomic_bool cancel = false;
    service::OAuthFlowOptions options = flow_options(Browser::silent);
    options.cancelled = [&cancel] { return cancel.load(); };
    // The user cancels once the browser is open, while the flow waits for the callback.
    options.open_browser = [&cancel, silent = options.open_browser](const QString& url, const std::function<bool()>& cancelled) {
      // silent is a copy of the opener taken before options.open_browser is replaced; calling the
      // option itself would recurse into this lambda.
      const service::BrowserOpening opening = silent(url, cancelled);
      cancel = true;
      return opening;
    };
    QElapsedTimer clock;
    clock.start();
    const service::MicrosoftOAuthFlowResult result = service::run_microsoft_oauth_flow_v0({}, true, options);
    QCOMPARE(result.error_code, QStringLiteral("cancelled"));
    // Well under the 5000 ms floor, which this test leaves in place, so the flag ended the wait
    // and not the time-out.
    QVERIFY(clock.elapsed() < 1600);
    QVERIFY(!QFileInfo::exists(token_file()));
  }

  void duplicate_and_reconnect() {
    set_registry(true);
    const service::MicrosoftOAuthFlowResult added = service::run_microsoft_oauth_flow_v0({}, true, flow_options(Browser::consent));
    // The address is known only from the ID token, so the duplicate shows up after consent; the
    // new tokens are then not kept.
    QCOMPARE(added.error_code, QStringLiteral("duplicate"));
    QVERIFY(!QFileInfo::exists(token_file()));

    const service::MicrosoftOAuthFlowResult reconnected =
        service::run_microsoft_oauth_reconnect_v0(QStringLiteral(" ") + ACCOUNT_ID, flow_options(Browser::consent));
    QVERIFY2(reconnected.success, qPrintable(reconnected.error_code));
    // A reconnect stores the tokens itself and returns none, unlike the add flow, whose result
    // carries them.
    QCOMPARE(reconnected.tokens, std::nullopt);
    QVERIFY(service::has_valid_token(ACCOUNT_ID, &store_));
    const auto entry = mail_accounts_registry::get_account_by_id(ACCOUNT_ID);
    QCOMPARE(entry->connection_status, QStringLiteral("connected"));
    QCOMPARE(entry->scan_status, QStringLiteral("ready"));

    // Signed in as another account: nothing replaced.
    const QByteArray before = test_support::read_file(token_file());
    // From here the ID token names another address than the account being reconnected. The result
    // reports that address, and the stored file must stay the same to the byte.
    signed_in_as_ = QStringLiteral("autre@example.test");
    const service::MicrosoftOAuthFlowResult mismatch =
        service::run_microsoft_oauth_reconnect_v0(ACCOUNT_ID, flow_options(Browser::consent));
    QCOMPARE(mismatch.error_code, QStringLiteral("identity_mismatch"));
    QCOMPARE(mismatch.email, QStringLiteral("autre@example.test"));
    QCOMPARE(test_support::read_file(token_file()), before);

    // An id that is missing from the registry is refused even though the browser would consent.
    QCOMPARE(service::run_microsoft_oauth_reconnect_v0("microsoft:inconnu@x.fr", flow_options(Browser::consent)).error_code,
             QStringLiteral("account_not_found"));
  }

  void stored_test_failures() {
    set_registry(true);
    QCOMPARE(service::test_connection_readonly(" ", {}, environment()).error_code, QStringLiteral("invalid_configuration"));
    // The account is registered but has no tokens, since init() deleted them.
    QCOMPARE(service::test_connection_readonly(ACCOUNT_ID, {}, environment()).error_code, QStringLiteral("connection_failed"));
    // Expired, and the refresh refused.
    service::save_account_tokens(ACCOUNT_ID, {{"access_token", "vieux"}, {"refresh_token", "révoqué"}, {"_expires_at", 1}}, &store_);
    // The expiry of 1 is long past, so the service tries a refresh; the endpoint answers
    // invalid_grant, which becomes authorization_expired.
    QCOMPARE(service::test_connection_readonly(ACCOUNT_ID, {}, environment()).error_code, QStringLiteral("authorization_expired"));
    // Expired with a good refresh token: refreshed, then the IMAP test passes.
    service::save_account_tokens(ACCOUNT_ID, {{"refresh_token", REFRESH_TOKEN}, {"_expires_at", 1}}, &store_);
    QVERIFY(service::test_connection_readonly(ACCOUNT_ID, {}, environment()).success);
    // The refreshed access token must be in the store, not just used for this one connection.
    QCOMPARE(service::load_account_tokens(ACCOUNT_ID, &store_)->at("access_token").as_string(), DovecotServer::GOOD_TOKEN);
    // A token the server refuses; tokens in memory without address.
    service::save_account_tokens(ACCOUNT_ID, {{"access_token", "jeton-inconnu"}, {"_expires_at", 4102444800}}, &store_);
    // The expiry lies far in the future, so no refresh happens and the unknown token reaches
    // Dovecot, which rejects it.
    QCOMPARE(service::test_connection_readonly(ACCOUNT_ID, {}, environment()).error_code, QStringLiteral("authentication_failed"));
    QCOMPARE(service::test_connection_readonly_with_tokens({}, " ", environment()).error_code,
             QStringLiteral("invalid_configuration"));
  }
};

// Runs with a QCoreApplication, which gives the network code its event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestMicrosoftAccountService)
#include "test_microsoft_account_service.moc"
