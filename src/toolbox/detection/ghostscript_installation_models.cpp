// The text values of the Ghostscript installation's stages and channels.
#include "toolbox/detection/ghostscript_installation_models.h"
#include "toolbox/detection/text_enumeration.h"

namespace toolbox_ghostscript_installation_models {

namespace {

using text_enumeration::member_of;
using text_enumeration::text_of;

using S = InstallStage;
using C = InstallChannel;

// Two fixed tables give each stage and channel its text, and the four functions below read them in
// either direction by a linear scan that stops at the first match. Members and texts must
// therefore stay unique within a table for a value to survive the round trip. Matching is exact
// and case-sensitive: "success" gives SUCCESS, "Success" gives nothing. The size must equal the
// number of rows: a spare slot would hold the zero member with a null text, so an empty text would
// read as CHECKING.
constexpr std::array<std::pair<S, const char*>, 32> STAGES{{
    {S::CHECKING, "checking"},
    {S::ALREADY_AVAILABLE, "already_available"},
    {S::UNSUPPORTED_SYSTEM, "unsupported_system"},
    {S::HOMEBREW_READY, "homebrew_ready"},
    {S::HOMEBREW_MISSING, "homebrew_missing"},
    {S::COMMAND_LINE_TOOLS_MISSING, "command_line_tools_missing"},
    {S::WAITING_USER_CONSENT, "waiting_user_consent"},
    {S::DOWNLOADING_HOMEBREW, "downloading_homebrew"},
    {S::VERIFYING_HOMEBREW_PACKAGE, "verifying_homebrew_package"},
    {S::WAITING_SYSTEM_INSTALLER, "waiting_system_installer"},
    {S::HOMEBREW_INSTALLED, "homebrew_installed"},
    {S::INSTALLING_GHOSTSCRIPT, "installing_ghostscript"},
    {S::VERIFYING_GHOSTSCRIPT, "verifying_ghostscript"},
    {S::TESTING_GHOSTSCRIPT, "testing_ghostscript"},
    {S::SUCCESS, "success"},
    {S::CANCELLED, "cancelled"},
    {S::FAILED, "failed"},
    {S::REPAIR_REQUIRED, "repair_required"},
    {S::WINDOWS_GHOSTSCRIPT_MISSING, "windows_ghostscript_missing"},
    {S::WINDOWS_CONSENT_REQUIRED, "windows_consent_required"},
    {S::WINDOWS_DOWNLOAD_PREPARING, "windows_download_preparing"},
    {S::WINDOWS_DOWNLOADING, "windows_downloading"},
    {S::WINDOWS_DOWNLOAD_CANCELLED, "windows_download_cancelled"},
    {S::WINDOWS_DOWNLOAD_FAILED, "windows_download_failed"},
    {S::WINDOWS_INSTALL_READY, "windows_install_ready"},
    {S::WINDOWS_INSTALLING, "windows_installing"},
    {S::WINDOWS_UAC_CANCELLED, "windows_uac_cancelled"},
    {S::WINDOWS_INSTALL_FAILED, "windows_install_failed"},
    {S::WINDOWS_REDETECTING, "windows_redetecting"},
    {S::WINDOWS_READY, "windows_ready"},
    {S::WINDOWS_STILL_MISSING, "windows_still_missing"},
    {S::WINDOWS_SOURCE_PENDING, "windows_source_pending"},
}};

// A text may differ from its member's name: BREW_INSTALL_GS is "brew_install_ghostscript", so
// "brew_install_gs" reads as absent.
constexpr std::array<std::pair<C, const char*>, 6> CHANNELS{{
    {C::NONE, "none"},
    {C::USE_EXISTING, "use_existing"},
    {C::BREW_INSTALL_GS, "brew_install_ghostscript"},
    {C::HOMEBREW_PKG_THEN_BREW, "homebrew_pkg_then_brew"},
    {C::FALLBACK_GUIDED, "fallback_guided"},
    {C::WINDOWS_OFFICIAL_INSTALLER, "windows_official_installer"},
}};

}  // namespace

// A member added to the enumeration without a row here still compiles, but gives an empty string.
QString stage_text(InstallStage stage) { return text_of(STAGES, stage); }
std::optional<InstallStage> stage_from_text(const QString& text) { return member_of(STAGES, text); }
QString channel_text(InstallChannel channel) { return text_of(CHANNELS, channel); }
// "none" gives an optional that holds NONE, while an unknown or empty text gives an empty
// optional; callers must keep the two apart.
std::optional<InstallChannel> channel_from_text(const QString& text) { return member_of(CHANNELS, text); }

}  // namespace toolbox_ghostscript_installation_models
