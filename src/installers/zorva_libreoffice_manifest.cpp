// Reading, checking and choosing the entries of the LibreOffice disk-image manifest.

#include "installers/zorva_libreoffice_manifest.h"

#include "foundation/runtime_env.h"
#include "foundation/zorva_json_text.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cmath>

namespace zorva_libreoffice_manifest {

namespace json = boost::json;

namespace {

// Null becomes empty text and other non-string values become their JSON text, so an integer 15 in
// a text field reads as "15".
QString text_of(const json::value& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return QString::fromUtf8(value.as_string().data(), static_cast<qsizetype>(value.as_string().size()));
  return QString::fromStdString(json::serialize(value));
}

// at() throws on a missing key, so callers must have established that the key is present.
QString field(const json::object& entry, const QString& key) {
  return text_of(entry.at(key.toStdString())).trimmed();
}

// A whole number from a JSON number, a truth value or a numeric text, a fraction cut toward zero.
std::optional<qint64> whole_number(const json::value& value) {
  double number = 0;
  if (value.is_int64()) return value.as_int64();
  if (value.is_uint64()) {
    // A value above the signed maximum is rejected here, since converting it would turn it
    // negative.
    if (value.as_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<qint64>(value.as_uint64());
  }
  if (value.is_bool()) return value.as_bool() ? 1 : 0;
  if (value.is_double()) {
    number = value.as_double();
  } else if (value.is_string()) {
    bool ok = false;
    // Numeric text passes through a double: "12.9" gives 12 and "1e3" gives 1000, while integers
    // beyond 2^53 may be rounded. JSON integers take the exact branches above.
    number = text_of(value).trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // The bound lies just under 2^63, about 9.22e18, so the cast below cannot overflow. Infinity and
  // NaN are turned away too, as casting them is undefined.
  if (!std::isfinite(number) || std::fabs(number) >= 9.0e18) return std::nullopt;
  return static_cast<qint64>(std::trunc(number));
}

bool truth_of(const json::value& value) {
  if (value.is_null()) return false;
  if (value.is_bool()) return value.as_bool();
  if (value.is_int64()) return value.as_int64() != 0;
  if (value.is_uint64()) return value.as_uint64() != 0;
  if (value.is_double()) return value.as_double() != 0.0;
  if (value.is_string()) return !value.as_string().empty();
  if (value.is_array()) return !value.as_array().empty();
  return !value.as_object().empty();
}

QStringList allowed_hosts_of(const json::object& manifest) {
  const json::value* hosts = manifest.if_contains("allowed_hosts");
  // Raised outside the per-entry handling of select_manifest_entry, so a manifest without hosts
  // fails as a whole instead of losing its entries one by one.
  if (hosts == nullptr || !hosts->is_array() || hosts->as_array().empty()) throw ManifestError(QStringLiteral("missing_allowed_hosts"));
  QStringList names;
  for (const json::value& host : hosts->as_array()) {
    if (!host.is_string()) throw ManifestReadError(QStringLiteral("Hôte autorisé qui n'est pas un texte dans le manifeste LibreOffice"));
    names << text_of(host).trimmed().toLower();
  }
  return names;
}

const json::array& entries_of(const json::object& manifest) {
  // The function returns a reference, so the empty case needs an array that outlives the call. In
  // the other case the array belongs to the manifest, which must stay alive while the caller
  // iterates.
  static const json::array none;
  const json::value* entries = manifest.if_contains("entries");
  if (entries == nullptr || entries->is_null()) return none;
  if (!entries->is_array()) throw ManifestError(QStringLiteral("entries_not_list"));
  return entries->as_array();
}

// Decides whether a well-formed entry can be used on this Mac. With require_validated false,
// unvalidated entries compete on equal terms with validated ones.
bool suits(const LibreOfficeManifestEntry& entry, const zorva_macos_platform::MacPlatformInfo& platform, bool require_validated) {
  if (require_validated && !entry.validated) return false;
  if (entry.architecture != platform.architecture) return false;
  const zorva_macos_platform::MacosVersion minimum = zorva_macos_platform::parse_macos_version(entry.macos_min);
  if (!zorva_macos_platform::version_at_least(platform.macos_major, platform.macos_minor, minimum.major, minimum.minor)) {
    return false;
  }
  // parse_manifest_entry accepts these fields when they are present but blank; such an entry is
  // dropped here.
  return !entry.filename.isEmpty() && !entry.bundle_id.isEmpty() && !entry.libreoffice_version.isEmpty();
}

}  // namespace

ManifestError::ManifestError(const QString& code) : std::runtime_error(code.toStdString()) {}

QString ManifestError::code() const { return QString::fromStdString(what()); }

ManifestReadError::ManifestReadError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString ManifestReadError::message() const { return QString::fromStdString(what()); }

// The manifest is looked up in the program's folder, not in the current working directory.
QString default_manifest_path() { return QDir(runtime_env::program_folder()).filePath(MANIFEST_FILE_NAME); }

json::object load_manifest(const std::optional<QString>& path) {
  const QString file_path = path.value_or(default_manifest_path());
  QFile file(file_path);
  if (!file.open(QIODevice::ReadOnly)) {
    // The two-argument form of arg fills both places at once, so a percent sign in the path is not
    // taken for a placeholder.
    throw ManifestReadError(QStringLiteral("Manifeste LibreOffice illisible : %1 (%2)").arg(file_path, file.errorString()));
  }
  json::value document;
  try {
    // Syntax errors are turned into ManifestReadError, which carries a readable message, whereas a
    // document of the wrong shape gives a ManifestError with a short code.
    document = zorva_json_text::parse_strict(file.readAll());
  } catch (const zorva_json_text::JsonParseError& error) {
    throw ManifestReadError(QStringLiteral("Manifeste LibreOffice invalide : %1").arg(QString::fromUtf8(error.what())));
  }
  if (!document.is_object()) throw ManifestError(QStringLiteral("manifest_not_object"));
  return document.as_object();
}

LibreOfficeManifestEntry parse_manifest_entry(const json::value& raw, const QStringList& allowed_hosts) {
  if (!raw.is_object()) throw ManifestError(QStringLiteral("entry_not_object"));
  const json::object& entry = raw.as_object();
  // Presence is checked before any field is read, because the later at() calls would throw a
  // different exception, one that select_manifest_entry does not catch.
  for (const QString& key : ENTRY_KEYS) {
    if (!entry.contains(key.toStdString())) throw ManifestError(QStringLiteral("missing_field:") + key);
  }
  const QString architecture = field(entry, QStringLiteral("architecture")).toLower();
  if (architecture != QLatin1String("x86_64") && architecture != QLatin1String("aarch64")) {
    throw ManifestError(QStringLiteral("bad_architecture"));
  }
  const QString url = field(entry, QStringLiteral("url"));
  // Strict mode makes a malformed address invalid instead of letting Qt repair it, so the text
  // stored in the entry is the one that was checked.
  const QUrl address(url, QUrl::StrictMode);
  const QString host = address.host().toLower();
  // Both sides are lowered because a caller may pass its own list; the list from allowed_hosts_of
  // is already in lower case.
  const bool host_allowed = std::any_of(allowed_hosts.cbegin(), allowed_hosts.cend(),
                                        [&host](const QString& allowed) { return allowed.toLower() == host; });
  if (!address.isValid() || address.scheme().toLower() != QLatin1String("https") || host.isEmpty() || !host_allowed) {
    throw ManifestError(QStringLiteral("url_not_allowed"));
  }
  static const QRegularExpression digest_form(QStringLiteral("^[0-9a-f]{64}$"));
  // Lowered before the test, so a digest written in capitals is accepted and stored in the same
  // form that sha256_file produces.
  const QString sha256 = field(entry, QStringLiteral("sha256")).toLower();
  if (!digest_form.match(sha256).hasMatch()) throw ManifestError(QStringLiteral("bad_sha256"));
  const std::optional<qint64> size_min = whole_number(entry.at("size_min_bytes"));
  const std::optional<qint64> size_max = whole_number(entry.at("size_max_bytes"));
  if (!size_min || !size_max) throw ManifestError(QStringLiteral("bad_size"));
  // Equal bounds are allowed and demand one exact size. A minimum of 0 is refused, so an empty
  // file can never be within the range.
  if (*size_min <= 0 || *size_max < *size_min) throw ManifestError(QStringLiteral("bad_size_range"));
  return {.architecture = architecture,
          .macos_min = field(entry, QStringLiteral("macos_min")),
          .libreoffice_version = field(entry, QStringLiteral("libreoffice_version")),
          .url = url,
          .filename = field(entry, QStringLiteral("filename")),
          .sha256 = sha256,
          .bundle_id = field(entry, QStringLiteral("bundle_id")),
          .size_min_bytes = *size_min,
          .size_max_bytes = *size_max,
          .validated = truth_of(entry.at("validated"))};
}

// Compares numerically, part by part, giving -1, 0 or 1: "24.8.2" is below "24.8.10", although
// plain text order would say the opposite.
int compare_libreoffice_versions(const QString& left, const QString& right) {
  const auto parts = [](const QString& version) {
    QList<qint64> numbers;
    for (const QString& part : version.split(QLatin1Char('.'))) {
      static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
      // A part that is not made of digits alone counts as 0, so "7.6rc" compares like "7.0".
      // toLongLong also yields 0 for a number too large to hold.
      numbers << (digits.match(part).hasMatch() ? part.toLongLong() : 0);
    }
    return numbers;
  };
  const QList<qint64> a = parts(left);
  const QList<qint64> b = parts(right);
  for (qsizetype index = 0; index < std::min(a.size(), b.size()); ++index) {
    if (a[index] != b[index]) return a[index] < b[index] ? -1 : 1;
  }
  // With all shared parts equal, the longer version is the higher one: "24.8" is below "24.8.0".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

LibreOfficeManifestEntry select_manifest_entry(const zorva_macos_platform::MacPlatformInfo& platform_info,
                                               const SelectOptions& options) {
  // A manifest given in memory takes precedence, and the path is then ignored. The local copy also
  // keeps alive the array that entries_of refers to.
  const json::object manifest = options.manifest ? *options.manifest : load_manifest(options.manifest_path);
  const QStringList allowed_hosts = allowed_hosts_of(manifest);
  std::vector<LibreOfficeManifestEntry> candidates;
  for (const json::value& raw : entries_of(manifest)) {
    try {
      LibreOfficeManifestEntry entry = parse_manifest_entry(raw, allowed_hosts);
      if (suits(entry, platform_info, options.require_validated)) candidates.push_back(std::move(entry));
    } catch (const ManifestError&) {
      continue;  // a bad entry never stops the others
    }
  }
  // Also the result for an absent, null or empty entry list, and when every entry was malformed;
  // the code does not tell these cases apart.
  if (candidates.empty()) throw ManifestError(QStringLiteral("no_compatible_validated_entry"));
  // Newest version first. The stable sort keeps manifest order among equal versions, so the entry
  // listed earlier wins a tie.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& first, const auto& second) {
    return compare_libreoffice_versions(first.libreoffice_version, second.libreoffice_version) > 0;
  });
  return candidates.front();
}

}  // namespace zorva_libreoffice_manifest
