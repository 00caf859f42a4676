#pragma once
// The manifest of the LibreOffice disk images the macOS installer may download: reading the file
// delivered beside the program, checking each entry (HTTPS address on a listed host, digest, size
// bounds) and choosing the validated entry that suits the Mac, the highest LibreOffice version
// first. Bad entries are skipped; only the absence of a usable entry is an error.

#include "foundation/zorva_macos_platform.h"

#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <optional>
#include <stdexcept>

namespace zorva_libreoffice_manifest {

inline const QString MANIFEST_FILE_NAME = QStringLiteral("libreoffice_install_manifest.json");

// The ten keys every entry holds, in the order they are checked for.
inline const QStringList ENTRY_KEYS{QStringLiteral("architecture"), QStringLiteral("macos_min"),
                                    QStringLiteral("libreoffice_version"), QStringLiteral("url"),
                                    QStringLiteral("filename"), QStringLiteral("sha256"), QStringLiteral("bundle_id"),
                                    QStringLiteral("size_min_bytes"), QStringLiteral("size_max_bytes"),
                                    QStringLiteral("validated")};

// One accepted entry, texts trimmed (architecture and digest lower-cased).
struct LibreOfficeManifestEntry {
  QString architecture;
  QString macos_min;
  QString libreoffice_version;
  QString url;
  QString filename;
  QString sha256;
  QString bundle_id;
  qint64 size_min_bytes = 0;
  qint64 size_max_bytes = 0;
  bool validated = false;
  bool operator==(const LibreOfficeManifestEntry&) const = default;
};

// A manifest or entry that breaks a rule; what() is the snake_case code ("bad_sha256",
// "missing_field:url", "no_compatible_validated_entry"…).
class ManifestError : public std::runtime_error {
 public:
  explicit ManifestError(const QString& code);
  QString code() const;
};

// A manifest file that is missing, unreadable or not JSON, or content of an unexpected type.
class ManifestReadError : public std::runtime_error {
 public:
  explicit ManifestReadError(const QString& message);
  QString message() const;
};

// "libreoffice_install_manifest.json" in the program's own folder.
QString default_manifest_path();

// The file's top-level object; ManifestError "manifest_not_object" for another JSON value.
boost::json::object load_manifest(const std::optional<QString>& path = std::nullopt);

LibreOfficeManifestEntry parse_manifest_entry(const boost::json::value& raw, const QStringList& allowed_hosts);

// "24.8.1" above "24.8" above "24.2.7"; parts that are not all digits count as 0. -1, 0 or 1.
int compare_libreoffice_versions(const QString& left, const QString& right);

struct SelectOptions {
  std::optional<boost::json::object> manifest{};  // absent: loaded from manifest_path
  std::optional<QString> manifest_path{};         // absent: the default path
  bool require_validated = true;
};

LibreOfficeManifestEntry select_manifest_entry(const zorva_macos_platform::MacPlatformInfo& platform_info,
                                               const SelectOptions& options = {});

}  // namespace zorva_libreoffice_manifest
