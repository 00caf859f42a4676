// The OAuth loopback listener against a real HTTP client and raw sockets.
#include "mail/connectors/oauth/oauth_loopback_listener.h"

#include "google_stand_in.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <future>
#include <thread>

using namespace oauth_loopback_listener;

namespace {

// Runs one wait on a thread of its own (the listener lives there) and gives its port at once.
class ListenerRun {
 public:
  explicit ListenerRun(WaitOptions options) {
    std::promise<quint16> port;
    auto ready = port.get_future();
    thread_ = std::thread([this, options, &port] {
      LoopbackListener listener;
      port.set_value(listener.port());
      result_ = listener.wait_for_redirect(options);
    });
    port_ = ready.get();
  }
  ~ListenerRun() { finish(); }
  WaitResult finish() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  quint16 port() const { return port_; }
  QUrl url(const QByteArray& target) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_) + QString::fromLatin1(target));
  }

 private:
  std::thread thread_;
  quint16 port_ = 0;
  WaitResult result_{WaitOutcome::timed_out, {}, 0};
};

WaitOptions accepting_state(const QString& state, int timeout_ms = 10000) {
  return {.accepts = [state](const RedirectParameters& p) { return p.value(QStringLiteral("state")) == state; },
          .timeout_ms = timeout_ms,
          .pages = {.success_text = QStringLiteral("terminée"), .failure_text = QStringLiteral("interrompue")}};
}

QByteArray raw_exchange(quint16 port, const QByteArray& bytes) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(2000)) return {};
  socket.write(bytes);
  QByteArray answer;
  while (socket.waitForReadyRead(3000)) answer += socket.readAll();
  return answer;
}

}  // namespace

class TestOAuthLoopbackListener : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void query_decoding_data() {
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("repeated");
    QTest::newRow("percent") << QByteArray("code=4%2F0Ab%2Bc&state=s") << QStringLiteral("4/0Ab+c") << false;
    QTest::newRow("plus is a blank") << QByteArray("code=a+b&state=s") << QStringLiteral("a b") << false;
    QTest::newRow("code twice") << QByteArray("code=a&code=b&state=s") << QStringLiteral("a") << true;
    QTest::newRow("utf-8") << QByteArray("code=%C3%A9t%C3%A9") << QStringLiteral("été") << false;
    QTest::newRow("no value") << QByteArray("code&state=s") << QString() << false;
  }
  void query_decoding() {
    QFETCH(QByteArray, query);
    QFETCH(QString, code);
    QFETCH(bool, repeated);
    bool twice = false;
    QCOMPARE(parse_redirect_query(query, &twice).value(QStringLiteral("code")), code);
    QCOMPARE(twice, repeated);
  }

  void other_requests_are_answered_and_the_wait_goes_on() {
    ListenerRun run(accepting_state(QStringLiteral("S1")));
    QCOMPARE(test_support::http_get_status(run.url("/favicon.ico")), 404);
    QVERIFY(raw_exchange(run.port(), "POST /?code=c&state=S1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
                .startsWith("HTTP/1.1 404"));
    QCOMPARE(test_support::http_get_status(run.url("/?code=c&state=WRONG")), 400);
    QCOMPARE(test_support::http_get_status(run.url("/?code=a&code=b&state=S1")), 400);
    QCOMPARE(test_support::http_get_status(run.url("/?" + QByteArray(20 * 1024, 'a'))), 431);
    QByteArray page;
    QCOMPARE(test_support::http_get_status(run.url("/?code=4%2Fx%2By&state=S1"), &page), 200);
    QVERIFY(page.contains("<h1>Zorva Juvane</h1>"));
    QVERIFY(page.contains(QStringLiteral("terminée").toUtf8()));
    const WaitResult result = run.finish();
    QCOMPARE(result.outcome, WaitOutcome::redirect);
    QCOMPARE(result.parameters.value(QStringLiteral("code")), QStringLiteral("4/x+y"));
    QCOMPARE(result.requests_seen, 5);
  }

  void a_slow_client_does_not_hold_the_others_back() {
    ListenerRun run(accepting_state(QStringLiteral("S2")));
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, run.port());
    QVERIFY(slow.waitForConnected(2000));
    slow.write("GET /?co");
    QVERIFY(slow.waitForBytesWritten(1000));
    // A request without CRLF line ends never completes either.
    QTcpSocket bare;
    bare.connectToHost(QHostAddress::LocalHost, run.port());
    QVERIFY(bare.waitForConnected(2000));
    bare.write("GET /?code=c&state=S2 HTTP/1.1\nHost: x\n\n");
    QVERIFY(bare.waitForBytesWritten(1000));
    QCOMPARE(test_support::http_get_status(run.url("/?error=access_denied&state=S2")), 200);
    const WaitResult result = run.finish();
    QCOMPARE(result.outcome, WaitOutcome::redirect);
    QCOMPARE(result.parameters.value(QStringLiteral("error")), QStringLiteral("access_denied"));
  }

  void time_out_and_cancel() {
    ListenerRun quiet(accepting_state(QStringLiteral("S3"), 200));
    const WaitResult timed_out = quiet.finish();
    QCOMPARE(timed_out.outcome, WaitOutcome::timed_out);
    QCOMPARE(timed_out.requests_seen, 0);

    std::atomic<bool> flag{false};
    WaitOptions options = accepting_state(QStringLiteral("S4"));
    options.cancelled = [&flag] { return flag.load(); };
    QElapsedTimer clock;
    clock.start();
    ListenerRun cancelled(options);
    flag = true;
    QCOMPARE(cancelled.finish().outcome, WaitOutcome::cancelled);
    QVERIFY(clock.elapsed() < 2000);
  }

  void a_busy_port_is_named() {
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    try {
      LoopbackListener listener(holder.serverPort());
      QFAIL("the port was taken");
    } catch (const LoopbackListenError& error) {
      QVERIFY(error.address_in_use());
      QVERIFY(QString::fromUtf8(error.what()).contains(QLatin1String("address already in use")));
    }
  }
};

QTEST_GUILESS_MAIN(TestOAuthLoopbackListener)
#include "test_oauth_loopback_listener.moc"
