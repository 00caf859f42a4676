// The test CA and server certificate of the loopback TLS servers.
#include "test_certificates.h"

#include "test_support.h"

#include <QDir>

namespace test_support {

// Three openssl runs build on each other through files in the folder: the self-signed CA, the
// server's key and signing request, then the server certificate signed by the CA. The first
// failing run ends the function, leaving the files written so far. Both output pointers may be
// null, and the certificate paths are filled in only after all three runs succeed.
bool make_test_certificates(const QString& folder, const QString& common_name, const QString& subject_alt_name,
                            TestCertificates* certificates, QString* error) {
  QDir().mkpath(folder);
  const auto in = [&folder](const char* name) { return QDir(folder).filePath(QString::fromLatin1(name)); };
  const auto openssl = [&](const QStringList& arguments) {
    QByteArray errors;
    if (run_program(QStringLiteral("openssl"), arguments, nullptr, &errors) == 0) return true;
    // The message quotes the whole command line. When openssl cannot start or times out,
    // run_program leaves `errors` empty and nothing follows the colon.
    if (error) *error = QStringLiteral("openssl %1 a échoué : %2").arg(arguments.join(u' '), QString::fromUtf8(errors));
    return false;
  };
  // Used for both the CA's and the server's key; -nodes leaves them unencrypted, so neither
  // openssl nor a server loading them needs a passphrase.
  const QStringList key = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
  if (!openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + key +
               QStringList{QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                           QStringLiteral("/CN=Zorva test CA"), QStringLiteral("-addext"),
                           QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                           QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"), QStringLiteral("-keyout"),
                           in("ca.key"), QStringLiteral("-out"), in("ca.crt")})) {
    return false;
  }
  if (!openssl(QStringList{QStringLiteral("req")} + key +
               QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=") + common_name, QStringLiteral("-keyout"),
                           in("server.key"), QStringLiteral("-out"), in("server.csr")})) {
    return false;
  }
  write_file(in("server.ext"), QStringLiteral("subjectAltName=%1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
                                   .arg(subject_alt_name)
                                   .toUtf8());
  // Reads the request, the extension file and the CA pair, so it has to come last.
  if (!openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), in("server.csr"),
                QStringLiteral("-CA"), in("ca.crt"), QStringLiteral("-CAkey"), in("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("30"),
                QStringLiteral("-extfile"), in("server.ext"), QStringLiteral("-out"), in("server.crt")})) {
    return false;
  }
  if (certificates) *certificates = {in("ca.crt"), in("server.crt"), in("server.key")};
  return true;
}

}  // namespace test_support
