#pragma once
// A scripted HTTPS server on loopback for the tests, on a free port of its own and a thread of
// its own (so a client may block the test's thread). It listens on 127.0.0.1, 127.0.0.2 and ::1
// on one port, with one certificate, and answers each request from a route chosen by the path
// (the query is ignored): a status and headers, then a body sent whole, in timed chunks, or cut
// short; or nothing at all. Unknown paths answer 404. Every answer closes its connection.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>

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

  static HttpsRoute redirect(const QByteArray& location, int status = 302);
  static HttpsRoute text(int status, const QByteArray& reason, const QByteArray& body = {});
};

struct RecordedRequest {
  QByteArray method;
  QByteArray target;                   // path and query as sent
  QMap<QByteArray, QByteArray> headers;  // names lower-cased
};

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
  HttpsRoute route_for(const QByteArray& path) const;

  // TCP connections accepted (a failed handshake counts), and the requests read, in order.
  int connection_count() const;
  QList<RecordedRequest> requests() const;
  void record_connection();
  void record_request(const RecordedRequest& request);
  void reset_counts();

 private:
  class Core;
  std::unique_ptr<QThread> thread_;
  Core* core_ = nullptr;
  quint16 port_ = 0;
  mutable QMutex mutex_;
  QMap<QByteArray, HttpsRoute> routes_;
  int connections_ = 0;
  QList<RecordedRequest> requests_;
};

}  // namespace test_support
