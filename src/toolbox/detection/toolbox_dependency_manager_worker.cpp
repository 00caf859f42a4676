// The probe worker thread and the manager that starts, stops and releases it.
#include "toolbox/detection/toolbox_dependency_manager_worker.h"

#include "foundation/zorva_qt_managed_task.h"

#include <exception>

namespace toolbox_dependency_manager {

DependencyProbeWorker::DependencyProbeWorker(ProbeAllOptions options) : options_(std::move(options)) {
  setObjectName(QStringLiteral("DependencyProbeWorker"));
}

void DependencyProbeWorker::run() {
  if (isInterruptionRequested()) return;
  try {
    const QVariantMap fields = fields_by_id(probe_all_dependencies(options_));
    if (!isInterruptionRequested()) Q_EMIT probe_finished(fields);
  } catch (const std::exception& error) {
    if (!isInterruptionRequested()) Q_EMIT probe_failed(QString::fromUtf8(error.what()));
  }
}

QVariantMap fields_by_id(const QList<DependencyInfo>& records) {
  QVariantMap fields;
  for (const DependencyInfo& record : records) fields.insert(record.dependency_id, record.to_dict());
  return fields;
}

ToolboxDependencyManager::ToolboxDependencyManager(QObject* parent, int shutdown_wait_ms)
    : QObject(parent), shutdown_wait_ms_(shutdown_wait_ms) {}

ToolboxDependencyManager::~ToolboxDependencyManager() {
  if (!worker_) return;
  // A thread still running is never destroyed: the keeper owns it until it has ended. One that
  // has ended but whose release has not run yet is deleted through the event loop.
  if (worker_->isRunning()) {
    worker_->requestInterruption();
    zorva_qt_managed_task::keep_until_finished(worker_);
  } else {
    worker_->deleteLater();
  }
}

std::optional<DependencyInfo> ToolboxDependencyManager::get(const QString& dependency_id) const {
  for (const DependencyInfo& record : cache_) {
    if (record.dependency_id == dependency_id) return record;
  }
  return std::nullopt;
}

void ToolboxDependencyManager::replace_cache(const QList<DependencyInfo>& records) {
  cache_ = records;
  Q_EMIT dependencies_updated(fields_by_id(cache_));
}

QList<DependencyInfo> ToolboxDependencyManager::probe_sync() {
  replace_cache(probe_all_dependencies(options_));
  return cache_;
}

void ToolboxDependencyManager::start_async_probe() {
  cancel_probe(START_WAIT_MS);
  if (worker_ && worker_->isRunning()) return;
  checking_ = true;
  auto* worker = new DependencyProbeWorker(options_);
  worker_ = worker;
  connect(worker, &DependencyProbeWorker::probe_finished, this, &ToolboxDependencyManager::on_probe_finished,
          Qt::QueuedConnection);
  connect(worker, &DependencyProbeWorker::probe_failed, this, &ToolboxDependencyManager::on_probe_failed,
          Qt::QueuedConnection);
  connect(worker, &QThread::finished, this, [this, worker = QPointer(worker)] {
    if (worker) release(worker);
  }, Qt::QueuedConnection);
  worker->start();
}

void ToolboxDependencyManager::cancel_probe(int wait_ms) {
  if (!worker_) {
    if (checking_) checking_ = false;
    return;
  }
  if (!worker_->isRunning()) return;
  worker_->requestInterruption();
  if (wait_ms > 0) worker_->wait(wait_ms);
}

void ToolboxDependencyManager::shutdown() {
  if (!worker_) return;
  cancel_probe(shutdown_wait_ms_);
  if (worker_->isRunning()) {
    // Left to end on its own, owned by the keeper; its late signals reach nothing.
    worker_->disconnect(this);
    zorva_qt_managed_task::keep_until_finished(worker_);
    worker_ = nullptr;
    checking_ = false;
    return;
  }
  release(worker_);
}

void ToolboxDependencyManager::on_probe_finished(const QVariantMap& fields) {
  checking_ = false;
  // The map is ordered by id: the records go back to the order of the full probe.
  QList<DependencyInfo> records;
  for (const QString& id : COMPONENT_IDS) {
    if (fields.contains(id)) records << DependencyInfo::from_dict(fields.value(id).toMap());
  }
  replace_cache(records);
}

void ToolboxDependencyManager::on_probe_failed() {
  checking_ = false;
  if (cache_.isEmpty()) {
    try {
      probe_sync();
      return;
    } catch (const std::exception&) {
      // The same failure on this thread: the cache stays empty, the listeners still hear.
    }
  }
  Q_EMIT dependencies_updated(fields_by_id(cache_));
}

void ToolboxDependencyManager::release(DependencyProbeWorker* worker) {
  if (worker->isRunning()) return;
  if (worker_ == worker) {
    worker_ = nullptr;
    checking_ = false;
  }
  worker->deleteLater();
}

}  // namespace toolbox_dependency_manager
