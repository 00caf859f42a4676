#pragma once
// The shared vocabulary of the Ghostscript installation: the stages and channels (text
// enumerations: each member has its text value, and a text that is no value reads as absent) and
// the plain records that the detection, the manager and its window pass to one another. Every
// field has a default: a record built empty knows nothing yet.

#include "toolbox/detection/installation_outcome.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace toolbox_ghostscript_installation_models {

enum class InstallStage {
  CHECKING, ALREADY_AVAILABLE, UNSUPPORTED_SYSTEM, HOMEBREW_READY, HOMEBREW_MISSING, COMMAND_LINE_TOOLS_MISSING,
  WAITING_USER_CONSENT, DOWNLOADING_HOMEBREW, VERIFYING_HOMEBREW_PACKAGE, WAITING_SYSTEM_INSTALLER, HOMEBREW_INSTALLED,
  INSTALLING_GHOSTSCRIPT, VERIFYING_GHOSTSCRIPT, TESTING_GHOSTSCRIPT, SUCCESS, CANCELLED, FAILED, REPAIR_REQUIRED,
  WINDOWS_GHOSTSCRIPT_MISSING, WINDOWS_CONSENT_REQUIRED, WINDOWS_DOWNLOAD_PREPARING, WINDOWS_DOWNLOADING,
  WINDOWS_DOWNLOAD_CANCELLED, WINDOWS_DOWNLOAD_FAILED, WINDOWS_INSTALL_READY, WINDOWS_INSTALLING, WINDOWS_UAC_CANCELLED,
  WINDOWS_INSTALL_FAILED, WINDOWS_REDETECTING, WINDOWS_READY, WINDOWS_STILL_MISSING, WINDOWS_SOURCE_PENDING,
};

enum class InstallChannel {
  NONE, USE_EXISTING, BREW_INSTALL_GS, HOMEBREW_PKG_THEN_BREW, FALLBACK_GUIDED, WINDOWS_OFFICIAL_INSTALLER,
};

QString stage_text(InstallStage stage);
std::optional<InstallStage> stage_from_text(const QString& text);
QString channel_text(InstallChannel channel);
std::optional<InstallChannel> channel_from_text(const QString& text);

struct GhostscriptProbeResult : installation_outcome::ProgramProbe {
  bool repair_required = false;
};

struct HomebrewProbeResult {
  bool installed = false;
  bool working = false;
  QString executable_path;
  QString version;
  QString prefix;
  QString message;
  QString technical_details;
};

struct SystemPreflightResult {
  QString platform;
  QString architecture;
  QString macos_version;
  bool apple_silicon = false;
  bool supported = true;
  bool command_line_tools_present = false;
  qint64 free_space_bytes = 0;
  InstallChannel recommended_channel = InstallChannel::NONE;
  QStringList warnings;
  QString blocking_reason;
};

struct InstallationResult : installation_outcome::InstallationOutcome<InstallStage> {
  QString ghostscript_path;
  QString ghostscript_version;
};

struct DownloadResult {
  bool success = false;
  bool cancelled = false;
  QString path;
  qint64 bytes_downloaded = 0;
  QString error_code;
  QString user_message;
  QString technical_details;
};

struct PackageVerifyResult {
  bool valid = false;
  QString signer;
  QString user_message;
  QString technical_details;
};

struct ProcessRunResult {
  int returncode = 1;  // an empty record reads as a failure
  QString stdout_text{};
  QString stderr_text{};
  bool cancelled = false;
  bool timed_out = false;
};

}  // namespace toolbox_ghostscript_installation_models

Q_DECLARE_METATYPE(toolbox_ghostscript_installation_models::InstallationResult)
