#pragma once
// A loopback HTTPS server for the cloud stand-ins: QSslServer on 127.0.0.1 with a certificate of
// the test CA, on a thread of its own (so product code blocking the test thread is answered),
// HTTP/1.1 keep-alive, routes by method and path pattern, scripted answers (status, headers,
// body, a delay waited on a timer, a closed socket), and a record of every request.

#include "test_certificates.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class QEventLoop;

namespace test_support {

struct RecordedRequest {
  QByteArray method;
  QString path;                         // percent-decoded
  QByteArray raw_target;                // as sent
  QHash<QString, QString> query;        // decoded ("+" as a blank); the last value of a repeated key
  QHash<QByteArray, QByteArray> headers;  // lower-case names
  QByteArray body;
  int connection = 0;                   // 1 for the first connection accepted, 2 for the next...
};

struct ScriptedAnswer {
  int status = 200;
  QList<std::pair<QByteArray, QByteArray>> headers = {};
  QByteArray body = {};
  int delay_ms = 0;
  bool close_without_answer = false;
  QByteArray status_line = {};  // replaces "HTTP/1.1 <status> <reason>" when set

  static ScriptedAnswer json(int status, const QByteArray& body);
};

using Route = std::function<ScriptedAnswer(const RecordedRequest& request)>;

// "a=b&c=d" decoded as a form or a query.
QHash<QString, QString> decode_form(const QByteArray& text);

class LoopbackHttpsServer {
 public:
  // Starts at once; `valid()` tells whether it listens.
  explicit LoopbackHttpsServer(const TestCertificates& certificates);
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  bool valid() const { return port_ != 0; }
  quint16 port() const { return port_; }
  QString base_url() const;  // "https://127.0.0.1:<port>"
  QList<QSslCertificate> ca_certificates() const { return ca_; }

  // The path pattern must match the whole decoded path. Later routes win over earlier ones.
  void route(const QByteArray& method, const QString& path_pattern, Route handler);

  QList<RecordedRequest> requests() const;
  int connections_accepted() const;
  int max_in_flight() const;
  void clear_records();

 private:
  struct RouteEntry {
    QByteArray method;
    QRegularExpression pattern;
    Route handler;
  };
  void serve(const TestCertificates& certificates, std::function<void(quint16)> listening);
  ScriptedAnswer answer_for(const RecordedRequest& request);

  QList<QSslCertificate> ca_;
  quint16 port_ = 0;
  mutable std::mutex mutex_;
  QList<RouteEntry> routes_;
  QList<RecordedRequest> requests_;
  int connections_ = 0;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  QEventLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace test_support
