// Windows: files and folders opened with the shell's default application.
#include "tracking/system_opener.h"

#include <QDir>

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <stdexcept>

namespace system_opener {

// Converts the path to native separators, so C:/a/b.pdf becomes C:\a\b.pdf, and lets the shell run
// its default action on it.
void open_with_default_application(const QString& absolute_path) {
  const std::wstring path = QDir::toNativeSeparators(absolute_path).toStdWString();
  const HINSTANCE result = ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // The returned handle is really a status number: above 32 means success, anything else is the
  // error code reported.
  if (reinterpret_cast<std::intptr_t>(result) <= 32) {
    throw std::runtime_error("Ouverture impossible (code " +
                             std::to_string(reinterpret_cast<std::intptr_t>(result)) + ")");
  }
}

}  // namespace system_opener
