// The tests' certificate authority, driven through the openssl command line.
#include "test_ca.h"

#include "test_support.h"

#include <QDir>
#include <QProcess>

namespace test_support {

namespace {

// Certificates are made by running openssl as a child process, and the steps share nothing but
// files on disk. create() picks the folder and writes the self-signed CA pair into it;
// issue_server_certificate() signs with that pair, so it needs create() first, while the
// self-signed kind stands alone. Both kinds, like the CA, get an EC P-256 key stored without a
// passphrase, so no run has to ask for one. Each run goes through openssl(), which keeps the
// message of the latest failure.
const QStringList EC_KEY = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

}  // namespace

// Success means the program ended by itself within 60 s with exit code 0; a program that cannot
// start fails the same wait. A later success leaves error_ as it was, so error() tells something
// only right after a failure.
bool TestCa::openssl(const QStringList& arguments) {
  QProcess process;
  // With the null device as input, a prompt reads end of file at once instead of blocking until
  // the timeout.
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(QStringLiteral("openssl"), arguments);
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    error_ = QStringLiteral("openssl %1 a échoué : %2")
                 .arg(arguments.value(0), QString::fromUtf8(process.readAllStandardError()));
    return false;
  }
  return true;
}

bool TestCa::create(const QString& folder, const QString& common_name) {
  // Set before the command is built, because key_path() and certificate_path() derive from it.
  folder_ = folder;
  QDir().mkpath(folder_);
  return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + EC_KEY +
                 QStringList{QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=") + common_name, QStringLiteral("-addext"),
                             QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                             QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"), QStringLiteral("-keyout"),
                             key_path(), QStringLiteral("-out"), certificate_path()});
}

namespace {

QString subject_alternative_names(const QStringList& dns_names, const QStringList& ip_addresses) {
  QStringList names;
  for (const QString& name : dns_names) names << QStringLiteral("DNS:") + name;
  for (const QString& address : ip_addresses) names << QStringLiteral("IP:") + address;
  return names.join(QLatin1Char(','));
}

}  // namespace

ServerCertificate TestCa::issue_self_signed_certificate(const QString& folder, const QString& file_stem,
                                                        const QStringList& dns_names, const QStringList& ip_addresses) {
  QDir().mkpath(folder);
  const QString stem = folder + QLatin1Char('/') + file_stem;
  const ServerCertificate issued{stem + QStringLiteral(".crt"), stem + QStringLiteral(".key")};
  // With -x509, req writes a finished certificate signed by the new key instead of a request. The
  // common name is the first address, or the first DNS name when there is no address.
  if (!openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + EC_KEY +
               QStringList{QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                           QStringLiteral("/CN=") + ip_addresses.value(0, dns_names.value(0)), QStringLiteral("-addext"),
                           QStringLiteral("subjectAltName=") + subject_alternative_names(dns_names, ip_addresses),
                           QStringLiteral("-addext"), QStringLiteral("basicConstraints=CA:FALSE"),
                           QStringLiteral("-keyout"), issued.key_path, QStringLiteral("-out"), issued.certificate_path})) {
    return {};
  }
  return issued;
}

// Works in two steps: a new key with its signing request, then the CA's signature on that request.
// The .csr and .ext files stay in the folder beside the results. The stem must not be "ca", since
// the new key would then overwrite the CA's own.
ServerCertificate TestCa::issue_server_certificate(const QString& file_stem, const QString& common_name,
                                                   const QStringList& dns_names, const QStringList& ip_addresses) {
  const QString stem = folder_ + QLatin1Char('/') + file_stem;
  const ServerCertificate issued{stem + QStringLiteral(".crt"), stem + QStringLiteral(".key")};
  if (!openssl(QStringList{QStringLiteral("req")} + EC_KEY +
               QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=") + common_name, QStringLiteral("-keyout"),
                           issued.key_path, QStringLiteral("-out"), stem + QStringLiteral(".csr")})) {
    return {};
  }
  const QString alternative_names = subject_alternative_names(dns_names, ip_addresses);
  QByteArray extensions = "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n";
  // Left out when no names are given, so that the extension file holds no subjectAltName without a
  // value.
  if (!alternative_names.isEmpty()) extensions += "subjectAltName=" + alternative_names.toUtf8() + '\n';
  write_file(stem + QStringLiteral(".ext"), extensions);
  // The extensions come from the .ext file because x509 does not take them from the request by
  // default. -CAcreateserial creates the CA's serial file on first use, and later certificates
  // carry on from it.
  if (!openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), stem + QStringLiteral(".csr"),
                QStringLiteral("-CA"), certificate_path(), QStringLiteral("-CAkey"), key_path(),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("30"),
                QStringLiteral("-extfile"), stem + QStringLiteral(".ext"), QStringLiteral("-out"),
                issued.certificate_path})) {
    return {};
  }
  return issued;
}

}  // namespace test_support
