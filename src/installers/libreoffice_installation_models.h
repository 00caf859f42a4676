#pragma once
// The stages, channels and records of the LibreOffice installation on Windows. The stages and
// channels are text enumerations: each member has its text value, and a text that is no value
// reads as absent.

#include "toolbox/detection/installation_outcome.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace toolbox_libreoffice_installation_models {

enum class LibreOfficeInstallStage {
  CHECKING,
  ALREADY_AVAILABLE,
  CANCELLED,
  FAILED,
  WINDOWS_LIBREOFFICE_MISSING,
  WINDOWS_LIBREOFFICE_CONSENT_REQUIRED,
  WINDOWS_LIBREOFFICE_DOWNLOAD_PREPARING,
  WINDOWS_LIBREOFFICE_DOWNLOADING,
  WINDOWS_LIBREOFFICE_DOWNLOAD_CANCELLED,
  WINDOWS_LIBREOFFICE_DOWNLOAD_FAILED,
  WINDOWS_LIBREOFFICE_INSTALL_READY,
  WINDOWS_LIBREOFFICE_INSTALLING,
  WINDOWS_LIBREOFFICE_UAC_CANCELLED,
  WINDOWS_LIBREOFFICE_INSTALL_FAILED,
  WINDOWS_LIBREOFFICE_REDETECTING,
  WINDOWS_LIBREOFFICE_READY,
  WINDOWS_LIBREOFFICE_STILL_MISSING,
  WINDOWS_LIBREOFFICE_SOURCE_PENDING,
};

enum class LibreOfficeInstallChannel { NONE, USE_EXISTING, WINDOWS_OFFICIAL_INSTALLER, MAC_ASSISTED_DMG };

QString stage_text(LibreOfficeInstallStage stage);
std::optional<LibreOfficeInstallStage> stage_from_text(const QString& text);
QString channel_text(LibreOfficeInstallChannel channel);
std::optional<LibreOfficeInstallChannel> channel_from_text(const QString& text);

// `source` is "program_files" for a found program.
struct LibreOfficeProbeResult : installation_outcome::ProgramProbe {};

struct LibreOfficeSystemPreflight {
  QString platform;
  QString architecture;
  bool supported = true;
  LibreOfficeInstallChannel recommended_channel = LibreOfficeInstallChannel::NONE;
  QStringList warnings;
  QString blocking_reason;
};

struct LibreOfficeInstallationResult : installation_outcome::InstallationOutcome<LibreOfficeInstallStage> {
  QString soffice_path;
  QString soffice_version;
};

}  // namespace toolbox_libreoffice_installation_models

Q_DECLARE_METATYPE(toolbox_libreoffice_installation_models::LibreOfficeInstallationResult)
