#pragma once
// Whether a downloaded update setup carries a valid Authenticode signature of the publisher.
// Windows alone decides trust (WinVerifyTrust); only a trusted file has its signer's subject read
// (natively, with PowerShell as a fallback for the subject text) and its CN and O compared with
// the publisher's identity. A refused trust is final. The file is never run. On systems other
// than Windows the default trust probe refuses every file ("not_windows").

#include "foundation/external_process.h"
#include "documents/libreoffice_setup/installer_release_configuration.h"

#include <QString>

#include <functional>
#include <utility>

namespace zorva_windows_authenticode {

inline const QString EXPECTED_SIGNER_CN_V0 = installer_release_configuration::PUBLISHER_SIGNER_CN;
inline const QString EXPECTED_SIGNER_O_V0 = installer_release_configuration::PUBLISHER_SIGNER_O;
inline constexpr double POWERSHELL_TIMEOUT_SECONDS = 60;
// The environment variable that carries the file's path to PowerShell, as data.
inline constexpr char POWERSHELL_PATH_ENV[] = "ZORVA_VERIFY_PATH";

// (trust accepted, technical text)
using TrustProbe = std::function<std::pair<bool, QString>(const QString& path)>;
// (subject text, technical text)
using SubjectProbe = std::function<std::pair<QString, QString>(const QString& path)>;

struct WindowsAuthenticodeResultV0 {
  bool trust_ok = false;
  bool signer_ok = false;
  QString subject;
  QString cn;
  QString o;
  QString status;          // "missing", "trust_invalid", "ok", "signer_mismatch", "subject_unavailable"
  QString technical;
  QString trust_source;    // "winverifytrust" or "injected"
  QString subject_source;  // "native", "native_empty", "powershell_fallback" or "injected"
  QString thumbprint;      // left empty: no thumbprint is compared
};

// How PowerShell is reached: the runner and whether this is Windows.
struct PowerShellAccess {
  zorva_windows_external_process::ProcessRunner runner = zorva_windows_external_process::run_external_process_v0;
  bool windows = zorva_windows_external_process::WINDOWS_HOST;
};

// Runs a one-line PowerShell script that reads the file's path from POWERSHELL_PATH_ENV: the
// argument list holds no path, so no character of it can end a quoted string of the script.
zorva_windows_external_process::ExternalProcessResultV0 run_powershell_on_path(const QString& script,
                                                                               const QString& path,
                                                                               const PowerShellAccess& access,
                                                                               double timeout_seconds);

std::pair<bool, QString> winverify_trust_file_v0(const QString& path);
// Never raises.
std::pair<QString, QString> extract_signer_subject_native_v0(const QString& path);
std::pair<QString, QString> extract_signer_subject_powershell_v0(const QString& path, const PowerShellAccess& access = {});

struct AuthenticodeVerifyOptions {
  TrustProbe trust_probe{};      // absent: winverify_trust_file_v0
  SubjectProbe subject_probe{};  // given: its answer is final, no fallback
  bool allow_powershell_subject_fallback = true;
  // The readers used without a subject probe.
  SubjectProbe native_subject_reader = [](const QString& path) { return extract_signer_subject_native_v0(path); };
  SubjectProbe powershell_subject_reader = [](const QString& path) { return extract_signer_subject_powershell_v0(path); };
};

WindowsAuthenticodeResultV0 verify_windows_authenticode_file_v0(const QString& path,
                                                                const AuthenticodeVerifyOptions& options = {});
QString parse_x500_attribute_v0(const QString& subject, const QString& attr);
bool signer_identity_matches_zorva_v0(const QString& cn, const QString& o);

}  // namespace zorva_windows_authenticode
