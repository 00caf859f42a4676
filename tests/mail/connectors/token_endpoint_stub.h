#pragma once
// A Microsoft token endpoint for the OAuth tests on the loopback HTTPS server of tests/support:
// its certificate from a test CA, every POST answered by the test's handler, the requests kept
// with their form fields in order.

#include "loopback_https_server.h"
#include "test_ca.h"

#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

namespace token_endpoint_stub {

struct Request {
  QByteArray head;  // the header lines, "name: value", lower-case names
  QByteArray method;
  QByteArray path;
  QByteArray body;
  // The form fields of the body, in their order.
  QList<std::pair<QString, QString>> fields() const {
    QList<std::pair<QString, QString>> out;
    for (const QByteArray& pair : body.split('&')) {
      const qsizetype equals = pair.indexOf('=');
      if (equals < 0) continue;
      const auto decoded = [](QByteArray part) { return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' '))); };
      out.append({decoded(pair.left(equals)), decoded(pair.mid(equals + 1))});
    }
    return out;
  }
};

struct Reply {
  int status = 200;
  QByteArray body;
  QByteArray content_type = "application/json";
};

class TokenEndpointStub {
 public:
  using Handler = std::function<Reply(const Request&)>;

  explicit TokenEndpointStub(Handler handler) : handler_(std::move(handler)) {
    test_support::TestCa authority;
    if (!authority.create(folder_.path())) qFatal("%s", qPrintable(authority.error()));
    const test_support::ServerCertificate certificate = authority.issue_server_certificate(
        QStringLiteral("microsoft"), QStringLiteral("zorva microsoft stand-in"), {QStringLiteral("localhost")},
        {QStringLiteral("127.0.0.1")});
    ca_ = QSslCertificate::fromPath(authority.certificate_path());
    if (!server_.start(certificate.certificate_path, certificate.key_path)) qFatal("token endpoint stub: no port");
    server_.set_handler("POST", QStringLiteral(".*"), [this](const test_support::RecordedRequest& recorded) {
      const std::lock_guard lock(mutex_);
      test_support::HttpsRoute route;
      const Reply reply = handler_(request_of(recorded));
      route.status = reply.status;
      route.reason = reply.status < 400 ? "OK" : "Error";
      route.headers = {{"Content-Type", reply.content_type}};
      route.body = reply.body;
      return route;
    });
  }

  QString origin() const { return server_.url(QString(), QStringLiteral("127.0.0.1")); }
  const QList<QSslCertificate>& ca() const { return ca_; }

  void set_handler(Handler handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  QList<Request> requests() const {
    QList<Request> out;
    for (const test_support::RecordedRequest& recorded : server_.requests()) out.append(request_of(recorded));
    return out;
  }

 private:
  static Request request_of(const test_support::RecordedRequest& recorded) {
    QByteArray head;
    for (auto it = recorded.headers.cbegin(); it != recorded.headers.cend(); ++it) head += it.key() + ": " + it.value() + "\r\n";
    return {head, recorded.method, QUrl(QString::fromLatin1(recorded.target)).path().toLatin1(), recorded.body};
  }

  QTemporaryDir folder_;
  QList<QSslCertificate> ca_;
  test_support::LoopbackHttpsServer server_;
  std::mutex mutex_;
  Handler handler_;
};

}  // namespace token_endpoint_stub
