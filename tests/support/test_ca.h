#pragma once
// A certificate authority for the tests, made with the openssl command line in a folder of its
// own: its certificate, and server certificates it issues for chosen host names and addresses.

#include <QString>
#include <QStringList>

namespace test_support {

struct ServerCertificate {
  QString certificate_path;  // PEM
  QString key_path;          // PEM, EC P-256
};

class TestCa {
 public:
  // Creates the CA's key and self-signed certificate in folder (created when missing), with the
  // common name given. On failure returns false and fills error().
  bool create(const QString& folder, const QString& common_name = QStringLiteral("Zorva test CA"));
  QString error() const { return error_; }

  QString certificate_path() const { return folder_ + QStringLiteral("/ca.crt"); }
  QString key_path() const { return folder_ + QStringLiteral("/ca.key"); }

  // Issues a server certificate for the names ("localhost") and addresses ("127.0.0.1") given,
  // written as <file_stem>.crt and <file_stem>.key in the CA's folder. Empty paths on failure.
  ServerCertificate issue_server_certificate(const QString& file_stem, const QString& common_name,
                                             const QStringList& dns_names, const QStringList& ip_addresses);
  // A server certificate signed by its own key (no authority), written as <file_stem>.crt and
  // <file_stem>.key in folder (created when missing); needs no create(). Empty paths on failure.
  ServerCertificate issue_self_signed_certificate(const QString& folder, const QString& file_stem,
                                                  const QStringList& dns_names, const QStringList& ip_addresses);

 private:
  bool openssl(const QStringList& arguments);

  QString folder_;
  QString error_;
};

}  // namespace test_support
