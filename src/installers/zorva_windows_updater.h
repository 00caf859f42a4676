#pragma once
// The Windows self-update. The check: the publisher's JSON manifest fetched over verified HTTPS,
// validated field by field, its version compared with the running one (an older one is never
// offered), and automatic checks limited to one per 24 hours through the per-user settings store.
// The installation: the setup downloaded into a temporary folder of its own, verified in a fixed
// order (exact size, SHA-256, Authenticode trust, publisher identity), armed, verified again just
// before its detached start with fixed switches, and obsolete temporary folders removed. Nothing
// downloaded is started before it passed every test. Nothing here shows anything.

#include "foundation/zorva_product_identity.h"
#include "installers/detached_starter.h"
#include "documents/libreoffice_setup/installer_release_configuration.h"
#include "installers/windows_installer_service.h"
#include "installers/zorva_windows_authenticode.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <boost/json/value.hpp>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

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

// ---- Installation of an offered update ----

inline const QStringList WINDOWS_UPDATER_DOWNLOAD_HOSTS_V0 = installer_release_configuration::PUBLISHER_UPDATE_DOWNLOAD_HOSTS;
inline const QString WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0 = QStringLiteral("Zorva-juvane_PJ_V2_Setup.exe");
inline constexpr qint64 WINDOWS_UPDATER_MAX_SETUP_BYTES_V0 = 524288000;
inline const QString WINDOWS_UPDATER_TEMP_PREFIX_V0 = QStringLiteral("zorva_win_upd_");
inline constexpr qint64 WINDOWS_UPDATER_TEMP_MAX_AGE_SECONDS_V0 = 604800;
inline const QStringList WINDOWS_UPDATER_SETUP_SWITCHES_V0{QStringLiteral("/SILENT"), QStringLiteral("/NORESTART"),
                                                           QStringLiteral("/CLOSEAPPLICATIONS"), QStringLiteral("/ZORVAUPDATE")};
inline constexpr double WINDOWS_UPDATER_DOWNLOAD_TIMEOUT_SECONDS = 600.0;

inline const QString MSG_DOWNLOAD_FAILED_FR_V0 = QStringLiteral("Le téléchargement de la mise à jour a échoué.");
inline const QString MSG_VERIFY_FAILED_FR_V0 =
    QStringLiteral("La mise à jour téléchargée n’a pas pu être vérifiée et ne sera pas installée.");
inline const QString MSG_DOWNLOAD_VERIFY_OK_FR_V0 = QStringLiteral("La mise à jour a été téléchargée et vérifiée avec succès.");
inline const QString MSG_INSTALL_READY_FR_V0 =
    QStringLiteral("La mise à jour est prête à être installée.\nZorva va se fermer puis redémarrer automatiquement.");
inline const QString MSG_PREINSTALL_VERIFY_FAILED_FR_V0 =
    QStringLiteral("La mise à jour n’a pas pu être vérifiée et ne sera pas installée.");
inline const QString MSG_INSTALL_START_FAILED_FR_V0 = QStringLiteral("L’installation de la mise à jour n’a pas pu démarrer.");

struct WindowsUpdateDownloadVerifyResultV0 {
  QString status = QStringLiteral("error");  // "success", "verify_failed", "network_error" or "cancelled"
  QString downloaded_path;                   // empty unless verified
  bool size_ok = false;
  bool sha256_ok = false;
  bool authenticode_ok = false;
  bool signer_ok = false;
  bool ready_for_install = false;
  QString message_fr;
  QString technical;
  qint64 bytes_downloaded = 0;
  QString sha256_hex;           // the computed digest
  QStringList validation_order;  // the steps reached, in order
};

// The armed installation.
struct WindowsUpdatePendingInstallV0 {
  const QString setup_path;       // absolute
  const qint64 expected_size = 0;
  const QString expected_sha256;  // lower-case
  const QString remote_version;
  const QString armed_at_utc;     // "2026-01-31T08:00:00Z"
};

struct WindowsUpdateLaunchResultV0 {
  bool started = false;
  QStringList argv;  // the argument list used
  QString technical;
  QString message_fr;
};

using AuthenticodeVerifier = std::function<zorva_windows_authenticode::WindowsAuthenticodeResultV0(const QString& path)>;
using SetupDownloader = std::function<toolbox_windows_installer_service::WindowsDownloadResult(
    const QString& url, const QString& destination, const toolbox_windows_installer_service::DownloadOptions& options)>;

struct UpdateDownloadOptions {
  QString temp_dir{};                  // empty: a new one, owned by the download
  SetupDownloader downloader{};        // absent: a WindowsHttpsDownloader
  std::function<bool()> cancel_check{};
  std::function<void(qint64 done, qint64 total)> progress_callback{};
  std::function<void(const QString& phase)> phase_callback{};  // "download", then "verify"
  AuthenticodeVerifier authenticode_verify{};  // absent: verify_windows_authenticode_file_v0
  qint64 max_bytes = WINDOWS_UPDATER_MAX_SETUP_BYTES_V0;
  double timeout = WINDOWS_UPDATER_DOWNLOAD_TIMEOUT_SECONDS;
  QString publisher_domain = WINDOWS_UPDATER_ALLOWED_HOST_V0;  // the download address's domain
  QStringList download_hosts = WINDOWS_UPDATER_DOWNLOAD_HOSTS_V0;
};

// Downloads the manifest's setup and verifies it; nothing is run.
WindowsUpdateDownloadVerifyResultV0 download_and_verify_windows_update_v0(const WindowsUpdateManifestV0& manifest,
                                                                         const UpdateDownloadOptions& options = {});
// The same tests once more on a setup already downloaded, just before it is armed or started.
WindowsUpdateDownloadVerifyResultV0 reverify_windows_update_installer_v0(const QString& setup_path, qint64 expected_size,
                                                                        const QString& expected_sha256,
                                                                        const AuthenticodeVerifier& authenticode_verify = {},
                                                                        bool delete_on_failure = true);
WindowsUpdatePendingInstallV0 arm_windows_update_pending_install_v0(const QString& setup_path, qint64 expected_size,
                                                                   const QString& expected_sha256,
                                                                   const QString& remote_version = {});
// The absolute setup path and the four switches; WindowsUpdaterError "unexpected_setup_name".
QStringList build_windows_update_setup_argv_v0(const QString& setup_path);
// Starts the setup detached through the process starter popen_fn (default: the system's starter)
// without waiting for it. Never raises.
WindowsUpdateLaunchResultV0 launch_windows_update_setup_v0(const QString& setup_path,
                                                          detached_starter::DetachedStarter* popen_fn = nullptr);
// The number of obsolete update folders removed from the parent (default: the system's
// temporary folder); folders holding a preserved path or anything but setup files stay.
int cleanup_obsolete_windows_updater_temps_v0(const QString& parent_dir = {},
                                              qint64 max_age_seconds = WINDOWS_UPDATER_TEMP_MAX_AGE_SECONDS_V0,
                                              const QStringList& preserve_paths = {},
                                              std::optional<qint64> now_ts = std::nullopt);
// Removes the given setup and partial files, then the update folder when nothing else is in it.
void cleanup_windows_update_temp_files_v0(const QStringList& paths, const QString& temp_dir = {});
// A new folder of its own in the system's temporary folder; WindowsUpdaterError "temp_dir_failed".
QString make_windows_updater_temp_dir_v0();
// (setup path, partial path) in the folder.
std::pair<QString, QString> windows_updater_setup_paths_v0(const QString& temp_dir);
// Lower-case hex, read in 1 MiB chunks; zorva_file_digest::FileReadError when unreadable.
QString sha256_file_hex_v0(const QString& path);
// Both trimmed and lower-cased, both of 64 characters, compared in constant time.
bool secure_sha256_equal_v0(const QString& left, const QString& right);
// The trimmed address, or the address test's WindowsUpdaterError.
QString validate_windows_update_download_url_v0(const QString& url,
                                                const QString& publisher_domain = WINDOWS_UPDATER_ALLOWED_HOST_V0);

}  // namespace zorva_windows_updater
