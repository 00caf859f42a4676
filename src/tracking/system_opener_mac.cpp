// macOS: files and folders opened with open.
#include "tracking/system_opener.h"

#include <QProcess>

#include <stdexcept>

namespace system_opener {

void open_with_default_application(const QString& absolute_path) {
  if (!QProcess::startDetached(QStringLiteral("open"), {absolute_path})) {
    throw std::runtime_error("Impossible de lancer open");
  }
}

}  // namespace system_opener
