// Installer verification, elevated launch, the pinned installer records, the temporary folder and
// the official page.
#include "installers/windows_installer_service.h"

#include "foundation/zorva_file_digest.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <exception>

namespace toolbox_windows_installer_service {

namespace {

using installer_release_configuration::PinnedInstaller;

// Reads the signature by the literal path found in the environment, stops on the first error,
// prints "<status>|<signer subject>|<1 when time-stamped, else 0>".
const QString INSTALLER_SIGNATURE_SCRIPT =
    QStringLiteral("$ErrorActionPreference='Stop'; $s = Get-AuthenticodeSignature -LiteralPath $env:%1; "
                   "$subject = if ($s.SignerCertificate) { $s.SignerCertificate.Subject } else { '' }; "
                   "$stamp = if ($s.TimeStamperCertificate) { '1' } else { '0' }; "
                   "Write-Output ('{0}|{1}|{2}' -f $s.Status, $subject, $stamp)")
        .arg(QString::fromLatin1(zorva_windows_authenticode::POWERSHELL_PATH_ENV));

// The digest is trimmed and lowercased before the test, the same form the two metadata functions
// later hand out. A record passes only with 64 hexadecimal digits, a size from 1 byte up to and
// including the cap, and an address accepted for the given hosts.
bool pinned_in_configuration(const PinnedInstaller& pinned, qint64 cap, const QStringList& hosts) {
  static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
  return digest.match(pinned.expected_sha256.trimmed().toLower()).hasMatch() && pinned.expected_bytes > 0 &&
         pinned.expected_bytes <= cap && validate_windows_https_url(pinned.direct_installer_url, hosts);
}

// The result comes in by value, so what was already filled in survives the refusal: a hash
// mismatch still carries the computed digest, the package type and the architecture.
AuthenticodeVerifyResult refused(AuthenticodeVerifyResult result, const QString& status, const QString& message,
                                 const QString& technical = {}) {
  result.valid = false;
  result.status = status;
  result.user_message = message;
  result.technical_message = technical;
  return result;
}

ElevateLaunchResult launch_failure(const QString& code, const QString& message, const QString& technical = {}) {
  ElevateLaunchResult result;
  result.error_code = code;
  result.user_message = message;
  result.technical_message = technical;
  return result;
}

}  // namespace

// A pinned record that fails the check yields a default-constructed value, so none of its address,
// size or digest reaches the caller. Downloading is enabled only on the path where the whole
// record passed.
WindowsGhostscriptInstallerMetadata default_windows_ghostscript_metadata() {
  const PinnedInstaller& pinned = installer_release_configuration::GHOSTSCRIPT_WINDOWS_INSTALLER;
  if (!pinned_in_configuration(pinned, MAX_INSTALLER_BYTES, ALLOWED_GS_DOWNLOAD_HOSTS)) return {};
  return WindowsGhostscriptInstallerMetadata{
      .version = pinned.version,
      .direct_installer_url = pinned.direct_installer_url,
      .filename = pinned.filename,
      .expected_sha256 = pinned.expected_sha256.trimmed().toLower(),
      .expected_bytes = pinned.expected_bytes,
      .expected_signer_substrings = pinned.expected_signer_substrings,
      .validated_at = pinned.validated_at,
      .download_enabled = true,
      .source_status = QString::fromLatin1(SOURCE_VALIDATED_STATUS),
      .notes = QStringLiteral("Installateur officiel épinglé : version, adresse, taille et empreinte vérifiées."),
  };
}

// Same gate as for Ghostscript, but with the size cap and the host list that belong to
// LibreOffice. The fields are filled in only after the check, so a refused record leaves here
// untouched.
WindowsLibreOfficeInstallerMetadata default_windows_libreoffice_metadata() {
  const PinnedInstaller& pinned = installer_release_configuration::LIBREOFFICE_WINDOWS_INSTALLER;
  WindowsLibreOfficeInstallerMetadata metadata;
  if (!pinned_in_configuration(pinned, MAX_LO_INSTALLER_BYTES, ALLOWED_LO_DOWNLOAD_HOSTS)) return metadata;
  metadata.version = pinned.version;
  metadata.package_type = QStringLiteral("msi");
  metadata.direct_installer_url = pinned.direct_installer_url;
  metadata.filename = pinned.filename;
  metadata.expected_sha256 = pinned.expected_sha256.trimmed().toLower();
  metadata.expected_bytes = pinned.expected_bytes;
  metadata.expected_signer_substrings = pinned.expected_signer_substrings;
  metadata.validated_at = pinned.validated_at;
  metadata.download_enabled = true;
  metadata.source_status = QString::fromLatin1(SOURCE_VALIDATED_STATUS);
  metadata.notes = QStringLiteral("Installateur officiel épinglé : version, adresse, taille et empreinte vérifiées.");
  return metadata;
}

// Follows the executable's own headers instead of its name: the DOS header gives the place of the
// PE header, whose machine field gives the architecture. A file that can't be opened, is too short
// or has the wrong markers gives "unknown", never an error.
QString detect_pe_architecture(const QString& path) {
  const QString unknown = QStringLiteral("unknown");
  // An MSI package is not a PE image, so there is no machine field to read and the file is not
  // opened.
  if (path.toLower().endsWith(QLatin1String(".msi"))) return unknown;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return unknown;
  const QByteArray dos = file.read(64);
  if (dos.size() < 64 || !dos.startsWith("MZ")) return unknown;
  // The last four bytes of the 64-byte DOS header, 60 to 63, hold the offset of the PE header in
  // little-endian order. The conversion keeps the reading right on a host of either byte order.
  const quint32 offset = qFromLittleEndian<quint32>(dos.constData() + 60);
  // The offset comes from the file and may point past its end. That shows up either as a failed
  // seek or as a header shorter than 6 bytes, and both give "unknown".
  if (!file.seek(offset)) return unknown;
  const QByteArray header = file.read(6);
  // The length is given explicitly because the signature ends in two zero bytes, which a plain C
  // string would lose.
  if (header.size() < 6 || header.left(4) != QByteArray("PE\0\0", 4)) return unknown;
  const quint16 machine = qFromLittleEndian<quint16>(header.constData() + 4);
  if (machine == 0x8664) return QStringLiteral("x64");
  if (machine == 0x014C) return QStringLiteral("x86");
  return unknown;
}

// The tests run from cheap to costly: the file itself, its extension, its digest, then the
// signature through PowerShell. The first one that fails ends the work, so PowerShell is not
// started for a file whose digest is already wrong.
AuthenticodeVerifyResult verify_windows_installer_authenticode(const QString& path, const InstallerVerifyOptions& options) {
  AuthenticodeVerifyResult result;
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile()) return refused(result, QStringLiteral("missing"), QStringLiteral("Installateur introuvable."));
  if (!info.isReadable()) return refused(result, QStringLiteral("unreadable"), QStringLiteral("Installateur illisible."));
  if (info.size() <= 0) return refused(result, QStringLiteral("empty"), QStringLiteral("Le fichier téléchargé est vide."));

  const QString lowered = path.toLower();
  bool allowed = false;
  // Entries are brought to one form, so " EXE" becomes ".exe". Blank entries are skipped because
  // they would otherwise turn into a lone "." and accept a path ending in a dot. An empty list
  // accepts no file.
  for (QString extension : options.allowed_extensions) {
    extension = extension.trimmed().toLower();
    if (extension.isEmpty()) continue;
    if (!extension.startsWith(QLatin1Char('.'))) extension.prepend(QLatin1Char('.'));
    allowed = allowed || lowered.endsWith(extension);
  }
  if (!allowed) {
    return refused(result, QStringLiteral("bad_extension"), QStringLiteral("Extension d'installateur non autorisée."));
  }
  if (lowered.endsWith(QLatin1String(".msi"))) {
    result.package_type = QStringLiteral("msi");
    result.architecture = QStringLiteral("unknown");
  } else if (lowered.endsWith(QLatin1String(".exe"))) {
    result.package_type = QStringLiteral("exe");
    result.architecture = detect_pe_architecture(path);
  } else {
    // Another extension that the caller allowed goes on through the same digest and signature
    // tests, but gets no package type.
    result.architecture = QStringLiteral("unknown");
  }

  // The digest is computed even when none is expected, so the caller can read it from the result.
  // A read failure becomes a refusal instead of an exception, with the technical text cut to 200
  // characters.
  try {
    result.sha256 = sha256_file(path);
  } catch (const zorva_file_digest::FileReadError& error) {
    return refused(result, QStringLiteral("hash_failed"), QStringLiteral("Impossible de calculer l'empreinte du fichier."),
                   error.message().left(200));
  }
  // The comparison below is case-sensitive, hence the lowercase form. A blank expected digest
  // skips the comparison, so a caller that relies on the digest must supply one.
  const QString expected = options.expected_sha256.trimmed().toLower();
  if (!expected.isEmpty() && expected != result.sha256) {
    return refused(result, QStringLiteral("hash_mismatch"),
                   QStringLiteral("L'empreinte du fichier ne correspond pas à la source officielle."),
                   QStringLiteral("sha256_mismatch"));
  }
  // This exit comes before the platform test, so a caller that doesn't require a signature gets an
  // answer on other systems too.
  if (!options.require_authenticode) {
    result.valid = true;
    result.status = QStringLiteral("hash_ok_authenticode_skipped");
    result.user_message = QStringLiteral("Fichier accepté (Authenticode non exigé).");
    return result;
  }
  if (!options.powershell.windows) {
    return refused(result, QStringLiteral("not_windows"),
                   QStringLiteral("Vérification Authenticode disponible uniquement sous Windows."));
  }

  // The script takes the path from an environment variable, so quotes, spaces or brackets in a
  // file name are not parsed as PowerShell code or wildcards.
  const zorva_windows_external_process::ExternalProcessResultV0 run = zorva_windows_authenticode::run_powershell_on_path(
      INSTALLER_SIGNATURE_SCRIPT, path, options.powershell, zorva_windows_authenticode::POWERSHELL_TIMEOUT_SECONDS);
  // These two cases mean that no verdict was obtained. Other failed runs go on to the parsing:
  // empty output gives an empty status, which is not "Valid" and is therefore refused below.
  if (run.timed_out || run.technical.startsWith(QLatin1String("os_error"))) {
    return refused(result, QStringLiteral("authenticode_probe_failed"),
                   QStringLiteral("Impossible de vérifier la signature Authenticode."),
                   (run.timed_out ? QStringLiteral("timeout") : run.technical).left(200));
  }
  // The last line in at most three parts: status, subject, and the rest as the time-stamp flag.
  const QString line = run.stdout_text.trimmed().split(QLatin1Char('\n')).last();
  // "Valid|CN=Example|1" gives the status "Valid", the subject "CN=Example" and a time stamp.
  // Missing parts read as empty strings, so a short or unexpected line can't cause an out-of-range
  // access.
  const QStringList parts = line.split(QLatin1Char('|'));
  result.status = parts.value(0).trimmed();
  result.signer_subject = parts.value(1).trimmed();
  const QString stamp = parts.size() >= 3 ? parts.mid(2).join(QLatin1Char('|')).trimmed() : QStringLiteral("0");
  result.timestamp_present = stamp == QLatin1String("1");
  // The status reported by PowerShell, such as NotSigned, stays in the result as it is, instead of
  // being replaced by one of the codes used for the other refusals.
  if (result.status != QLatin1String("Valid")) {
    result.user_message = QStringLiteral("Signature Authenticode absente ou invalide — installation refusée.");
    result.technical_message = QStringLiteral("status=") + result.status;
    return result;
  }
  QStringList wanted;
  for (const QString& name : options.expected_signer_substrings) {
    if (!name.trimmed().isEmpty()) wanted << name.trimmed().toLower();
  }
  // The test looks at the caller's list, not at the cleaned one. An empty list asks for no
  // particular signer, while a list holding only blanks leaves nothing to match and is refused.
  // One matching name is enough, compared without regard to case.
  if (!options.expected_signer_substrings.isEmpty()) {
    const QString subject = result.signer_subject.toLower();
    bool matches = false;
    for (const QString& name : wanted) matches = matches || subject.contains(name);
    if (!matches) {
      return refused(result, QStringLiteral("unexpected_signer"),
                     QStringLiteral("Le signataire ne correspond pas à l'éditeur officiel attendu."),
                     QStringLiteral("signer_mismatch"));
    }
  }
  result.valid = true;
  result.user_message = QStringLiteral("Installateur vérifié.");
  return result;
}

ShellExecuteRunAsLauncher::ShellExecuteRunAsLauncher(elevated_launcher::ElevatedLauncher& platform) : platform_(platform) {}

// Starts the installer with elevation, then waits in short slices so that a cancel or a timeout is
// noticed while it runs. On either of these the method stops waiting and returns with started
// still true, so the caller must not read it as an installer that never ran.
ElevateLaunchResult ShellExecuteRunAsLauncher::launch_and_wait(const QString& path, const LaunchOptions& options) const {
  if (!platform_.available()) {
    return launch_failure(QStringLiteral("not_windows"), QStringLiteral("Lancement élevé disponible uniquement sous Windows."));
  }
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    return launch_failure(QStringLiteral("missing"), QStringLiteral("Installateur introuvable."));
  }
  // A cancel pressed before the start starts nothing: no prompt, no installer.
  if (options.cancel_check && options.cancel_check()) {
    return launch_failure(QStringLiteral("cancelled"), QStringLiteral("Opération annulée."));
  }
  // Declared outside the try block so that the handler can close the handle. Zero means that there
  // is nothing to close.
  std::intptr_t process = 0;
  try {
    const QString native_path = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    elevated_launcher::StartRequest request;
    request.directory = QDir::toNativeSeparators(QFileInfo(path).absolutePath()).toStdWString();
    // An MSI package can't be executed directly, so msiexec is started with the package as its
    // argument. For C:\Temp\a b.msi the parameters are /i "C:\Temp\a b.msi", where the quotes keep
    // the space from splitting the path. The full path to msiexec avoids a lookup through the
    // search path.
    if (path.toLower().endsWith(QLatin1String(".msi"))) {
      request.file = platform_.windows_folder() + L"\\System32\\msiexec.exe";
      request.parameters = (QStringLiteral("/i \"") + native_path + QLatin1Char('"')).toStdWString();
    } else {
      request.file = native_path.toStdWString();
    }
    const elevated_launcher::StartOutcome start = platform_.start(request);
    if (!start.called) {
      // A refused administrator prompt is the user's choice and not a fault, so it gets its own
      // code and flag, and the caller may replace the message with one suited to its component.
      if (start.last_error == elevated_launcher::ERROR_CANCELLED_BY_USER) {
        ElevateLaunchResult result = launch_failure(
            QStringLiteral("uac_cancelled"),
            options.uac_cancel_user_message.isEmpty()
                ? QStringLiteral("Autorisation administrateur refusée. Zorva continue de fonctionner ; seule la "
                                 "compression PDF reste indisponible.")
                : options.uac_cancel_user_message);
        result.cancelled_uac = true;
        return result;
      }
      return launch_failure(QStringLiteral("shellexecute_failed"), QStringLiteral("Impossible de démarrer l'installateur Windows."),
                            QStringLiteral("GetLastError=%1").arg(start.last_error));
    }
    ElevateLaunchResult result;
    result.started = true;
    // The start succeeded but gave no handle to wait on. The result says started and has no exit
    // code, so the end of the installation remains unknown to the caller.
    if (start.process == 0) {
      result.user_message = QStringLiteral("Installateur démarré.");
      return result;
    }
    process = start.process;
    double waited = 0;
    while (true) {
      // Checked before each slice, so a cancel takes effect after about one slice at the latest.
      if (options.cancel_check && options.cancel_check()) {
        result.error_code = QStringLiteral("cancelled");
        result.user_message = QStringLiteral("Opération annulée.");
        break;
      }
      const elevated_launcher::WaitOutcome wait = platform_.wait(process, LAUNCH_WAIT_SLICE_MS);
      if (wait.state == elevated_launcher::WaitState::ended) {
        // The exit code is passed on without being judged: a non-zero value still counts as a
        // finished installer here, and the caller must interpret it.
        if (wait.exit_code) result.exit_code = static_cast<int>(*wait.exit_code);
        result.user_message = QStringLiteral("Installateur terminé.");
        break;
      }
      // Time is counted in slices and not read from a clock. If a slice were 500 ms, a timeout of
      // 1 second would be reached after two of them. Without a timeout the loop ends only on a
      // cancel, the end of the process or an exception.
      waited += LAUNCH_WAIT_SLICE_MS / 1000.0;
      if (options.timeout && waited >= *options.timeout) {
        result.timed_out = true;
        result.error_code = QStringLiteral("timeout");
        result.user_message = QStringLiteral("Délai dépassé pendant l'installation.");
        break;
      }
    }
    // The three ways out of the loop meet here, so the handle is closed in one place.
    platform_.close(process);
    return result;
  } catch (const std::exception& error) {
    if (process != 0) platform_.close(process);
    return launch_failure(QStringLiteral("elevate_exception"), QStringLiteral("Échec du lancement de l'installateur."),
                          QString::fromUtf8(error.what()).left(300));
  }
}

// The trailing X characters are replaced by QTemporaryDir to make the name unique. Automatic
// removal is switched off because the folder would otherwise vanish when this function returns, so
// deleting it falls to the caller. An empty string means that it could not be created.
QString make_temp_installer_dir(const QString& prefix) {
  const QString name = prefix.trimmed().isEmpty() ? QStringLiteral("zorva_gs_win_") : prefix.trimmed();
  QTemporaryDir folder(QDir(QDir::tempPath()).filePath(name + QStringLiteral("XXXXXX")));
  if (!folder.isValid()) return {};
  folder.setAutoRemove(false);
  return folder.path();
}

// Each call builds its own downloader, so no object state is carried from one download to the
// next.
InstallerDownload default_installer_download() {
  return [](const QString& url, const QString& destination, const DownloadOptions& options) {
    return WindowsHttpsDownloader().download(url, destination, options);
  };
}

InstallerLaunch default_installer_launch() {
  return [](const QString& path, const LaunchOptions& options) {
    return ShellExecuteRunAsLauncher().launch_and_wait(path, options);
  };
}

InstallerVerify default_installer_verify() { return verify_windows_installer_authenticode; }

// Integer division rounds down: 1536 bytes out of 4096 show as 37 % and 1 Ko. A total of zero or
// less means an unknown size, so the percentage is left out and the division by zero avoided.
QString windows_download_progress_text(qint64 done, qint64 total) {
  const qint64 kilobytes = done / 1024;
  if (total > 0) return QStringLiteral("Téléchargement… %1 % (%2 Ko)").arg(done * 100 / total).arg(kilobytes);
  return QStringLiteral("Téléchargement… %1 Ko").arg(kilobytes);
}

// The record is worked out from the verification status alone, without looking at the file again.
// The caller must therefore pass the status exactly as the verification returned it, since the
// comparisons are literal.
void persist_rejected_installer_diagnostic(const QString& component, const QString& verify_status,
                                           const QString& user_message, const QString& technical_details) {
  // Only this status has a category of its own; the others are all filed under
  // "installer_rejected".
  const bool unexpected_signer = verify_status == QLatin1String("unexpected_signer");
  DownloadDiagnosticRecord block;
  block.fields = {
      {QStringLiteral("timestamp"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))},
      {QStringLiteral("component"), component},
      {QStringLiteral("error_code"), QStringLiteral("installer_rejected")},
      {QStringLiteral("category"), categorize_windows_download_error(unexpected_signer ? QStringLiteral("unexpected_signer")
                                                                                       : QStringLiteral("installer_rejected"))},
      {QStringLiteral("user_message"), user_message},
      {QStringLiteral("technical_details"), technical_details},
      {QStringLiteral("validation_size"), QStringLiteral("ok")},
      {QStringLiteral("validation_sha256"),
       verify_status == QLatin1String("hash_mismatch") ? QStringLiteral("ko") : QStringLiteral("ok")},
      {QStringLiteral("validation_authenticode"),
       verify_status == QLatin1String("Valid") ? QStringLiteral("ok") : QStringLiteral("ko")},
      {QStringLiteral("validation_signer"), unexpected_signer ? QStringLiteral("ko") : QStringLiteral("not_reached")},
  };
  persist_windows_download_diagnostic(block);
}

// The address is validated before anything is opened, and a refusal, a failed opening or a
// standard exception all come back as false. A supplied opener replaces the desktop's browser
// call.
bool open_official_download_page(const QString& url, const BrowserOpener& browser_opener,
                                 const std::optional<QStringList>& allowed_hosts) {
  // Without a host list the Ghostscript hosts apply, so a caller opening a page for another
  // component must pass its own. An empty list that is passed explicitly is used as it stands.
  if (!validate_windows_https_url(url, allowed_hosts.value_or(ALLOWED_GS_DOWNLOAD_HOSTS))) return false;
  try {
    const QUrl address(url.trimmed());
    return browser_opener ? browser_opener(address) : QDesktopServices::openUrl(address);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace toolbox_windows_installer_service
