// A scripted IMAP server for answers a real server will not give on demand.
#include "scripted_imap_server.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <future>

namespace test_support {

// The server's constructor starts a thread that listens on a loopback port picked by the system,
// and returns once that port is known. The thread takes connections one after another, wraps each
// in a session that passes the lines it reads to a shared record, and runs the handler on it.
// Afterwards it answers further commands with OK until LOGOUT, silence or a close. The mutex
// guards the record and the connection count, which a test may read while the thread still writes
// them.
ScriptedImapSession::ScriptedImapSession(QTcpSocket& socket, std::function<void(const QByteArray&)> record)
    : socket_(socket), record_(std::move(record)) {}

QByteArray ScriptedImapSession::read_line() {
  while (!socket_.canReadLine()) {
    // The 10 s start again with each chunk that arrives. A line cut off before its newline is
    // neither recorded nor returned.
    if (!socket_.waitForReadyRead(10000)) return {};
  }
  const QByteArray line = socket_.readLine();
  record_(line);
  return line.trimmed();
}

void ScriptedImapSession::send(const QByteArray& bytes) {
  if (socket_.state() != QAbstractSocket::ConnectedState) return;
  socket_.write(bytes);
  socket_.waitForBytesWritten(5000);
}

QByteArray ScriptedImapSession::tag_of(const QByteArray& line) { return line.left(line.indexOf(' ')); }

QByteArray ScriptedImapSession::answer_ok() {
  const QByteArray line = read_line();
  send(tag_of(line) + " OK done\r\n");
  return line;
}

void ScriptedImapSession::reset() { socket_.abort(); }

bool ScriptedImapSession::closed_within(int ms) {
  const QDeadlineTimer deadline(ms);
  while (socket_.state() == QAbstractSocket::ConnectedState) {
    // The wait also returns false when the client closes, so only an expired deadline counts as
    // failure; the loop condition then notices the close.
    if (!socket_.waitForReadyRead(static_cast<int>(deadline.remainingTime())) && deadline.hasExpired()) return false;
  }
  return true;
}

ScriptedImapServer::ScriptedImapServer(Handler handler, int connections) : handler_(std::move(handler)) {
  std::promise<quint16> listening;
  std::future<quint16> port = listening.get_future();
  thread_ = std::thread([this, connections, &listening]() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    listening.set_value(server.serverPort());
    for (int index = 0; index < connections; ++index) {
      // Without a client for 15 s the thread ends, so wait() returns even if fewer than
      // `connections` clients came.
      if (!server.waitForNewConnection(15000)) break;
      std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
      }
      ScriptedImapSession session(*socket, [this](const QByteArray& bytes) {
        std::lock_guard lock(mutex_);
        received_ += bytes;
      });
      handler_(session, index);
      // Whatever the client still sends (CLOSE, LOGOUT) is recorded and accepted.
      while (socket->state() == QAbstractSocket::ConnectedState) {
        const QByteArray line = session.read_line();
        if (line.isEmpty()) break;
        session.send(ScriptedImapSession::tag_of(line) + " OK done\r\n");
        if (line.toUpper().contains(" LOGOUT")) break;
      }
      socket->abort();
    }
  });
  port_ = port.get();
}

ScriptedImapServer::~ScriptedImapServer() { wait(); }

void ScriptedImapServer::wait() {
  // The destructor calls this too, so a test may already have joined; joining twice would throw,
  // and destroying a joinable thread would end the program.
  if (thread_.joinable()) thread_.join();
}

QByteArray ScriptedImapServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

int ScriptedImapServer::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

}  // namespace test_support
