// The Ghostscript installation's collaborators: process runner, brew plan, synthetic test,
// Homebrew package download and verification, the macOS installer opener, and the machine
// probes of the toolbox's detection.
#include "installers/ghostscript_installation_manager.h"

#include "foundation/zorva_file_digest.h"
#include "foundation/zorva_storage_runtime.h"
#include "installers/installer_https_transfer.h"
#include "toolbox/detection/toolbox_dependency_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstring>

namespace toolbox_ghostscript_installation_manager {

namespace {

namespace external = zorva_windows_external_process;
namespace service = toolbox_windows_installer_service;
namespace detection = toolbox_dependency_manager;

// Runs outside programs, downloads and checks packages, and supplies the probes for a Ghostscript
// installation. The synthetic test, the signature check and the installer opener receive a
// ProcessRunner and judge its result by timed_out and returncode, where -1 stands for a run
// without a usable exit status. The downloader fills a .part file and moves it into place after a
// complete transfer; the verifier works separately on a finished file. Failures come back as
// result values, with the text for the user kept apart from the technical detail.
constexpr double NO_LIMIT_SECONDS = 365.0 * 24 * 3600;

QString trimmed_and_cut(const QString& text) {
  const QString trimmed = text.trimmed();
  // A text of 400 UTF-16 units is kept whole; one of 401 becomes 400 plus the ellipsis.
  return trimmed.size() > 400 ? trimmed.left(400) + QStringLiteral("…") : trimmed;
}

// Sets only the code and the two texts; download() adds the byte count and the cancelled mark
// where they apply.
DownloadResult download_failure(const QString& code, const QString& message, const QString& technical = {}) {
  DownloadResult result;
  result.error_code = code;
  result.user_message = message;
  result.technical_details = technical;
  return result;
}

PackageVerifyResult package_refused(const QString& message, const QString& technical = {}) {
  PackageVerifyResult result;
  result.user_message = message;
  result.technical_details = technical;
  return result;
}

// Takes the first line holding the marker and keeps all that follows it: "1. Developer ID
// Installer: Name (TEAM)" gives "Name (TEAM)". Without such a line the result is empty.
QString signer_in(const QString& output) {
  static const QString marker = QStringLiteral("Developer ID Installer: ");
  for (const QString& line : output.split(QLatin1Char('\n'))) {
    const qsizetype at = line.indexOf(marker);
    if (at >= 0) return line.mid(at + marker.size()).trimmed();
  }
  return {};
}

}  // namespace

ProcessRunResult SubprocessProcessRunner::run(const QString& executable, const QStringList& arguments,
                                              const ProcessRunOptions& options) const {
  ProcessRunResult result;
  // Cancellation is asked here, before anything starts, and once more after the run; the check is
  // not handed to the running process.
  if (options.cancel_check && options.cancel_check()) {
    result.cancelled = true;
    result.returncode = -1;
    return result;
  }
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The options are laid over the system's environment: a name present in both takes the option's
  // value, the others are kept.
  for (auto it = options.environment.begin(); it != options.environment.end(); ++it) environment.insert(it.key(), it.value());
  // The call takes a number of seconds, so an absent timeout becomes one year, 31,536,000 seconds.
  const external::ExternalProcessResultV0 run = external::run_external_process_v0(
      QStringList{executable} + arguments, {.timeout = options.timeout.value_or(NO_LIMIT_SECONDS), .env = environment});
  result.stdout_text = run.stdout_text;
  result.stderr_text = run.stderr_text;
  result.returncode = run.returncode;
  result.timed_out = run.timed_out;
  // "os_error:" has 9 characters, so mid(9) leaves the system's own text. It replaces stderr_text
  // because callers look there for the reason.
  if (run.technical.startsWith(QLatin1String("os_error:"))) result.stderr_text = run.technical.mid(9);
  // A timeout takes precedence: such a run is not also marked as cancelled. A cancelled one loses
  // its exit code but keeps its output.
  if (!result.timed_out && options.cancel_check && options.cancel_check()) {
    result.cancelled = true;
    result.returncode = -1;
  }
  return result;
}

ProcessRunner default_process_runner() {
  // The lambda captures nothing and makes a runner for each call, so it can be stored and copied
  // without a lifetime to watch.
  return [](const QString& executable, const QStringList& arguments, const ProcessRunOptions& options) {
    return SubprocessProcessRunner().run(executable, arguments, options);
  };
}

// Used for the first address and again for each redirect target, so both are held to the same
// rules.
bool validate_download_url(const QString& url, const QStringList& allowed_hosts) {
  return service::validate_windows_https_url(url, allowed_hosts);
}

HomebrewPackageSource resolve_homebrew_pkg_url() {
  return {installer_release_configuration::HOMEBREW_PKG_RELEASE_URL,
          installer_release_configuration::HOMEBREW_PKG_RELEASE_SHA256.trimmed().toLower()};
}

// Only describes the command; nothing runs here. The environment is copied first because later
// inserts replace entries of the same name, which the switches and PATH rely on.
BrewInstallPlan build_brew_install_plan(const HomebrewProbeResult& brew) {
  BrewInstallPlan plan;
  plan.executable = brew.executable_path;
  plan.arguments = {QStringLiteral("install"), QString::fromLatin1(GS_FORMULA)};
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString& key : environment.keys()) plan.environment.insert(key, environment.value(key));
  for (const char* name : {"HOMEBREW_NO_AUTO_UPDATE", "HOMEBREW_NO_ENV_HINTS", "HOMEBREW_NO_COLOR"}) {
    plan.environment.insert(QString::fromLatin1(name), QStringLiteral("1"));
  }
  // A blank prefix falls back to /opt/homebrew. With prefix /usr/local and PATH /usr/bin the
  // result is /usr/local/bin:/usr/local/sbin:/usr/bin, so Homebrew's own tools are found first.
  const QString prefix = brew.prefix.trimmed().isEmpty() ? QStringLiteral("/opt/homebrew") : brew.prefix.trimmed();
  plan.environment.insert(QStringLiteral("PATH"), QStringList{QDir(prefix).filePath(QStringLiteral("bin")),
                                                              QDir(prefix).filePath(QStringLiteral("sbin")),
                                                              environment.value(QStringLiteral("PATH"))}
                                                      .join(QDir::listSeparator()));
  return plan;
}

// Has Ghostscript rewrite a small PDF and accepts the run only if a file with a PDF header comes
// out.
ProcessRunResult run_synthetic_ghostscript_test(const QString& gs_path, const ProcessRunner& runner) {
  ProcessRunResult result;
  // Stays -1 through the early returns and becomes 0 only after the last check, so a path that
  // forgets to set it still reads as a failure.
  result.returncode = -1;
  // Removes itself and its contents on every return. The QFile objects are declared after it, so
  // they are closed before the folder is deleted.
  QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("zorva_gs_test_XXXXXX")));
  if (!folder.isValid()) {
    result.stderr_text = folder.errorString();
    return result;
  }
  const QString input = folder.filePath(QStringLiteral("synthetic_in.pdf"));
  const QString output = folder.filePath(QStringLiteral("synthetic_out.pdf"));
  QFile input_file(input);
  if (!input_file.open(QIODevice::WriteOnly) || input_file.write(QByteArray(MIN_SYNTHETIC_PDF).repeated(40)) < 0) {
    result.stderr_text = input_file.errorString();
    return result;
  }
  // Closing flushes Qt's buffer; without it the outside program could read an incomplete input.
  input_file.close();
  // The switches stand before the input because Ghostscript handles its arguments in order and
  // applies them to the files that follow.
  const ProcessRunResult run = runner(gs_path,
                                      {QStringLiteral("-sDEVICE=pdfwrite"), QStringLiteral("-dCompatibilityLevel=1.4"),
                                       QStringLiteral("-dNOPAUSE"), QStringLiteral("-dQUIET"), QStringLiteral("-dBATCH"),
                                       ghostscript_output_file_argument(output), input},
                                      {.timeout = OUTSIDE_TOOL_TIMEOUT});
  result.stdout_text = run.stdout_text;
  if (run.timed_out || run.returncode == -1) {
    result.timed_out = run.timed_out;
    result.stderr_text = run.timed_out ? QStringLiteral("timeout") : run.stderr_text.trimmed();
    return result;
  }
  if (run.returncode != 0) {
    result.returncode = run.returncode;
    // When standard error is blank, the reason is taken from standard output instead.
    result.stderr_text = trimmed_and_cut(run.stderr_text.trimmed().isEmpty() ? run.stdout_text : run.stderr_text);
    return result;
  }
  QFile produced(output);
  // Exit code 0 is not enough: the output must exist, hold bytes and begin with the PDF signature.
  if (!produced.open(QIODevice::ReadOnly) || produced.size() == 0) {
    result.stderr_text = QStringLiteral("sortie synthétique absente");
    return result;
  }
  if (produced.read(5) != "%PDF-") {
    result.stderr_text = QStringLiteral("sortie synthétique non PDF");
    return result;
  }
  result.returncode = 0;
  result.stderr_text = run.stderr_text;
  return result;
}

HttpsPackageDownloader::HttpsPackageDownloader(QStringList allowed_hosts) : allowed_hosts_(std::move(allowed_hosts)) {}

DownloadResult HttpsPackageDownloader::download(const QString& url, const QString& destination,
                                                const PackageDownloadOptions& options) const {
  // Checked before any request or file operation, so a rejected address leaves nothing behind.
  if (!validate_download_url(url, allowed_hosts_)) {
    return download_failure(QStringLiteral("url_rejected"), QStringLiteral("Source de téléchargement non autorisée."));
  }
  const QString partial = destination + QStringLiteral(".part");
  const auto remove_partial = [&partial] {
    if (QFileInfo(partial).isFile()) QFile::remove(partial);
  };
  // Holds the reason when a callback below says no. The transfer's outcome tells only that it was
  // refused, and the switch dereferences this value, so a callback must fill it before it returns
  // false.
  std::optional<DownloadResult> refusal;
  // Body size from the response head, shared by the callbacks; 0 means unknown.
  qint64 announced = 0;
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  int hops = 0;
  installer_https_transfer::TransferRequest request{
      .url = QUrl(url.trimmed()),
      .partial_path = partial,
      .tls = tls,
      .headers = {{"User-Agent", USER_AGENT}},
      .idle_timeout_sec = options.timeout,
      .byte_cap = options.max_bytes,
      .cancel_check = options.cancel_check,
  };
  // Each redirect target must be on the list before it is asked, five at most.
  request.accept_redirect = [&](const QUrl&, int, const QUrl& target) {
    // The count rises before the comparison, so with a limit of 5 the fifth redirect passes and
    // the sixth is refused whatever its host. Both causes give the same redirect_rejected code.
    if (++hops <= service::MAX_DOWNLOAD_REDIRECTS && validate_download_url(target.toString(), allowed_hosts_)) return true;
    refusal = download_failure(QStringLiteral("redirect_rejected"), QStringLiteral("Redirection vers un domaine non autorisé."),
                               service::sanitize_download_diag_url(target.toString()));
    return false;
  };
  request.accept_response = [&](const installer_https_transfer::ResponseHead& head) {
    // A missing or non-numeric length becomes 0 and passes the test below; the same limit also
    // goes to the transfer as byte_cap.
    announced = head.content_length ? head.content_length->trimmed().toLongLong() : 0;
    if (announced > options.max_bytes) {
      refusal = download_failure(QStringLiteral("too_large"), QStringLiteral("Le package est trop volumineux."));
      return false;
    }
    return true;
  };
  request.progress = [&](qint64 received) {
    // announced is captured by reference, so this sees the value set by accept_response. The
    // receiver must expect a total of 0.
    if (options.progress_callback) options.progress_callback(received, announced);
  };
  const installer_https_transfer::TransferOutcome outcome = installer_https_transfer::run_transfer(request);
  DownloadResult result;
  switch (outcome.end) {
    case installer_https_transfer::TransferEnd::completed:
      // The destination appears only through this step. A non-zero result is read as an errno
      // value, and the break leads to the shared cleanup.
      if (const int error = zorva_storage_runtime::system_managed_file_api().replace(partial, destination); error != 0) {
        result = download_failure(QStringLiteral("download_failed"), QStringLiteral("Échec du téléchargement."),
                                  QString::fromLocal8Bit(std::strerror(error)).left(400));
        break;
      }
      result.success = true;
      result.path = destination;
      result.bytes_downloaded = outcome.received;
      // Returns past the cleanup below, since the partial file has already become the destination.
      return result;
    case installer_https_transfer::TransferEnd::refused:
      result = *refusal;
      break;
    case installer_https_transfer::TransferEnd::cancelled:
      result = download_failure(QStringLiteral("cancelled"), QStringLiteral("Téléchargement annulé."));
      result.cancelled = true;
      break;
    case installer_https_transfer::TransferEnd::oversized:
      result = download_failure(QStringLiteral("too_large"), QStringLiteral("Le package dépasse la taille autorisée."));
      break;
    case installer_https_transfer::TransferEnd::network_error:
    case installer_https_transfer::TransferEnd::stream_error:
      result = download_failure(QStringLiteral("download_failed"), QStringLiteral("Échec du téléchargement."),
                                service::sanitize_urls_in_text(outcome.error_text).left(400));
      break;
  }
  // Shared end of all failures: the count of bytes received is still reported, then the partial
  // file is removed.
  result.bytes_downloaded = outcome.received;
  remove_partial();
  return result;
}

// The digest is lowered to match computed hex; the signer keeps its case because it is compared
// exactly.
MacPackageVerifier::MacPackageVerifier(ProcessRunner runner, QString expected_sha256, QString expected_signer)
    : runner_(std::move(runner)), expected_sha256_(expected_sha256.trimmed().toLower()),
      expected_signer_(expected_signer.trimmed()) {}

// The checks run from cheap to costly and the first refusal ends them. Digest and signer must both
// be configured: an empty one refuses the package instead of skipping its check.
PackageVerifyResult MacPackageVerifier::verify(const QString& path) const {
  const QString unsigned_text = QStringLiteral("Package non signé ou signature invalide.");
  if (!path.toLower().endsWith(QLatin1String(".pkg"))) {
    return package_refused(QStringLiteral("Le fichier n'est pas un package macOS valide."));
  }
  const QFileInfo info(path);
  if (!info.isFile()) return package_refused(QStringLiteral("Package introuvable."));
  if (info.size() < MIN_PKG_BYTES) return package_refused(QStringLiteral("Package trop petit."));
  // The package is held to its pinned digest before its signature is looked at.
  if (expected_sha256_.isEmpty()) return package_refused(unsigned_text, QStringLiteral("expected_digest_not_configured"));
  QString digest;
  try {
    digest = zorva_file_digest::sha256_file_in_chunks(path, service::SHA256_CHUNK_BYTES);
  } catch (const zorva_file_digest::FileReadError&) {
    // A file that vanishes or becomes unreadable after the checks above is reported like an absent
    // one.
    return package_refused(QStringLiteral("Package introuvable."));
  }
  if (digest != expected_sha256_) return package_refused(unsigned_text, QStringLiteral("sha256_mismatch"));

  const ProcessRunResult run =
      runner_(QStringLiteral("pkgutil"), {QStringLiteral("--check-signature"), path}, {.timeout = OUTSIDE_TOOL_TIMEOUT});
  if (run.timed_out || run.returncode == -1) {
    return package_refused(QStringLiteral("Impossible de vérifier la signature."),
                           run.timed_out ? QStringLiteral("timeout") : run.stderr_text.trimmed());
  }
  // The two streams are searched as one text. The line break keeps the last line of one from
  // running into the first of the other, which signer_in would read as a single line.
  const QString output = run.stdout_text + QLatin1Char('\n') + run.stderr_text;
  // Either sign is enough to refuse: the text "No signature" counts even with exit code 0.
  if (run.returncode != 0 || output.contains(QLatin1String("No signature"))) {
    return package_refused(unsigned_text, trimmed_and_cut(output));
  }
  const QString signer = signer_in(output);
  if (expected_signer_.isEmpty()) return package_refused(unsigned_text, QStringLiteral("expected_signer_not_configured"));
  // The whole text after the marker must match, including anything in parentheses. Output without
  // the marker gives an empty signer, which cannot equal the non-empty expected one.
  if (signer != expected_signer_) return package_refused(unsigned_text, QStringLiteral("unexpected_signer:") + signer);
  PackageVerifyResult result;
  result.valid = true;
  result.signer = signer;
  result.technical_details = trimmed_and_cut(output);
  return result;
}

// True means that the open command itself succeeded, not that the installation was carried out.
// The system is a parameter, so the result does not depend on where the code was compiled.
bool open_with_macos_installer(const QString& package_path, const ProcessRunner& runner, bool macos) {
  if (!macos) return false;
  const ProcessRunResult run = runner(QStringLiteral("open"), {package_path}, {.timeout = OUTSIDE_TOOL_TIMEOUT});
  return !run.timed_out && run.returncode == 0;
}

// Nothing is probed here: each lambda does its work when called. The preflight takes the results
// of the other two probes, so those must run first.
GhostscriptMachineProbes default_machine_probes() {
  GhostscriptMachineProbes probes;
  probes.ghostscript_probe = [] { return detection::probe_ghostscript_result(); };
  probes.homebrew_probe = [] { return detection::probe_homebrew(); };
  probes.system_preflight = [](const GhostscriptProbeResult& gs, const HomebrewProbeResult& brew) {
    return detection::run_system_preflight({.gs = gs, .brew = brew});
  };
  return probes;
}

}  // namespace toolbox_ghostscript_installation_manager
