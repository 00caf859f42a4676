#pragma once
// The probe worker thread and the manager of the detected components: one probe at a time on a
// worker thread, the last results cached for the tool windows.

#include "toolbox/detection/toolbox_dependency_manager.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVariantMap>

#include <atomic>

namespace toolbox_dependency_manager {

// The full probe on a thread of its own. Asked to stop, it ends without a signal.
class DependencyProbeWorker : public QThread {
  Q_OBJECT

 public:
  explicit DependencyProbeWorker(ProbeAllOptions options);

 Q_SIGNALS:
  void probe_finished(const QVariantMap& fields_by_id);
  void probe_failed(const QString& error);

 protected:
  void run() override;

 private:
  const ProbeAllOptions options_;
};

// The field maps of records, by id.
QVariantMap fields_by_id(const QList<DependencyInfo>& records);

class ToolboxDependencyManager : public QObject {
  Q_OBJECT

 public:
  static constexpr int START_WAIT_MS = 3000;
  static constexpr int CANCEL_WAIT_MS = 2000;
  static constexpr int SHUTDOWN_WAIT_MS = 8000;

  // `shutdown_wait_ms`: how long shutdown() waits for a running probe before leaving it to the
  // thread keeper.
  explicit ToolboxDependencyManager(QObject* parent = nullptr, int shutdown_wait_ms = SHUTDOWN_WAIT_MS);
  ~ToolboxDependencyManager() override;

  bool checking() const { return checking_; }
  void set_probe_kwargs(ProbeAllOptions options) { options_ = std::move(options); }
  std::optional<DependencyInfo> get(const QString& dependency_id) const;
  QList<DependencyInfo> all_dependencies() const { return cache_; }
  QList<DependencyInfo> probe_sync();
  void start_async_probe();
  void cancel_probe(int wait_ms = CANCEL_WAIT_MS);
  void shutdown();

 Q_SIGNALS:
  void dependencies_updated(const QVariantMap& fields_by_id);

 private:
  void on_probe_finished(const QVariantMap& fields);
  void on_probe_failed();
  void release(DependencyProbeWorker* worker);
  void replace_cache(const QList<DependencyInfo>& records);

  const int shutdown_wait_ms_;
  ProbeAllOptions options_{};
  QList<DependencyInfo> cache_;
  QPointer<DependencyProbeWorker> worker_;
  bool checking_ = false;
};

}  // namespace toolbox_dependency_manager
