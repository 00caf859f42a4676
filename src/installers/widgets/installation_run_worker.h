#pragma once
// One run of an installation manager on its window's job thread: the run is a callable that
// blocks until the manager's run ends, and its result travels back to the window as a QVariant.

#include <QObject>
#include <QVariant>

#include <functional>

namespace installation_run_worker {

class InstallationRunWorker : public QObject {
  Q_OBJECT

 public:
  explicit InstallationRunWorker(std::function<QVariant()> run);
  // Runs on the job thread; a run that raises gives an empty payload.
  void run();

 Q_SIGNALS:
  void finished_with_result(const QVariant& result);

 private:
  std::function<QVariant()> run_;
};

}  // namespace installation_run_worker
