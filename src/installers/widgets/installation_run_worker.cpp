/*
 * Calls one blocking callable and emits its result as a signal; a std::exception stops here
 * instead of leaving the thread.
 */
#include "installers/widgets/installation_run_worker.h"

#include <exception>

namespace installation_run_worker {

InstallationRunWorker::InstallationRunWorker(std::function<QVariant()> run) : run_(std::move(run)) {}

void InstallationRunWorker::run() {
  QVariant result;
  try {
    result = run_();
  } catch (const std::exception&) {
    result = QVariant();
  }
  Q_EMIT finished_with_result(result);
}

}  // namespace installation_run_worker
