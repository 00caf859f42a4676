#pragma once
// The system an installation window is built for. The windows take it as a value (the running
// system by default), so that the texts and roads of every system can be shown on any of them.

namespace installation_platform {

enum class InstallationPlatform { windows, macos, other };

InstallationPlatform running_platform();

}  // namespace installation_platform
