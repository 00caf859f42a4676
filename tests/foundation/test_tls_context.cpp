// The CA bundle, its manifest check and the TLS contexts.
#include "output_capture.h"
#include "test_support.h"
#include "foundation/zorva_tls_context.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace zorva_tls_context;

namespace {

using test_support::read_file;

// QVERIFY only returns from this helper: when a write fails the test is marked as failed, but the
// caller carries on with its next line.
void write_file(const QString& path, const QByteArray& content) { QVERIFY(test_support::write_file(path, content)); }

// Runs the command line tool inside the given folder, so bare names such as ca.key are read and
// written there. The result is false when the tool can't be started, runs past 60 seconds, crashes
// or exits with a non-zero code. The exit code means something only after a normal exit, hence the
// order of the checks.
bool openssl(const QStringList& arguments, const QString& folder) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.start(QStringLiteral("openssl"), arguments);
  return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString sha256_of(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The default value doubles as the result when the server can't listen or the wait times out. A
// refusal is therefore proved by a non-empty error list, not by encrypted being false alone.
struct Handshake {
  bool encrypted = false;
  QList<QSslError::SslError> errors;
};

}  // namespace

class TestTlsContext : public QObject {
  Q_OBJECT

  QTemporaryDir pki_;
  // PEM bytes of the CA that signs server.pem. They are filled once by initTestCase and only read
  // afterwards.
  QByteArray test_ca_;
  // PEM bytes of a second self-signed CA that has signed nothing else, so trusting it must not
  // make the server acceptable.
  QByteArray other_ca_;

  // A loopback TLS server with the test CA's server certificate (localhost, 127.0.0.1).
  Handshake handshake(const QSslConfiguration& client_context, const QString& peer_name) {
    QSslServer server;
    QSslConfiguration server_context = QSslConfiguration::defaultConfiguration();
    server_context.setLocalCertificate(QSslCertificate(read_file(pki_.filePath(QStringLiteral("server.pem")))));
    server_context.setPrivateKey(QSslKey(read_file(pki_.filePath(QStringLiteral("server.key"))), QSsl::Rsa));
    // The client has no certificate to present; only the client's check of the server is under
    // test.
    server_context.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(server_context);
    // No port is given, so the system picks a free one, and the client reads it back through
    // serverPort().
    if (!server.listen(QHostAddress::LocalHost)) return {};

    QSslSocket client;
    client.setSslConfiguration(client_context);
    Handshake outcome;
    // The errors are only recorded. Without a call to ignoreSslErrors() the socket gives up the
    // handshake, which is the refusal the tests look for.
    connect(&client, &QSslSocket::sslErrors, [&outcome](const QList<QSslError>& errors) {
      for (const QSslError& error : errors) outcome.errors << error.error();
    });
    // Both spies have to exist before the connection starts, or an early signal would be missed.
    QSignalSpy encrypted(&client, &QSslSocket::encrypted);
    QSignalSpy failed(&client, &QSslSocket::errorOccurred);
    // The socket goes to the loopback address while peer_name is what the certificate is checked
    // against, so a name like wrong.example never needs a DNS lookup.
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort(), peer_name);
    // Server and client live in this one thread. qWaitFor keeps the event loop running for both,
    // whereas a blocking wait on the client would leave the server unable to answer.
    if (!QTest::qWaitFor([&] { return encrypted.count() + failed.count() > 0; }, 30000)) return {};
    outcome.encrypted = encrypted.count() > 0;
    return outcome;
  }

  // A resource root with a bundle and, when given, a manifest holding that digest.
  QString root_with(QTemporaryDir& folder, const QByteArray& bundle, const std::optional<QString>& manifest_sha) {
    const QString root = folder.filePath(QStringLiteral("programme"));
    write_file(root + QStringLiteral("/certificates/cacert.pem"), bundle);
    if (manifest_sha) {
      // The digest is inserted as given, so a caller can pass padding or upper case to exercise
      // the comparison.
      write_file(root + QStringLiteral("/certificates/certificate_bundle_manifest.json"),
                 QStringLiteral("{\"sha256\": \"%1\", \"source\": \"test\"}").arg(*manifest_sha).toUtf8());
    }
    return root;
  }

 private Q_SLOTS:
  // Qt Test runs this once before the test functions. The order matters: the last openssl command
  // reads ca.pem, ca.key, server.csr and san.cnf, which the earlier steps leave in the folder.
  void initTestCase() {
    const QString folder = pki_.path();
    const QString days = QStringLiteral("2");
    QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days",
                     days, "-subj", "/CN=Zorva Test CA"},
                    folder));
    QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other.key", "-out", "other.pem",
                     "-days", days, "-subj", "/CN=Zorva Other CA"},
                    folder));
    // Without -x509 this yields a signing request rather than a certificate; the test CA signs it
    // below.
    QVERIFY(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                     "/CN=localhost"},
                    folder));
    write_file(pki_.filePath(QStringLiteral("san.cnf")), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    QVERIFY(openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                     "-out", "server.pem", "-days", days, "-extfile", "san.cnf"},
                    folder));
    test_ca_ = read_file(pki_.filePath(QStringLiteral("ca.pem")));
    other_ca_ = read_file(pki_.filePath(QStringLiteral("other.pem")));
    QVERIFY(!test_ca_.isEmpty() && !other_ca_.isEmpty());
  }

  void handshake_succeeds_only_with_the_test_ca_and_the_right_host() {
    QTemporaryDir folder;
    // Two leading spaces, a trailing one and upper case hex: the context must still be built, so
    // the digest comparison has to ignore both padding and case.
    const QString manifest_sha = QStringLiteral("  %1 ").arg(sha256_of(test_ca_).toUpper());
    const QString root = root_with(folder, test_ca_, manifest_sha);
    const QSslConfiguration context = build_windows_union_ssl_context({root});
    QCOMPARE(context.peerVerifyMode(), QSslSocket::VerifyPeer);
    // The bundle holds a single certificate, so a count above one shows that others were merged
    // in.
    QVERIFY(context.caCertificates().size() > 1);  // the system's roots are kept

    QVERIFY(handshake(context, QStringLiteral("localhost")).encrypted);
    // Same context and same server as the successful handshake; only the expected name differs,
    // which pins the failure on the host name.
    const Handshake wrong_host = handshake(context, QStringLiteral("wrong.example"));
    QVERIFY(!wrong_host.encrypted);
    QVERIFY(wrong_host.errors.contains(QSslError::HostNameMismatch));

    QTemporaryDir other_folder;
    // An empty optional means no manifest is written, and the bundle is then accepted without a
    // digest check.
    const QSslConfiguration other_context = build_windows_union_ssl_context({root_with(other_folder, other_ca_, {})});
    const Handshake untrusted = handshake(other_context, QStringLiteral("localhost"));
    QVERIFY(!untrusted.encrypted);
    // Tells a real refusal apart from a timeout, which would return an empty Handshake.
    QVERIFY(!untrusted.errors.isEmpty());
  }

  void refused_bundles_data() {
    QTest::addColumn<QByteArray>("bundle");
    QTest::addColumn<bool>("with_bundle");
    QTest::addColumn<QString>("manifest");  // "right", "wrong", "none" or "not_object"
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("technical");  // exact text, or a prefix ending with ':'
    QTest::newRow("no bundle") << QByteArray() << false << "none" << "tls_bundle_missing"
                               << "CA_BUNDLE_MISSING:bundle_missing";
    // The single byte is no certificate either, yet the mismatch is expected: the digest is
    // checked before the content is parsed.
    QTest::newRow("digest mismatch") << QByteArray("x") << true << "wrong" << "tls_bundle_invalid"
                                     << "CA_BUNDLE_INVALID:bundle_hash_mismatch";
    QTest::newRow("empty bundle") << QByteArray() << true << "none" << "tls_bundle_invalid"
                                  << "CA_BUNDLE_INVALID:bundle_empty";
    // The digest matches here, so the refusal can only come from reading the certificates.
    QTest::newRow("plain text") << QByteArray("pas un certificat\n") << true << "right" << "tls_bundle_invalid"
                                << "bundle_unreadable:";
    // A manifest that is a JSON array supplies no digest, so the run gets past that check and
    // fails on the content instead.
    QTest::newRow("plain text, manifest not an object") << QByteArray("texte\n") << true << "not_object"
                                                        << "tls_bundle_invalid" << "bundle_unreadable:";
  }
  void refused_bundles() {
    QFETCH(QByteArray, bundle);
    QFETCH(bool, with_bundle);
    QFETCH(QString, manifest);
    QFETCH(QString, code);
    QFETCH(QString, technical);
    QTemporaryDir folder;
    const QString root = folder.filePath(QStringLiteral("programme"));
    const QString certificates = root + QStringLiteral("/certificates/");
    if (with_bundle) write_file(certificates + QStringLiteral("cacert.pem"), bundle);
    // A valid bundle under a later candidate is never looked at.
    write_file(root + QStringLiteral("/resources/certificates/cacert.pem"), test_ca_);
    // In the row without a bundle the later candidate would be found and accepted, so it is
    // removed to leave none at all.
    if (!with_bundle) QFile::remove(root + QStringLiteral("/resources/certificates/cacert.pem"));
    if (manifest == QLatin1String("right") || manifest == QLatin1String("wrong")) {
      // The wrong digest is that of the valid bundle under the later candidate. Falling back to
      // that file would succeed, and the test would notice.
      const QString digest = manifest == QLatin1String("right") ? sha256_of(bundle) : sha256_of(test_ca_);
      write_file(certificates + QStringLiteral("certificate_bundle_manifest.json"),
                 QStringLiteral("{\"sha256\": \"%1\"}").arg(digest).toUtf8());
    } else if (manifest == QLatin1String("not_object")) {
      write_file(certificates + QStringLiteral("certificate_bundle_manifest.json"), "[\"sha256\"]");
    }
    try {
      build_windows_union_ssl_context({root});
      QFAIL("the context was built");
    } catch (const WindowsTlsBundleError& error) {
      QCOMPARE(error.error_code(), code);
      // The text after the colon varies, so only the prefix is compared, along with the presence
      // of at least one more character.
      if (technical.endsWith(QLatin1Char(':'))) {
        QVERIFY2(error.technical_details().startsWith(technical) && error.technical_details().size() > technical.size(),
                 qPrintable(error.technical_details()));
      } else {
        QCOMPARE(error.technical_details(), technical);
      }
      QCOMPARE(QString::fromUtf8(error.what()), error.technical_details());
      QCOMPARE(error.user_message(), QStringLiteral("Échec du téléchargement."));
    }
  }

  void resolution_records_and_console_line() {
    QTemporaryDir folder;
    const QString root = root_with(folder, test_ca_, {});
    // The capture starts just before the call and ends right after it, so the exact comparison
    // below covers that one call's output.
    test_support::OutputCapture capture;
    const CaBundleResolution resolution = resolve_ca_bundle_path({}, {root});
    const QByteArray printed = capture.finish();
    QCOMPARE(resolution.source, CaBundleSource::BUNDLED);
    QCOMPARE(resolution.path, root + QStringLiteral("/certificates/cacert.pem"));
    QCOMPARE(resolution.sha256, sha256_of(test_ca_));
    QCOMPARE(resolution.short_hash, sha256_of(test_ca_).left(8));
    QCOMPARE(resolution.size_bytes, qint64(test_ca_.size()));
    QCOMPARE(QString::fromLatin1(printed), QStringLiteral("[TLS] source=bundled bundle_hash=%1\n").arg(resolution.short_hash));

    // A 64-digit digest can't equal "00". The refused result still carries the real digest and
    // size for diagnosis, but its path stays empty so that the file can't be used by mistake.
    const CaBundleResolution mismatch = resolve_ca_bundle_path(QStringLiteral("00"), {root});
    QCOMPARE(mismatch.source, CaBundleSource::INVALID);
    QCOMPARE(mismatch.error, QStringLiteral("bundle_hash_mismatch"));
    QCOMPARE(mismatch.sha256, sha256_of(test_ca_));
    QCOMPARE(mismatch.size_bytes, qint64(test_ca_.size()));
    QVERIFY(mismatch.path.isEmpty());
    QCOMPARE(source_text(mismatch.source), QStringLiteral("invalid"));
  }

  void candidates_and_manifest_lookup() {
    // Both places under the first root come before those of the second, with certificates ahead of
    // resources/certificates.
    QCOMPARE(candidate_bundle_paths({QStringLiteral("/a"), QStringLiteral("/b")}),
             QStringList({"/a/certificates/cacert.pem", "/a/resources/certificates/cacert.pem",
                          "/b/certificates/cacert.pem", "/b/resources/certificates/cacert.pem"}));
    QTemporaryDir folder;
    // Only the last of the four places for roots a and b holds a manifest, so the lookup has to
    // pass over the absent ones.
    write_file(folder.filePath(QStringLiteral("b/resources/certificates/certificate_bundle_manifest.json")),
               "{\"sha256\": \"abc\"}");
    const boost::json::object manifest = load_bundle_manifest({}, {folder.filePath("a"), folder.filePath("b")});
    QCOMPARE(QString::fromUtf8(manifest.at("sha256").as_string().c_str()), QStringLiteral("abc"));
    // JSON cut off in the middle: like a missing file, it must give an empty object rather than an
    // exception.
    write_file(folder.filePath(QStringLiteral("broken.json")), "{\"sha256\": ");
    QVERIFY(load_bundle_manifest(folder.filePath(QStringLiteral("broken.json"))).empty());
    QVERIFY(load_bundle_manifest(folder.filePath(QStringLiteral("absent.json"))).empty());
  }
};

// Provides a QCoreApplication, whose event loop the sockets need, without requiring a display.
QTEST_GUILESS_MAIN(TestTlsContext)
#include "test_tls_context.moc"
