#pragma once
// A test CA and a server certificate signed by it, made with the openssl command line into a
// folder: ca.crt, ca.key, server.crt, server.key.

#include <QString>

namespace test_support {

struct TestCertificates {
  QString ca_certificate;
  QString server_certificate;
  QString server_key;
};

// `subject_alt_name` as openssl writes it ("IP:127.0.0.1"). False with the reason in `error`.
bool make_test_certificates(const QString& folder, const QString& common_name, const QString& subject_alt_name,
                            TestCertificates* certificates, QString* error);

}  // namespace test_support
