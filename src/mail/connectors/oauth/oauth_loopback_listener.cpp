// The loopback HTTP listener of the OAuth sign-ins.
#include "mail/connectors/oauth/oauth_loopback_listener.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace oauth_loopback_listener {

LoopbackListenError::LoopbackListenError(const QString& text, bool address_in_use)
    : std::runtime_error(text.toStdString()), address_in_use_(address_in_use) {}

RedirectParameters parse_redirect_query(const QByteArray& query, bool* repeated) {
  RedirectParameters parameters;
  bool twice = false;
  for (const QByteArray& pair : query.split('&')) {
    if (pair.isEmpty()) continue;
    const qsizetype equals = pair.indexOf('=');
    QByteArray key = equals < 0 ? pair : pair.left(equals);
    QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
    key.replace('+', ' ');
    value.replace('+', ' ');
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(key));
    if (parameters.contains(name)) {
      twice = true;
      continue;
    }
    parameters.insert(name, QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
  }
  if (repeated) *repeated = twice;
  return parameters;
}

LoopbackListener::LoopbackListener(quint16 port) {
  // A thread that Qt did not start gets its event dispatcher with its first event loop; the
  // server's socket notifier needs it from the start.
  if (QThread::currentThread()->eventDispatcher() == nullptr) QEventLoop ensure_dispatcher;
  server_ = std::make_unique<QTcpServer>();
  if (!server_->listen(QHostAddress::LocalHost, port)) {
    const bool in_use = server_->serverError() == QAbstractSocket::AddressInUseError;
    throw LoopbackListenError(in_use ? QStringLiteral("loopback listener: address already in use")
                                     : QStringLiteral("loopback listener: socket error %1")
                                           .arg(static_cast<int>(server_->serverError())),
                              in_use);
  }
}

LoopbackListener::~LoopbackListener() = default;

quint16 LoopbackListener::port() const { return server_->serverPort(); }

namespace {

QByteArray page_html(const ListenerPages& pages, const QString& text) {
  const auto escaped = [](const QString& value) { return value.toHtmlEscaped().toUtf8(); };
  return "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>" + escaped(pages.heading) +
         "</title></head><body><h1>" + escaped(pages.heading) + "</h1><p>" + escaped(text) + "</p></body></html>";
}

}  // namespace

QByteArray http_answer(int status, const QByteArray& reason, const QByteArray& content_type, const QByteArray& body) {
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

namespace {

void answer_and_close(QTcpSocket* socket, const QByteArray& bytes) {
  socket->write(bytes);
  socket->disconnectFromHost();
}

// One connection's request: collected until the blank line, bounded in size and time.
struct PendingRequest {
  QByteArray bytes;
  bool done = false;
};

constexpr int FINAL_WRITE_WAIT_MS = 500;

}  // namespace

WaitOutcome LoopbackListener::serve(const RequestHandler& handler, const std::function<bool()>& cancelled,
                                    int timeout_ms, int* requests_seen) {
  WaitOutcome outcome = WaitOutcome::timed_out;
  QEventLoop loop;
  bool finished = false;
  const auto finish = [&](WaitOutcome reason) {
    if (finished) return;
    finished = true;
    outcome = reason;
    loop.quit();
  };

  const auto handle_request = [&](QTcpSocket* socket, const QByteArray& head) {
    if (requests_seen) ++*requests_seen;
    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    RequestLine request;
    if (words.size() == 3) {
      const QByteArray& target = words[1];
      const qsizetype question = target.indexOf('?');
      request = {words[0], question < 0 ? target : target.left(question),
                 question < 0 ? QByteArray() : target.mid(question + 1)};
    }
    // Once the wait has ended, a request still queued changes nothing.
    const RequestDecision decision =
        finished ? RequestDecision{http_answer(409, "Conflict", "text/plain; charset=utf-8", "Already answered")}
                 : handler(request);
    answer_and_close(socket, decision.answer);
    if (decision.ends_wait) finish(WaitOutcome::redirect);
  };

  QHash<QTcpSocket*, PendingRequest> pending;
  const auto read_request = [&](QTcpSocket* socket) {
    PendingRequest& request = pending[socket];
    if (request.done) {
      socket->readAll();
      return;
    }
    request.bytes += socket->read(MAX_REQUEST_BYTES + 1 - request.bytes.size());
    const qsizetype end = request.bytes.indexOf("\r\n\r\n");
    if (end >= 0) {
      request.done = true;
      handle_request(socket, request.bytes.left(end + 2));
    } else if (request.bytes.size() > MAX_REQUEST_BYTES) {
      request.done = true;
      answer_and_close(socket, http_answer(431, "Request Header Fields Too Large", "text/plain; charset=utf-8",
                                           "Request too large"));
    }
  };
  const auto accept_connection = [&] {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
      pending.insert(socket, {});
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QObject::destroyed, [&pending, socket] { pending.remove(socket); });
      // A client that has not sent its whole request within the limit is dropped.
      QTimer::singleShot(REQUEST_READ_TIMEOUT_MS, socket, [&pending, socket] {
        if (!pending.value(socket).done) socket->abort();
      });
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [&read_request, socket] { read_request(socket); });
    }
  };
  const QMetaObject::Connection accepted = QObject::connect(server_.get(), &QTcpServer::newConnection, accept_connection);

  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (cancelled && cancelled()) finish(WaitOutcome::cancelled);
  });
  poll.start(CANCEL_POLL_MS);
  QTimer deadline;
  deadline.setSingleShot(true);
  // Never early: a coarse timer may fire 5 % before its time.
  deadline.setTimerType(Qt::PreciseTimer);
  QObject::connect(&deadline, &QTimer::timeout, [&] { finish(WaitOutcome::timed_out); });
  deadline.start(timeout_ms);

  if (cancelled && cancelled()) {
    outcome = WaitOutcome::cancelled;
  } else {
    accept_connection();
    loop.exec();
  }
  QObject::disconnect(accepted);
  // The sockets still open have handlers that capture this wait's state: the last answers are
  // handed to the system, then they are closed.
  for (QTcpSocket* socket : server_->findChildren<QTcpSocket*>()) {
    socket->disconnect();
    if (socket->bytesToWrite() > 0) socket->waitForBytesWritten(FINAL_WRITE_WAIT_MS);
    socket->abort();
    delete socket;
  }
  return outcome;
}

WaitResult LoopbackListener::wait_for_redirect(const WaitOptions& options) {
  WaitResult result{WaitOutcome::timed_out, {}, 0};
  const auto handler = [&](const RequestLine& request) -> RequestDecision {
    if (request.method != "GET" || request.path != "/")
      return {http_answer(404, "Not Found", "text/plain; charset=utf-8", "Not Found")};
    bool repeated = false;
    const RedirectParameters parameters = parse_redirect_query(request.query, &repeated);
    if (repeated || !options.accepts || !options.accepts(parameters)) {
      return {http_answer(400, "Bad Request", "text/html; charset=utf-8", page_html(options.pages, options.pages.failure_text))};
    }
    const bool success = !parameters.value(QStringLiteral("code")).isEmpty();
    result.parameters = parameters;
    return {http_answer(200, "OK", "text/html; charset=utf-8",
                        page_html(options.pages, success ? options.pages.success_text : options.pages.failure_text)),
            true};
  };
  result.outcome = serve(handler, options.cancelled, options.timeout_ms, &result.requests_seen);
  return result;
}

}  // namespace oauth_loopback_listener
