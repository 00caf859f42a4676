#pragma once
// Opens a file or a folder with the system's default application: "xdg-open" on Linux, "open"
// on macOS, the shell's default action on Windows. The command is started detached and not
// waited for: a generic xdg-open runs the viewer in the foreground until it is closed.

#include <QString>

#include <functional>

namespace system_opener {

// Opens an absolute path; throws std::runtime_error with the system's reason when the opener
// cannot be started.
using Opener = std::function<void(const QString& absolute_path)>;

void open_with_default_application(const QString& absolute_path);

}  // namespace system_opener
