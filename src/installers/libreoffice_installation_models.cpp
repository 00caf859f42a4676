// The text values of the LibreOffice installation's stages and channels.
#include "installers/libreoffice_installation_models.h"
#include "toolbox/detection/text_enumeration.h"

namespace toolbox_libreoffice_installation_models {

namespace {

using text_enumeration::member_of;
using text_enumeration::text_of;

using Stage = LibreOfficeInstallStage;
using Channel = LibreOfficeInstallChannel;

// The size is written out, so a nineteenth pair fails to compile, but seventeen would compile and
// leave a last entry of CHECKING with a null text pointer. A new stage therefore needs its
// enumerator, its pair here and a raised count together. The table serves both directions:
// changing a text changes what stage_text returns and what stage_from_text accepts.
constexpr std::array<std::pair<Stage, const char*>, 18> STAGES{{
    {Stage::CHECKING, "checking"},
    {Stage::ALREADY_AVAILABLE, "already_available"},
    {Stage::CANCELLED, "cancelled"},
    {Stage::FAILED, "failed"},
    {Stage::WINDOWS_LIBREOFFICE_MISSING, "windows_libreoffice_missing"},
    {Stage::WINDOWS_LIBREOFFICE_CONSENT_REQUIRED, "windows_libreoffice_consent_required"},
    {Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_PREPARING, "windows_libreoffice_download_preparing"},
    {Stage::WINDOWS_LIBREOFFICE_DOWNLOADING, "windows_libreoffice_downloading"},
    {Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_CANCELLED, "windows_libreoffice_download_cancelled"},
    {Stage::WINDOWS_LIBREOFFICE_DOWNLOAD_FAILED, "windows_libreoffice_download_failed"},
    {Stage::WINDOWS_LIBREOFFICE_INSTALL_READY, "windows_libreoffice_install_ready"},
    {Stage::WINDOWS_LIBREOFFICE_INSTALLING, "windows_libreoffice_installing"},
    {Stage::WINDOWS_LIBREOFFICE_UAC_CANCELLED, "windows_libreoffice_uac_cancelled"},
    {Stage::WINDOWS_LIBREOFFICE_INSTALL_FAILED, "windows_libreoffice_install_failed"},
    {Stage::WINDOWS_LIBREOFFICE_REDETECTING, "windows_libreoffice_redetecting"},
    {Stage::WINDOWS_LIBREOFFICE_READY, "windows_libreoffice_ready"},
    {Stage::WINDOWS_LIBREOFFICE_STILL_MISSING, "windows_libreoffice_still_missing"},
    {Stage::WINDOWS_LIBREOFFICE_SOURCE_PENDING, "windows_libreoffice_source_pending"},
}};

// The explicit count follows the same rule as the stages: a new channel needs its pair here and a
// larger number.
constexpr std::array<std::pair<Channel, const char*>, 4> CHANNELS{{
    {Channel::NONE, "none"},
    {Channel::USE_EXISTING, "use_existing"},
    {Channel::WINDOWS_OFFICIAL_INSTALLER, "windows_official_installer"},
    {Channel::MAC_ASSISTED_DMG, "mac_assisted_dmg"},
}};

}  // namespace

// Both stage converters read STAGES, so a text made here reads back as its stage:
// WINDOWS_LIBREOFFICE_READY gives "windows_libreoffice_ready" and returns unchanged. This holds as
// long as no two pairs share a text.
QString stage_text(LibreOfficeInstallStage stage) { return text_of(STAGES, stage); }
// Callers must test the optional before using it.
std::optional<LibreOfficeInstallStage> stage_from_text(const QString& text) { return member_of(STAGES, text); }
QString channel_text(LibreOfficeInstallChannel channel) { return text_of(CHANNELS, channel); }
std::optional<LibreOfficeInstallChannel> channel_from_text(const QString& text) { return member_of(CHANNELS, text); }

}  // namespace toolbox_libreoffice_installation_models
