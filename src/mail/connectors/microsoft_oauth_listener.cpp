// The loopback listener of the Microsoft sign-in: one browser redirect taken on 127.0.0.1.
#include "mail/connectors/microsoft_oauth.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace microsoft_oauth {

namespace {

constexpr int POLL_MS = 100;
constexpr int MIN_WAIT_SEC = 5;
constexpr int MAX_REQUEST_BYTES = 16 * 1024;
constexpr int REQUEST_READ_MS = 5000;
constexpr int FINAL_WRITE_MS = 500;
constexpr quint16 DEFAULT_PORT = 5000;

const QByteArray SUCCESS_PAGE =
    "<html><body><h3>Zorva Juvane</h3><p>Connexion Microsoft reussie.</p>"
    "<p>Vous pouvez fermer cette fenetre et revenir dans l'application.</p></body></html>";
const QByteArray ERROR_PAGE =
    "<html><body><h3>Zorva Juvane</h3><p>Connexion Microsoft annulee / erreur.</p>"
    "<p>Vous pouvez fermer cette fenetre.</p></body></html>";

QByteArray http_answer(int status, const QByteArray& reason, const QByteArray& body,
                       const QByteArray& content_type = "text/plain; charset=utf-8") {
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray html_answer(const QByteArray& page) { return http_answer(200, "OK", page, "text/html; charset=utf-8"); }

// The first value of each query parameter, percent-decoded with "+" as a blank; empty values
// count as absent.
QHash<QString, QString> first_query_values(const QByteArray& query) {
  QHash<QString, QString> values;
  for (const QByteArray& pair : query.split('&')) {
    const qsizetype equals = pair.indexOf('=');
    if (equals <= 0) continue;
    const auto decoded = [](QByteArray part) {
      return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' ')));
    };
    const QString name = decoded(pair.left(equals));
    const QString value = decoded(pair.mid(equals + 1));
    if (!value.isEmpty() && !values.contains(name)) values.insert(name, value);
  }
  return values;
}

std::optional<QString> optional_value(const QHash<QString, QString>& values, const QString& name) {
  const auto found = values.constFind(name);
  return found == values.cend() ? std::nullopt : std::optional<QString>(*found);
}

// The end of a request's head (after its blank line), or -1 while incomplete.
qsizetype head_end(const QByteArray& bytes) {
  const qsizetype crlf = bytes.indexOf("\r\n\r\n");
  const qsizetype lf = bytes.indexOf("\n\n");
  if (crlf < 0 && lf < 0) return -1;
  if (crlf < 0) return lf + 2;
  if (lf < 0) return crlf + 4;
  return std::min(crlf + 4, lf + 2);
}

// Decides on one request and fills the slot when it is the awaited callback.
class CallbackHandler {
 public:
  CallbackHandler(QString path, std::optional<QString> expected_state)
      : path_(std::move(path)), expected_state_(std::move(expected_state)) {}

  const std::optional<AuthResult>& slot() const { return slot_; }

  QByteArray answer(const QByteArray& head) {
    const QList<QByteArray> words = head.left(head.indexOf('\n')).trimmed().split(' ');
    if (words.size() != 3 || !words[2].startsWith("HTTP/")) return http_answer(400, "Bad Request", "Bad request");
    if (words[0] != "GET") return http_answer(405, "Method Not Allowed", "Method not allowed");
    const QByteArray& target = words[1];
    const qsizetype question = target.indexOf('?');
    if (QString::fromLatin1(target.left(question < 0 ? target.size() : question)) != path_)
      return http_answer(404, "Not Found", "Not found");
    if (slot_) return http_answer(409, "Conflict", "Callback already received");
    const QHash<QString, QString> query = first_query_values(question < 0 ? QByteArray() : target.mid(question + 1));
    const std::optional<QString> code = optional_value(query, QStringLiteral("code"));
    const std::optional<QString> state = optional_value(query, QStringLiteral("state"));
    const std::optional<QString> error = optional_value(query, QStringLiteral("error"));
    if (expected_state_ && state != expected_state_) {
      return state ? http_answer(400, "Bad Request", "Invalid state")
                   : http_answer(400, "Bad Request", "Missing code/state");
    }
    if (error) {
      slot_ = AuthResult{{}, state.value_or(QString()), error, optional_value(query, QStringLiteral("error_description"))};
      return html_answer(ERROR_PAGE);
    }
    if (!code || !state) return http_answer(400, "Bad Request", "Missing code/state");
    slot_ = AuthResult{*code, *state, std::nullopt, std::nullopt};
    return html_answer(SUCCESS_PAGE);
  }

 private:
  const QString path_;
  const std::optional<QString> expected_state_;
  std::optional<AuthResult> slot_;
};

}  // namespace

AuthResult run_loopback_server(const LoopbackOptions& options) {
  const QUrl redirect(options.redirect_uri);
  const quint16 port = static_cast<quint16>(redirect.port(DEFAULT_PORT));
  const QString path = redirect.path().isEmpty() ? QStringLiteral("/callback") : redirect.path();

  // The loop first: on a thread that Qt did not start, it brings the event dispatcher the
  // server's socket registers with.
  QEventLoop loop;
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, port)) throw ListenerBindError(server.errorString());

  CallbackHandler handler(path, options.expected_state);
  QList<QPointer<QTcpSocket>> sockets;
  QHash<QTcpSocket*, QByteArray> received;

  const auto read_request = [&](QTcpSocket* socket) {
    auto pending = received.find(socket);
    if (pending == received.end()) {  // already answered
      socket->readAll();
      return;
    }
    pending->append(socket->read(MAX_REQUEST_BYTES + 1 - pending->size()));
    const qsizetype end = head_end(*pending);
    QByteArray reply;
    if (end >= 0 && end <= MAX_REQUEST_BYTES) reply = handler.answer(pending->left(end));
    else if (pending->size() > MAX_REQUEST_BYTES) reply = http_answer(431, "Request Header Fields Too Large", "Request too large");
    else return;
    received.erase(pending);
    socket->write(reply);
    socket->disconnectFromHost();
    if (handler.slot()) loop.quit();
  };
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      sockets.append(socket);
      received.insert(socket, {});
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [&read_request, socket] { read_request(socket); });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [&received, socket] { received.remove(socket); });
      // A client that has not sent its request in time is dropped.
      QTimer::singleShot(REQUEST_READ_MS, socket, [&received, socket] {
        if (received.remove(socket)) socket->abort();
      });
    }
  });

  const QDeadlineTimer deadline(std::max(MIN_WAIT_SEC, options.timeout_sec) * 1000LL);
  bool cancelled = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    cancelled = options.cancelled && options.cancelled();
    if (cancelled || deadline.hasExpired()) loop.quit();
  });
  poll.start(POLL_MS);
  cancelled = options.cancelled && options.cancelled();
  if (!cancelled) loop.exec(QEventLoop::ExcludeUserInputEvents);
  poll.stop();
  server.close();
  // The last answers are handed to the system before the connections close.
  for (const QPointer<QTcpSocket>& socket : sockets) {
    if (!socket) continue;
    socket->disconnect();
    if (socket->bytesToWrite() > 0) socket->waitForBytesWritten(FINAL_WRITE_MS);
    socket->abort();
  }

  if (handler.slot()) return *handler.slot();
  if (cancelled) throw OAuthCancelledError();
  throw OAuthTimeoutError(QStringLiteral("Timeout attente callback OAuth"));
}

}  // namespace microsoft_oauth
