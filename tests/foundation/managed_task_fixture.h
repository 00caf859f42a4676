#pragma once
// A managed task as its callers start one: an owner with its slots, a worker moved to a managed
// thread, whose work runs on that thread and then reports the worker's end.

#include "foundation/zorva_qt_managed_task.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>

namespace managed_task_fixture {

using namespace zorva_qt_managed_task;

struct Owner : QObject {
  ManagedTaskSlots slots;
};

struct StartedTask {
  QPointer<QThread> thread;
  QPointer<QObject> worker;
  QPointer<ManagedQtTaskCleanup> cleanup;
};

inline StartedTask start_task(Owner& owner, const QString& name, std::function<void()> work,
                              const AttachOptions& options = {}) {
  QThread* thread = make_managed_qthread(&owner);
  auto* worker = new QObject;
  worker->moveToThread(thread);
  ManagedQtTaskCleanup* cleanup = attach_managed_thread_cleanup(name, &owner, owner.slots, thread, worker, options);
  QObject::connect(thread, &QThread::started, worker, [work = std::move(work), cleanup] {
    work();
    QMetaObject::invokeMethod(cleanup, &ManagedQtTaskCleanup::worker_done, Qt::QueuedConnection);
  });
  log_qt_task(name, QStringLiteral("started"));
  thread->start();
  return {thread, worker, cleanup};
}

// Closing the owner while its worker may still run: ask the thread to quit, wait a little, and
// hand it to the keeper when it goes on running.
inline void close_owner(Owner* owner) {
  const QPointer<QThread> thread = owner->slots.thread;
  safe_request_thread_quit(thread);
  if (thread && !thread->wait(20)) keep_until_finished(thread);
  delete owner;
}

}  // namespace managed_task_fixture
