// The IMAP connection test against the private Dovecot and a scripted server.
#include "account_entries.h"
#include "mail/accounts/mail_imap_account_service.h"

#include "dovecot_server.h"
#include "output_capture.h"
#include "scripted_imap_server.h"

#include <QTest>

#include <boost/json/parse.hpp>

using namespace mail_imap_account_service;
using test_support::DovecotServer;
using test_support::ScriptedImapServer;
using test_support::ScriptedImapSession;

// Two kinds of server take part. The real Dovecot is started once for the run and shows that
// login, TLS and certificate checks work against a true server; scripted servers, made afresh
// inside a test, give the answers a real one would not give on demand. The tests hand a
// configuration to test_imap_readonly_connection and check the error code, what the server
// received, or the console output.
class TestImapAccountService : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  void refuses_an_invalid_configuration_without_connecting_data();
  void refuses_an_invalid_configuration_without_connecting();
  void validates_ports_of_any_kind();
  void succeeds_against_the_real_server_data();
  void succeeds_against_the_real_server();
  void answers_codes_of_the_real_server_data();
  void answers_codes_of_the_real_server();
  void answers_codes_of_scripted_servers_data();
  void answers_codes_of_scripted_servers();
  void gives_the_french_texts();
  void reads_the_configuration_of_a_registry_entry();

 private:
  // Shared by the tests that follow initTestCase, so a test must leave the mailbox as it found it.
  DovecotServer dovecot_;
  // Empty until initTestCase has read the server's authority. Passing it makes the private
  // certificate acceptable; passing an empty list shows the refusal.
  QList<QSslCertificate> ca_;
};

namespace {

// The braces fill the structure by position: host, port, TLS, user, password. Swapping user and
// password would still compile, as both are QString.
ImapConnectionConfig config_for(const QString& host, int port, bool use_ssl, const QString& user, const QString& password) {
  return {host, port, use_ssl, user, password};
}

// The scripted server's behaviour after the greeting, by name.
void serve(ScriptedImapSession& session, const QString& behaviour) {
  // The capabilities travel in the greeting, so the client learns of LOGINDISABLED before it has
  // sent any command. STARTTLS is offered by none of the behaviours.
  const QByteArray capabilities = behaviour == QLatin1String("logindisabled") ? "IMAP4rev1 LOGINDISABLED" : "IMAP4rev1";
  session.send("* OK [CAPABILITY " + capabilities + "] pret\r\n");
  // The silent server takes in one command and leaves it unanswered while keeping the session
  // open. Returning at once would end the session, and the client would then meet a closed
  // connection instead of a time-out.
  if (behaviour == QLatin1String("silent")) {
    session.read_line();
    session.closed_within(10000);
    return;
  }
  while (true) {
    const QByteArray line = session.read_line();
    // An empty line means there is nothing more to read. Without this exit the loop would go on
    // answering a client that has left.
    if (line.isEmpty()) return;
    const QByteArray tag = ScriptedImapSession::tag_of(line);
    // Skipping the tag and the blank after it leaves the command: for "a1 examine INBOX" the tag
    // has two characters, so mid(3) gives the rest. Upper-casing makes the comparisons below
    // independent of how the client writes it.
    const QByteArray command = line.mid(tag.size() + 1).toUpper();
    if (command.startsWith("EXAMINE") && behaviour == QLatin1String("examine_no")) {
      session.send(tag + " NO [NONEXISTENT] no inbox\r\n");
    } else if (command.startsWith("NOOP") && behaviour == QLatin1String("noop_bad")) {
      session.send(tag + " BAD noop\r\n");
    } else if (command.startsWith("LOGOUT")) {
      // The untagged BYE precedes the tagged answer, as IMAP prescribes for LOGOUT, and the return
      // then ends the session.
      session.send("* BYE\r\n" + tag + " OK bye\r\n");
      return;
    } else {
      // Whatever is not singled out above succeeds, LOGIN included, so a behaviour changes one
      // step and leaves the others working.
      session.send(tag + " OK done\r\n");
    }
  }
}

}  // namespace

// When this slot fails, Qt Test skips the test functions, and the server's own error text says
// why. The certificate is read after the start because the running server supplies its path.
void TestImapAccountService::initTestCase() {
  QVERIFY2(dovecot_.start({.message_count = 8}), qPrintable(dovecot_.error()));
  ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
}

void TestImapAccountService::cleanupTestCase() { dovecot_.stop(); }

// The port column holds codes as well as ports: 0 asks for the scripted server's real port, and -1
// stands for port 0 itself. That is why the row named "port 0" stores -1.
void TestImapAccountService::refuses_an_invalid_configuration_without_connecting_data() {
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("password");
  QTest::addColumn<int>("port");
  QTest::newRow("empty host") << QString() << "u" << "p" << 0;
  QTest::newRow("blank user") << "127.0.0.1" << "   " << "p" << 0;
  QTest::newRow("empty password") << "127.0.0.1" << "u" << QString() << 0;
  QTest::newRow("port 0") << "127.0.0.1" << "u" << "p" << -1;
  QTest::newRow("port 65536") << "127.0.0.1" << "u" << "p" << 65536;
}

void TestImapAccountService::refuses_an_invalid_configuration_without_connecting() {
  QFETCH(QString, host);
  QFETCH(QString, user);
  QFETCH(QString, password);
  QFETCH(int, port);
  // The server really listens, so a connection opened despite the bad configuration would be
  // noticed.
  ScriptedImapServer server([](ScriptedImapSession& session, int) { serve(session, QStringLiteral("ok")); });
  // For example, a stored 0 becomes the listening port, -1 becomes 0, and 65536 is passed on as it
  // is.
  const int used_port = port == 0 ? server.port() : port == -1 ? 0 : port;
  const ImapTestResult result = test_imap_readonly_connection(config_for(host, used_port, false, user, password));
  QVERIFY(!result.success);
  QCOMPARE(result.error_code, QStringLiteral("invalid_configuration"));
  QCOMPARE(result.error_message, QStringLiteral("Configuration IMAP incomplète ou invalide."));
  // Unblock the server's wait with a connection of our own, then count what it accepted.
  QTcpSocket closer;
  closer.connectToHost(QHostAddress::LocalHost, server.port());
  closer.waitForConnected(5000);
  closer.abort();
  server.wait();
  // The one accepted connection is the test's own. It was aborted without sending a byte, so the
  // received text must be empty too.
  QCOMPARE(server.accepted(), 1);
  QVERIFY(server.received().isEmpty());
}

// The port may come as a number, a text or an empty QVariant. Just outside the range 1 to 65535,
// both 0 and 65536 are refused.
void TestImapAccountService::validates_ports_of_any_kind() {
  QVERIFY(validate_imap_port(993));
  QVERIFY(validate_imap_port(QStringLiteral("143")));
  QVERIFY(!validate_imap_port(QStringLiteral("abc")));
  QVERIFY(!validate_imap_port(0));
  QVERIFY(!validate_imap_port(65536));
  QVERIFY(!validate_imap_port(QVariant()));
  // A password of spaces is a password.
  QVERIFY(!validate_imap_config(config_for("h", 993, true, "u", "   ")).has_value());
}

void TestImapAccountService::succeeds_against_the_real_server_data() {
  QTest::addColumn<bool>("use_ssl");
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("password");
  QTest::newRow("implicit TLS, password as a literal")
      << true << QString::fromLatin1(DovecotServer::USER) << QString::fromUtf8(DovecotServer::PASSWORD);
  // Dovecot refuses a LOGIN in clear from this client: success shows it came after STARTTLS.
  QTest::newRow("TLS off, STARTTLS offered")
      << false << QString::fromLatin1(DovecotServer::ASCII_USER) << QString::fromUtf8(DovecotServer::ASCII_PASSWORD);
}

// The flags are read before the connection and again at the end: a connection test that marked a
// message as seen would make the two snapshots differ.
void TestImapAccountService::succeeds_against_the_real_server() {
  QFETCH(bool, use_ssl);
  QFETCH(QString, user);
  QFETCH(QString, password);
  const QByteArray flags = dovecot_.flags_snapshot();
  // The capture has to start before the call and finish before the checks, so that it holds the
  // service's console lines and nothing of the test's own messages.
  test_support::OutputCapture capture;
  const ImapTestResult result = test_imap_readonly_connection(
      config_for(QString::fromLatin1(DovecotServer::HOST), use_ssl ? dovecot_.tls_port() : dovecot_.plain_port(), use_ssl,
                 user, password),
      {.ca_certificates = ca_});
  const QByteArray output = capture.finish();
  QVERIFY2(result.success, qPrintable(result.error_code));
  QCOMPARE(result.error_code, QString());
  // The port number is left out of the expected text because it changes with the row and with the
  // run.
  QVERIFY(output.contains("[6I-2D1] test IMAP readonly début host=127.0.0.2 port="));
  QVERIFY(output.contains("[6I-2D1] test IMAP readonly succès"));
  // Neither the password nor the user name may reach the console, even when the test succeeds.
  QVERIFY(!output.contains(password.toUtf8()));
  QVERIFY(!output.contains(user.toUtf8()));
  QCOMPARE(dovecot_.flags_snapshot(), flags);
}

// In each row one thing is wrong and the rest is good, so the code can be traced to a single
// cause. The untrusted certificate row, for instance, uses the right password.
void TestImapAccountService::answers_codes_of_the_real_server_data() {
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("password");
  QTest::addColumn<bool>("trust_test_ca");
  QTest::addColumn<bool>("closed_port");
  QTest::addColumn<QString>("code");
  const QString host = QString::fromLatin1(DovecotServer::HOST);
  const QString good = QString::fromUtf8(DovecotServer::PASSWORD);
  QTest::newRow("wrong password") << host << "faux" << true << false << "authentication_failed";
  QTest::newRow("untrusted certificate") << host << good << false << false << "ssl_error";
  // The authority is trusted here, yet the certificate does not fit the host name. Trust in the
  // issuer is therefore not enough to pass.
  QTest::newRow("wrong host name") << QString::fromLatin1(DovecotServer::WRONG_NAME_HOST) << good << true << false
                                   << "ssl_error";
  QTest::newRow("closed port") << host << good << true << true << "server_refused";
}

void TestImapAccountService::answers_codes_of_the_real_server() {
  QFETCH(QString, host);
  QFETCH(QString, password);
  QFETCH(bool, trust_test_ca);
  QFETCH(bool, closed_port);
  QFETCH(QString, code);
  // A port nothing listens on: the token endpoint's neighbour is not guaranteed, so take a
  // scripted server's port after it closed.
  quint16 port = dovecot_.tls_port();
  if (closed_port) {
    {
      // The inner block destroys the probe before the connection is tried. Its port number is
      // kept, but nobody listens there any more.
      ScriptedImapServer probe([](ScriptedImapSession&, int) {}, 0);
      port = probe.port();
    }
  }
  const ImapTestResult result = test_imap_readonly_connection(
      config_for(host, port, true, QString::fromLatin1(DovecotServer::USER), password),
      {.ca_certificates = trust_test_ca ? ca_ : QList<QSslCertificate>{}});
  QVERIFY(!result.success);
  QCOMPARE(result.error_code, code);
  // Comparing with the text looked up from the code ties the two together without repeating the
  // French sentence.
  QCOMPARE(result.error_message, error_message_for_code(code));
}

// An empty code means success. The login_sent column tells whether the password may have gone over
// the wire by the time the outcome was known.
void TestImapAccountService::answers_codes_of_scripted_servers_data() {
  QTest::addColumn<QString>("behaviour");
  QTest::addColumn<bool>("presented_as_loopback");
  QTest::addColumn<QString>("code");
  QTest::addColumn<bool>("login_sent");
  QTest::newRow("EXAMINE answered NO") << "examine_no" << true << "server_refused" << true;
  // The inbox has been opened by the time NOOP fails, and that is what the test is after, so the
  // result stays a success.
  QTest::newRow("NOOP failing after the open") << "noop_bad" << true << QString() << true;
  // The server reads a single line before it falls silent, and that line already holds the
  // password: the greeting gave the capabilities, so LOGIN comes first.
  QTest::newRow("silence") << "silent" << true << "connection_timeout" << true;
  // With no STARTTLS on offer and an address that is not loopback, the client must give up before
  // it sends the password in clear.
  QTest::newRow("no STARTTLS, not loopback") << "ok" << false << "ssl_error" << false;
  // LOGINDISABLED stops the login even for a loopback address, where a clear connection would
  // otherwise be accepted.
  QTest::newRow("LOGINDISABLED") << "logindisabled" << true << "ssl_error" << false;
  QTest::newRow("no STARTTLS, loopback bridge") << "ok" << true << QString() << true;
}

void TestImapAccountService::answers_codes_of_scripted_servers() {
  QFETCH(QString, behaviour);
  QFETCH(bool, presented_as_loopback);
  QFETCH(QString, code);
  QFETCH(bool, login_sent);
  ScriptedImapServer server([behaviour](ScriptedImapSession& session, int) { serve(session, behaviour); });
  const ImapTestResult result = test_imap_readonly_connection(
      config_for(QStringLiteral("127.0.0.1"), server.port(), false, QStringLiteral("avocat"), QStringLiteral("secret-mdp")),
      {.timeout_ms = 300, .is_loopback = [presented_as_loopback](const QHostAddress&) { return presented_as_loopback; }});
  // Waiting for the server first makes sure that its record of received bytes is complete before
  // it is searched.
  server.wait();
  QCOMPARE(result.success, code.isEmpty());
  QCOMPARE(result.error_code, code);
  QCOMPARE(server.received().contains("secret-mdp"), login_sent);
  // A refused EXAMINE does not cut the session short: the client still says LOGOUT.
  if (behaviour == QLatin1String("examine_no")) QVERIFY(server.received().contains(" LOGOUT\r\n"));
}

void TestImapAccountService::gives_the_french_texts() {
  // The code is trimmed and lower-cased before the lookup, so "  AUTHENTICATION_FAILED " finds its
  // text.
  QCOMPARE(error_message_for_code(QStringLiteral("  AUTHENTICATION_FAILED ")),
           QStringLiteral("Authentification refusée. Vérifiez l'adresse, l'identifiant et le mot de passe."));
  QCOMPARE(error_message_for_code(QStringLiteral("duplicate")), QStringLiteral("La connexion IMAP a échoué. Réessayez plus tard."));
  QCOMPARE(error_message_for_code(QStringLiteral("identity_mismatch")),
           QStringLiteral("L'adresse saisie ne correspond pas au compte à reconnecter."));
  // The empty code for success is counted among the nine and stands first. Adding a code means
  // raising this number.
  QCOMPARE(allowed_error_codes().size(), 9);
  QCOMPARE(allowed_error_codes().front(), QString());
}

// An entry with few members shows the defaults, a full one shows that stored values win over them.
void TestImapAccountService::reads_the_configuration_of_a_registry_entry() {
  using account_entries::account_of;
  const ImapConnectionConfig plain = imap_connection_config_from_account(
      account_of(R"({"imap_host": " imap.example.test ", "email": " avocat@example.test "})"), std::nullopt);
  QCOMPARE(plain.host, QStringLiteral("imap.example.test"));
  QCOMPARE(plain.port, 993);
  QVERIFY(plain.use_ssl);
  // Without a username member the trimmed address is used to log in. The missing password becomes
  // an empty text, which the configuration check refuses.
  QCOMPARE(plain.username, QStringLiteral("avocat@example.test"));
  QCOMPARE(plain.password, QString());
  const ImapConnectionConfig full = imap_connection_config_from_account(
      account_of(R"({"imap_host": "h", "imap_port": 143, "imap_ssl": false, "username": "login", "email": "a@b.c"})"),
      QStringLiteral(" mdp "));
  QCOMPARE(full.port, 143);
  QVERIFY(!full.use_ssl);
  QCOMPARE(full.username, QStringLiteral("login"));
  // The password keeps its outer blanks, unlike the host and address above, since a blank may
  // belong to it.
  QCOMPARE(full.password, QStringLiteral(" mdp "));
  // Port 0 and the text abc are replaced by 993 when the entry is read, whereas validate_imap_port
  // refuses the same two values.
  for (const char* port : {R"({"imap_port": 0})", R"({"imap_port": "abc"})"}) {
    QCOMPARE(imap_connection_config_from_account(account_of(port), {}).port, 993);
  }
}

// The QCoreApplication created here is also what Qt's socket classes rely on.
QTEST_GUILESS_MAIN(TestImapAccountService)
#include "test_imap_account_service.moc"
