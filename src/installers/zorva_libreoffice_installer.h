#pragma once
// The LibreOffice installation of macOS: the validated disk image that suits the Mac is chosen
// from the manifest, downloaded over HTTPS from the publisher's hosts only, checked (size, digest,
// bundle identifier, processor architecture, code signature, system assessment), and its
// application copied into the system Applications folder, or the user's own when the system one
// is not writable, never over an existing copy. Every outside program and file-system step goes
// through a collaborator of LibreOfficeInstaller, so each one can be replaced.

#include "foundation/no_replace_rename.h"
#include "foundation/zorva_macos_platform.h"
#include "documents/libreoffice_setup/installer_release_configuration.h"
#include "installers/zorva_libreoffice_manifest.h"

#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <functional>
#include <optional>
#include <stdexcept>

namespace zorva_libreoffice_installer {

inline const QString STAGE_CHECK_MAC = QStringLiteral("check_mac");
inline const QString STAGE_PREPARE = QStringLiteral("prepare_download");
inline const QString STAGE_DOWNLOAD = QStringLiteral("download");
inline const QString STAGE_VERIFY_DL = QStringLiteral("verify_download");
inline const QString STAGE_INSTALL = QStringLiteral("install");
inline const QString STAGE_VERIFY_INSTALL = QStringLiteral("verify_install");
inline const QString STAGE_READY = QStringLiteral("ready");

// The French label of a stage key, followed by the detail after a space when one is given; a key
// without a label is its own label.
QString stage_label(const QString& key, const QString& detail = {});

// The hosts a disk image may come from, in addition to the manifest's own list.
inline const QStringList ALLOWED_DOWNLOAD_HOSTS = installer_release_configuration::LIBREOFFICE_DISK_IMAGE_HOSTS;
inline const QString USER_AGENT = QStringLiteral("Zorva-LibreOffice-Setup/8G3");

inline const QString APPLICATIONS_SYSTEM = QStringLiteral("/Applications/LibreOffice.app");
// "~/Applications/LibreOffice.app", the home folder expanded once.
extern const QString APPLICATIONS_USER;
QStringList destination_candidates();

struct ProcessResult {
  int returncode = -1;
  QString stdout_text{};
  QString stderr_text{};
};

struct DownloadResult {
  bool success = false;
  QString path{};
  qint64 bytes_downloaded = 0;
  QString error_code{};
  bool cancelled = false;
};

struct InstallResult {
  bool success = false;
  QString error_code{};
  QString user_message{};
  QString soffice_path{};
  QString destination{};
  bool cancelled = false;
  bool copy_locked = false;  // the copy into the destination had begun
};

using CancelCheck = std::function<bool()>;
using ProgressCallback = std::function<void(const QString& key, const QString& label, double fraction)>;
using DownloadProgress = std::function<void(qint64 done, qint64 total)>;

// Runs an argument list, never through a shell; a program that cannot start or overruns its
// time-out gives -1 with the reason as standard error. Never raises.
using CommandRunner = std::function<ProcessResult(const QStringList& argv, double timeout_sec)>;

struct SubprocessRunner {
  ProcessResult run(const QStringList& argv, double timeout_sec = 120) const;
};

// One disk-image download. Codes: "http_forbidden", "domain_forbidden", "redirect_forbidden"
// (five redirects at most, every hop HTTPS, the final one on an allowed host), "size_aberrant",
// "download_incomplete", "download_failed", "cancelled". A failure leaves no file behind.
struct HttpsDmgDownloader {
  QStringList allowed_hosts = ALLOWED_DOWNLOAD_HOSTS;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();

  DownloadResult download(const QString& url, const QString& destination, qint64 max_bytes,
                          const CancelCheck& cancel_check = {}, const DownloadProgress& progress_callback = {},
                          double timeout_sec = 120) const;
};

using Downloader = std::function<DownloadResult(const QString& url, const QString& destination, qint64 max_bytes,
                                                const CancelCheck& cancel_check,
                                                const DownloadProgress& progress_callback)>;

// A property list or an application that cannot be read.
class BundleReadError : public std::runtime_error {
 public:
  explicit BundleReadError(const QString& message);
};

// Lower-case hexadecimal SHA-256, read 1 MiB at a time; raises on a file that cannot be read.
QString sha256_file(const QString& path);
// CFBundleIdentifier of "Contents/Info.plist", trimmed, empty when absent. XML property lists
// only: a binary one, like any unreadable file, raises BundleReadError.
QString read_bundle_identifier(const QString& app);
// The first executable regular file of "Contents/MacOS/soffice" and "Contents/MacOS/soffice.bin".
QString soffice_inside_app(const QString& app);

struct DestinationChoice {
  QString destination;
  QString error_code;  // empty, "already_exists" or "no_writable_destination"
};

using PathTest = std::function<bool(const QString& path)>;

// The default writability test: creates the candidate's parent folder when missing, then tests
// write access to it; a file-system failure is "not writable".
bool parent_folder_writable(const QString& candidate);

// The first candidate that does not exist and whose parent folder is writable, else the first
// that exists ("already_exists"), else none.
DestinationChoice choose_writable_destination(const PathTest& exists_check = {}, const PathTest& writable_check = {},
                                              const std::optional<QStringList>& candidates = std::nullopt);

// Whether the application's LibreOffice program is built for "aarch64" or "x86_64" ("lipo -archs",
// else "file"); a universal build suits both.
bool app_matches_architecture(const CommandRunner& runner, const QString& app, const QString& expected);

// Copies a folder recursively, symbolic links as links, creating the target's missing parent
// folders; a file-system failure raises
// std::system_error.
void copy_tree_keeping_links(const QString& from, const QString& to);

struct LibreOfficeInstaller {
  std::optional<zorva_macos_platform::MacPlatformInfo> platform_info{};
  std::optional<zorva_libreoffice_manifest::LibreOfficeManifestEntry> manifest_entry{};
  std::optional<boost::json::object> manifest{};
  bool require_validated = true;
  CommandRunner runner{};                      // empty: a SubprocessRunner
  Downloader downloader{};                     // empty: an HttpsDmgDownloader
  std::optional<QString> work_dir{};           // absent: a new "zorva_lo_setup_" folder, removed at the end
  std::function<QString(const QString&)> sha256_fn = sha256_file;
  std::function<QString(const QString&)> read_bundle_id_fn = read_bundle_identifier;
  std::function<QString(const QString&)> soffice_fn = soffice_inside_app;
  PathTest exists_fn{};                        // empty: the file-system existence test
  std::function<void(const QString& from, const QString& to)> copytree_fn = copy_tree_keeping_links;
  // Moves the staged copy into place, never over an existing destination.
  std::function<no_replace_rename::RenameResult(const QString& from, const QString& to)> replace_fn =
      no_replace_rename::rename_no_replace;
  std::function<bool()> detect_available_fn{};          // empty: is LibreOffice usable now
  std::function<QString()> detect_soffice_fn{};         // empty: the usable soffice, or empty
  std::function<QStringList()> candidates_fn = destination_candidates;

  // One attempt; always ends with a result, after removing what it downloaded and detaching what
  // it mounted.
  InstallResult run(const CancelCheck& cancel_check = {}, const ProgressCallback& progress_callback = {}) const;
};

}  // namespace zorva_libreoffice_installer
