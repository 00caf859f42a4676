// The Gmail sign-in, API clients and read-only tests against the Google and browser stand-ins.
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include "foundation/zorva_refresh_execution_context.h"
#include "google_stand_in.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "output_capture.h"
#include "test_support.h"

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <future>

using namespace mail_gmail_account_service;
using test_support::BrowserStandIn;
using test_support::BrowserStep;
using Kind = test_support::BrowserStep::Kind;

class TestGmailSignIn : public QObject {
  Q_OBJECT

  std::unique_ptr<test_support::GoogleStandIn> google_;
  // Replacing the pointer in init destroys the previous QTemporaryDir, which deletes its folder
  // along with the tokens and registry inside.
  std::unique_ptr<QTemporaryDir> home_;

  GoogleEndpoints endpoints() const {
    return {.authorization = google_->authorization_url(),
            .token = google_->token_url(),
            .gmail_api = google_->base_url(),
            .ca_certificates = google_->ca_certificates()};
  }

  // The options carry a callback obtained from the caller's browser, so each test keeps that
  // browser alive until the flow has returned.
  GmailOAuthFlowOptions flow(BrowserStandIn& browser, int timeout_seconds = 20) const {
    return {.on_authorization_url = browser.callback(), .timeout_seconds = timeout_seconds, .endpoints = endpoints()};
  }

  // Starts from an empty registry and saves it whole, so a second call replaces the first account
  // instead of adding to it.
  void register_gmail(const QString& email) {
    boost::json::object registry = mail_accounts_registry::empty_registry();
    registry["accounts"].as_array().push_back(
        {{"provider", "gmail"}, {"email", boost::json::string(email.toStdString())}});
    mail_accounts_registry::save_registry(registry);
  }

  // A token file of the address whose access token has expired and whose refresh token is good.
  QString write_expired_token(const QString& account_id, const QString& email) {
    GoogleCredentials credentials;
    credentials.token = QStringLiteral("ya29.EXPIRED-%1").arg(email);
    credentials.refresh_token = google_->issue_refresh_token(email);
    credentials.client_id = google_->client_id;
    credentials.client_secret = google_->client_secret;
    credentials.scopes = GMAIL_READONLY_SCOPES;
    // Ten seconds in the past, so the access token cannot be used as it is and a refresh has to
    // come first.
    credentials.expiry = QDateTime::currentDateTimeUtc().addSecs(-10);
    // The returned path lets tests read the file back and compare its bytes.
    return write_gmail_credentials_atomically(account_id, credentials);
  }

  // Hidden files are listed too, so a temporary file left behind by an atomic write would break
  // the exact comparisons made with this list.
  QStringList token_folder_files() const {
    return QDir(production_gmail_tokens_dir()).entryList(QDir::Files | QDir::Hidden);
  }

  // Looks for each secret both raw and percent-encoded, since a logged URL would carry the encoded
  // form. A failing QVERIFY returns from this helper only: the test is marked as failed, but its
  // remaining lines still run.
  void expect_no_secret(const QByteArray& output) {
    for (const QString& secret : google_->secrets()) {
      // Only the first 12 characters go into the failure message, so the report does not print the
      // whole secret.
      QVERIFY2(!output.contains(secret.toUtf8()), qPrintable(QStringLiteral("secret in the output: ") + secret.left(12)));
      QVERIFY(!output.contains(QUrl::toPercentEncoding(secret)));
    }
  }

 private Q_SLOTS:
  void initTestCase() {
    google_ = std::make_unique<test_support::GoogleStandIn>();
    QVERIFY(google_->valid());
  }

  // Runs before each test function and each data row. The variables are set again every time
  // because they hold paths inside the new folder, and no_client_file removes one of them.
  void init() {
    home_ = std::make_unique<QTemporaryDir>();
    qputenv("HOME", home_->path().toUtf8());
    qputenv("XDG_DATA_HOME", home_->filePath(QStringLiteral("data")).toUtf8());
    qputenv("ZORVA_DIAGNOSTIC", "1");
    const QString client = home_->filePath(QStringLiteral("client.json"));
    QVERIFY(google_->write_client_file(client));
    qputenv("GMAIL_CREDENTIALS_PATH", client.toUtf8());
    google_->server().reset_counts();
  }

  void adding_an_account() {
    // Mixed case on purpose: the email and the account id must both come out in lower case.
    BrowserStandIn browser(*google_, {{.kind = Kind::consent, .email = QStringLiteral("Avocat@Example.test")}});
    // Capturing starts before the flow and ends before the checks, so failure messages from the
    // checks are not part of the captured text.
    test_support::OutputCapture capture;
    const GmailOAuthFlowResult result = run_gmail_oauth_flow_v0(flow(browser));
    const QByteArray output = capture.finish();
    QCOMPARE(browser.problem(), QString());
    QVERIFY2(result.success, qPrintable(result.error_code));
    QCOMPARE(result.email, QStringLiteral("avocat@example.test"));
    QCOMPARE(result.account_id, QStringLiteral("gmail:avocat@example.test"));
    QCOMPARE(browser.urls_received(), 1);
    QCOMPARE(browser.redirect_statuses(), QList<int>{200});
    QCOMPARE(token_folder_files(), QStringList{token_filename_for_account(result.account_id)});
    const GoogleCredentials saved = load_gmail_credentials(result.account_id);
    QVERIFY(saved.valid());
    QVERIFY(!saved.refresh_token.isEmpty());
    QCOMPARE(saved.client_secret, google_->client_secret);
    // Checks that each line is present, not the order in which they appear.
    for (const char* line : {"GMAIL OAUTH action=add_started", "GMAIL OAUTH action=loopback_started",
                             "GMAIL OAUTH action=callback_received", "GMAIL OAUTH action=token_saved",
                             "GMAIL OAUTH action=completed"}) {
      QVERIFY2(output.contains(line), line);
    }
    QVERIFY(output.contains("[MAIL] action=gmail"));
    expect_no_secret(output);
    // Port 0 means that no flow is listening; a_cancel_while_the_browser_holds_back relies on this
    // when it waits for a non-zero port.
    QCOMPARE(gmail_oauth_loopback_port(), quint16(0));
  }

  // The first two redirects get status 400 and must not end the flow, which keeps listening until
  // the genuine consent gets 200. An error without a state is therefore not taken as a refusal,
  // unlike the refuse step in failures, which ends as cancelled.
  void redirects_the_flow_must_refuse() {
    BrowserStandIn browser(*google_, {{.kind = Kind::wrong_state},
                                      {.kind = Kind::error_without_state},
                                      {.kind = Kind::consent, .email = QStringLiteral("a@example.test")}});
    const GmailOAuthFlowResult result = run_gmail_oauth_flow_v0(flow(browser));
    QVERIFY2(result.success, qPrintable(result.error_code));
    QCOMPARE(browser.redirect_statuses(), (QList<int>{400, 400, 200}));
  }

  void failures_data() {
    // The enum is passed as an int, which QtTest can store in a column without registering a
    // metatype, and is cast back in failures().
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("timeout_seconds");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("consent refused") << int(Kind::refuse) << 20 << "cancelled" << true;
    // One second keeps the row short, since the flow has to wait out its whole timeout.
    QTest::newRow("no redirect") << int(Kind::nothing) << 1 << "oauth_timeout" << false;
  }
  void failures() {
    QFETCH(int, kind);
    QFETCH(int, timeout_seconds);
    QFETCH(QString, code);
    QFETCH(bool, cancelled);
    BrowserStandIn browser(*google_, {{.kind = Kind(kind)}});
    const GmailOAuthFlowResult result = run_gmail_oauth_flow_v0(flow(browser, timeout_seconds));
    QVERIFY(!result.success);
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.cancelled, cancelled);
    // Ties the message to the code through the service's own lookup, so the two cannot drift
    // apart.
    QCOMPARE(result.error_message, error_message_for_code(code));
    QCOMPARE(token_folder_files(), QStringList());
  }

  // Runs the flow on a second thread so that this one can cancel it while it waits for a redirect
  // that never comes.
  void a_cancel_while_the_browser_holds_back() {
    BrowserStandIn browser(*google_, {{.kind = Kind::nothing}});
    // The 60 second timeout is far beyond the limits below, so only the cancel can end the flow in
    // time.
    const GmailOAuthFlowOptions options = flow(browser, 60);
    // The options are captured by value for the other thread. If a check below fails early, the
    // future's destructor still waits for the flow to end, and it runs before the browser is
    // destroyed.
    auto running = std::async(std::launch::async, [options] { return run_gmail_oauth_flow_v0(options); });
    // A non-zero port shows that the flow has got as far as its loopback address, so the cancel
    // reaches a running flow and not one still starting.
    QTRY_VERIFY_WITH_TIMEOUT(gmail_oauth_loopback_port() != 0, 5000);
    QElapsedTimer clock;
    clock.start();
    request_gmail_oauth_cancel_v0();
    // Polls with a zero wait, so events are still processed on this thread while the flow winds
    // down.
    QTRY_VERIFY_WITH_TIMEOUT(running.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 3000);
    QVERIFY(clock.elapsed() < 1500);
    const GmailOAuthFlowResult result = running.get();
    QCOMPARE(result.error_code, QStringLiteral("cancelled"));
    QVERIFY(result.cancelled);
    QCOMPARE(result.error_message, QStringLiteral("Connexion annulée."));
    QCOMPARE(token_folder_files(), QStringList());
  }

  // Hands the same URL over twice: both calls report true, but the callback runs once and the
  // repeat is only logged as a duplicate. The reset at each end is there because the routing
  // remembers the URL between calls, and that memory must neither come from nor reach another
  // test.
  void the_callback_gets_the_url_once() {
    reset_gmail_oauth_cancel_v0();
    QStringList urls;
    const auto callback = [&urls](const QString& url) { urls << url; };
    const QString url = QStringLiteral("https://a.test/auth?redirect_uri=http%3A%2F%2F127.0.0.1%3A4567%2F&state=s");
    test_support::OutputCapture capture;
    QVERIFY(route_authorization_url(url, callback));
    QVERIFY(route_authorization_url(url, callback));
    const QByteArray output = capture.finish();
    QCOMPARE(urls, QStringList{url});
    QCOMPARE(gmail_oauth_loopback_port(), quint16(4567));
    QVERIFY(output.contains("GMAIL OAUTH action=loopback_started"));
    QVERIFY(output.contains("duplicate"));
    reset_gmail_oauth_cancel_v0();
  }

  void reconnecting_data() {
    QTest::addColumn<QString>("registered");
    QTest::addColumn<QString>("signed_in_as");
    QTest::addColumn<QString>("code");
    QTest::newRow("another account") << "avocat@example.test" << "autre@example.test" << "identity_mismatch";
    // Both domains name the same Gmail mailbox, so the sign-in is accepted although the addresses
    // differ as text.
    QTest::newRow("alternative domain") << "avocat@googlemail.com" << "avocat@gmail.com" << "";
    // The target id is built from the signed-in address here, so the identities agree and the
    // refusal comes from the missing registry entry alone.
    QTest::newRow("not registered") << "" << "avocat@example.test" << "identity_mismatch";
  }
  // A token file exists before the flow in every row, so its bytes show the outcome: changed after
  // a successful reconnection, untouched after a refusal.
  void reconnecting() {
    QFETCH(QString, registered);
    QFETCH(QString, signed_in_as);
    QFETCH(QString, code);
    const QString target = QStringLiteral("gmail:") + (registered.isEmpty() ? signed_in_as : registered);
    if (!registered.isEmpty()) register_gmail(registered);
    const QString token = write_expired_token(target, registered);
    const QByteArray before = test_support::read_file(token);
    BrowserStandIn browser(*google_, {{.kind = Kind::consent, .email = signed_in_as}});
    // The spaces around the id check that it is trimmed before use.
    const GmailOAuthFlowResult result = run_gmail_oauth_reconnect_v0(QStringLiteral(" %1 ").arg(target), flow(browser));
    QCOMPARE(result.error_code, code);
    QCOMPARE(token_folder_files(), QStringList{token_filename_for_account(target)});
    if (code.isEmpty()) {
      QVERIFY(result.success);
      // The account keeps its registered id, while the email reported is the one that signed in.
      QCOMPARE(result.account_id, target);
      QCOMPARE(result.email, signed_in_as);
      QVERIFY(test_support::read_file(token) != before);
    } else {
      QCOMPARE(result.error_message, QStringLiteral("Le compte Google connecté ne correspond pas au compte à reconnecter."));
      QCOMPARE(test_support::read_file(token), before);
    }
  }

  // The account is in the registry but has no token, so the empty folder at the end shows that the
  // rejected sign-in saved nothing.
  void adding_an_account_already_registered() {
    register_gmail(QStringLiteral("avocat@example.test"));
    BrowserStandIn browser(*google_, {{.kind = Kind::consent, .email = QStringLiteral("avocat@example.test")}});
    const GmailOAuthFlowResult result = run_gmail_oauth_flow_v0(flow(browser));
    QCOMPARE(result.error_code, QStringLiteral("duplicate"));
    QCOMPARE(result.error_message, QStringLiteral("Ce compte Gmail est déjà configuré."));
    QCOMPARE(token_folder_files(), QStringList());
  }

  void a_held_port() {
    // Holds the port for the whole test; closing it earlier would let the flow bind to it.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    BrowserStandIn browser(*google_, {{.kind = Kind::consent, .email = QStringLiteral("a@example.test")}});
    GmailOAuthFlowOptions options = flow(browser);
    options.port = holder.serverPort();
    const GmailOAuthFlowResult result = run_gmail_oauth_flow_v0(options);
    QCOMPARE(result.error_code, QStringLiteral("port_unavailable"));
    QCOMPARE(result.error_message,
             QStringLiteral("Le port local de connexion Google est indisponible. Réessayez dans un instant."));
    // The port failure comes before the authorization URL is handed out, so the user is never sent
    // to a page whose redirect could not arrive.
    QCOMPARE(browser.urls_received(), 0);
  }

  void no_client_file() {
    qunsetenv("GMAIL_CREDENTIALS_PATH");
    // No steps are scripted because the flow must stop before it reaches the browser.
    BrowserStandIn browser(*google_, {});
    test_support::OutputCapture capture;
    const GmailOAuthFlowResult result = run_gmail_oauth_flow_v0(flow(browser));
    QVERIFY(capture.finish().contains("GMAIL OAUTH action=failed reason=product_configuration_missing"));
    QCOMPARE(result.error_code, QStringLiteral("product_configuration_missing"));
    QCOMPARE(browser.urls_received(), 0);
  }

  // Inside a refresh scope, one token request must serve both client lookups and the profile call.
  // After the scope, the token saved on disk is enough.
  void an_expired_token_is_refreshed_once_per_refresh() {
    const QString id = QStringLiteral("gmail:avocat@example.test");
    const QString token = write_expired_token(id, QStringLiteral("avocat@example.test"));
    test_support::OutputCapture capture;
    {
      // The scope has to be a named variable: an unnamed temporary would end on this line, and the
      // lookups below would run outside the refresh.
      const auto scope = zorva_refresh_execution_context::refresh_execution_context(QStringLiteral("gmail"));
      const auto first = get_gmail_service_for_account(QStringLiteral(" GMAIL:Avocat@Example.test "), endpoints());
      QCOMPARE(google_->token_requests_of_grant(QStringLiteral("refresh_token")), 1);
      QCOMPARE(fetch_gmail_profile_email(*first), QStringLiteral("avocat@example.test"));
      const auto second = get_gmail_service_for_account(QStringLiteral("GMAIL:Avocat@Example.test"), endpoints());
      // The ids differ in case and padding, yet both give the same client object, so the sharing
      // works on the normalised id.
      QCOMPARE(second.get(), first.get());
      QCOMPARE(google_->token_requests(), 1);
    }
    const QByteArray output = capture.finish();
    const GoogleCredentials written = load_gmail_credentials(id);
    QVERIFY(written.valid());
    QVERIFY(written.token.startsWith(QLatin1String("ya29.STANDIN-ACCESS-")));
    expect_no_secret(output);
    // Outside a refresh, a valid token is used as it is.
    get_gmail_service_for_account(id, endpoints());
    QCOMPARE(google_->token_requests(), 1);
  }

  void readonly_tests_data() {
    QTest::addColumn<QString>("account_id");
    QTest::addColumn<QString>("expected_email");
    QTest::addColumn<bool>("revoked");
    QTest::addColumn<QString>("code");
    QTest::newRow("ok") << " GMAIL:Avocat@Example.test " << "" << false << "";
    QTest::newRow("same address") << "gmail:avocat@example.test" << " Avocat@example.test" << false << "";
    QTest::newRow("other address") << "gmail:avocat@example.test" << "autre@example.test" << false << "identity_mismatch";
    QTest::newRow("revoked") << "gmail:avocat@example.test" << "" << true << "authentication_failed";
    // A token does exist, but for another address, so the lookup must not fall back on whatever
    // file it finds.
    QTest::newRow("no token") << "gmail:absent@example.test" << "" << false << "credentials_missing";
    QTest::newRow("other provider") << "imap:x@y.z" << "" << false << "unknown_error";
  }
  void readonly_tests() {
    QFETCH(QString, account_id);
    QFETCH(QString, expected_email);
    QFETCH(bool, revoked);
    QFETCH(QString, code);
    const QString token = write_expired_token(QStringLiteral("gmail:avocat@example.test"), QStringLiteral("avocat@example.test"));
    // The refresh token is read back from the file just written because the helper returns only
    // the path.
    if (revoked) google_->revoke_refresh_token(load_credentials_file(token).refresh_token);
    const GmailConnectionTestResult result = test_gmail_readonly_for_account(account_id, expected_email, endpoints());
    QCOMPARE(result.error_code, code);
    QCOMPARE(result.success, code.isEmpty());
  }

  // Separates two refusals: an id with another provider, or with nothing in it, is an invalid
  // value, while "gmail:" has the right prefix and fails later for want of a token.
  void account_ids_the_client_building_refuses() {
    for (const QString& id : {QStringLiteral("imap:x@y.z"), QString(), QStringLiteral("  ")}) {
      try {
        get_gmail_service_for_account(id, endpoints());
        // Reached only if nothing was thrown; it records the failure and returns.
        QFAIL("accepted");
      } catch (const GmailInvalidValueError& error) {
        QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("invalid_gmail_account_id"));
      }
    }
    try {
      get_gmail_service_for_account(QStringLiteral("gmail:"), endpoints());
      QFAIL("accepted");
    } catch (const GmailNotFoundError& error) {
      QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("token_missing"));
    }
  }

  // The candidate is named by its file path, not by an account. The same file passes and then
  // fails once its refresh token is revoked, so an earlier success must not be reused.
  void a_candidate_test() {
    QCOMPARE(test_gmail_readonly_with_candidate({}, home_->filePath(QStringLiteral("absent")), endpoints()).error_code,
             QStringLiteral("credentials_missing"));
    const QString token = write_expired_token(QStringLiteral("gmail:c@example.test"), QStringLiteral("c@example.test"));
    QVERIFY(test_gmail_readonly_with_candidate({}, token, endpoints()).success);
    google_->revoke_refresh_token(load_credentials_file(token).refresh_token);
    QCOMPARE(test_gmail_readonly_with_candidate({}, token, endpoints()).error_code,
             QStringLiteral("authentication_failed"));
  }
};

QTEST_GUILESS_MAIN(TestGmailSignIn)
#include "test_gmail_sign_in.moc"
