#pragma once
// A token endpoint on 127.0.0.1 over HTTPS, for the OAuth tests: its certificate comes from a
// test CA made at start, it runs on a thread of its own (so that product code blocking the test
// thread is still answered), records every request and answers each with the test's handler.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace token_endpoint_stub {

struct Request {
  QByteArray head;  // request line and headers
  QByteArray method;
  QByteArray path;
  QByteArray body;
  // The form fields of the body, in their order.
  QList<std::pair<QString, QString>> fields() const {
    QList<std::pair<QString, QString>> out;
    for (const auto& [name, value] : QUrlQuery(QString::fromLatin1(QByteArray(body).replace('+', "%20"))).queryItems(QUrl::FullyDecoded))
      out.append({name, value});
    return out;
  }
};

struct Reply {
  int status = 200;
  QByteArray body;
  QByteArray content_type = "application/json";
  bool close_without_answer = false;
};

// A test CA and a server certificate for 127.0.0.1 made with the openssl tool.
class TestCertificates {
 public:
  TestCertificates() {
    const QString d = dir_.path();
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
        QStringList{QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=Zorva test CA"),
                    QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"), QStringLiteral("-keyout"), d + "/ca.key",
                    QStringLiteral("-out"), d + "/ca.crt"});
    run(QStringList{QStringLiteral("req")} + ec +
        QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=zorva test https"), QStringLiteral("-keyout"),
                    d + "/server.key", QStringLiteral("-out"), d + "/server.csr"});
    QFile ext(d + "/server.ext");
    ext.open(QIODevice::WriteOnly);
    ext.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
    ext.close();
    run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), d + "/server.csr", QStringLiteral("-CA"),
         d + "/ca.crt", QStringLiteral("-CAkey"), d + "/ca.key", QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
         QStringLiteral("30"), QStringLiteral("-extfile"), d + "/server.ext", QStringLiteral("-out"), d + "/server.crt"});
    ca = QSslCertificate::fromPath(d + "/ca.crt");
    server = QSslCertificate::fromPath(d + "/server.crt").value(0);
    QFile key_file(d + "/server.key");
    key_file.open(QIODevice::ReadOnly);
    key = QSslKey(key_file.readAll(), QSsl::Ec);
  }

  QList<QSslCertificate> ca;
  QSslCertificate server;
  QSslKey key;

 private:
  void run(const QStringList& arguments) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    openssl.waitForFinished(30000);
  }
  QTemporaryDir dir_;
};

class TokenEndpointStub {
 public:
  using Handler = std::function<Reply(const Request&)>;

  explicit TokenEndpointStub(Handler handler) : handler_(std::move(handler)) {
    std::promise<quint16> port;
    thread_ = std::thread([this, &port] { serve(port); });
    port_ = port.get_future().get();
  }
  ~TokenEndpointStub() {
    stop_ = true;
    thread_.join();
  }

  quint16 port() const { return port_; }
  QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(port_); }
  const QList<QSslCertificate>& ca() const { return certificates_.ca; }

  void set_handler(Handler handler) {
    const std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  QList<Request> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Keeps the descriptor of each accepted connection for the TLS socket made on it.
  class DescriptorServer final : public QTcpServer {
   public:
    QList<qintptr> pending;

   protected:
    void incomingConnection(qintptr descriptor) override { pending.append(descriptor); }
  };

  void serve(std::promise<quint16>& port) {
    DescriptorServer server;
    server.listen(QHostAddress::LocalHost, 0);
    port.set_value(server.serverPort());
    while (!stop_) {
      server.waitForNewConnection(50);
      while (!server.pending.isEmpty()) handle(server.pending.takeFirst());
    }
  }

  void handle(qintptr descriptor) {
    QSslSocket socket;
    socket.setSocketDescriptor(descriptor);
    socket.setLocalCertificate(certificates_.server);
    socket.setPrivateKey(certificates_.key);
    socket.startServerEncryption();
    if (!socket.waitForEncrypted(5000)) return;
    QByteArray bytes;
    while (!bytes.contains("\r\n\r\n") && socket.waitForReadyRead(5000)) bytes += socket.readAll();
    const qsizetype head_end = bytes.indexOf("\r\n\r\n");
    if (head_end < 0) return;
    const QByteArray head = bytes.left(head_end);
    qsizetype length = 0;
    for (const QByteArray& line : head.split('\n')) {
      if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    }
    QByteArray body = bytes.mid(head_end + 4);
    while (body.size() < length && socket.waitForReadyRead(5000)) body += socket.readAll();
    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    const Request request{head, words.value(0), words.value(1), body};
    Reply reply;
    {
      const std::lock_guard lock(mutex_);
      requests_.append(request);
      reply = handler_(request);
    }
    if (reply.close_without_answer) return;
    socket.write("HTTP/1.1 " + QByteArray::number(reply.status) + " Stub\r\nContent-Type: " + reply.content_type +
                 "\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                 reply.body);
    socket.waitForBytesWritten(5000);
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(2000);
  }

  TestCertificates certificates_;
  Handler handler_;
  mutable std::mutex mutex_;
  QList<Request> requests_;
  std::atomic_bool stop_ = false;
  quint16 port_ = 0;
  std::thread thread_;
};

}  // namespace token_endpoint_stub
