// The read-only IMAP client against the private Dovecot and a scripted server.
#include "mail/imap_client/imap_client.h"

#include "dovecot_server.h"
#include "scripted_imap_server.h"

#include <QTest>

#include <optional>

using namespace imap_client;
using test_support::DovecotServer;
using test_support::ScriptedImapServer;
using test_support::ScriptedImapSession;

class TestImapClient : public QObject {
  Q_OBJECT

 private:
  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;

  ConnectOptions tls_options() const { return {.tls_mode = TlsMode::implicit_tls, .ca_certificates = ca_, .timeout_ms = 10000}; }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(dovecot_.start(), qPrintable(dovecot_.error()));
    ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
    QCOMPARE(ca_.size(), 1);
  }
  void cleanupTestCase() { dovecot_.stop(); }

  void reads_over_implicit_tls_without_changing_flags() {
    const QByteArray flags_before = dovecot_.flags_snapshot();
    QVERIFY(flags_before.contains("uid: 1"));
    ImapConnection connection(tls_options());
    connection.connect(QString::fromLatin1(DovecotServer::HOST), dovecot_.tls_port());
    QVERIFY(connection.is_encrypted());
    // The password holds é (a literal), quotes, a backslash and spaces.
    connection.login(QString::fromLatin1(DovecotServer::USER), QString::fromUtf8(DovecotServer::PASSWORD));
    const ExamineResult examined = connection.examine(QStringLiteral("INBOX"));
    QVERIFY(examined.read_only);
    QVERIFY(!examined.uidvalidity.isEmpty());
    QCOMPARE(examined.exists, 30);
    const QList<qint64> uids = connection.uid_search("ALL");
    QCOMPARE(uids.size(), 30);

    const CommandResult whole = connection.uid_fetch("1", "(BODY.PEEK[])");
    QVERIFY(whole.ok());
    QCOMPARE(whole.untagged.size(), 1);
    QCOMPARE(whole.untagged.at(0).literals.value(0), dovecot_.seed_bytes(1));

    const CommandResult light =
        connection.uid_fetch("1:3", "(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE ENVELOPE "
                                    "BODY.PEEK[HEADER.FIELDS (FROM DATE SUBJECT)] BINARY.PEEK[1]<0.10>)");
    QVERIFY(light.ok());
    QCOMPARE(light.untagged.size(), 3);
    QVERIFY(light.untagged.at(0).segments.at(0).contains("BODYSTRUCTURE"));
    QVERIFY(light.untagged.at(0).literals.join().contains("Subject:"));
    QVERIFY(connection.noop().ok());
    QVERIFY(connection.close().ok());
    connection.logout();
    QVERIFY(!connection.is_connected());
    QCOMPARE(dovecot_.flags_snapshot(), flags_before);
  }

  void examines_and_searches_in_one_write() {
    const QByteArray flags_before = dovecot_.flags_snapshot();
    ImapConnection connection(tls_options());
    connection.connect(QString::fromLatin1(DovecotServer::HOST), dovecot_.tls_port());
    connection.login(QString::fromLatin1(DovecotServer::USER), QString::fromUtf8(DovecotServer::PASSWORD));
    const ExamineResult examined = connection.examine(QStringLiteral("INBOX"));
    const QList<qint64> uids = connection.uid_search("ALL");
    QCOMPARE(uids.size(), 30);

    std::optional<qint64> exists_seen;
    const ExaminedAndSearched opened =
        connection.examine_and_search(QStringLiteral("INBOX"), "ALL", [&](const ExamineResult& result) {
          exists_seen = result.exists;
          QVERIFY(connection.mailbox_open());
        });
    QCOMPARE(exists_seen, std::optional<qint64>(30));
    QCOMPARE(opened.examined.uidvalidity, examined.uidvalidity);
    QCOMPARE(opened.examined.exists, examined.exists);
    QVERIFY(opened.examined.read_only);
    QCOMPARE(opened.uids, uids);

    // A folder that does not exist: refused as by examine(), the search's answer read behind it,
    // so that the next answers are their own.
    exists_seen.reset();
    try {
      connection.examine_and_search(QStringLiteral("Absent"), "ALL",
                                    [&](const ExamineResult& result) { exists_seen = result.exists; });
      QFAIL("EXAMINE of a missing folder accepted");
    } catch (const ImapProtocolError& error) {
      QCOMPARE(error.command(), QByteArray("EXAMINE"));
      QCOMPARE(error.status(), QByteArray("NO"));
      QCOMPARE(error.message(), QStringLiteral("Le serveur IMAP a refusé l'ouverture du dossier."));
    }
    QVERIFY(!exists_seen);
    QVERIFY(!connection.mailbox_open());
    QVERIFY(connection.noop().ok());
    QCOMPARE(connection.examine_and_search(QStringLiteral("INBOX"), "UID 2:4").uids, (QList<qint64>{2, 3, 4}));
    QVERIFY(connection.close().ok());
    connection.logout();
    QCOMPARE(dovecot_.flags_snapshot(), flags_before);
  }

  void reads_the_search_answer_behind_a_refused_examine() {
    // The server answers the search sent behind a refused EXAMINE with data: they belong to
    // that search, not to the next command.
    ScriptedImapServer server([](ScriptedImapSession& session, int) {
      session.send("* OK [CAPABILITY IMAP4rev1] pret\r\n");
      const QByteArray examine = session.read_line();
      const QByteArray search = session.read_line();
      session.send(ScriptedImapSession::tag_of(examine) + " NO no such folder\r\n* SEARCH 1 2 3\r\n" +
                   ScriptedImapSession::tag_of(search) + " OK done\r\n");
      const QByteArray next = session.read_line();
      session.send("* SEARCH 7 8\r\n" + ScriptedImapSession::tag_of(next) + " OK done\r\n");
      session.closed_within(5000);
    });
    ImapConnection connection({.tls_mode = TlsMode::none, .timeout_ms = 5000});
    connection.connect(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY_THROWS_EXCEPTION(ImapProtocolError, connection.examine_and_search(QStringLiteral("INBOX"), "ALL"));
    QVERIFY(!connection.mailbox_open());
    QCOMPARE(connection.uid_search("ALL"), (QList<qint64>{7, 8}));
    connection.disconnect();
    server.wait();
  }

  void signs_in_examines_and_searches_in_one_round_trip() {
    const QByteArray flags_before = dovecot_.flags_snapshot();
    ImapConnection connection(tls_options());
    connection.connect(QString::fromLatin1(DovecotServer::HOST), dovecot_.tls_port());
    QStringList events;
    const ExaminedAndSearched opened = connection.login_examine_and_search(
        QString::fromLatin1(DovecotServer::USER), QString::fromUtf8(DovecotServer::PASSWORD), QStringLiteral("INBOX"),
        "ALL", [&] { events.append(QStringLiteral("logged in")); },
        [&](const ExamineResult& examined) { events.append(QStringLiteral("examined %1").arg(examined.exists)); });
    QCOMPARE(events, (QStringList{QStringLiteral("logged in"), QStringLiteral("examined 30")}));
    QVERIFY(opened.examined.read_only);
    QVERIFY(!opened.examined.uidvalidity.isEmpty());
    QCOMPARE(opened.uids.size(), 30);
    QVERIFY(connection.mailbox_open());
    QVERIFY(connection.close().ok());
    connection.logout();

    // A wrong password: the LOGIN's refusal, as login() gives it; the server refused the two others.
    ImapConnection refused(tls_options());
    refused.connect(QString::fromLatin1(DovecotServer::HOST), dovecot_.tls_port());
    try {
      refused.login_examine_and_search(QString::fromLatin1(DovecotServer::USER), QStringLiteral("faux"),
                                       QStringLiteral("INBOX"), "ALL", [] { QFAIL("refused LOGIN seen as accepted"); });
      QFAIL("LOGIN accepted");
    } catch (const ImapProtocolError& error) {
      QCOMPARE(error.command(), QByteArray("LOGIN"));
      QCOMPARE(error.status(), QByteArray("NO"));
      QCOMPARE(error.message(), QStringLiteral("Identifiants IMAP refusés par le serveur."));
    }
    QVERIFY(!refused.mailbox_open());
    refused.disconnect();
    QCOMPARE(dovecot_.flags_snapshot(), flags_before);
  }

  void sends_the_examine_and_the_search_behind_the_login_data() {
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<QByteArray>("login_answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("non-synchronizing literal") << QByteArray("IMAP4rev1 LITERAL+") << QByteArray("OK logged in") << true;
    QTest::newRow("literal after the go-ahead") << QByteArray("IMAP4rev1") << QByteArray("OK logged in") << true;
    QTest::newRow("refused") << QByteArray("IMAP4rev1 LITERAL+") << QByteArray("NO [AUTHENTICATIONFAILED] non")
                             << false;
  }
  void sends_the_examine_and_the_search_behind_the_login() {
    QFETCH(QByteArray, capabilities);
    QFETCH(QByteArray, login_answer);
    QFETCH(bool, accepted);
    // The server reads the EXAMINE and the search before it answers the LOGIN: a client that
    // waited for that answer would time out.
    ScriptedImapServer server([&](ScriptedImapSession& session, int) {
      session.send("* OK [CAPABILITY " + capabilities + "] pret\r\n");
      const QByteArray login = session.read_line();
      if (!capabilities.contains("LITERAL+")) session.send("+ go ahead\r\n");
      session.read_line();  // the password
      const QByteArray examine = session.read_line();
      const QByteArray search = session.read_line();
      const QByteArray refusal = accepted ? QByteArray() : QByteArray(" BAD not logged in\r\n");
      session.send(ScriptedImapSession::tag_of(login) + ' ' + login_answer + "\r\n");
      session.send(accepted ? "* 3 EXISTS\r\n" + ScriptedImapSession::tag_of(examine) + " OK [READ-ONLY] done\r\n"
                            : ScriptedImapSession::tag_of(examine) + refusal);
      session.send(accepted ? "* SEARCH 1 2 3\r\n" + ScriptedImapSession::tag_of(search) + " OK done\r\n"
                            : ScriptedImapSession::tag_of(search) + refusal);
      session.closed_within(5000);
    });
    ImapConnection connection({.tls_mode = TlsMode::none, .timeout_ms = 5000});
    connection.connect(QStringLiteral("127.0.0.1"), server.port());
    bool logged_in = false;
    std::optional<QByteArray> refused_command;
    try {
      const ExaminedAndSearched opened = connection.login_examine_and_search(
          QStringLiteral("avocat"), QStringLiteral("mot de passe été"), QStringLiteral("INBOX"), "ALL",
          [&] { logged_in = true; });
      QCOMPARE(opened.examined.exists, 3);
      QCOMPARE(opened.uids, (QList<qint64>{1, 2, 3}));
    } catch (const ImapProtocolError& error) {
      refused_command = error.command();
    }
    QCOMPARE(connection.mailbox_open(), accepted);
    connection.disconnect();
    server.wait();
    QCOMPARE(logged_in, accepted);
    QCOMPARE(refused_command, accepted ? std::nullopt : std::optional<QByteArray>("LOGIN"));
    QVERIFY(server.received().contains(" EXAMINE \"INBOX\"\r\n"));
  }

  void upgrades_a_plain_connection_before_sending_the_password() {
    // Dovecot announces LOGINDISABLED to this client before TLS: a LOGIN sent in clear would fail.
    QTcpSocket raw;
    raw.connectToHost(QString::fromLatin1(DovecotServer::HOST), dovecot_.plain_port());
    QVERIFY(raw.waitForConnected(5000));
    QTRY_VERIFY(raw.canReadLine() || (raw.waitForReadyRead(100) && raw.canReadLine()));
    const QByteArray greeting = raw.readLine();
    QVERIFY(greeting.contains("STARTTLS"));
    QVERIFY(greeting.contains("LOGINDISABLED"));
    raw.abort();
    ImapConnection connection({.tls_mode = TlsMode::none, .ca_certificates = ca_, .timeout_ms = 10000});
    connection.connect(QString::fromLatin1(DovecotServer::HOST), dovecot_.plain_port());
    QVERIFY(connection.is_encrypted());
    QVERIFY(!connection.capabilities().contains(QStringLiteral("LOGINDISABLED")));
    connection.login(QString::fromLatin1(DovecotServer::ASCII_USER), QString::fromUtf8(DovecotServer::ASCII_PASSWORD));
    QVERIFY(!connection.examine(QStringLiteral("INBOX")).uidvalidity.isEmpty());
    connection.logout();
  }

  void refuses_a_wrong_password() {
    ImapConnection connection(tls_options());
    connection.connect(QString::fromLatin1(DovecotServer::HOST), dovecot_.tls_port());
    try {
      connection.login(QString::fromLatin1(DovecotServer::USER), QStringLiteral("faux"));
      QFAIL("LOGIN accepted");
    } catch (const ImapProtocolError& error) {
      QCOMPARE(error.command(), QByteArray("LOGIN"));
      QCOMPARE(error.status(), QByteArray("NO"));
    }
  }

  void authenticates_with_xoauth2() {
    ImapConnection good(tls_options());
    good.connect(QString::fromLatin1(DovecotServer::HOST), dovecot_.tls_port());
    good.authenticate_xoauth2(QString::fromLatin1(DovecotServer::USER), QString::fromLatin1(DovecotServer::GOOD_TOKEN));
    QCOMPARE(good.examine(QStringLiteral("INBOX")).exists, 30);
    good.logout();

    // The failure challenge must be answered, or the server would wait and this would time out.
    ImapConnection bad(tls_options());
    bad.connect(QString::fromLatin1(DovecotServer::HOST), dovecot_.tls_port());
    QVERIFY_THROWS_EXCEPTION(ImapProtocolError,
                             bad.authenticate_xoauth2(QString::fromLatin1(DovecotServer::USER), QStringLiteral("jeton-expiré")));
    QVERIFY(bad.is_connected());
  }

  void verifies_the_certificate_and_the_host_name_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("with_test_ca");
    QTest::newRow("certificate from an untrusted CA") << QString::fromLatin1(DovecotServer::HOST) << false;
    QTest::newRow("host name not in the certificate") << QString::fromLatin1(DovecotServer::WRONG_NAME_HOST) << true;
  }
  void verifies_the_certificate_and_the_host_name() {
    QFETCH(QString, host);
    QFETCH(bool, with_test_ca);
    ImapConnection connection({.tls_mode = TlsMode::implicit_tls,
                               .ca_certificates = with_test_ca ? ca_ : QList<QSslCertificate>{},
                               .timeout_ms = 10000});
    QVERIFY_THROWS_EXCEPTION(ImapTlsError, connection.connect(host, dovecot_.tls_port()));
  }

  void refuses_fetch_items_outside_the_allow_list_data() {
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("lightweight list") << QByteArray("(UID INTERNALDATE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (FROM DATE SUBJECT)])") << true;
    QTest::newRow("whole message peek") << QByteArray("(BODY.PEEK[])") << true;
    QTest::newRow("binary peek partial") << QByteArray("(BINARY.PEEK[2]<0.40> FLAGS ENVELOPE)") << true;
    QTest::newRow("body without peek sets Seen") << QByteArray("(BODY[])") << false;
    QTest::newRow("RFC822 sets Seen") << QByteArray("(RFC822)") << false;
    QTest::newRow("RFC822.TEXT") << QByteArray("RFC822.TEXT") << false;
    QTest::newRow("binary without peek") << QByteArray("(BINARY[1])") << false;
    QTest::newRow("macro ALL") << QByteArray("ALL") << false;
    QTest::newRow("empty list") << QByteArray("()") << false;
    QTest::newRow("unbalanced section") << QByteArray("(BODY.PEEK[HEADER)") << false;
  }
  void refuses_fetch_items_outside_the_allow_list() {
    QFETCH(QByteArray, items);
    QFETCH(bool, allowed);
    bool refused = false;
    try {
      check_fetch_items(items);
    } catch (const ImapCommandRefusedError&) {
      refused = true;
    }
    QCOMPARE(refused, !allowed);
  }

  void refuses_commands_outside_the_allow_list_before_sending() {
    ScriptedImapServer server([](ScriptedImapSession& session, int) {
      session.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] pret\r\n");
      session.answer_ok();  // NOOP
    });
    ImapConnection connection({.tls_mode = TlsMode::none, .timeout_ms = 5000});
    connection.connect(QStringLiteral("127.0.0.1"), server.port());
    for (const QByteArray& command :
         {QByteArray("SELECT INBOX"), QByteArray("UID STORE 1 +FLAGS (\\Seen)"), QByteArray("EXPUNGE"),
          QByteArray("UID FETCH 1 (BODY[])"), QByteArray("CLOSE"), QByteArray("UID COPY 1 Trash"),
          QByteArray("NOOP\r\nz9 DELETE INBOX"), QByteArray("UID FETCH 1;2 (UID)")}) {
      QVERIFY_THROWS_EXCEPTION(ImapCommandRefusedError, connection.execute(command));
    }
    QVERIFY_THROWS_EXCEPTION(ImapCommandRefusedError, connection.uid_fetch("1", "(RFC822)"));
    QVERIFY(connection.noop().ok());
    connection.disconnect();
    server.wait();
    const QByteArray sent = server.received();
    QCOMPARE(sent.count("\r\n"), 1);
    QVERIFY(sent.endsWith(" NOOP\r\n"));
  }

  void withholds_credentials_from_an_unprotected_connection_data() {
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<bool>("presented_as_loopback");
    QTest::addColumn<bool>("login_sent");
    QTest::newRow("no STARTTLS, not loopback") << QByteArray("IMAP4rev1") << false << false;
    QTest::newRow("LOGINDISABLED, not loopback") << QByteArray("IMAP4rev1 LOGINDISABLED") << false << false;
    QTest::newRow("LOGINDISABLED, loopback") << QByteArray("IMAP4rev1 LOGINDISABLED") << true << false;
    QTest::newRow("no STARTTLS, loopback bridge") << QByteArray("IMAP4rev1") << true << true;
  }
  void withholds_credentials_from_an_unprotected_connection() {
    QFETCH(QByteArray, capabilities);
    QFETCH(bool, presented_as_loopback);
    QFETCH(bool, login_sent);
    ScriptedImapServer server([&capabilities](ScriptedImapSession& session, int) {
      session.send("* OK [CAPABILITY " + capabilities + "] pret\r\n");
      session.answer_ok();
    });
    ImapConnection connection(
        {.tls_mode = TlsMode::none, .timeout_ms = 5000, .is_loopback = [presented_as_loopback](const QHostAddress&) {
           return presented_as_loopback;
         }});
    connection.connect(QStringLiteral("127.0.0.1"), server.port());
    bool refused = false;
    try {
      connection.login(QStringLiteral("avocat"), QStringLiteral("secret-mdp"));
    } catch (const ImapInsecureConnectionError&) {
      refused = true;
    }
    connection.disconnect();
    server.wait();
    QCOMPARE(refused, !login_sent);
    QCOMPARE(server.received().contains("secret-mdp"), login_sent);
    QCOMPARE(server.received().contains("LOGIN"), login_sent);
  }

  void requires_starttls_when_asked() {
    ScriptedImapServer server([](ScriptedImapSession& session, int) { session.send("* OK [CAPABILITY IMAP4rev1] pret\r\n"); });
    ImapConnection connection({.tls_mode = TlsMode::starttls, .timeout_ms = 5000});
    QVERIFY_THROWS_EXCEPTION(ImapInsecureConnectionError, connection.connect(QStringLiteral("127.0.0.1"), server.port()));
  }

  void reports_silence_as_a_timeout() {
    ScriptedImapServer server([](ScriptedImapSession& session, int) {
      session.send("* OK [CAPABILITY IMAP4rev1] pret\r\n");
      session.read_line();  // EXAMINE, never answered
      session.closed_within(10000);
    });
    ImapConnection connection({.tls_mode = TlsMode::none, .timeout_ms = 300});
    connection.connect(QStringLiteral("127.0.0.1"), server.port());
    QVERIFY_THROWS_EXCEPTION(ImapTimeoutError, connection.examine(QStringLiteral("INBOX")));
  }

  void reports_a_refused_port() {
    quint16 closed_port = 0;
    {
      ScriptedImapServer server([](ScriptedImapSession&, int) {});
      closed_port = server.port();
      ImapConnection opener({.tls_mode = TlsMode::none, .timeout_ms = 1000});
      try {
        opener.connect(QStringLiteral("127.0.0.1"), closed_port);
      } catch (const ImapError&) {
      }
    }
    ImapConnection connection({.tls_mode = TlsMode::none, .timeout_ms = 5000});
    try {
      connection.connect(QStringLiteral("127.0.0.1"), closed_port);
      QFAIL("connected to a closed port");
    } catch (const ImapNetworkError& error) {
      QCOMPARE(error.socket_error(), QAbstractSocket::ConnectionRefusedError);
    }
  }
};

QTEST_GUILESS_MAIN(TestImapClient)
#include "test_imap_client.moc"
