#pragma once
// The installers' Windows service. Downloads: one HTTPS file from an allow-list of hosts into a
// chosen destination, with a policed chain of redirects, a size cap, an optional exact size and
// SHA-256 pin, cancellation and progress; every download that does not succeed appends a
// diagnostic block to a local log. Around a download: the pinned description of each official
// installer, the verification of a downloaded installer before it is started (extension, size,
// digest, Authenticode status and publisher through PowerShell, processor architecture), its
// elevated start through Windows' own consent prompt and the wait for its end, its temporary
// folder, and the official download page. Callers run all of it on their own worker thread.

#include "foundation/runtime_env.h"
#include "installers/elevated_launcher.h"
#include "documents/libreoffice_setup/installer_release_configuration.h"
#include "installers/zorva_windows_authenticode.h"

#include <QUrl>

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace toolbox_windows_installer_service {

inline const QStringList ALLOWED_GS_DOWNLOAD_HOSTS = installer_release_configuration::GHOSTSCRIPT_DOWNLOAD_HOSTS;
inline const QStringList ALLOWED_LO_DOWNLOAD_HOSTS = installer_release_configuration::LIBREOFFICE_DOWNLOAD_HOSTS;
inline constexpr char USER_AGENT[] = "Zorva-Juvane-InstallAssistant/1.0";
inline constexpr qint64 MAX_INSTALLER_BYTES = 209715200;
inline constexpr qint64 MAX_LO_INSTALLER_BYTES = 419430400;
inline constexpr double DOWNLOAD_TIMEOUT = 600;
inline constexpr int MAX_DOWNLOAD_REDIRECTS = 5;
inline const QString REDIRECT_USER_MESSAGE = QStringLiteral("La redirection du téléchargement a été refusée.");
inline constexpr char DOWNLOAD_DIAG_FILENAME[] = "w_fresh_dependency_download_diagnostic.log";
inline constexpr char SKIP_DOWNLOAD_DIAG_ENV[] = "ZORVA_SKIP_DOWNLOAD_DIAG";
// Query keys whose values the log never shows, compared lower-cased.
inline const QStringList MASKED_QUERY_KEYS{
    QStringLiteral("se"),     QStringLiteral("sp"),        QStringLiteral("sv"),        QStringLiteral("jwt"),
    QStringLiteral("sig"),    QStringLiteral("ske"),       QStringLiteral("sks"),       QStringLiteral("skt"),
    QStringLiteral("skv"),    QStringLiteral("spr"),       QStringLiteral("skoid"),     QStringLiteral("sktid"),
    QStringLiteral("token"),  QStringLiteral("secret"),    QStringLiteral("password"),  QStringLiteral("signature"),
    QStringLiteral("access_token")};
inline constexpr qint64 SHA256_CHUNK_BYTES = 1 << 20;

struct WindowsDownloadResult {
  bool success = false;
  bool cancelled = false;   // a user cancel only
  QString path;             // the destination on success
  qint64 bytes_downloaded = 0;
  QString error_code;
  QString user_message;
  QString technical_details;
};

class WindowsRedirectPolicyError : public std::runtime_error {
 public:
  WindowsRedirectPolicyError(QString error_code, QString user_message, QString technical_details = {});
  QString error_code;
  QString user_message;
  QString technical_details;
};

// One redirect seen, in order.
struct RedirectHopRecord {
  int hop = 0;                     // 1 for the first redirect
  QString source_url;
  std::optional<int> http_code;    // absent when the status is missing
  QString dest_url;
  QString dest_host;               // lower-case
  QString decision;                // "accepte" or "rejete"
  QString reason;                  // the refusal code; empty when accepted
};

// One download's diagnostic record: text or number values by key, and the hop records once the
// redirect handler exists.
struct DownloadDiagnosticRecord {
  QMap<QString, QVariant> fields;
  std::optional<std::vector<RedirectHopRecord>> hops;
};

// An exception as the error categories see it.
struct DownloadErrorInfo {
  QString type_name;
  QString message;
  QString reason;  // its reason's representation, when it has one
};

struct RedirectDecision {
  bool accepted = false;
  QString error_code;
  QString technical;
};

bool validate_windows_https_url(const QString& url, const QStringList& allowed_hosts = ALLOWED_GS_DOWNLOAD_HOSTS);
// A whole number from an integer or a text of digits (blanks around allowed); absent otherwise.
std::optional<qint64> expected_size_value(const QVariant& expected_bytes);
bool payload_pin_enabled(const std::optional<QVariant>& expected_bytes, const QString& expected_sha256);
RedirectDecision evaluate_download_redirect(const QString& new_url, const QStringList& allowed_hosts,
                                            bool allow_https_mirror_redirects, int hop_index,
                                            int max_hops = MAX_DOWNLOAD_REDIRECTS);

// The handler of one download's redirects: counts them, keeps their targets and hop records, and
// raises WindowsRedirectPolicyError for a refused one.
class RedirectHandler {
 public:
  RedirectHandler(QStringList allowed_hosts, bool allow_https_mirror_redirects, int max_hops);
  void follow(const QString& source_url, std::optional<int> http_code, const QString& target_url);

  int hops = 0;
  QStringList chain;
  std::vector<RedirectHopRecord> hop_records;

 private:
  QStringList allowed_hosts_;
  bool allow_mirror_;
  int max_hops_;
};

class RestrictedHttpsRedirectHandler {
 public:
  RestrictedHttpsRedirectHandler(QStringList allowed_hosts, bool allow_https_mirror_redirects,
                                 int max_hops = MAX_DOWNLOAD_REDIRECTS);
  RedirectHandler build() const;

 private:
  QStringList allowed_hosts_;
  bool allow_mirror_;
  int max_hops_;
};

// SHA-256 of the file in 1 MiB chunks, lower-case hex; zorva_file_digest::FileReadError on a read error.
QString sha256_file(const QString& path);

// The URL as the log may show it: user-info dropped, masked query values "***", at most 800 characters.
QString sanitize_download_diag_url(const QString& url);
// The text with every URL in it sanitised the same way.
QString sanitize_urls_in_text(const QString& text);
QString default_windows_download_diagnostic_path();
QString categorize_windows_download_error(const QString& error_code,
                                          const std::optional<DownloadErrorInfo>& exc = std::nullopt);
// The block's text, as appended.
QByteArray format_windows_download_diagnostic(const DownloadDiagnosticRecord& record);
// Appends the record's block; the path written, or an empty text. Never raises.
QString persist_windows_download_diagnostic(const DownloadDiagnosticRecord& record,
                                            const std::optional<QString>& path = std::nullopt);
QString windows_download_failure_ui_details(const QString& error_code);

struct DownloadOptions {
  qint64 max_bytes = MAX_INSTALLER_BYTES;
  double timeout = DOWNLOAD_TIMEOUT;  // seconds, for the connection and each wait for data
  std::function<bool()> cancel_check{};
  std::function<void(qint64 done, qint64 total)> progress_callback{};
  std::optional<QStringList> allowed_hosts{};  // absent: the Ghostscript list
  std::optional<QVariant> expected_bytes{};    // an integer, or a text that should hold one
  QString expected_sha256{};
  QString component{};                         // "Ghostscript", "LibreOffice" or empty
  std::optional<QString> diagnostic_path{};
};

class WindowsHttpsDownloader {
 public:
  // The resource folders searched for the program's CA bundle.
  explicit WindowsHttpsDownloader(QStringList resource_roots = runtime_env::resource_roots());
  WindowsDownloadResult download(const QString& url, const QString& destination,
                                 const DownloadOptions& options = {}) const;

 private:
  QStringList resource_roots_;
};

// ---- Installer verification and elevated launch ----

inline const QString LEGACY_GHOSTSCRIPT_DOWNLOAD_PAGE = installer_release_configuration::GHOSTSCRIPT_DOWNLOAD_PAGE;
inline const QString LEGACY_LIBREOFFICE_DOWNLOAD_PAGE = installer_release_configuration::LIBREOFFICE_DOWNLOAD_PAGE;
inline constexpr char SOURCE_PENDING_STATUS[] = "source_officielle_a_valider";
inline constexpr char SOURCE_VALIDATED_STATUS[] = "source_officielle_validee_w_fresh_2";
inline constexpr double LAUNCH_TIMEOUT_SECONDS = 3600;
inline constexpr int LAUNCH_WAIT_SLICE_MS = 500;

struct WindowsGhostscriptInstallerMetadata {
  const QString version{};
  const QString architecture = QStringLiteral("x64");
  const QString direct_installer_url{};
  const QString official_page_url = LEGACY_GHOSTSCRIPT_DOWNLOAD_PAGE;
  const QString filename = QStringLiteral("ghostscript-windows-x64.exe");
  const QString expected_sha256{};
  const qint64 expected_bytes = 0;
  const QStringList expected_signer_substrings{};
  const QString validated_at{};
  const bool download_enabled = false;
  const QString source_status = QString::fromLatin1(SOURCE_PENDING_STATUS);
  const QString notes = QStringLiteral("Source non validée : seule la page officielle est proposée.");
};

struct WindowsLibreOfficeInstallerMetadata {
  QString version{};
  QString architecture = QStringLiteral("x64");
  QString package_type{};  // "msi", "exe" or empty
  QString direct_installer_url{};
  QString official_page_url = LEGACY_LIBREOFFICE_DOWNLOAD_PAGE;
  QString filename = QStringLiteral("LibreOffice_Windows_x64.msi");
  QString expected_sha256{};
  qint64 expected_bytes = 0;
  QStringList expected_signer_substrings = installer_release_configuration::LIBREOFFICE_SIGNER_NAMES;
  QString validated_at{};
  bool download_enabled = false;
  QString source_status = QString::fromLatin1(SOURCE_PENDING_STATUS);
  QString notes = QStringLiteral("Source non validée : seule la page officielle est proposée.");
};

// The pinned records when the release configuration holds a 64-digit digest, a size above 0
// under the cap and a direct HTTPS address on the allow-list; otherwise the class defaults, so
// nothing unpinned is ever downloaded. A new record at each call.
WindowsGhostscriptInstallerMetadata default_windows_ghostscript_metadata();
WindowsLibreOfficeInstallerMetadata default_windows_libreoffice_metadata();

struct AuthenticodeVerifyResult {
  bool valid = false;
  QString status;
  QString signer_subject;
  bool timestamp_present = false;
  QString sha256;
  QString user_message;
  QString technical_message;
  QString package_type;   // "msi", "exe" or empty
  QString architecture;   // "x64", "x86" or "unknown"
};

struct InstallerVerifyOptions {
  QString expected_sha256{};
  QStringList expected_signer_substrings{};
  bool require_authenticode = true;
  QStringList allowed_extensions{QStringLiteral(".exe")};
  zorva_windows_authenticode::PowerShellAccess powershell{};  // its platform flag decides step 8
};

// Never runs the file; every expected failure is a status.
AuthenticodeVerifyResult verify_windows_installer_authenticode(const QString& path,
                                                               const InstallerVerifyOptions& options = {});
QString detect_pe_architecture(const QString& path);

struct ElevateLaunchResult {
  bool started = false;
  std::optional<int> exit_code;
  bool cancelled_uac = false;
  bool timed_out = false;
  QString error_code;
  QString user_message;
  QString technical_message;
};

struct LaunchOptions {
  std::optional<double> timeout = LAUNCH_TIMEOUT_SECONDS;  // absent: no limit
  std::function<bool()> cancel_check{};
  QString uac_cancel_user_message{};
};

// The elevated start through the Windows shell with the "runas" verb, and the wait for its end.
class ShellExecuteRunAsLauncher {
 public:
  explicit ShellExecuteRunAsLauncher(elevated_launcher::ElevatedLauncher& platform = elevated_launcher::system_launcher());
  ElevateLaunchResult launch_and_wait(const QString& path, const LaunchOptions& options = {}) const;

 private:
  elevated_launcher::ElevatedLauncher& platform_;
};

// A new folder in the system's temporary folder, its name starting with the prefix (a blank one
// means "zorva_gs_win_"); empty when it cannot be made. The caller removes it.
QString make_temp_installer_dir(const QString& prefix = QStringLiteral("zorva_gs_win_"));

// The installation managers' collaborators around the Windows installer, as callables, and the
// real ones.
using InstallerDownload =
    std::function<WindowsDownloadResult(const QString& url, const QString& destination, const DownloadOptions& options)>;
using InstallerLaunch = std::function<ElevateLaunchResult(const QString& path, const LaunchOptions& options)>;
using InstallerVerify = std::function<AuthenticodeVerifyResult(const QString& path, const InstallerVerifyOptions& options)>;
InstallerDownload default_installer_download();
InstallerLaunch default_installer_launch();
InstallerVerify default_installer_verify();

// "Téléchargement… <p> % (<k> Ko)" with a known total, else "Téléchargement… <k> Ko".
QString windows_download_progress_text(qint64 done, qint64 total);

// Appends the block of a downloaded installer that its verification refused: the download's
// size and digest checks passed ("ko" for the digest when that is what the verification found),
// the signature refused, the signer refused or not reached.
void persist_rejected_installer_diagnostic(const QString& component, const QString& verify_status,
                                           const QString& user_message, const QString& technical_details);

// Opens the address in the browser (an empty opener: the system's default browser).
using BrowserOpener = std::function<bool(const QUrl& url)>;
bool open_official_download_page(const QString& url = LEGACY_GHOSTSCRIPT_DOWNLOAD_PAGE,
                                 const BrowserOpener& browser_opener = {},
                                 const std::optional<QStringList>& allowed_hosts = std::nullopt);

}  // namespace toolbox_windows_installer_service
