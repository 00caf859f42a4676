// Detached starts through Qt's process layer: the program runs in its own session, its three
// standard streams on the null device.
#include "installers/detached_starter.h"

#include <QProcess>
#include <QStringList>

namespace detached_starter {

namespace {

class PosixStarter : public DetachedStarter {
 public:
  void start(const DetachedStartRequest& request) override {
    if (request.arguments.empty()) throw StartFailed("startDetached: no program");
    QStringList arguments;
    for (std::size_t i = 1; i < request.arguments.size(); ++i) arguments << QString::fromStdWString(request.arguments[i]);
    QProcess process;
    process.setProgram(QString::fromStdWString(request.arguments.front()));
    process.setArguments(arguments);
    if (!request.working_directory.empty()) process.setWorkingDirectory(QString::fromStdWString(request.working_directory));
    if (request.isolated) {
      process.setStandardInputFile(QProcess::nullDevice());
      process.setStandardOutputFile(QProcess::nullDevice());
      process.setStandardErrorFile(QProcess::nullDevice());
    }
    if (!process.startDetached()) throw StartFailed("startDetached: " + process.errorString().toStdString());
  }
};

}  // namespace

DetachedStarter& system_starter() {
  static PosixStarter starter;
  return starter;
}

}  // namespace detached_starter
