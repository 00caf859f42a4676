#pragma once
// A managed task as its callers start one: an owner with its slots and the outcomes its handlers
// received, and a worker started on a managed thread whose work runs there. The including source
// of each program includes "moc_managed_task_fixture.cpp" once.

#include "foundation/zorva_qt_managed_task.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <exception>
#include <functional>

namespace managed_task_fixture {

using namespace zorva_qt_managed_task;

// Runs its work, then emits finished, or failed with the text of what the work threw.
class FixtureWorker : public QObject {
  Q_OBJECT

 public:
  explicit FixtureWorker(std::function<void()> work) : work_(std::move(work)) {}

 public Q_SLOTS:
  void run() {
    try {
      work_();
    } catch (const std::exception& error) {
      Q_EMIT failed(QString::fromUtf8(error.what()));
      return;
    }
    Q_EMIT finished(QThread::currentThread());
  }

 Q_SIGNALS:
  // The thread the work ran on.
  void finished(QThread* ran_on);
  void failed(QString error);

 private:
  std::function<void()> work_;
};

struct Owner : QObject {
  ManagedTaskSlots slots;
  // What the owner's handlers received, and on which thread they ran.
  QList<QThread*> finished_from;
  QStringList failures;
  QList<QThread*> handled_on;
};

struct StartedTask {
  QPointer<QThread> thread;
  QPointer<QObject> worker;
  QPointer<ManagedQtTaskCleanup> cleanup;
};

inline StartedTask start_task(Owner& owner, const QString& name, std::function<void()> work,
                              const AttachOptions& options = {}) {
  auto* worker = new FixtureWorker(std::move(work));
  Owner* const receiver = &owner;
  ManagedQtTaskCleanup* cleanup = start_on_managed_thread(
      name, receiver, owner.slots, worker,
      [receiver](QThread* ran_on) {
        receiver->finished_from.append(ran_on);
        receiver->handled_on.append(QThread::currentThread());
      },
      [receiver](const QString& error) {
        receiver->failures.append(error);
        receiver->handled_on.append(QThread::currentThread());
      },
      options);
  return {owner.slots.thread, worker, cleanup};
}

}  // namespace managed_task_fixture
