/*
 * The system is chosen when the code is compiled, so every call in one build gives the same value.
 */
#include "installers/widgets/installation_platform.h"

namespace installation_platform {

InstallationPlatform running_platform() {
#if defined(_WIN32)
  return InstallationPlatform::windows;
#elif defined(__APPLE__)
  return InstallationPlatform::macos;
#else
  return InstallationPlatform::other;
#endif
}

}  // namespace installation_platform
