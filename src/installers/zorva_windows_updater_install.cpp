// The installation of an offered Windows update: download, verification in a fixed order,
// re-verification, arming, the detached start and the clean-up of temporary folders.
#include "installers/zorva_windows_updater.h"

#include "foundation/zorva_file_digest.h"
#include "foundation/zorva_logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <openssl/crypto.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zorva_windows_updater {

namespace {

using zorva_windows_authenticode::WindowsAuthenticodeResultV0;
namespace service = toolbox_windows_installer_service;

// Downloading and re-checking both end in verify_setup_file, which runs the tests in order and
// records each step it reaches in the result's validation_order. A refusal travels back as a short
// technical code inside the result, next to the French message meant for display. Between the
// first verification and the start, the caller carries the setup path, size and digest, because no
// state is kept here. The expected order is download, re-verify, arm, then launch; launching tests
// only the file's name and presence, so the re-verification has to come right before it. The
// clean-up functions recognise their targets by folder prefix and file name alone.
const QString PARTIAL_SUFFIX = QStringLiteral(".part");
constexpr qint64 SHA256_CHUNK_BYTES = 1 << 20;

// An empty std::function throws when called, so an absent verifier is replaced here by the system
// check. Callers can pass their own to replace the signature test.
AuthenticodeVerifier verifier_or_default(const AuthenticodeVerifier& verifier) {
  if (verifier) return verifier;
  return [](const QString& path) { return zorva_windows_authenticode::verify_windows_authenticode_file_v0(path); };
}

// The setup's own name in any case, or a partial file.
bool is_setup_file_name(const QString& name) {
  // This is the only filter deciding what the clean-up may delete. It looks at the bare name:
  // "ZORVA-JUVANE_PJ_V2_SETUP.EXE" and "anything.part" both match, while "notes.txt" does not.
  const QString lower = name.toLower();
  return lower == WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0.toLower() || lower.endsWith(PARTIAL_SUFFIX);
}

// A link is removed itself, never its target.
void remove_regular_file(const QString& path) {
  if (QFileInfo(path).isFile()) QFile::remove(path);
}

// The partial name is derived by appending the suffix to the full path, the same rule as
// windows_updater_setup_paths_v0. The two must stay in step or partial files would be left behind.
void remove_setup_files(const QString& setup_path) {
  remove_regular_file(setup_path);
  remove_regular_file(setup_path + PARTIAL_SUFFIX);
}

// Removes the folder's setup and partial files, then the folder when nothing else is in it.
bool remove_update_folder(const QString& folder) {
  // Only files are listed, so subfolders are never entered.
  const QDir dir(folder);
  for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (is_setup_file_name(entry.fileName())) QFile::remove(entry.absoluteFilePath());
  }
  // rmdir succeeds only on an empty folder, which is what protects foreign content: one unknown
  // file or subfolder makes it return false and the folder stays, although its setup and partial
  // files are already gone.
  return QDir().rmdir(folder);
}

// The steps shared by the first verification and the re-verifications, from "size" to "ready".
// The failure's technical text, or none when every test passed.
std::optional<QString> verify_setup_file(const QString& path, qint64 expected_size, const QString& expected_sha256,
                                         const AuthenticodeVerifier& verifier, WindowsUpdateDownloadVerifyResultV0& result) {
  // Each step is recorded before its test runs, so on a refusal the last entry names the test that
  // failed. The cheap size test comes first and spares hashing a file of the wrong length.
  result.validation_order << QStringLiteral("size");
  std::error_code error;
  const auto actual_size = std::filesystem::file_size(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
  if (error) return QStringLiteral("stat_failed:") + QString::fromStdString(error.message());
  // The size must match exactly. With 1000 expected and 999 on disk, the refusal reads
  // "size_mismatch:999!=1000".
  if (static_cast<qint64>(actual_size) != expected_size) {
    return QStringLiteral("size_mismatch:%1!=%2").arg(static_cast<qint64>(actual_size)).arg(expected_size);
  }
  result.size_ok = true;

  result.validation_order << QStringLiteral("sha256");
  try {
    // The digest is stored before it is compared, so a mismatch still leaves the computed value in
    // the result for diagnosis.
    result.sha256_hex = sha256_file_hex_v0(path);
  } catch (const zorva_file_digest::FileReadError& read_error) {
    return QStringLiteral("sha_failed:") + read_error.message();
  }
  if (!secure_sha256_equal_v0(result.sha256_hex, expected_sha256)) return QStringLiteral("sha256_mismatch");
  result.sha256_ok = true;

  result.validation_order << QStringLiteral("authenticode");
  // The verifier runs once and gives two separate verdicts: whether the signature is trusted, then
  // whether the signer is the expected one. Trust is judged first, since a signer's name means
  // nothing on an untrusted signature.
  const WindowsAuthenticodeResultV0 signature = verifier_or_default(verifier)(path);
  if (!signature.trust_ok) return QStringLiteral("authenticode_trust:") + signature.technical;
  result.authenticode_ok = true;

  result.validation_order << QStringLiteral("signer");
  if (!signature.signer_ok) return QStringLiteral("signer_mismatch:") + signature.status;
  result.signer_ok = true;

  result.validation_order << QStringLiteral("ready");
  result.ready_for_install = true;
  return std::nullopt;
}

// Returns the caller's own result by reference, so that an outcome can be filled in and returned
// in one statement. The flags and steps gathered so far are kept.
WindowsUpdateDownloadVerifyResultV0& ended(WindowsUpdateDownloadVerifyResultV0& result, const QString& status,
                                           const QString& message, const QString& technical) {
  result.status = status;
  result.message_fr = message;
  result.technical = technical;
  return result;
}

// A refused download or verification: the setup and partial files go, nothing is offered.
WindowsUpdateDownloadVerifyResultV0& verify_failed(WindowsUpdateDownloadVerifyResultV0& result, const QString& setup_path,
                                                   const QString& message, const QString& technical) {
  // Sets the path and readiness back after deleting the files, so a failed result never points to
  // a setup that no longer exists.
  remove_setup_files(setup_path);
  result.downloaded_path.clear();
  result.ready_for_install = false;
  return ended(result, QStringLiteral("verify_failed"), message, technical);
}

}  // namespace

// Runs the manifest checks, the download and the file tests in turn, and returns at the first
// failure. The size limits and the address are checked before any network access, so those
// failures leave validation_order empty. A full success records download, size, sha256,
// authenticode, signer and ready.
WindowsUpdateDownloadVerifyResultV0 download_and_verify_windows_update_v0(const WindowsUpdateManifestV0& manifest,
                                                                         const UpdateDownloadOptions& options) {
  WindowsUpdateDownloadVerifyResultV0 result;
  // A folder supplied by the caller is not removed here, even after a cancelled download; only one
  // created by this call may be.
  const bool owned_folder = options.temp_dir.trimmed().isEmpty();
  QString folder;
  try {
    folder = owned_folder ? make_windows_updater_temp_dir_v0() : QFileInfo(options.temp_dir).absoluteFilePath();
  } catch (const WindowsUpdaterError& error) {
    return ended(result, QStringLiteral("error"), MSG_DOWNLOAD_FAILED_FR_V0, error.code());
  }
  const auto [setup_path, partial_path] = windows_updater_setup_paths_v0(folder);
  // A supplied folder may still hold files from an earlier attempt; they go first so that they
  // cannot be mistaken for this download.
  remove_setup_files(setup_path);

  if (manifest.size <= 0) {
    return verify_failed(result, setup_path, MSG_VERIFY_FAILED_FR_V0, QStringLiteral("manifest_size_non_positive"));
  }
  if (manifest.size > options.max_bytes) {
    return verify_failed(result, setup_path, MSG_VERIFY_FAILED_FR_V0, QStringLiteral("manifest_size_above_cap"));
  }

  QString url;
  try {
    url = validate_windows_update_download_url_v0(manifest.download_url, options.publisher_domain);
  } catch (const WindowsUpdaterError& error) {
    return ended(result, QStringLiteral("network_error"), MSG_DOWNLOAD_FAILED_FR_V0, error.code());
  }

  if (options.phase_callback) options.phase_callback(QStringLiteral("download"));
  result.validation_order << QStringLiteral("download");
  // The manifest's size goes to the downloader as the expected length, and the cap as an upper
  // bound. The size is tested again on the finished file.
  const service::DownloadOptions download_options{.max_bytes = options.max_bytes,
                                                  .timeout = options.timeout,
                                                  .cancel_check = options.cancel_check,
                                                  .progress_callback = options.progress_callback,
                                                  .allowed_hosts = options.download_hosts,
                                                  .expected_bytes = QVariant::fromValue(manifest.size)};
  const service::WindowsDownloadResult download =
      options.downloader ? options.downloader(url, setup_path, download_options)
                         : service::WindowsHttpsDownloader().download(url, setup_path, download_options);
  result.bytes_downloaded = download.bytes_downloaded;

  // Tested before success, so that a user's cancellation is not reported as a network error.
  if (download.cancelled) {
    remove_setup_files(setup_path);
    if (owned_folder) remove_update_folder(folder);
    return ended(result, QStringLiteral("cancelled"), MSG_DOWNLOAD_FAILED_FR_V0, QStringLiteral("cancelled"));
  }
  if (!download.success) {
    remove_setup_files(setup_path);
    const QString code = download.error_code.isEmpty() ? QStringLiteral("download_failed") : download.error_code;
    // These codes mean that the content disagrees with the manifest, not that the connection
    // failed, so they end as "verify_failed" with the verification message. Other codes end as
    // "network_error".
    if (code == QLatin1String("size_exceeded") || code == QLatin1String("size_mismatch") ||
        code == QLatin1String("invalid_expected_size")) {
      return verify_failed(result, setup_path, MSG_VERIFY_FAILED_FR_V0,
                           QStringLiteral("download_%1:%2").arg(code, download.technical_details));
    }
    if (owned_folder) remove_update_folder(folder);
    return ended(result, QStringLiteral("network_error"), MSG_DOWNLOAD_FAILED_FR_V0,
                 code + QLatin1Char(':') + download.technical_details);
  }

  const QString downloaded = QFileInfo(download.path.isEmpty() ? setup_path : download.path).absoluteFilePath();
  // The downloader reports where it wrote. Only the exact path requested is accepted, because the
  // tests below and the later start all rely on that path.
  if (downloaded != setup_path) {
    return verify_failed(result, setup_path, MSG_VERIFY_FAILED_FR_V0, QStringLiteral("path_escape"));
  }

  if (options.phase_callback) options.phase_callback(QStringLiteral("verify"));
  // A value here means refusal: the optional holds the failure's text and is empty when every test
  // passed.
  if (const auto refusal = verify_setup_file(setup_path, manifest.size, manifest.sha256, options.authenticode_verify, result)) {
    return verify_failed(result, setup_path, MSG_VERIFY_FAILED_FR_V0, *refusal);
  }
  result.downloaded_path = setup_path;
  return ended(result, QStringLiteral("success"), MSG_DOWNLOAD_VERIFY_OK_FR_V0, QStringLiteral("ready_for_install"));
}

// Repeats the file tests because the setup may have changed or vanished on disk since the first
// verification. The size and digest must be those of the manifest, not values measured again from
// the file.
WindowsUpdateDownloadVerifyResultV0 reverify_windows_update_installer_v0(const QString& setup_path, qint64 expected_size,
                                                                        const QString& expected_sha256,
                                                                        const AuthenticodeVerifier& authenticode_verify,
                                                                        bool delete_on_failure) {
  WindowsUpdateDownloadVerifyResultV0 result;
  result.validation_order << QStringLiteral("reverify");
  const QFileInfo info(setup_path);
  const QString path = info.absoluteFilePath();
  // A missing file returns before the deletion helper is reached, as there is nothing to remove.
  if (setup_path.trimmed().isEmpty() || !info.isFile()) {
    return ended(result, QStringLiteral("verify_failed"), MSG_PREINSTALL_VERIFY_FAILED_FR_V0,
                 QStringLiteral("missing_before_install"));
  }
  // With delete_on_failure false, a refused setup stays on disk but the result still marks it as
  // not ready.
  const auto refused = [&](const QString& technical) -> WindowsUpdateDownloadVerifyResultV0& {
    if (delete_on_failure) remove_setup_files(path);
    result.ready_for_install = false;
    return ended(result, QStringLiteral("verify_failed"), MSG_PREINSTALL_VERIFY_FAILED_FR_V0, technical);
  };
  if (expected_size <= 0) return refused(QStringLiteral("invalid_expected_size"));
  if (const auto refusal = verify_setup_file(path, expected_size, expected_sha256, authenticode_verify, result)) {
    return refused(*refusal);
  }
  result.downloaded_path = path;
  // Nothing is downloaded here; the size test has just proved that the file has exactly this many
  // bytes.
  result.bytes_downloaded = expected_size;
  return ended(result, QStringLiteral("success"), MSG_INSTALL_READY_FR_V0, QStringLiteral("reverified_ready"));
}

WindowsUpdatePendingInstallV0 arm_windows_update_pending_install_v0(const QString& setup_path, qint64 expected_size,
                                                                   const QString& expected_sha256,
                                                                   const QString& remote_version) {
  // Only records values, without opening the file, so the caller must have verified it. Making the
  // path absolute now keeps it valid if the current directory changes before the start.
  return {.setup_path = QFileInfo(setup_path).absoluteFilePath(),
          .expected_size = expected_size,
          .expected_sha256 = expected_sha256.trimmed().toLower(),
          .remote_version = remote_version.trimmed(),
          .armed_at_utc = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"))};
}

QStringList build_windows_update_setup_argv_v0(const QString& setup_path) {
  const QFileInfo info(setup_path);
  if (info.fileName().toLower() != WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0.toLower()) {
    throw WindowsUpdaterError(QStringLiteral("unexpected_setup_name"));
  }
  // The program path comes first, followed by the fixed switches in their declared order. Whether
  // the file exists is tested by the launch, not here.
  return QStringList{info.absoluteFilePath()} + WINDOWS_UPDATER_SETUP_SWITCHES_V0;
}

WindowsUpdateLaunchResultV0 launch_windows_update_setup_v0(const QString& setup_path,
                                                          detached_starter::DetachedStarter* popen_fn) {
  WindowsUpdateLaunchResultV0 result;
  // Returns a copy of the result as it stands, so a refusal after the arguments were built still
  // shows them in argv.
  const auto refused = [&result](const QString& technical) {
    result.technical = technical;
    result.message_fr = MSG_INSTALL_START_FAILED_FR_V0;
    return result;
  };
  try {
    result.argv = build_windows_update_setup_argv_v0(setup_path);
  } catch (const WindowsUpdaterError& error) {
    return refused(error.code());
  }
  const QFileInfo setup(result.argv.front());
  if (!setup.isFile()) return refused(QStringLiteral("missing_setup"));

  detached_starter::DetachedStartRequest request;
  for (const QString& argument : result.argv) request.arguments.push_back(argument.toStdWString());
  request.working_directory = setup.absolutePath().toStdWString();
  detached_starter::DetachedStarter& chosen = popen_fn != nullptr ? *popen_fn : detached_starter::system_starter();
  try {
    // The inner handler retries once without isolation or working directory when the starter
    // cannot isolate. An exception from that retry is not caught by the inner try but by the outer
    // handlers, which turn it into a refusal.
    try {
      chosen.start(request);
    } catch (const detached_starter::IsolationUnsupported&) {
      chosen.start({.arguments = request.arguments, .working_directory = {}, .isolated = false});
    }
  } catch (const std::exception& error) {
    return refused(QStringLiteral("popen:") + zorva_logging::log_error_from(error).type_name);
  } catch (...) {
    return refused(QStringLiteral("popen:unknown"));
  }
  result.started = true;
  result.technical = QStringLiteral("started");
  return result;
}

int cleanup_obsolete_windows_updater_temps_v0(const QString& parent_dir, qint64 max_age_seconds,
                                              const QStringList& preserve_paths, std::optional<qint64> now_ts) {
  const QDir parent(parent_dir.trimmed().isEmpty() ? QDir::tempPath() : parent_dir);
  QStringList preserved;
  for (const QString& path : preserve_paths) {
    // Cleaned absolute paths use the same form as the folder paths below, which the plain text
    // comparison needs. Blank entries are skipped.
    if (!path.trimmed().isEmpty()) preserved << QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  }
  const qint64 now = now_ts.value_or(QDateTime::currentSecsSinceEpoch());
  int removed = 0;
  const QFileInfoList entries =
      parent.entryInfoList({WINDOWS_UPDATER_TEMP_PREFIX_V0 + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                                   QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    // Qt's name filters ignore case by default, so the prefix is compared again with exact case.
    if (!entry.fileName().startsWith(WINDOWS_UPDATER_TEMP_PREFIX_V0)) continue;
    const QString path = QDir::cleanPath(entry.absoluteFilePath());
    const bool holds_preserved = std::any_of(preserved.cbegin(), preserved.cend(), [&path](const QString& kept) {
      // The added slash limits the match to real contents: keeping "zorva_win_upd_abc/x.exe"
      // protects "zorva_win_upd_abc" but not "zorva_win_upd_ab".
      return kept == path || kept.startsWith(path + QLatin1Char('/'));
    });
    if (holds_preserved) continue;
    const QDateTime modified = entry.lastModified();
    // With the default limit of 604800 seconds, a folder modified 604799 seconds ago stays and one
    // of exactly 604800 is eligible. A date in the future gives a negative age, which stays under
    // the limit too.
    if (!modified.isValid() || now - modified.toSecsSinceEpoch() < max_age_seconds) continue;
    // isDir follows links, so a link to a folder has to be excluded separately.
    if (!entry.isDir() || entry.isSymLink()) continue;
    // Counts only folders really gone; one kept by foreign content is not counted.
    if (remove_update_folder(path)) ++removed;
  }
  return removed;
}

void cleanup_windows_update_temp_files_v0(const QStringList& paths, const QString& temp_dir) {
  for (const QString& path : paths) {
    const QFileInfo info(path);
    // Paths with any other file name are ignored, so a wrong entry in the list cannot delete an
    // unrelated file.
    if (is_setup_file_name(info.fileName())) remove_regular_file(info.absoluteFilePath());
  }
  if (temp_dir.trimmed().isEmpty()) return;
  const QFileInfo folder(temp_dir);
  // The name must carry the update prefix, so a mistaken temp_dir such as a documents folder is
  // left alone.
  if (folder.isDir() && !folder.isSymLink() && folder.fileName().startsWith(QStringLiteral("zorva_win_upd"))) {
    remove_update_folder(folder.absoluteFilePath());
  }
}

QString make_windows_updater_temp_dir_v0() {
  QTemporaryDir folder(QDir::tempPath() + QLatin1Char('/') + WINDOWS_UPDATER_TEMP_PREFIX_V0 + QStringLiteral("XXXXXX"));
  if (!folder.isValid()) throw WindowsUpdaterError(QStringLiteral("temp_dir_failed"));
  // Without this, the QTemporaryDir destructor would delete the folder on return. From here on,
  // removing it is up to the callers and the clean-up functions.
  folder.setAutoRemove(false);
  return QFileInfo(folder.path()).absoluteFilePath();
}

std::pair<QString, QString> windows_updater_setup_paths_v0(const QString& temp_dir) {
  const QString setup = QDir(QFileInfo(temp_dir).absoluteFilePath()).filePath(WINDOWS_UPDATER_PUBLIC_SETUP_NAME_V0);
  return {setup, setup + PARTIAL_SUFFIX};
}

QString sha256_file_hex_v0(const QString& path) { return zorva_file_digest::sha256_file_in_chunks(path, SHA256_CHUNK_BYTES); }

bool secure_sha256_equal_v0(const QString& left, const QString& right) {
  const QByteArray a = left.trimmed().toLower().toUtf8();
  const QByteArray b = right.trimmed().toLower().toUtf8();
  // The length test must come first, as the comparison reads 64 bytes from both sides. It also
  // means that two empty digests are not equal.
  if (a.size() != 64 || b.size() != 64) return false;
  return CRYPTO_memcmp(a.constData(), b.constData(), 64) == 0;
}

QString validate_windows_update_download_url_v0(const QString& url, const QString& publisher_domain) {
  // The field name becomes part of the error code, for example "non_https_download_url". The
  // trimmed address is returned only if this does not throw.
  check_publisher_address(url, QStringLiteral("download_url"), publisher_domain);
  return url.trimmed();
}

}  // namespace zorva_windows_updater
