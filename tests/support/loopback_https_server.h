#pragma once
// A scripted HTTPS server on loopback for the tests, on a free port of its own and a thread of
// its own (so a client may block the test's thread). It listens on 127.0.0.1, 127.0.0.2 and ::1
// on one port, with one certificate, and answers each request from a route chosen by the path
// (the query is ignored): a status and headers, then a body sent whole, in timed chunks, or cut
// short; or nothing at all. Unknown paths answer 404. An answer closes its connection unless its
// route keeps it alive (HTTP/1.1 keep-alive: the next request is read on the same connection).
// Handlers chosen by method and a pattern of the decoded path build answers per request, and an
// answer may be held back on a timer (never blocking the server's thread).

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace test_support {

struct HttpsRoute {
  int status = 200;
  QByteArray reason = "OK";
  QList<QPair<QByteArray, QByteArray>> headers{};
  QByteArray body{};
  qint64 body_repeat = 1;                           // the body is sent this many times over
  bool send_content_length = true;
  std::optional<QByteArray> content_length_text{};  // replaces the true length in the header
  int chunk_bytes = 0;                              // with chunk_delay_ms: bytes per timed chunk
  int chunk_delay_ms = 0;
  qint64 close_after_bytes = -1;                    // closes the connection after this many body bytes
  bool silent = false;                              // reads the request and never answers
  bool keep_alive = false;                          // the connection stays open for the next request
  int delay_ms = 0;                                 // the answer starts after this delay

  static HttpsRoute redirect(const QByteArray& location, int status = 302);
  static HttpsRoute text(int status, const QByteArray& reason, const QByteArray& body = {});
};

struct RecordedRequest {
  QByteArray method;
  QByteArray target;                   // path and query as sent
  QMap<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body = {};                // as long as its Content-Length
  int connection = 0;                  // 1 for the first connection served, 2 for the next...

  QString path() const;                     // percent-decoded
  QMap<QString, QString> query() const;     // decoded ("+" as a blank)
};

// "a=b&c=d" decoded as a form or a query.
QMap<QString, QString> decode_form(const QByteArray& text);

// Builds the answer to one request; runs on the server's thread.
using HttpsHandler = std::function<HttpsRoute(const RecordedRequest& request)>;

class LoopbackHttpsServer {
 public:
  LoopbackHttpsServer();
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  // Starts serving with the PEM certificate and key given; false when it cannot listen.
  bool start(const QString& certificate_path, const QString& key_path);
  void stop();
  quint16 port() const { return port_; }
  // "https://<host>:<port><path>".
  QString url(const QString& path, const QString& host = QStringLiteral("localhost")) const;

  void set_route(const QByteArray& path, const HttpsRoute& route);
  // A handler for the method and the whole decoded path matching the pattern; handlers win over
  // routes, and a later handler over an earlier one.
  void set_handler(const QByteArray& method, const QString& path_pattern, HttpsHandler handler);
  HttpsRoute route_for(const QByteArray& path) const;
  HttpsRoute answer_for(const RecordedRequest& request);

  // TCP connections accepted (a failed handshake counts), and the requests read, in order.
  int connection_count() const;
  QList<RecordedRequest> requests() const;
  void record_connection();
  void record_request(const RecordedRequest& request);
  void reset_counts();
  // Connections that finished their handshake, numbered from 1 in order.
  int next_served_connection();
  // The most requests read and not yet answered at one moment.
  int max_in_flight() const;
  void answer_done();

 private:
  class Core;
  std::unique_ptr<QThread> thread_;
  Core* core_ = nullptr;
  quint16 port_ = 0;
  mutable QMutex mutex_;
  QMap<QByteArray, HttpsRoute> routes_;
  struct HandlerEntry {
    QByteArray method;
    QRegularExpression pattern;
    HttpsHandler handler;
  };
  QList<HandlerEntry> handlers_;
  int connections_ = 0;
  int served_connections_ = 0;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  QList<RecordedRequest> requests_;
};

}  // namespace test_support
