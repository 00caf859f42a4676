#pragma once
// A scripted IMAP server on 127.0.0.1 for what a real server will not do on demand (refused
// FETCH, silence, a reset, a NO to EXAMINE). It runs its handler on a thread of its own, once
// per accepted connection, and records every byte the clients sent.

#include <QByteArray>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace test_support {

class ScriptedImapSession {
 public:
  ScriptedImapSession(QTcpSocket& socket, std::function<void(const QByteArray&)> record);
  // The next line without its CRLF; empty when the client went quiet for 10 s or closed.
  QByteArray read_line();
  void send(const QByteArray& bytes);
  // The tag of a command line.
  static QByteArray tag_of(const QByteArray& line);
  // Reads a command and answers it with "<tag> OK done"; returns the command line.
  QByteArray answer_ok();
  // Closes the connection at once (a reset).
  void reset();
  // Stays silent until the client closes the connection or `ms` milliseconds pass; true when the
  // client closed it. What the client sends meanwhile stays to be read.
  bool closed_within(int ms);

 private:
  QTcpSocket& socket_;
  std::function<void(const QByteArray&)> record_;
};

class ScriptedImapServer {
 public:
  using Handler = std::function<void(ScriptedImapSession& session, int connection_index)>;
  explicit ScriptedImapServer(Handler handler, int connections = 1);
  ~ScriptedImapServer();
  quint16 port() const { return port_; }
  // Everything the clients sent so far.
  QByteArray received() const;
  int accepted() const;
  // Waits for the server thread to end (all connections handled).
  void wait();

 private:
  Handler handler_;
  quint16 port_ = 0;
  mutable std::mutex mutex_;
  QByteArray received_;
  int accepted_ = 0;
  std::thread thread_;
};

}  // namespace test_support
