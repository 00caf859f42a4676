// The installer's collaborators: the process runner, the disk-image download, the digest, the
// application checks (bundle identifier, program, architecture), the destination choice and the
// copy that keeps symbolic links.
#include "installers/zorva_libreoffice_installer.h"

#include "foundation/external_process.h"
#include "foundation/zorva_file_digest.h"
#include "installers/installer_https_transfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>

#include <filesystem>

namespace zorva_libreoffice_installer {

namespace {

constexpr qint64 DIGEST_CHUNK_BYTES = 1024 * 1024;
// The limit applies to one probe, so app_matches_architecture can wait up to 60 seconds when both
// lipo and file have to run.
constexpr double ARCHITECTURE_PROBE_TIMEOUT_SEC = 30;
constexpr int MAX_REDIRECTS = 5;

// Goes through UTF-16 so that accented characters in a path do not depend on the narrow encoding
// of the current locale.
std::filesystem::path fs_path(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

// The host must equal a list element exactly: a subdomain of a listed host does not match. Only
// the URL side is lowered here, so the list itself has to be in lower case.
bool https_on(const QUrl& url, const QStringList& hosts) {
  return url.scheme().toLower() == QStringLiteral("https") && hosts.contains(url.host().toLower());
}

// Common exit for failures once the transfer has been started. The result of the removal is
// ignored because the partial file may not exist yet. The cancelled flag is derived from the code,
// so the two cannot disagree.
DownloadResult download_failure(const QString& partial, const QString& code) {
  QFile::remove(partial);
  return {.error_code = code, .cancelled = code == QStringLiteral("cancelled")};
}

// The string value of a key of the property list's top-level dictionary; none when absent.
std::optional<QString> top_level_plist_string(const QByteArray& bytes, const QString& key) {
  QXmlStreamReader reader(bytes);
  std::optional<QString> found;
  QString pending_key;
  bool in_top_dictionary = false;
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    // <plist> first, then its dictionary; nested values are skipped whole.
    const QStringView name = reader.name();
    if (!in_top_dictionary) {
      // The root <plist> element fails this test and the loop moves on; the first <dict> switches
      // to reading key and value pairs.
      in_top_dictionary = name == QStringLiteral("dict");
      continue;
    }
    if (name == QStringLiteral("key")) {
      // readElementText also consumes the closing tag, so the next start element met is the value
      // that belongs to this key.
      pending_key = reader.readElementText();
      continue;
    }
    // The first occurrence of the key wins. A value of another type is recorded as an empty
    // string, which still blocks a later duplicate from supplying the text.
    if (pending_key == key && !found) {
      found = name == QStringLiteral("string") ? reader.readElementText() : QString();
    } else {
      reader.skipCurrentElement();
    }
    pending_key.clear();
  }
  // Checked even when the value was found, so a property list that is malformed further down gives
  // an error and not a value.
  if (reader.hasError()) throw BundleReadError(reader.errorString());
  return found;
}

}  // namespace

BundleReadError::BundleReadError(const QString& message) : std::runtime_error(message.toStdString()) {}

ProcessResult SubprocessRunner::run(const QStringList& argv, double timeout_sec) const {
  const zorva_windows_external_process::ExternalProcessResultV0 outcome =
      zorva_windows_external_process::run_external_process_v0(argv, {.timeout = timeout_sec});
  ProcessResult result{outcome.returncode, outcome.stdout_text, outcome.stderr_text};
  // A time-out or a failed start is folded into -1, whatever code the process layer reported.
  // Otherwise the program's own exit code passes through unchanged. The 9 passed to mid is the
  // length of "os_error:", which leaves just the reason.
  if (outcome.timed_out || outcome.technical.startsWith(QStringLiteral("os_error:"))) {
    result.returncode = -1;
    result.stderr_text = outcome.timed_out ? QStringLiteral("timeout") : outcome.technical.mid(9);
  }
  return result;
}

DownloadResult HttpsDmgDownloader::download(const QString& url, const QString& destination, qint64 max_bytes,
                                            const CancelCheck& cancel_check,
                                            const DownloadProgress& progress_callback, double timeout_sec) const {
  const QString partial = destination + QStringLiteral(".part");
  const QUrl address(url.trimmed());
  // Tested apart from the host because https_on would merge both refusals. These two early returns
  // happen before any transfer, so files already on disk stay untouched.
  if (address.scheme().toLower() != QStringLiteral("https")) return {.error_code = QStringLiteral("http_forbidden")};
  if (!https_on(address, allowed_hosts)) return {.error_code = QStringLiteral("domain_forbidden")};

  // The callbacks below capture these locals by reference and write to them during run_transfer;
  // they must stay alive until it returns.
  QString refusal;
  qint64 announced = 0;
  installer_https_transfer::TransferRequest request{
      .url = address,
      .partial_path = partial,
      .tls = tls,
      .headers = {{"User-Agent", USER_AGENT.toLatin1()}},
      .idle_timeout_sec = timeout_sec,
      .byte_cap = max_bytes,
      .cancel_check = cancel_check,
  };
  int redirects = 0;
  request.accept_redirect = [&refusal, &redirects](const QUrl&, int, const QUrl& target) {
    // Hops are counted before the comparison: the fifth redirect is followed, the sixth is
    // refused. The host of an intermediate hop is not tested here; accept_response tests the one
    // that finally answers.
    if (++redirects <= MAX_REDIRECTS && target.scheme().toLower() == QStringLiteral("https")) return true;
    refusal = QStringLiteral("redirect_forbidden");
    return false;
  };
  request.accept_response = [&](const installer_https_transfer::ResponseHead& head) {
    if (!https_on(head.url, allowed_hosts)) {
      refusal = QStringLiteral("redirect_forbidden");
      return false;
    }
    bool number = false;
    announced = head.content_length ? head.content_length->trimmed().toLongLong(&number) : 0;
    // A missing or non-numeric length becomes 0, meaning unknown. The response is then accepted,
    // and the size limit rests on byte_cap during the transfer.
    if (!number) announced = 0;
    if (announced > max_bytes) {
      refusal = QStringLiteral("size_aberrant");
      return false;
    }
    return true;
  };
  request.progress = [&](qint64 received) {
    // The total is the length noted by accept_response, so a progress display must cope with 0
    // when the server announced none.
    if (progress_callback) progress_callback(received, announced);
  };

  const installer_https_transfer::TransferOutcome outcome = installer_https_transfer::run_transfer(request);
  switch (outcome.end) {
    case installer_https_transfer::TransferEnd::refused:
      // A refusal comes from one of the two callbacks, and each sets its code before returning
      // false.
      return download_failure(partial, refusal);
    case installer_https_transfer::TransferEnd::cancelled:
      return download_failure(partial, QStringLiteral("cancelled"));
    case installer_https_transfer::TransferEnd::oversized:
      return download_failure(partial, QStringLiteral("size_aberrant"));
    case installer_https_transfer::TransferEnd::network_error:
    case installer_https_transfer::TransferEnd::stream_error:
      return download_failure(partial, QStringLiteral("download_failed"));
    case installer_https_transfer::TransferEnd::completed:
      break;
  }
  if (outcome.received == 0) return download_failure(partial, QStringLiteral("download_incomplete"));
  // QFile::rename does not overwrite, so an earlier download at the destination has to go first.
  // The name without ".part" is given only after the transfer has completed.
  if (QFileInfo::exists(destination) && !QFile::remove(destination)) {
    return download_failure(partial, QStringLiteral("download_failed"));
  }
  if (!QFile::rename(partial, destination)) return download_failure(partial, QStringLiteral("download_failed"));
  return {.success = true, .path = destination, .bytes_downloaded = outcome.received};
}

bool parent_folder_writable(const QString& candidate) {
  const QString parent = QFileInfo(candidate).absolutePath();
  // mkpath also succeeds when the folder already exists. The test has a side effect: a created
  // parent folder remains even if the candidate is not used afterwards.
  if (!QDir().mkpath(parent)) return false;
  const QFileInfo info(parent);
  return info.isDir() && info.isWritable();
}

QString sha256_file(const QString& path) { return zorva_file_digest::sha256_file_in_chunks(path, DIGEST_CHUNK_BYTES); }

QString read_bundle_identifier(const QString& app) {
  QFile file(QDir(app).filePath(QStringLiteral("Contents/Info.plist")));
  if (!file.open(QIODevice::ReadOnly)) throw BundleReadError(file.errorString());
  const QByteArray bytes = file.readAll();
  // Binary property lists start with these bytes; the XML reader would otherwise report them as a
  // confusing syntax error.
  if (bytes.startsWith("bplist")) throw BundleReadError(QStringLiteral("liste de propriétés binaire non lue"));
  return top_level_plist_string(bytes, QStringLiteral("CFBundleIdentifier")).value_or(QString()).trimmed();
}

QString soffice_inside_app(const QString& app) {
  for (const QString& relative : {QStringLiteral("Contents/MacOS/soffice"), QStringLiteral("Contents/MacOS/soffice.bin")}) {
    const QFileInfo program(QDir(app).filePath(relative));
    if (program.isFile() && program.isExecutable()) return program.filePath();
  }
  return {};
}

DestinationChoice choose_writable_destination(const PathTest& exists_check, const PathTest& writable_check,
                                              const std::optional<QStringList>& candidates) {
  const PathTest exists = exists_check ? exists_check : [](const QString& path) { return QFileInfo::exists(path); };
  const PathTest writable = writable_check ? writable_check : parent_folder_writable;
  const QStringList paths = candidates.value_or(destination_candidates());
  for (const QString& candidate : paths) {
    // Existence is tested first, so the writability test, which may create folders, is not run for
    // an occupied candidate. With a copy in the system folder and a free, writable user folder,
    // the user folder is returned without an error.
    if (!exists(candidate) && writable(candidate)) return {candidate, {}};
  }
  // Reached when no candidate was both free and writable; an existing copy then explains the
  // result better than a missing permission.
  for (const QString& candidate : paths) {
    if (exists(candidate)) return {candidate, QStringLiteral("already_exists")};
  }
  return {{}, QStringLiteral("no_writable_destination")};
}

bool app_matches_architecture(const CommandRunner& runner, const QString& app, const QString& expected) {
  const QString program = soffice_inside_app(app);
  if (program.isEmpty()) return false;
  ProcessResult probe = runner({QStringLiteral("lipo"), QStringLiteral("-archs"), program}, ARCHITECTURE_PROBE_TIMEOUT_SEC);
  // lipo can be absent or fail on the file, and file then serves as a second source. Its exit code
  // is not examined: empty output matches no architecture and gives false.
  if (probe.returncode != 0 || probe.stdout_text.trimmed().isEmpty()) {
    probe = runner({QStringLiteral("file"), program}, ARCHITECTURE_PROBE_TIMEOUT_SEC);
  }
  const QString output = probe.stdout_text.toLower();
  if (expected == QStringLiteral("aarch64")) {
    // Apple's tools write "arm64" where the manifest writes "aarch64", so both spellings count. A
    // universal build printing "x86_64 arm64" passes here and in the test below.
    return output.contains(QStringLiteral("arm64")) || output.contains(QStringLiteral("aarch64"));
  }
  return output.contains(QStringLiteral("x86_64"));
}

void copy_tree_keeping_links(const QString& from, const QString& to) {
  std::filesystem::create_directories(fs_path(to).parent_path());
  // Application bundles contain framework links; following them would duplicate their contents and
  // alter the layout that the code signature covers. Without an overwrite option, a regular file
  // already present at the target makes the copy throw.
  std::filesystem::copy(fs_path(from), fs_path(to),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
}

}  // namespace zorva_libreoffice_installer
