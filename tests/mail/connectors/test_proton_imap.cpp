// The Bridge engine without a Bridge: error classification, the read-only guard, header and
// HTML decoding, part names, the strict location rule, and a scripted server for the answers
// a real server will not give on demand (refusals, silence, short literals, no STARTTLS).
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "mail/connectors/proton/proton_imap.h"

#include "output_capture.h"
#include "scripted_imap_server.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <atomic>
#include <memory>
#include <system_error>

Q_DECLARE_METATYPE(std::shared_ptr<std::exception>)

using namespace proton_imap;
using mail_scan_readonly_adapter::CandidatePart;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using test_support::ScriptedImapServer;
using test_support::ScriptedImapSession;

namespace {

using FetchAnswer = std::function<QByteArray(const QByteArray& tag, const QByteArray& uid)>;

struct BridgeScript {
  QByteArray capabilities = "IMAP4rev1 LITERAL+";
  QByteArray login_answer = "OK logged in";
  QByteArray search_untagged = "* SEARCH 1 2 3\r\n";
  QByteArray search_status = "OK done";
  FetchAnswer fetch = {};
};

QByteArray small_message(const QByteArray& uid) {
  return "From: a@example.test\r\nSubject: Sujet " + uid +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain\r\n\r\nCorps " + uid +
         "\r\n--b\r\nContent-Type: application/pdf; name=\"p.pdf\"\r\nContent-Disposition: attachment\r\n\r\nPDF " +
         uid + "\r\n--b--\r\n";
}

QByteArray fetch_answer(const QByteArray& tag, const QByteArray& uid) {
  const QByteArray message = small_message(uid);
  return "* " + uid + " FETCH (UID " + uid + " BODY[] {" + QByteArray::number(message.size()) + "}\r\n" + message +
         ")\r\n" + tag + " OK done\r\n";
}

// A Bridge as far as the engine sees it: greeting, capabilities, LOGIN, EXAMINE, SEARCH, FETCH.
void serve(ScriptedImapSession& session, const BridgeScript& script) {
  session.send("* OK ready\r\n");
  while (true) {
    const QByteArray line = session.read_line();
    if (line.isEmpty()) return;
    const QByteArray tag = ScriptedImapSession::tag_of(line);
    const QByteArray upper = line.toUpper();
    if (upper.contains(" CAPABILITY")) {
      session.send("* CAPABILITY " + script.capabilities + "\r\n" + tag + " OK done\r\n");
    } else if (upper.contains(" LOGIN ")) {
      session.send(tag + ' ' + script.login_answer + "\r\n");
    } else if (upper.contains(" EXAMINE ")) {
      session.send("* 3 EXISTS\r\n* OK [UIDVALIDITY 77] ok\r\n" + tag + " OK [READ-ONLY] done\r\n");
    } else if (upper.contains(" UID SEARCH")) {
      session.send(script.search_untagged + tag + ' ' + script.search_status + "\r\n");
    } else if (upper.contains(" UID FETCH ")) {
      const QByteArray uid = line.split(' ').value(3);
      session.send(script.fetch ? script.fetch(tag, uid) : fetch_answer(tag, uid));
    } else if (upper.contains(" LOGOUT")) {
      session.send("* BYE\r\n" + tag + " OK done\r\n");
      return;
    } else {
      session.send(tag + " OK done\r\n");
    }
  }
}

BridgeAccount scripted_account(quint16 port) {
  return {.username = QStringLiteral("bridge@example.test"), .password = QStringLiteral("mot-de-passe-bridge"),
          .host = QStringLiteral("127.0.0.1"), .port = port};
}

BridgeOptions quick_options() {
  static InMemoryBridgeCertificateStore certificates;
  return {.trust = {.certificates = &certificates}, .socket_timeout_ms = 2000};
}

QString code_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& failure) {
    return classify_bridge_error(failure).code;
  }
  return QStringLiteral("none");
}

QString error_text_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& failure) {
    return QString::fromUtf8(failure.what());
  }
  return {};
}

QStringList ids_of(const mail_message_summary::ListingPage& page) {
  QStringList ids;
  for (const auto& message : page.messages) ids.append(message.id);
  return ids;
}

QByteArray part_message(const QByteArray& parts) {
  return "From: a@example.test\r\nSubject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\ncorps\r\n" + parts + "--b--\r\n";
}

QByteArray part(const QByteArray& headers, const QByteArray& body) {
  return "--b\r\n" + headers + "\r\n\r\n" + body + "\r\n";
}

ReadonlyScannedAttachment bridge_item(const QString& attachment_id, const QString& stem, const QString& extension) {
  return {.provider = "proton", .mailbox = "avocat@example.test", .message_id = "12", .attachment_id = attachment_id,
          .from_name = "X", .from_email = "x@example.test", .received_at = {}, .subject = "S", .filename = stem,
          .file_ext = extension, .size_kb = 0, .status = "À ranger", .uidvalidity = "77", .folder = "INBOX"};
}

CandidatePart candidate(int index, const QString& display) {
  return {.index = index, .filename = display, .display_filename = display, .display_names = {display},
          .payload_length = 10, .encoded_length = 10, .data = QByteArray("data ") + QByteArray::number(index)};
}

}  // namespace

class TestProtonImap : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(listener_.listen(QHostAddress::LocalHost));
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    closed_port_ = probe.serverPort();
    probe.close();
  }
  void cleanup() {
    // No operation of this suite may reach a listener it was not pointed at.
    QVERIFY(!listener_.waitForNewConnection(10));
  }

  // ----- classification ------------------------------------------------------------------

  void classifies_each_message_back_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("code");
    QTest::newRow("bridge unavailable") << MSG_BRIDGE_UNAVAILABLE << "provider_unavailable";
    QTest::newRow("authentication") << MSG_AUTH_FAILED << "authentication_failed";
    QTest::newRow("time-out") << MSG_TIMEOUT << "connection_timeout";
    QTest::newRow("tls") << MSG_TLS << "ssl_error";
    QTest::newRow("credentials") << MSG_CREDENTIALS_MISSING << "credentials_missing";
    QTest::newRow("older reference") << MSG_LEGACY_SEQUENCE_REF << "legacy_sequence_ref";
    QTest::newRow("uidvalidity") << MSG_UIDVALIDITY_MISMATCH << "uidvalidity_mismatch";
    QTest::newRow("invalid uid") << MSG_INVALID_UID << "invalid_uid";
  }
  void classifies_each_message_back() {
    QFETCH(QString, message);
    QFETCH(QString, code);
    const BridgeErrorClass classified = classify_bridge_error(ProtonBridgeError(message));
    QCOMPARE(classified.code, code);
    QCOMPARE(classified.message, message);
  }

  void classifies_failures_by_their_cause_data() {
    using imap_client::ImapNetworkError;
    QTest::addColumn<std::shared_ptr<std::exception>>("failure");
    QTest::addColumn<QString>("code");
    const auto row = [](const char* name, std::shared_ptr<std::exception> failure, const char* code) {
      QTest::newRow(name) << failure << QString::fromLatin1(code);
    };
    row("client time-out", std::make_shared<imap_client::ImapTimeoutError>("Délai d'attente IMAP dépassé"),
        "connection_timeout");
    row("client refused", std::make_shared<ImapNetworkError>("refusée", QAbstractSocket::ConnectionRefusedError),
        "server_refused");
    row("name resolution", std::make_shared<ImapNetworkError>("introuvable", QAbstractSocket::HostNotFoundError),
        "network_error");
    row("closed by the server", std::make_shared<ImapNetworkError>("fermée", QAbstractSocket::RemoteHostClosedError),
        "provider_unavailable");
    row("tls handshake", std::make_shared<imap_client::ImapTlsError>("Échec de la connexion sécurisée"), "network_error");
    row("starttls not offered", std::make_shared<imap_client::ImapInsecureConnectionError>("pas proposé"), "ssl_error");
    row("login refused for auth",
        std::make_shared<imap_client::ImapProtocolError>("refusé", "LOGIN", "NO", "[AUTHENTICATIONFAILED] Bad"),
        "authentication_failed");
    row("login refused otherwise", std::make_shared<imap_client::ImapProtocolError>("refusé", "LOGIN", "NO", "busy"),
        "provider_unavailable");
    row("protocol certificate", std::make_shared<imap_client::ImapProtocolError>("x", "", "BAD", "Certificate expired"),
        "ssl_error");
    row("system 111", std::make_shared<std::system_error>(std::make_error_code(std::errc::connection_refused)),
        "server_refused");
    row("system unreachable", std::make_shared<std::system_error>(std::make_error_code(std::errc::host_unreachable)),
        "network_error");
    row("text certificate", std::make_shared<std::runtime_error>("certificate verify failed"), "ssl_error");
    row("text timed out", std::make_shared<std::runtime_error>("read timed out"), "connection_timeout");
    row("text refused", std::make_shared<std::runtime_error>("peer refused"), "server_refused");
    row("text other", std::make_shared<std::runtime_error>("boom"), "provider_unavailable");
    row("wrapped refused", std::make_shared<ProtonBridgeError>(MSG_BRIDGE_UNAVAILABLE, FailureCause{FailureKind::refused}),
        "server_refused");
    row("wrapped system 10061",
        std::make_shared<ProtonBridgeError>(MSG_BRIDGE_UNAVAILABLE, FailureCause{FailureKind::system, 10061}),
        "server_refused");
    row("wrapped time-out", std::make_shared<ProtonBridgeError>(MSG_TIMEOUT, FailureCause{FailureKind::timeout}),
        "connection_timeout");
    // A name-resolution failure first classified network_error reads back by its message.
    row("wrapped name resolution",
        std::make_shared<ProtonBridgeError>(MSG_BRIDGE_UNAVAILABLE, FailureCause{FailureKind::system}),
        "provider_unavailable");
  }
  void classifies_failures_by_their_cause() {
    QFETCH(std::shared_ptr<std::exception>, failure);
    QFETCH(QString, code);
    QCOMPARE(classify_bridge_error(*failure).code, code);
  }

  void guards_the_readonly_contract_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("error");
    QTest::newRow("peek") << "UID FETCH (BODY.PEEK[])" << "";
    QTest::newRow("search") << "UID SEARCH ALL" << "";
    QTest::newRow("inbox") << "SELECT INBOX readonly=True" << "";
    QTest::newRow("body") << "UID FETCH (BODY[])" << "proton_readonly_violation:BODY_NON_PEEK";
    QTest::newRow("spaced body") << "uid fetch 1 (body [ ])" << "proton_readonly_violation:BODY_NON_PEEK";
    QTest::newRow("flags") << "UID STORE 4 +FLAGS (\\Seen)" << "proton_readonly_violation:STORE";
    QTest::newRow("minus flags") << "x -flags y" << "proton_readonly_violation:STORE";
    QTest::newRow("expunge") << " expunge " << "proton_readonly_violation:EXPUNGE";
    QTest::newRow("store folder") << "SELECT Store readonly=True" << "proton_readonly_violation:STORE";
    QTest::newRow("expunge folder") << "SELECT Archives-Expunge readonly=True" << "proton_readonly_violation:EXPUNGE";
  }
  void guards_the_readonly_contract() {
    QFETCH(QString, command);
    QFETCH(QString, error);
    QCOMPARE(error_text_of([&] { assert_readonly_peek_contract(command); }), error);
  }

  // ----- refusals before any connection --------------------------------------------------

  void refuses_before_connecting_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("error");
    QTest::newRow("public domain") << "host imap.proton.me" << MSG_BRIDGE_UNAVAILABLE;
    QTest::newRow("former brand") << "host  ProtonMail.com. " << MSG_BRIDGE_UNAVAILABLE;
    QTest::newRow("letter in uid") << "uid 12a" << MSG_INVALID_UID;
    QTest::newRow("arabic digits") << "uid \u0661\u0662" << MSG_INVALID_UID;
    QTest::newRow("bar in uid") << "uid 12|3" << MSG_INVALID_UID;
    QTest::newRow("line break in folder") << "folder INBOX\r\nA1 STORE 1 +FLAGS (\\Deleted)" << MSG_BRIDGE_UNAVAILABLE;
    QTest::newRow("empty password") << "password" << MSG_CREDENTIALS_MISSING;
  }
  void refuses_before_connecting() {
    QFETCH(QString, action);
    QFETCH(QString, error);
    const QString kind = action.section(QLatin1Char(' '), 0, 0);
    const QString argument = action.section(QLatin1Char(' '), 1);
    BridgeAccount account = scripted_account(listener_.serverPort());
    QString uid = QStringLiteral("12");
    DownloadTarget target;
    if (kind == QLatin1String("host")) account.host = argument;
    if (kind == QLatin1String("uid")) uid = argument;
    if (kind == QLatin1String("folder")) target.mailbox = argument;
    if (kind == QLatin1String("password")) account.password = QString();
    QCOMPARE(error_text_of([&] { download_raw_email(uid, account, target, quick_options()); }), error);
    QVERIFY(!listener_.waitForNewConnection(20));
  }

  void tests_the_connection_without_credentials() {
    const BridgeTestResult result =
        test_proton_bridge_readonly_connection({.username = QStringLiteral(" u "), .password = QString(),
                                                .port = listener_.serverPort()},
                                               quick_options());
    QVERIFY(!result.success);
    QCOMPARE(result.code, QStringLiteral("credentials_missing"));
    QCOMPARE(result.message, MSG_CREDENTIALS_MISSING);
  }

  void reports_a_refused_port_as_refused() {
    BridgeAccount account = scripted_account(closed_port_);
    QCOMPARE(code_of([&] { connect_imap(account, quick_options()); }), QStringLiteral("server_refused"));
    const BridgeTestResult tested = test_proton_bridge_readonly_connection(account, quick_options());
    QCOMPARE(tested.code, QStringLiteral("server_refused"));
    QCOMPARE(tested.message, MSG_BRIDGE_UNAVAILABLE);
  }

  // ----- scripted Bridge -----------------------------------------------------------------

  void classifies_login_refusals_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("code");
    QTest::newRow("authentication") << QByteArray("NO [AUTHENTICATIONFAILED] Authentication failed.")
                                    << "authentication_failed";
    QTest::newRow("invalid") << QByteArray("NO Invalid user name or password") << "authentication_failed";
    QTest::newRow("credential") << QByteArray("NO bad CREDENTIALS") << "authentication_failed";
    QTest::newRow("login word") << QByteArray("NO Login not possible now") << "authentication_failed";
    QTest::newRow("other words") << QByteArray("NO Bridge busy, try later") << "provider_unavailable";
    QTest::newRow("bare") << QByteArray("NO") << "provider_unavailable";
  }
  void classifies_login_refusals() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, code);
    ScriptedImapServer server([&answer](ScriptedImapSession& session, int) {
      serve(session, BridgeScript{.login_answer = answer});
    });
    const BridgeTestResult result = test_proton_bridge_readonly_connection(scripted_account(server.port()), quick_options());
    server.wait();
    QCOMPARE(result.code, code);
    // A refused LOGIN is followed by LOGOUT, never by EXAMINE.
    QVERIFY(server.received().contains("LOGOUT"));
    QVERIFY(!server.received().contains("EXAMINE"));
  }

  void refuses_a_bridge_without_starttls_when_asked() {
    ScriptedImapServer server([](ScriptedImapSession& session, int) { serve(session, BridgeScript{}); });
    BridgeAccount account = scripted_account(server.port());
    account.use_starttls = true;
    const BridgeTestResult result = test_proton_bridge_readonly_connection(account, quick_options());
    server.wait();
    QCOMPARE(result.code, QStringLiteral("ssl_error"));
    QCOMPARE(result.message, MSG_TLS);
    QVERIFY(!server.received().contains("LOGIN"));
  }

  void reports_silence_as_a_timeout() {
    ScriptedImapServer server([](ScriptedImapSession& session, int) {
      session.send("* OK ready\r\n");
      session.closed_within(10000);
    });
    BridgeOptions options = quick_options();
    options.socket_timeout_ms = 300;
    const BridgeTestResult result = test_proton_bridge_readonly_connection(scripted_account(server.port()), options);
    server.wait();
    QCOMPARE(result.code, QStringLiteral("connection_timeout"));
    QCOMPARE(result.message, MSG_TIMEOUT);
  }

  void pages_by_token_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("next");
    QTest::newRow("absent") << QString() << QStringList{"5", "4", "3"} << "3";
    QTest::newRow("spaces") << " 3 " << QStringList{"2", "1"} << "";
    QTest::newRow("negative") << "-5" << QStringList{"5", "4", "3"} << "3";
    QTest::newRow("exponent") << "1e3" << QStringList{"5", "4", "3"} << "3";
    QTest::newRow("letters") << "abc" << QStringList{"5", "4", "3"} << "3";
    QTest::newRow("past the end") << "5" << QStringList{} << "";
  }
  void pages_by_token() {
    QFETCH(QString, token);
    QFETCH(QStringList, ids);
    QFETCH(QString, next);
    ScriptedImapServer server([](ScriptedImapSession& session, int) {
      serve(session, BridgeScript{.search_untagged = "* SEARCH 1 2 3 4 5\r\n"});
    });
    const auto page = get_last_emails(3, token.isNull() ? std::nullopt : std::optional<QString>(token),
                                      scripted_account(server.port()), quick_options());
    server.wait();
    QCOMPARE(ids_of(page), ids);
    QCOMPARE(page.next_page_token.value_or(QString()), next);
  }

  void skips_what_cannot_be_read() {
    // A token that is no UID still counts in the total; a refused FETCH and an empty literal
    // leave their message out.
    ScriptedImapServer server([](ScriptedImapSession& session, int) {
      serve(session, BridgeScript{.search_untagged = "* SEARCH 1 2 x3 4 5\r\n",
                                  .fetch = [](const QByteArray& tag, const QByteArray& uid) -> QByteArray {
                                    if (uid == "5") return tag + " NO no such message\r\n";
                                    if (uid == "4") return "* 4 FETCH (UID 4 BODY[] {0}\r\n)\r\n" + tag + " OK done\r\n";
                                    return fetch_answer(tag, uid);
                                  }});
    });
    const auto page = get_last_emails(10, std::nullopt, scripted_account(server.port()), quick_options());
    server.wait();
    QCOMPARE(ids_of(page), (QStringList{"2", "1"}));
    QVERIFY(!server.received().contains("FETCH x3"));
    const auto& first = page.messages.first();
    QCOMPARE(first.subject, QStringLiteral("Sujet 2"));
    QCOMPARE(first.uidvalidity, QStringLiteral("77"));
    QCOMPARE(first.folder, QStringLiteral("INBOX"));
    QCOMPARE(first.attachments.size(), 1);
    QCOMPARE(first.attachments.first().attachment_id, QStringLiteral("2|1"));
    QCOMPARE(first.attachments.first().data, QByteArray("PDF 2"));
  }

  void fails_the_listing_on_a_refused_search() {
    ScriptedImapServer server([](ScriptedImapSession& session, int) {
      serve(session, BridgeScript{.search_untagged = "", .search_status = "NO search failed"});
    });
    const QString code = code_of([&] { get_last_emails(10, std::nullopt, scripted_account(server.port()), quick_options()); });
    server.wait();
    QCOMPARE(code, QStringLiteral("provider_unavailable"));
  }

  void fails_the_listing_on_broken_answers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("code");
    QTest::newRow("short literal") << QByteArray("* 3 FETCH (UID 3 BODY[] {500}\r\nFrom: a\r\n") << "connection_timeout";
    QTest::newRow("closed mid-fetch") << QByteArray("close") << "provider_unavailable";
  }
  void fails_the_listing_on_broken_answers() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, code);
    ScriptedImapServer server([&answer](ScriptedImapSession& session, int) {
      serve(session, BridgeScript{.fetch = [&answer, &session](const QByteArray&, const QByteArray&) -> QByteArray {
                                    if (answer == "close") session.reset();
                                    return answer == "close" ? QByteArray() : answer;
                                  }});
    });
    BridgeOptions options = quick_options();
    options.socket_timeout_ms = 500;
    QCOMPARE(code_of([&] { get_last_emails(10, std::nullopt, scripted_account(server.port()), options); }), code);
    server.wait();
  }

  void refuses_a_folder_named_store_after_the_examine() {
    ScriptedImapServer server([](ScriptedImapSession& session, int) { serve(session, BridgeScript{}); });
    const QString error = error_text_of(
        [&] { download_raw_email("3", scripted_account(server.port()), {.mailbox = QStringLiteral("Store")}, quick_options()); });
    server.wait();
    QCOMPARE(error, QStringLiteral("proton_readonly_violation:STORE"));
    QVERIFY(server.received().contains("EXAMINE \"Store\""));
    QVERIFY(!server.received().contains("FETCH"));
  }

  void stops_at_the_cancellation_flag() {
    std::atomic<bool> cancelled{false};
    ScriptedImapServer server([&cancelled](ScriptedImapSession& session, int) {
      serve(session, BridgeScript{.search_untagged = "* SEARCH 1 2 3 4 5\r\n",
                                  .fetch = [&cancelled](const QByteArray& tag, const QByteArray& uid) {
                                    cancelled = true;
                                    return fetch_answer(tag, uid);
                                  }});
    });
    BridgeOptions options = quick_options();
    options.cancelled = &cancelled;
    bool stopped = false;
    try {
      get_last_emails(5, std::nullopt, scripted_account(server.port()), options);
    } catch (const imap_client::ImapCancelledError&) {
      stopped = true;
    }
    server.wait();
    QVERIFY(stopped);
    QCOMPARE(server.received().count("UID FETCH"), 1);
  }

  // ----- source checks -------------------------------------------------------------------

  void checks_ids_forty_at_a_time_without_search() {
    // The Bridge holds the odd UIDs; 3 was recorded under another UIDVALIDITY.
    ScriptedImapServer server([](ScriptedImapSession& session, int) {
      serve(session, BridgeScript{.fetch = [](const QByteArray& tag, const QByteArray& set) {
                                    QByteArray answer;
                                    for (const QByteArray& uid : set.split(',')) {
                                      if (uid.toInt() % 2) answer += "* " + uid + " FETCH (UID " + uid + " FLAGS (\\Seen))\r\n";
                                    }
                                    return answer + tag + " OK done\r\n";
                                  }});
    });
    QStringList ids{QStringLiteral("x7"), QStringLiteral("3")};
    for (int uid = 1; uid <= 42; ++uid) ids.append(QString::number(uid));
    const auto tokens = mail_scan_readonly_adapter::check_proton_message_ids_exist_batch_readonly_v0(
        ids, scripted_account(server.port()), {{QStringLiteral("3"), QStringLiteral("76")}}, quick_options());
    server.wait();
    QCOMPARE(server.received().count("UID FETCH"), 2);
    QVERIFY(server.received().contains("(UID FLAGS)"));
    QVERIFY(!server.received().contains("SEARCH"));
    QCOMPARE(tokens.value("1"), QStringLiteral("exists"));
    QCOMPARE(tokens.value("42"), QStringLiteral("missing"));
    QCOMPARE(tokens.value("3"), QStringLiteral("uidvalidity_changed"));
    QCOMPARE(tokens.value("x7"), QStringLiteral("unknown"));
  }

  void reports_a_refused_check_as_unknown() {
    ScriptedImapServer server([](ScriptedImapSession& session, int) {
      serve(session, BridgeScript{.fetch = [](const QByteArray& tag, const QByteArray&) { return tag + " NO busy\r\n"; }});
    });
    mail_secrets_store::InMemoryMailSecretsStore store;
    store.set_mail_password(QStringLiteral("proton:bridge@example.test"), QStringLiteral("mot-de-passe-bridge"));
    const mail_accounts_registry::MailAccount entry{.account_id = "proton:bridge@example.test",
                                                    .provider = "proton",
                                                    .email = "bridge@example.test",
                                                    .imap_host = "127.0.0.1",
                                                    .imap_port = server.port(),
                                                    .imap_ssl = false};
    const BridgeOptions bridge = quick_options();
    const auto results = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
        entry, {"4", "5"},
        {.environment = {.store = &store, .engine = {.socket_timeout_ms = 2000}, .bridge = bridge.trust}});
    server.wait();
    for (const char* id : {"4", "5"}) {
      QCOMPARE(results.value(id).status, QStringLiteral("UNKNOWN"));
      QCOMPARE(results.value(id).reason, QStringLiteral("proton_unknown"));
    }
  }

  // ----- reading messages ----------------------------------------------------------------

  void decodes_headers_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("absent") << QByteArray() << QString();
    QTest::newRow("plain") << QByteArray("  Bonjour  ") << "Bonjour";
    QTest::newRow("word after plain") << QByteArray("Ma=?utf-8?Q?=C3=AEtre?= Lucie") << QString::fromUtf8("Maître Lucie");
    QTest::newRow("unknown charset") << QByteArray("=?x-zorva-inconnu?Q?caf=E9?=") << QString::fromUtf8("café");
    QTest::newRow("adjacent words") << QByteArray("=?utf-8?B?w6k=?= =?utf-8?B?w6k=?=") << QString::fromUtf8("éé");
    QTest::newRow("split character") << QByteArray("=?utf-8?Q?=C3?= =?utf-8?Q?=A9t=C3=A9?=") << QString::fromUtf8("été");
    QTest::newRow("latin-1 word") << QByteArray("=?ISO-8859-1?Q?proc=E8s?=") << QString::fromUtf8("procès");
    QTest::newRow("bad base64") << QByteArray(" =?utf-8?B?a?= x ") << "=?utf-8?B?a?= x";
    QTest::newRow("no end") << QByteArray("=?utf-8?Q?sans fin") << "=?utf-8?Q?sans fin";
    QTest::newRow("raw windows-1252") << QByteArray("Relev\xe9 \x80") << QString::fromUtf8("Relevé €");
    QTest::newRow("known charset, bad byte") << QByteArray("=?utf-8?Q?a=FFb?=") << QString::fromUtf8("a\uFFFDb");
    QTest::newRow("folded") << QByteArray("=?utf-8?Q?un?=\r\n =?utf-8?Q?_deux?=") << "un deux";
  }
  void decodes_headers() {
    QFETCH(QByteArray, value);
    QFETCH(QString, decoded);
    QCOMPARE(decode_rfc2047_header(value), decoded);
  }

  void converts_html_to_text_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("paragraphs") << "<p>Un</p><p>Deux</p>" << "Un\n\n Deux";
    QTest::newRow("script and style") << "<STYLE>p{}</STYLE>a<script type=x>\nalert(1)\n</Script>b" << "a b";
    QTest::newRow("line breaks") << "a<br>b<BR/>c<br />d" << "a\nb\nc\nd";
    QTest::newRow("blocks") << "<div>x</div><ul><li>un</li><li>deux</li></ul>" << "x\n un\n deux";
    QTest::newRow("references") << "&amp; &eacute;&#233;&#x45; &lt;b&gt; &nbsp;" << QString::fromUtf8("& ééE <b>");
    QTest::newRow("blank runs") << "a \t\f b</p></p></p>c" << "a b\n\nc";
  }
  void converts_html_to_text() {
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(html_to_text(html), text);
  }

  void names_attachment_parts_data() {
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QString>("name");  // a pattern when it starts with "^"
    const QString long_name = QString(300, QLatin1Char('n')) + QStringLiteral(".pdf");
    QTest::newRow("nameless pdf") << QByteArray("Content-Type: application/pdf\r\nContent-Disposition: attachment")
                                  << "^piece_jointe_01_[0-9a-f]{8}\\.pdf$";
    QTest::newRow("nameless unknown type")
        << QByteArray("Content-Type: application/x-zorva-inconnu\r\nContent-Disposition: attachment")
        << "^piece_jointe_01_[0-9a-f]{8}\\.bin$";
    QTest::newRow("dots and blanks") << QByteArray("Content-Type: application/pdf\r\nContent-Disposition: attachment; "
                                                   "filename=\" .rapport. \"")
                                     << "rapport.pdf";
    QTest::newRow("only dots and blanks") << QByteArray("Content-Type: application/pdf; name=\" . . \"")
                                          << "^piece_jointe_01_[0-9a-f]{8}\\.pdf$";
    QTest::newRow("separators") << QByteArray("Content-Type: application/pdf; name=\"dossier/acte:final?.pdf\"")
                                << "dossier_acte_final_.pdf";
    QTest::newRow("parent folder") << QByteArray("Content-Type: application/pdf; name=\"../x.pdf\"") << "_x.pdf";
    QTest::newRow("control") << QByteArray("Content-Type: text/plain; name=\"note\x07interne.txt\"") << "noteinterne.txt";
    QTest::newRow("plain run then word")
        << QByteArray("Content-Type: application/pdf; name=\"conclusions =?utf-8?Q?=C3=A9t=C3=A9?=.pdf\"")
        << "conclusions.pdf";
    QTest::newRow("word first") << QByteArray("Content-Type: application/pdf; name=\"=?utf-8?Q?r=C3=A9sum=C3=A9?=.pdf\"")
                                << QString::fromUtf8("résumé.pdf");
    QTest::newRow("rfc 2231") << QByteArray("Content-Type: application/pdf\r\nContent-Disposition: attachment; "
                                            "filename*=utf-8''r%C3%A9sum%C3%A9.pdf")
                              << QString::fromUtf8("résumé.pdf");
    QTest::newRow("bad base64 name") << QByteArray("Content-Type: application/pdf; name=\"=?utf-8?B?a?=.pdf\"")
                                     << "=_utf-8_B_a_=.pdf";
    QTest::newRow("no dot") << QByteArray("Content-Type: image/jpeg; name=\"photo\"") << "photo.jpg";
    QTest::newRow("compatibility form") << QByteArray("Content-Type: application/pdf; name=\"\xef\xbc\xa1.pdf\"") << "A.pdf";
    QTest::newRow("300 characters") << ("Content-Type: application/pdf; name=\"" + long_name.toUtf8() + "\"") << long_name;
  }
  void names_attachment_parts() {
    QFETCH(QByteArray, headers);
    QFETCH(QString, name);
    const QList<BridgeAttachmentPart> parts = parse_attachment_parts(part_message(part(headers, "contenu")));
    QCOMPARE(parts.size(), 1);
    if (name.startsWith(QLatin1Char('^'))) {
      QVERIFY2(QRegularExpression(name).match(parts.first().filename).hasMatch(), qPrintable(parts.first().filename));
      // The digits are those of the bytes, so the scan and the fetch give one name.
      QVERIFY(parts.first().filename.contains(
          QString::fromLatin1(QCryptographicHash::hash("contenu", QCryptographicHash::Sha256).toHex().left(8))));
    } else {
      QCOMPARE(parts.first().filename, name);
    }
  }

  void numbers_nameless_parts_of_equal_bytes_apart() {
    const QByteArray nameless = "Content-Type: application/octet-stream\r\nContent-Disposition: attachment";
    const QByteArray raw = part_message(part(nameless, "pareil") + part("Content-Type: application/pdf", "") +
                                        part(nameless, "pareil"));
    const QList<BridgeAttachmentPart> parts = parse_attachment_parts(raw);
    QCOMPARE(parts.size(), 2);
    QVERIFY(parts[0].filename.startsWith(QStringLiteral("piece_jointe_01_")));
    QVERIFY(parts[1].filename.startsWith(QStringLiteral("piece_jointe_02_")));
    QCOMPARE(parts[0].filename.mid(16), parts[1].filename.mid(16));
    QCOMPARE(parse_attachment_parts(raw).first().filename, parts[0].filename);
  }

  void reads_a_single_part_message() {
    const QByteArray raw = "Subject: acte\r\nMIME-Version: 1.0\r\nContent-Type: application/pdf\r\n"
                           "Content-Disposition: attachment; filename=acte.pdf\r\n\r\n%PDF-1.4\r\n";
    const auto summary = summary_of_raw_message(raw, "9", "77");
    QVERIFY(summary);
    QCOMPARE(summary->attachments.size(), 1);
    QCOMPARE(summary->attachments.first().filename, QStringLiteral("acte.pdf"));
    // A bare document is no letter.
    QCOMPARE(summary->body, QString());
    const auto html = summary_of_raw_message("Content-Type: text/html\r\n\r\n<p>Un</p><p>Deux</p>", "1", "");
    QCOMPARE(html->body, QStringLiteral("Un\n\n Deux"));
  }

  // ----- the strict location rule --------------------------------------------------------

  void resolves_bridge_candidates_strictly_data() {
    QTest::addColumn<QString>("attachment_id");
    QTest::addColumn<QList<int>>("indexes");  // candidates named contrat.pdf, by index
    QTest::addColumn<int>("found");           // index found, 0 for none
    QTest::addColumn<QString>("reason");
    QTest::newRow("direct") << "12|2" << QList<int>{1, 2} << 2 << "proton_direct_attachment_id";
    QTest::newRow("zero-based") << "12|0" << QList<int>{1, 2} << 1 << "proton_direct_attachment_id";
    QTest::newRow("right name, other index") << "12|2" << QList<int>{1} << 0 << "attachment_not_found";
    QTest::newRow("two id matches") << "12|2" << QList<int>{2, 2} << 0 << "ambiguous_attachment_id";
    QTest::newRow("other message, index") << "99|2" << QList<int>{1, 2} << 2 << "proton_metadata_plus_index";
    QTest::newRow("other message, no index") << "99|7" << QList<int>{1, 2} << 0 << "ambiguous_same_filename";
    QTest::newRow("none") << "12|1" << QList<int>{} << 0 << "no_candidates";
  }
  void resolves_bridge_candidates_strictly() {
    QFETCH(QString, attachment_id);
    QFETCH(QList<int>, indexes);
    QFETCH(int, found);
    QFETCH(QString, reason);
    QList<CandidatePart> candidates;
    for (const int index : indexes) candidates.append(candidate(index, QStringLiteral("contrat.pdf")));
    const auto resolution = mail_scan_readonly_adapter::resolve_proton_candidate_strict_v0(
        bridge_item(attachment_id, QStringLiteral("Contrat"), QStringLiteral("pdf")), candidates);
    QCOMPARE(resolution.reason, reason);
    QCOMPARE(resolution.candidate ? resolution.candidate->index : 0, found);
  }

  void considers_a_message_that_is_not_multipart() {
    const QByteArray raw = "Subject: acte\r\nMIME-Version: 1.0\r\nContent-Type: application/pdf; name=acte.pdf\r\n\r\n"
                           "%PDF-1.4\r\n";
    qputenv("ZORVA_DIAGNOSTIC", "1");
    test_support::OutputCapture capture;
    QVERIFY(mail_scan_readonly_adapter::find_attachment_bytes_proton(bridge_item("12|1", "acte", "pdf"), raw)
                .startsWith("%PDF-1.4"));
    const QString missing = error_text_of(
        [&] { mail_scan_readonly_adapter::find_attachment_bytes_proton(bridge_item("12|1", "autre", "pdf"), raw); });
    const QByteArray log = capture.finish();
    qunsetenv("ZORVA_DIAGNOSTIC");
    QVERIFY(log.contains("action=preview_match"));
    QVERIFY(log.contains("reason=proton_direct_attachment_id"));
    QVERIFY(log.contains("reason=attachment_not_found"));
    QCOMPARE(missing, QStringLiteral("Pièce jointe introuvable dans le message Proton IMAP (message_id=12, "
                                     "attachment_id=12|1)."));
  }

  void recognises_older_references_data() {
    QTest::addColumn<QString>("message_id");
    QTest::addColumn<QString>("attachment_id");
    QTest::addColumn<QString>("uidvalidity");
    QTest::addColumn<bool>("older");
    QTest::newRow("current") << "12" << "12|1" << "77" << false;
    QTest::newRow("digest") << "12" << "att-0123456789ab" << "77" << true;
    QTest::newRow("other uid") << "12" << "13|1" << "77" << true;
    QTest::newRow("no uidvalidity") << "12" << "12|1" << " " << true;
    QTest::newRow("other shape") << "12" << "12|1|2" << "77" << true;
    QTest::newRow("sequence message id") << "seq-4" << "4|1" << "77" << false;
  }
  void recognises_older_references() {
    QFETCH(QString, message_id);
    QFETCH(QString, attachment_id);
    QFETCH(QString, uidvalidity);
    QFETCH(bool, older);
    ReadonlyScannedAttachment item = bridge_item(attachment_id, "acte", "pdf");
    item.message_id = message_id;
    item.uidvalidity = uidvalidity;
    QCOMPARE(mail_scan_readonly_adapter::is_proton_legacy_identity_v0(item), older);
  }

 private:
  QTcpServer listener_;  // never answers: nothing may connect to it
  quint16 closed_port_ = 0;
};

QTEST_GUILESS_MAIN(TestProtonImap)
#include "test_proton_imap.moc"
