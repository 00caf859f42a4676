// The Authenticode decision: trust first and final, then the signer's subject and identity.
#include "installers/zorva_windows_authenticode.h"

#include "foundation/zorva_logging.h"
#include "installers/zorva_windows_authenticode_native.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <exception>
#include <tuple>

namespace zorva_windows_authenticode {

namespace {

using zorva_windows_external_process::ExternalProcessResultV0;

bool is_regular_file(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// Reads the signature by the literal path found in the environment, stops on the first error,
// prints "<status>|<signer subject>".
const QString SUBJECT_SCRIPT = QStringLiteral(
    "$ErrorActionPreference='Stop'; $s = Get-AuthenticodeSignature -LiteralPath $env:%1; "
    "$subject = if ($s.SignerCertificate) { $s.SignerCertificate.Subject } else { '' }; "
    "Write-Output ('{0}|{1}' -f $s.Status, $subject)").arg(QString::fromLatin1(POWERSHELL_PATH_ENV));

QString error_type_name(const std::exception& error) { return zorva_logging::log_error_from(error).type_name; }

// The kind of a failed PowerShell run: "timeout", "os_error", or the runner's note.
QString run_failure_kind(const ExternalProcessResultV0& run) {
  // The order matters: a time-out is reported as such whatever note the runner left, and a note
  // such as "os_error:..." is cut down to the bare kind, so its details stay out of the result.
  // Other notes pass through unchanged.
  if (run.timed_out) return QStringLiteral("timeout");
  if (run.technical.startsWith(QLatin1String("os_error"))) return QStringLiteral("os_error");
  return run.technical;
}

}  // namespace

// The script reaches the path through the child's environment, so it must read $env: plus the name
// in POWERSHELL_PATH_ENV. The variable is added to a copy of the current environment, which keeps
// what powershell.exe itself needs to start and leaves this process's own environment as it was.
ExternalProcessResultV0 run_powershell_on_path(const QString& script, const QString& path,
                                               const PowerShellAccess& access, double timeout_seconds) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(POWERSHELL_PATH_ENV), path);
  return access.runner({QStringLiteral("powershell.exe"), QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                        QStringLiteral("-Command"), script},
                       {.timeout = timeout_seconds, .env = environment});
}

// The platform test comes before the file test, so systems without the trust calls answer
// "not_windows" even for a path that does not exist. The technical text is passed on as the native
// layer wrote it.
std::pair<bool, QString> winverify_trust_file_v0(const QString& path) {
  if (!native::available()) return {false, QStringLiteral("not_windows")};
  if (!is_regular_file(path)) return {false, QStringLiteral("missing")};
  const native::TrustAnswer answer = native::verify_trust(path.toStdWString());
  return {answer.accepted, QString::fromStdString(answer.technical)};
}

std::pair<QString, QString> extract_signer_subject_native_v0(const QString& path) {
  if (!native::available()) return {{}, QStringLiteral("not_windows")};
  if (!is_regular_file(path)) return {{}, QStringLiteral("missing")};
  try {
    const native::SubjectAnswer answer = native::read_signer_subject(path.toStdWString());
    return {QString::fromStdWString(answer.subject).trimmed(), QString::fromStdString(answer.technical)};
  } catch (const std::exception& error) {
    // Only the exception's type name goes into the technical text, and the empty subject tells the
    // caller to try its fallback.
    return {{}, QStringLiteral("native_exception:") + error_type_name(error)};
  }
}

// The host test asks access.windows, not native::available(), so the PowerShellAccess passed in
// decides both the host and the runner. The signature status that the script prints is only
// recorded in the technical text; it changes neither the subject nor the trust decision.
std::pair<QString, QString> extract_signer_subject_powershell_v0(const QString& path, const PowerShellAccess& access) {
  if (!access.windows) return {{}, QStringLiteral("not_windows")};
  if (!is_regular_file(path)) return {{}, QStringLiteral("missing")};
  const ExternalProcessResultV0 run = run_powershell_on_path(SUBJECT_SCRIPT, path, access, POWERSHELL_TIMEOUT_SECONDS);
  // These three cases mean the run gave no usable answer. Another non-zero exit code falls
  // through, and its output is read like that of a success.
  if (run.timed_out || run.technical.startsWith(QLatin1String("os_error")) || run.returncode == -1) {
    return {{}, QStringLiteral("powershell:") + run_failure_kind(run)};
  }
  // Only the last line counts, so earlier output is ignored. Splitting an empty text still gives
  // one empty element, so last() has something to return even when nothing was printed.
  const QString last_line = run.stdout_text.trimmed().split(QLatin1Char('\n')).last().trimmed();
  // The cut is at the first bar, so a subject that holds a bar itself stays whole: "Valid|CN=A|B"
  // gives the status "Valid" and the subject "CN=A|B".
  const qsizetype bar = last_line.indexOf(QLatin1Char('|'));
  const QString status = (bar < 0 ? last_line : last_line.left(bar)).trimmed();
  const QString subject = bar < 0 ? QString() : last_line.mid(bar + 1).trimmed();
  return {subject, QStringLiteral("powershell_status=") + status};
}

// Returns the first value whose attribute name equals attr, ignoring case, or an empty text when
// there is none. For `CN=Example, O="Example, Inc."`, asking for "o" gives `Example, Inc.`: the
// quoted form keeps its comma, while an unquoted value ends at the next one.
QString parse_x500_attribute_v0(const QString& subject, const QString& attr) {
  const QString text = subject.trimmed();
  const QString wanted = attr.trimmed().toUpper();
  if (text.isEmpty() || wanted.isEmpty()) return {};
  static const QRegularExpression assignment(
      QStringLiteral(R"re((?:^|,)\s*([A-Za-z][A-Za-z0-9]*)\s*=\s*(?:"([^"]*)"|([^,]*)))re"));
  for (auto it = assignment.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    if (match.captured(1).toUpper() != wanted) continue;
    // Group 2 starts at -1 when the value was not quoted. Testing the position and not the text
    // keeps a quoted empty value apart from an unquoted one.
    return (match.capturedStart(2) >= 0 ? match.captured(2) : match.captured(3)).trimmed();
  }
  return {};
}

// Both parts must match exactly, case included; only outer spaces are forgiven. A matching CN with
// an empty or different O is not enough.
bool signer_identity_matches_zorva_v0(const QString& cn, const QString& o) {
  return cn.trimmed() == EXPECTED_SIGNER_CN_V0 && o.trimmed() == EXPECTED_SIGNER_O_V0;
}

// Goes through file, trust, subject and identity in that order and returns at the first refusal of
// the first two. Callers must look for status "ok" or signer_ok: trust_ok alone says that the
// signature was accepted, not whose it is. Exceptions from the subject readers are turned into
// technical text, but one from an injected trust probe reaches the caller.
WindowsAuthenticodeResultV0 verify_windows_authenticode_file_v0(const QString& path,
                                                                const AuthenticodeVerifyOptions& options) {
  WindowsAuthenticodeResultV0 result;
  result.trust_source = options.trust_probe ? QStringLiteral("injected") : QStringLiteral("winverifytrust");
  if (!is_regular_file(path)) {
    result.status = QStringLiteral("missing");
    result.technical = QStringLiteral("missing_file");
    return result;
  }
  const auto [trusted, trust_technical] = options.trust_probe ? options.trust_probe(path) : winverify_trust_file_v0(path);
  result.technical = trust_technical;
  if (!trusted) {
    result.status = QStringLiteral("trust_invalid");
    return result;
  }
  result.trust_ok = true;
  // A provisional status: the identity comparison at the end replaces it on every path that
  // returns normally.
  result.status = QStringLiteral("trust_ok");

  QString subject;
  QString subject_technical;
  if (options.subject_probe) {
    result.subject_source = QStringLiteral("injected");
    try {
      std::tie(subject, subject_technical) = options.subject_probe(path);
    } catch (const std::exception& error) {
      subject.clear();
      subject_technical = QStringLiteral("subject_probe_exception:") + error_type_name(error);
    }
  } else {
    try {
      std::tie(subject, subject_technical) = options.native_subject_reader(path);
    } catch (const std::exception& error) {
      subject.clear();
      subject_technical = QStringLiteral("native_crash:") + error_type_name(error);
    }
    result.subject_source = subject.isEmpty() ? QStringLiteral("native_empty") : QStringLiteral("native");
    // Catches a native subject that has the right CN but no O, such as the "CN=..." built from a
    // simple display name. The identity test would refuse it, though the full subject may still
    // pass.
    const bool cn_without_o = parse_x500_attribute_v0(subject, QStringLiteral("CN")) == EXPECTED_SIGNER_CN_V0 &&
                              parse_x500_attribute_v0(subject, QStringLiteral("O")).isEmpty();
    if (options.allow_powershell_subject_fallback && (subject.isEmpty() || cn_without_o)) {
      try {
        const auto [fallback_subject, fallback_technical] = options.powershell_subject_reader(path);
        if (!fallback_subject.isEmpty()) {
          // The fallback's subject replaces the native one whole, so CN and O are read from one
          // and the same text and not pieced together from two.
          subject = fallback_subject;
          subject_technical = subject_technical.isEmpty() ? fallback_technical
                                                          : subject_technical + QLatin1Char('|') + fallback_technical;
          result.subject_source = QStringLiteral("powershell_fallback");
        }
      } catch (const std::exception&) {
        // The fallback only ever adds a subject.
      }
    }
  }
  result.subject = subject;
  // The parts are joined in the order they ran, for example
  // "ERROR_SUCCESS|native_simple_display|powershell_status=Valid".
  result.technical = trust_technical + QLatin1Char('|') + subject_technical;
  result.cn = parse_x500_attribute_v0(subject, QStringLiteral("CN"));
  result.o = parse_x500_attribute_v0(subject, QStringLiteral("O"));
  if (signer_identity_matches_zorva_v0(result.cn, result.o)) {
    result.signer_ok = true;
    result.status = QStringLiteral("ok");
  } else {
    result.status = subject.isEmpty() ? QStringLiteral("subject_unavailable") : QStringLiteral("signer_mismatch");
  }
  return result;
}

}  // namespace zorva_windows_authenticode
