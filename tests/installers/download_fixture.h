#pragma once
// What the download suites share: a test CA, a loopback HTTPS server with its certificate for
// localhost, 127.0.0.1 and 127.0.0.2, and a resource folder whose CA bundle is that CA.

#include "loopback_https_server.h"
#include "test_ca.h"
#include "test_support.h"

#include "installers/windows_installer_service.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <memory>

namespace download_fixture {

inline QString sha256_hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Bytes that differ from one position to the next.
inline QByteArray payload(qsizetype size, char seed = 'a') {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
  return bytes;
}

// Writes root/certificates/cacert.pem and its manifest (the bundle's digest, or the one given).
inline bool write_resource_root(const QString& root, const QByteArray& bundle, const QString& manifest_sha = {}) {
  const QString sha = manifest_sha.isEmpty() ? sha256_hex(bundle) : manifest_sha;
  return test_support::write_file(root + QStringLiteral("/certificates/cacert.pem"), bundle) &&
         test_support::write_file(root + QStringLiteral("/certificates/certificate_bundle_manifest.json"),
                                  QStringLiteral("{\"sha256\": \"%1\"}").arg(sha).toUtf8());
}

class DownloadServer {
 public:
  bool start() {
    if (!folder_.isValid() || !ca_.create(folder_.filePath(QStringLiteral("ca")))) return false;
    const test_support::ServerCertificate certificate = ca_.issue_server_certificate(
        QStringLiteral("localhost"), QStringLiteral("localhost"), {QStringLiteral("localhost")},
        {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2"), QStringLiteral("::1")});
    resource_root_ = folder_.filePath(QStringLiteral("programme"));
    return !certificate.certificate_path.isEmpty() &&
           write_resource_root(resource_root_, test_support::read_file(ca_.certificate_path())) &&
           server_.start(certificate.certificate_path, certificate.key_path);
  }

  // Makes the test CA trusted by every TLS client of the process that keeps the defaults.
  void trust_by_default() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(ca_.certificate_path());
    QSslConfiguration::setDefaultConfiguration(configuration);
  }

  test_support::LoopbackHttpsServer& server() { return server_; }
  test_support::TestCa& ca() { return ca_; }
  QString resource_root() const { return resource_root_; }
  QString url(const QString& path, const QString& host = QStringLiteral("localhost")) const {
    return server_.url(path, host);
  }
  toolbox_windows_installer_service::WindowsHttpsDownloader downloader() const {
    return toolbox_windows_installer_service::WindowsHttpsDownloader({resource_root_});
  }

 private:
  QTemporaryDir folder_;
  test_support::TestCa ca_;
  test_support::LoopbackHttpsServer server_;
  QString resource_root_;
};

}  // namespace download_fixture
