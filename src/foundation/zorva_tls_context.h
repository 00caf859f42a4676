#pragma once
// The CA bundle installed beside the program, checked against its manifest, and the TLS context
// of the installers' downloads: the system's roots joined with the bundle, certificate and host
// name verification always on. A missing, empty, unreadable or mismatching bundle stops the
// download with WindowsTlsBundleError; nothing here falls back to an unverified connection.

#include "foundation/runtime_env.h"

#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <optional>
#include <stdexcept>

namespace zorva_tls_context {

inline constexpr char BUNDLE_FILENAME[] = "cacert.pem";
inline constexpr char MANIFEST_FILENAME[] = "certificate_bundle_manifest.json";
inline constexpr int SHORT_HASH_LEN = 8;

enum class CaBundleSource { BUNDLED, MISSING, INVALID };
// "bundled", "missing" or "invalid".
QString source_text(CaBundleSource source);

struct CaBundleResolution {
  const CaBundleSource source;
  const QString path;        // BUNDLED only
  const QString sha256;      // lower-case hex, when computed
  const QString short_hash;  // its first 8 digits
  const qint64 size_bytes;
  const QString error;       // "bundle_unreadable", "bundle_empty", "bundle_hash_mismatch" or "bundle_missing"
};

class WindowsTlsBundleError : public std::runtime_error {
 public:
  WindowsTlsBundleError(QString error_code, const QString& technical_message);
  const QString& error_code() const { return error_code_; }
  QString user_message() const;               // "Échec du téléchargement."
  QString technical_details() const;          // also the error's text

 private:
  QString error_code_;
};

// For each root: root/certificates/cacert.pem, then root/resources/certificates/cacert.pem.
QStringList candidate_bundle_paths(const QStringList& roots = runtime_env::resource_roots());

// The manifest as a JSON object; empty when absent, unreadable, not UTF-8 JSON or not an object.
// Without a path, the first manifest found beside a candidate bundle.
boost::json::object load_bundle_manifest(const std::optional<QString>& manifest_path = {},
                                         const QStringList& roots = runtime_env::resource_roots());

// The first existing candidate bundle, checked against the expected digest (the manifest's when
// none is given; none at all means no comparison). Prints "[TLS] source=bundled bundle_hash=<8>".
CaBundleResolution resolve_ca_bundle_path(const std::optional<QString>& expected_sha256 = {},
                                          const QStringList& roots = runtime_env::resource_roots());

// System roots plus the bundle's certificates, peer and host name verified.
QSslConfiguration build_windows_union_ssl_context(const QStringList& roots = runtime_env::resource_roots());

}  // namespace zorva_tls_context
