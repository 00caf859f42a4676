// The loopback HTTPS server of the cloud stand-ins.
#include "loopback_https_server.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <future>

namespace test_support {

ScriptedAnswer ScriptedAnswer::json(int status, const QByteArray& body) {
  return {.status = status, .headers = {{"Content-Type", "application/json; charset=utf-8"}}, .body = body};
}

QHash<QString, QString> decode_form(const QByteArray& text) {
  QHash<QString, QString> values;
  for (const QByteArray& pair : text.split('&')) {
    if (pair.isEmpty()) continue;
    const qsizetype equals = pair.indexOf('=');
    QByteArray key = equals < 0 ? pair : pair.left(equals);
    QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
    key.replace('+', ' ');
    value.replace('+', ' ');
    values.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                  QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
  }
  return values;
}

namespace {

QByteArray reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// One connection: requests read one after the other, each answered before the next is read.
struct Connection {
  QByteArray buffer;
  bool answering = false;
  int index = 0;
};

}  // namespace

LoopbackHttpsServer::LoopbackHttpsServer(const TestCertificates& certificates)
    : ca_(QSslCertificate::fromPath(certificates.ca_certificate)) {
  std::promise<quint16> listening;
  std::future<quint16> port = listening.get_future();
  thread_ = std::thread([this, certificates, &listening] {
    serve(certificates, [&listening](quint16 value) { listening.set_value(value); });
  });
  port_ = port.get();
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  {
    std::lock_guard lock(mutex_);
    if (loop_) QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
  }
  thread_.join();
}

QString LoopbackHttpsServer::base_url() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }

void LoopbackHttpsServer::route(const QByteArray& method, const QString& path_pattern, Route handler) {
  std::lock_guard lock(mutex_);
  routes_.prepend({method, QRegularExpression(QRegularExpression::anchoredPattern(path_pattern)), std::move(handler)});
}

QList<RecordedRequest> LoopbackHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int LoopbackHttpsServer::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

int LoopbackHttpsServer::max_in_flight() const {
  std::lock_guard lock(mutex_);
  return max_in_flight_;
}

void LoopbackHttpsServer::clear_records() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  connections_ = 0;
  max_in_flight_ = 0;
}

ScriptedAnswer LoopbackHttpsServer::answer_for(const RecordedRequest& request) {
  Route handler;
  {
    std::lock_guard lock(mutex_);
    requests_.append(request);
    max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    for (const RouteEntry& entry : routes_) {
      if (entry.method == request.method && entry.pattern.match(request.path).hasMatch()) {
        handler = entry.handler;
        break;
      }
    }
  }
  if (!handler) return ScriptedAnswer::json(404, R"({"error":{"code":404,"message":"no route"}})");
  return handler(request);
}

void LoopbackHttpsServer::serve(const TestCertificates& certificates, std::function<void(quint16)> listening) {
  QEventLoop loop;  // first: it gives this thread its event dispatcher
  QFile key_file(certificates.server_key);
  key_file.open(QIODevice::ReadOnly);
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificateChain(QSslCertificate::fromPath(certificates.server_certificate));
  configuration.setPrivateKey(QSslKey(key_file.readAll(), QSsl::Ec));
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  QSslServer server;
  server.setSslConfiguration(configuration);
  if (!server.listen(QHostAddress::LocalHost, 0)) {
    listening(0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    loop_ = &loop;
  }
  listening(server.serverPort());

  const auto finish_answer = [this] {
    std::lock_guard lock(mutex_);
    --in_flight_;
  };
  std::function<void(QSslSocket*, Connection*)> process;
  process = [&, finish_answer](QSslSocket* socket, Connection* connection) {
    while (!connection->answering) {
      const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      const QByteArray head = connection->buffer.left(end);
      const QList<QByteArray> lines = head.split('\n');
      RecordedRequest request;
      for (qsizetype index = 1; index < lines.size(); ++index) {
        const QByteArray line = lines[index].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
      }
      const qsizetype length = request.headers.value("content-length", "0").toLongLong();
      if (connection->buffer.size() < end + 4 + length) return;
      request.body = connection->buffer.mid(end + 4, length);
      connection->buffer.remove(0, end + 4 + length);
      const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
      request.method = words.value(0);
      request.raw_target = words.value(1);
      const qsizetype question = request.raw_target.indexOf('?');
      request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(
          question < 0 ? request.raw_target : request.raw_target.left(question)));
      if (question >= 0) request.query = decode_form(request.raw_target.mid(question + 1));
      request.connection = connection->index;

      const ScriptedAnswer answer = answer_for(request);
      connection->answering = true;
      QPointer<QSslSocket> guarded(socket);
      const auto send = [this, guarded, connection, answer, finish_answer, &process] {
        finish_answer();
        if (!guarded) return;
        if (answer.close_without_answer) {
          guarded->abort();
          return;
        }
        QByteArray bytes = answer.status_line.isEmpty()
                               ? "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason_phrase(answer.status)
                               : answer.status_line;
        bytes += "\r\n";
        for (const auto& [name, value] : answer.headers) bytes += name + ": " + value + "\r\n";
        bytes += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
        guarded->write(bytes);
        connection->answering = false;
        process(guarded.data(), connection);
      };
      if (answer.delay_ms > 0) {
        QTimer::singleShot(answer.delay_ms, socket, send);
      } else {
        send();
      }
    }
  };

  QObject::connect(&server, &QSslServer::pendingConnectionAvailable, [&] {
    while (QTcpSocket* pending = server.nextPendingConnection()) {
      auto* socket = static_cast<QSslSocket*>(pending);
      auto* connection = new Connection;
      {
        std::lock_guard lock(mutex_);
        connection->index = ++connections_;
      }
      QObject::connect(socket, &QObject::destroyed, [connection] { delete connection; });
      QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QSslSocket::readyRead, socket, [socket, connection, &process] {
        connection->buffer += socket->readAll();
        process(socket, connection);
      });
    }
  });
  loop.exec();
  {
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
  }
  for (QSslSocket* socket : server.findChildren<QSslSocket*>()) {
    socket->disconnect();
    socket->abort();
  }
}

}  // namespace test_support
