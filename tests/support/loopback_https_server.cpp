// The scripted loopback HTTPS server of the tests.
#include "loopback_https_server.h"

#include "test_support.h"

#include <QFile>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace test_support {

// The reason phrase stays "Found" for whatever status is passed, and the empty body makes
// start_answer() announce a length of 0.
HttpsRoute HttpsRoute::redirect(const QByteArray& location, int status) {
  HttpsRoute route;
  route.status = status;
  route.reason = "Found";
  route.headers = {{"Location", location}};
  return route;
}

HttpsRoute HttpsRoute::text(int status, const QByteArray& reason, const QByteArray& body) {
  HttpsRoute route;
  route.status = status;
  route.reason = reason;
  route.body = body;
  return route;
}

// Splits before it decodes, so an escaped "&" or "=" inside a value cannot break a pair:
// "a=1%2B2&b=x+y&c" gives a as "1+2", b as "x y" and c as an empty text. A repeated key keeps its
// last value.
QMap<QString, QString> decode_form(const QByteArray& text) {
  QMap<QString, QString> values;
  for (const QByteArray& pair : text.split('&')) {
    if (pair.isEmpty()) continue;
    const qsizetype equals = pair.indexOf('=');
    QByteArray key = equals < 0 ? pair : pair.left(equals);
    QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
    // Plus signs turn into blanks before percent-decoding; in the other order an escaped plus
    // (%2B) would end up as a blank too.
    key.replace('+', ' ');
    value.replace('+', ' ');
    values.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                  QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
  }
  return values;
}

// The query is cut off before decoding, so an escaped question mark stays in the path:
// "/a%3Fb?c=1" gives "/a?b".
QString RecordedRequest::path() const {
  const qsizetype question = target.indexOf('?');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(question < 0 ? target : target.left(question)));
}

QMap<QString, QString> RecordedRequest::query() const {
  const qsizetype question = target.indexOf('?');
  return question < 0 ? QMap<QString, QString>() : decode_form(target.mid(question + 1));
}

namespace {

constexpr qint64 PIECE_BYTES = 65536;
// pump() tests this limit before each write, so the queue can pass it by about one piece.
constexpr qint64 MAX_QUEUED_BYTES = 1 << 20;

// One connection: reads the request, then sends the route's answer in pieces as the socket
// drains, so that large bodies never sit in memory.
class Exchange : public QObject {
 public:
  // The socket is the parent, so the exchange and its pending timers end with the socket. Taking
  // the number here counts connections in the order in which they are served.
  Exchange(QSslSocket* socket, LoopbackHttpsServer* owner)
      : QObject(socket), socket_(socket), owner_(owner), index_(owner->next_served_connection()) {
    connect(socket_, &QSslSocket::readyRead, this, [this] { read_request(); });
    // Written bytes are encrypted at once: the encrypted queue is the one that drains.
    connect(socket_, &QSslSocket::encryptedBytesWritten, this, [this] {
      // With timed chunks the timer alone drives pump(); reacting to drained bytes as well would
      // send chunks ahead of their time.
      if (route_.chunk_delay_ms == 0) pump();
    });
    connect(socket_, &QSslSocket::disconnected, socket_, &QObject::deleteLater);
  }

 private:
  // Runs on new bytes, and again from pump() after a keep-alive answer. Until the head and the
  // whole body have arrived it returns with the buffer untouched, and the next call parses the
  // head afresh.
  void read_request() {
    buffer_ += socket_->readAll();
    // Bytes that arrive during an answer wait in the buffer for the next request.
    if (answering_) return;
    const qsizetype end = buffer_.indexOf("\r\n\r\n");
    if (end < 0) return;
    // Splitting at the line feed leaves a carriage return on each line; the trimmed() calls below
    // remove it.
    const QList<QByteArray> lines = buffer_.left(end).split('\n');
    RecordedRequest request;
    const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
    request.method = request_line.value(0);
    request.target = request_line.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A request without Content-Length has no body. With the blank line at offset 100 and a length
    // of 5, the request is complete at 109 bytes, 4 of them for the blank line.
    const qint64 body_length = request.headers.value("content-length", "0").toLongLong();
    if (buffer_.size() < end + 4 + body_length) return;
    request.body = buffer_.mid(end + 4, body_length);
    buffer_.remove(0, end + 4 + body_length);
    request.connection = index_;
    answering_ = true;
    route_ = owner_->answer_for(request);
    // answering_ stays true here, so nothing more is read as a request on this connection, and the
    // request still counts as in flight.
    if (route_.silent) return;
    if (route_.delay_ms > 0) {
      QTimer::singleShot(route_.delay_ms, this, [this] { start_answer(); });
    } else {
      start_answer();
    }
  }

  // The request leaves the in-flight count when its answer begins, not when the body has gone out.
  void start_answer() {
    owner_->answer_done();
    started_ = true;
    sent_ = 0;
    const qint64 length = route_.body.size() * route_.body_repeat;
    // The header announces the full length even when the body is cut: 10 bytes repeated 3 times
    // with close_after_bytes 12 announce 30, send 12 and close.
    limit_ = route_.close_after_bytes >= 0 ? std::min(length, route_.close_after_bytes) : length;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route_.status) + ' ' + route_.reason + "\r\n";
    if (route_.send_content_length) {
      head += "Content-Length: " + route_.content_length_text.value_or(QByteArray::number(length)) + "\r\n";
    }
    for (const auto& [name, value] : route_.headers) head += name + ": " + value + "\r\n";
    head += route_.keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    socket_->write(head);
    pump();
  }

  // Treats the body as a ring and continues at sent_. With "abc" sent twice, sent_ at 2 and a size
  // of 3, it returns "c" and then "ab". An empty body gives a limit_ of 0, so the loop, and its
  // division by the body size, never runs.
  QByteArray next_piece(qint64 size) {
    QByteArray piece;
    while (piece.size() < size && sent_ < limit_) {
      const qint64 at = sent_ % route_.body.size();
      const qint64 take = std::min({size - piece.size(), route_.body.size() - at, limit_ - sent_});
      piece += route_.body.mid(at, take);
      sent_ += take;
    }
    return piece;
  }

  // Called by start_answer(), by the chunk timer and by the drain signal, which can also come
  // before the head is written or after closing began; the first test ignores those calls.
  void pump() {
    if (!started_ || closing_) return;
    if (route_.chunk_delay_ms > 0) {
      // One chunk per call, of at least 1 byte so that a chunk size of 0 still advances. For 10
      // bytes in chunks of 4 the calls send 4, 4 and 2, and the last one goes straight on to the
      // ending below.
      if (sent_ < limit_) socket_->write(next_piece(std::max(1, route_.chunk_bytes)));
      if (sent_ < limit_) {
        QTimer::singleShot(route_.chunk_delay_ms, this, [this] { pump(); });
        return;
      }
    }
    // Both queues count, since plain bytes move to the encrypted one. When the client reads slowly
    // the loop stops, and the drain signal resumes it.
    while (sent_ < limit_ && socket_->bytesToWrite() + socket_->encryptedBytesToWrite() < MAX_QUEUED_BYTES) {
      socket_->write(next_piece(PIECE_BYTES));
    }
    // A body cut short closes the connection even on a keep-alive route. Otherwise the flags are
    // reset first, so that read_request() can take a request already waiting in the buffer.
    if (sent_ >= limit_ && route_.keep_alive && route_.close_after_bytes < 0) {
      answering_ = false;
      started_ = false;
      read_request();
    } else if (sent_ >= limit_) {
      // Set before disconnecting, because the bytes still draining signal again and would
      // otherwise re-enter this branch.
      closing_ = true;
      socket_->disconnectFromHost();
    }
  }

  QSslSocket* socket_;
  LoopbackHttpsServer* owner_;
  int index_;
  QByteArray buffer_;
  HttpsRoute route_;
  bool answering_ = false;
  bool started_ = false;  // the answer's head is written
  bool closing_ = false;
  qint64 sent_ = 0;
  qint64 limit_ = 0;
};

}  // namespace

// Lives in the server's thread, where the listening servers and their sockets are created, used
// and destroyed.
class LoopbackHttpsServer::Core : public QObject {
 public:
  explicit Core(LoopbackHttpsServer* owner) : owner_(owner) {}

  // Listens on the loopback addresses, on one port; runs in the server's thread.
  quint16 listen(const QSslConfiguration& configuration) {
    // Port 0 lets the system pick a port on the first address. If that port is taken on the second
    // address, another round tries a new one, up to 20 times.
    for (int attempt = 0; attempt < 20; ++attempt) {
      servers_.clear();
      auto* first = add_server(configuration);
      if (!first->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0)) return 0;
      const quint16 port = first->serverPort();
      if (!add_server(configuration)->listen(QHostAddress(QStringLiteral("127.0.0.2")), port)) continue;
      add_server(configuration)->listen(QHostAddress(QStringLiteral("::1")), port);  // where IPv6 exists
      return port;
    }
    return 0;
  }

  // The accepted sockets are children of their server, so deleting it also ends open connections
  // and their exchanges.
  void close_all() {
    for (QSslServer* server : servers_) delete server;
    servers_.clear();
  }

 private:
  QSslServer* add_server(const QSslConfiguration& configuration) {
    auto* server = new QSslServer(this);
    server->setSslConfiguration(configuration);
    server->setHandshakeTimeout(10000);
    // Counted when the handshake starts; the number in Exchange is taken only once it has
    // succeeded.
    connect(server, &QSslServer::startedEncryptionHandshake, this, [this] { owner_->record_connection(); });
    connect(server, &QSslServer::pendingConnectionAvailable, this, [this, server] {
      // One signal may stand for several waiting connections, hence the loop. The cast holds
      // because QSslServer hands out QSslSocket objects.
      while (QTcpSocket* socket = server->nextPendingConnection()) {
        new Exchange(static_cast<QSslSocket*>(socket), owner_);
      }
    });
    connect(server, &QSslServer::errorOccurred, this, [](QSslSocket* socket, QAbstractSocket::SocketError) {
      // Deletion is deferred because the socket may still be in use while this signal is handled.
      socket->deleteLater();
    });
    servers_ << server;
    return server;
  }

  LoopbackHttpsServer* owner_;
  QList<QSslServer*> servers_;
};

LoopbackHttpsServer::LoopbackHttpsServer() = default;

LoopbackHttpsServer::~LoopbackHttpsServer() { stop(); }

// The key must be an elliptic-curve one: another kind loads as null and start() returns false
// before any thread exists.
bool LoopbackHttpsServer::start(const QString& certificate_path, const QString& key_path) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(QSslCertificate(read_file(certificate_path)));
  configuration.setPrivateKey(QSslKey(read_file(key_path), QSsl::Ec));
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  if (configuration.localCertificate().isNull() || configuration.privateKey().isNull()) return false;

  thread_ = std::make_unique<QThread>();
  // Created without a parent, since Qt refuses to move an object that has one to another thread.
  core_ = new Core(this);
  core_->moveToThread(thread_.get());
  thread_->start();
  // Blocking until listen() returns means port_ is set before it is read below.
  QMetaObject::invokeMethod(
      core_, [this, configuration] { port_ = core_->listen(configuration); }, Qt::BlockingQueuedConnection);
  if (port_ == 0) stop();
  return port_ != 0;
}

// The core closes its servers and is deleted in its own thread while the event loop still runs;
// only then is the thread ended. Calling this from a handler would deadlock, as the server's
// thread would wait for itself. A repeated call does nothing.
void LoopbackHttpsServer::stop() {
  if (!thread_) return;
  QMetaObject::invokeMethod(
      core_,
      [this] {
        core_->close_all();
        delete core_;
      },
      Qt::BlockingQueuedConnection);
  core_ = nullptr;
  thread_->quit();
  thread_->wait();
  thread_.reset();
  port_ = 0;
}

QString LoopbackHttpsServer::url(const QString& path, const QString& host) const {
  return QStringLiteral("https://%1:%2%3").arg(host).arg(port_).arg(path);
}

// The path is compared as sent, still percent-encoded and without its query. Setting it again
// replaces the route.
void LoopbackHttpsServer::set_route(const QByteArray& path, const HttpsRoute& route) {
  QMutexLocker lock(&mutex_);
  routes_.insert(path, route);
}

void LoopbackHttpsServer::set_handler(const QByteArray& method, const QString& path_pattern, HttpsHandler handler) {
  QMutexLocker lock(&mutex_);
  // Anchoring makes "/a" miss "/a/b"; prepending puts the newest handler first in the search.
  handlers_.prepend({method, QRegularExpression(QRegularExpression::anchoredPattern(path_pattern)), std::move(handler)});
}

// The request is recorded before the lock below is taken, because record_request() locks the same
// non-recursive mutex.
HttpsRoute LoopbackHttpsServer::answer_for(const RecordedRequest& request) {
  record_request(request);
  HttpsHandler handler;
  {
    QMutexLocker lock(&mutex_);
    max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    const QString path = request.path();
    for (const HandlerEntry& entry : handlers_) {
      if (entry.method == request.method && entry.pattern.match(path).hasMatch()) {
        handler = entry.handler;
        break;
      }
    }
  }
  // The handler is a copy run outside the lock, so it may itself call set_route() or requests()
  // without deadlock.
  if (handler) return handler(request);
  const qsizetype query = request.target.indexOf('?');
  return route_for(query < 0 ? request.target : request.target.left(query));
}

int LoopbackHttpsServer::next_served_connection() {
  QMutexLocker lock(&mutex_);
  return ++served_connections_;
}

int LoopbackHttpsServer::max_in_flight() const {
  QMutexLocker lock(&mutex_);
  return max_in_flight_;
}

void LoopbackHttpsServer::answer_done() {
  QMutexLocker lock(&mutex_);
  --in_flight_;
}

HttpsRoute LoopbackHttpsServer::route_for(const QByteArray& path) const {
  QMutexLocker lock(&mutex_);
  return routes_.value(path, HttpsRoute::text(404, "Not Found", "absent"));
}

int LoopbackHttpsServer::connection_count() const {
  QMutexLocker lock(&mutex_);
  return connections_;
}

// Returns a copy, so a test can walk through it while the server records more.
QList<RecordedRequest> LoopbackHttpsServer::requests() const {
  QMutexLocker lock(&mutex_);
  return requests_;
}

void LoopbackHttpsServer::record_connection() {
  QMutexLocker lock(&mutex_);
  ++connections_;
}

void LoopbackHttpsServer::record_request(const RecordedRequest& request) {
  QMutexLocker lock(&mutex_);
  requests_ << request;
}

// in_flight_ is kept, since answers still pending will count it down later. Routes and handlers
// stay too.
void LoopbackHttpsServer::reset_counts() {
  QMutexLocker lock(&mutex_);
  connections_ = 0;
  served_connections_ = 0;
  max_in_flight_ = 0;
  requests_.clear();
}

}  // namespace test_support
