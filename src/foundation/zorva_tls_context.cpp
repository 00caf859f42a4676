// The CA bundle beside the program, checked against its manifest, and the TLS contexts built on it.
#include "foundation/zorva_tls_context.h"

#include "foundation/console_tags.h"
#include "foundation/zorva_json_text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>

#include <cstdio>

namespace zorva_tls_context {

namespace {

// Finds the PEM bundle below a list of root folders, hashes it, compares the digest with the
// expected one and builds a verifying Qt TLS configuration from it. Control runs from
// build_windows_union_ssl_context to resolve_ca_bundle_path, which gets the digest through
// load_bundle_manifest and then walks the candidate paths. The resolving step reports a problem as
// a value carrying an error word; the building step turns it into a WindowsTlsBundleError. Nothing
// is kept between calls, so each build reads and hashes the bundle again.
constexpr qint64 READ_CHUNK_BYTES = 65536;

// Order is the priority, since callers take the first path that exists: both folders of one root
// come before the next root. Roots /a and /b give /a/certificates, /a/resources/certificates,
// /b/certificates, /b/resources/certificates. A root listed twice adds nothing.
QStringList paths_below_roots(const QStringList& roots, const QString& file_name) {
  QStringList paths;
  for (const QString& root : roots) {
    for (const QString& folder : {QStringLiteral("certificates"), QStringLiteral("resources/certificates")}) {
      const QString path = QDir(root).filePath(folder + QLatin1Char('/') + file_name);
      if (!paths.contains(path)) paths << path;
    }
  }
  return paths;
}

// The path stays empty so that a rejected file cannot be loaded by a caller. Digest and size are
// passed only for a hash mismatch, the one refusal made after the whole file was read.
CaBundleResolution invalid(const QString& error, const QString& sha256 = {}, qint64 size = 0) {
  return {CaBundleSource::INVALID, {}, sha256, sha256.left(SHORT_HASH_LEN), size, error};
}

}  // namespace

QString source_text(CaBundleSource source) {
  switch (source) {
    case CaBundleSource::BUNDLED:
      return QStringLiteral("bundled");
    case CaBundleSource::MISSING:
      return QStringLiteral("missing");
    // Leaves the switch for the shared return, which also covers a value outside the enumeration.
    case CaBundleSource::INVALID:
      break;
  }
  return QStringLiteral("invalid");
}

// The base class keeps the message as UTF-8, which is why technical_details() reads what() back
// with fromUtf8.
WindowsTlsBundleError::WindowsTlsBundleError(QString error_code, const QString& technical_message)
    : std::runtime_error(technical_message.toStdString()), error_code_(std::move(error_code)) {}

QString WindowsTlsBundleError::user_message() const { return QStringLiteral("Échec du téléchargement."); }

QString WindowsTlsBundleError::technical_details() const { return QString::fromUtf8(what()); }

QStringList candidate_bundle_paths(const QStringList& roots) {
  return paths_below_roots(roots, QString::fromLatin1(BUNDLE_FILENAME));
}

boost::json::object load_bundle_manifest(const std::optional<QString>& manifest_path, const QStringList& roots) {
  QString path = manifest_path.value_or(QString());
  // A path given by the caller is used alone: if it cannot be opened, the roots are not searched
  // instead.
  if (!manifest_path) {
    for (const QString& candidate : paths_below_roots(roots, QString::fromLatin1(MANIFEST_FILENAME))) {
      if (QFileInfo::exists(candidate)) {
        path = candidate;
        // The first manifest that exists is final; if it turns out to be malformed, later roots
        // are not tried.
        break;
      }
    }
  }
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
  try {
    const boost::json::value manifest = zorva_json_text::parse_strict(file.readAll());
    return manifest.is_object() ? manifest.as_object() : boost::json::object{};
  } catch (const std::exception&) {
    return {};
  }
}

CaBundleResolution resolve_ca_bundle_path(const std::optional<QString>& expected_sha256, const QStringList& roots) {
  QString expected;
  if (expected_sha256) {
    expected = *expected_sha256;
  } else {
    const boost::json::object manifest = load_bundle_manifest({}, roots);
    // A value that is not a JSON string counts as absent.
    if (const auto* value = manifest.if_contains("sha256"); value && value->is_string()) {
      expected = QString::fromUtf8(value->as_string().data(), static_cast<qsizetype>(value->as_string().size()));
    }
  }
  // The computed digest is lower-case hex without spaces, so the expected one is brought to the
  // same form: " AB12\n" becomes "ab12".
  expected = expected.trimmed().toLower();

  for (const QString& path : candidate_bundle_paths(roots)) {
    // Absent paths and folders are skipped, but the first regular file decides: when it is
    // unreadable, empty or mismatching, the function returns instead of trying the next root.
    if (!QFileInfo(path).isFile()) continue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return invalid(QStringLiteral("bundle_unreadable"));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 size = 0;
    while (!file.atEnd()) {
      const QByteArray chunk = file.read(READ_CHUNK_BYTES);
      // An empty chunk alone is no failure; the file's error state tells a failed read from the
      // end of the data.
      if (chunk.isEmpty() && file.error() != QFileDevice::NoError) return invalid(QStringLiteral("bundle_unreadable"));
      hash.addData(chunk);
      // Counted from the bytes hashed, so that size and digest describe the same content.
      size += chunk.size();
    }
    if (size == 0) return invalid(QStringLiteral("bundle_empty"));
    const QString digest = QString::fromLatin1(hash.result().toHex());
    if (!expected.isEmpty() && expected != digest) return invalid(QStringLiteral("bundle_hash_mismatch"), digest, size);
    std::printf("%s source=bundled bundle_hash=%s\n", console_tags::TLS_CERTIFICATES,
                qPrintable(digest.left(SHORT_HASH_LEN)));
    std::fflush(stdout);
    return {CaBundleSource::BUNDLED, path, digest, digest.left(SHORT_HASH_LEN), size, {}};
  }
  // Reached only when no candidate was a regular file.
  return {CaBundleSource::MISSING, {}, {}, {}, 0, QStringLiteral("bundle_missing")};
}

QSslConfiguration build_windows_union_ssl_context(const QStringList& roots) {
  const CaBundleResolution bundle = resolve_ca_bundle_path({}, roots);
  // A missing bundle has its own code; the other refusals share tls_bundle_invalid and differ in
  // the reason, for example "CA_BUNDLE_INVALID:bundle_empty".
  if (bundle.source == CaBundleSource::MISSING) {
    throw WindowsTlsBundleError(QStringLiteral("tls_bundle_missing"), QStringLiteral("CA_BUNDLE_MISSING:") + bundle.error);
  }
  if (bundle.source != CaBundleSource::BUNDLED) {
    const QString reason = bundle.error.isEmpty() ? source_text(bundle.source) : bundle.error;
    throw WindowsTlsBundleError(QStringLiteral("tls_bundle_invalid"), QStringLiteral("CA_BUNDLE_INVALID:") + reason);
  }

  const QList<QSslCertificate> bundled = QSslCertificate::fromPath(bundle.path, QSsl::Pem);
  // Resolving looks at bytes and digest, not at their format, so a non-empty file without a PEM
  // certificate is found out here.
  if (bundled.isEmpty()) {
    throw WindowsTlsBundleError(QStringLiteral("tls_bundle_invalid"),
                                QStringLiteral("bundle_unreadable:no PEM certificate could be loaded from ") + bundle.path);
  }
  // This is a copy: the changes below do not touch the application's default configuration.
  QSslConfiguration context = QSslConfiguration::defaultConfiguration();
  // Setting roots explicitly ends Qt's on-demand loading of the system's: join them here.
  context.setCaCertificates(QSslConfiguration::systemCaCertificates() + bundled);
  context.setPeerVerifyMode(QSslSocket::VerifyPeer);
  // Qt always checks the host name of a verified peer; only the verify mode can turn it off.
  if (context.peerVerifyMode() != QSslSocket::VerifyPeer) {
    throw WindowsTlsBundleError(QStringLiteral("tls_verify_downgraded"), QStringLiteral("verify_disabled"));
  }
  return context;
}

}  // namespace zorva_tls_context
