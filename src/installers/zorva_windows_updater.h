#pragma once
// The Windows update check: the publisher's JSON manifest fetched over verified HTTPS, validated
// field by field, its version compared with the running one (an older one is never offered),
// and automatic checks limited to one per 24 hours through the per-user settings store.

#include "foundation/zorva_product_identity.h"
#include "installers/installer_release_configuration.h"

#include <QDateTime>
#include <QString>

#include <boost/json/value.hpp>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>

namespace zorva_windows_updater {

inline const QString WINDOWS_UPDATER_ALLOWED_HOST_V0 = installer_release_configuration::PUBLISHER_DOMAIN;
inline const QString WINDOWS_UPDATER_MANIFEST_URL_V0 =
    QStringLiteral("https://") + installer_release_configuration::PUBLISHER_DOMAIN +
    QStringLiteral("/updates/zorva-juvane-windows.json");
inline constexpr int WINDOWS_UPDATER_AUTO_DELAY_MS_V0 = 1500;
inline constexpr qint64 WINDOWS_UPDATER_AUTO_THROTTLE_SECONDS_V0 = 86400;
inline constexpr char LAST_AUTO_CHECK_KEY[] = "windows_updater/last_auto_check_utc";
inline constexpr double MANIFEST_TIMEOUT_SECONDS = 12.0;
inline const QString CHECK_FAILED_MESSAGE = QStringLiteral("Impossible de vérifier les mises à jour pour le moment.");
inline const QString UPDATE_AVAILABLE_MESSAGE = QStringLiteral("Une nouvelle version de Zorva est disponible.");

// A technical code, never shown to the user as such.
class WindowsUpdaterError : public std::runtime_error {
 public:
  explicit WindowsUpdaterError(const QString& code) : std::runtime_error(code.toStdString()) {}
  QString code() const { return QString::fromStdString(what()); }
};

struct WindowsUpdateManifestV0 {
  const qint64 schema_version = 1;
  const QString product;
  const QString platform;
  const QString version;
  const QString min_version;
  const QString download_url;
  const QString sha256;
  const qint64 size = 0;
  const QString release_notes;
  const QString published_at;
  const bool mandatory = false;
};

struct WindowsUpdateCheckResultV0 {
  QString status;  // "throttled", "error", "up_to_date", "no_downgrade" or "available"
  QString local_version = QString::fromLatin1(zorva_product_identity::PRODUCT_VERSION_PROVISIONAL);
  QString remote_version;
  QString release_notes;
  QString download_url;
  bool mandatory = false;
  QString message_fr;
  QString technical;
  bool silent = false;
  std::optional<WindowsUpdateManifestV0> manifest;
};

// "Votre logiciel est à jour (version <version>)."
QString up_to_date_message(const QString& local_version);

// Raises WindowsUpdaterError "missing_<field>", "non_https_<field>" or "host_not_allowed_<field>".
void check_publisher_address(const QString& url, const QString& field,
                             const QString& allowed_host = WINDOWS_UPDATER_ALLOWED_HOST_V0);

// "Zorva Juvane/2.2.0 WindowsUpdater/W6D1"
QByteArray manifest_user_agent();

using FetchText = std::function<QString(const QString& url, double timeout)>;

QString fetch_manifest_text_https_v0(const QString& url, double timeout = MANIFEST_TIMEOUT_SECONDS,
                                     const QString& allowed_host = WINDOWS_UPDATER_ALLOWED_HOST_V0);
WindowsUpdateManifestV0 parse_windows_update_manifest_v0(const boost::json::value& payload,
                                                         const QString& allowed_host = WINDOWS_UPDATER_ALLOWED_HOST_V0);

struct ManifestSource {
  QString manifest_url = WINDOWS_UPDATER_MANIFEST_URL_V0;
  QString allowed_host = WINDOWS_UPDATER_ALLOWED_HOST_V0;
  double timeout = MANIFEST_TIMEOUT_SECONDS;
  FetchText fetch_text{};  // absent: fetch_manifest_text_https_v0
};
WindowsUpdateManifestV0 load_windows_update_manifest_v0(const ManifestSource& source = {});

std::array<qint64, 3> parse_version_tuple_v0(const QString& version);
int compare_versions_v0(const QString& left, const QString& right);
WindowsUpdateCheckResultV0 evaluate_update_against_local_v0(const WindowsUpdateManifestV0& manifest,
                                                           const QString& local_version = {});

struct UpdateCheckOptions {
  bool manual = false;
  QString local_version = QString::fromLatin1(zorva_product_identity::PRODUCT_VERSION_PROVISIONAL);
  ManifestSource source{};
  std::optional<QDateTime> now{};
  bool record_auto_timestamp = true;
};
WindowsUpdateCheckResultV0 check_windows_update_v0(const UpdateCheckOptions& options = {});

bool auto_check_allowed_v0(const std::optional<QDateTime>& now = std::nullopt,
                           qint64 throttle_seconds = WINDOWS_UPDATER_AUTO_THROTTLE_SECONDS_V0,
                           const std::optional<QDateTime>& last_check = std::nullopt);
std::optional<QDateTime> read_last_auto_check_utc_v0();
void write_last_auto_check_utc_v0(const std::optional<QDateTime>& when = std::nullopt);

}  // namespace zorva_windows_updater
