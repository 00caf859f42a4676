#pragma once
// The lifecycle shared by every worker object moved to a QThread: the owner keeps references to
// the thread and the worker in a ManagedTaskSlots until the thread has finished; the worker's end
// only asks the thread to quit; everything is released once, from the thread's finished signal.
// Each step is logged as a product event "QT TASK".
//
// Deleting a running QThread aborts the process. An owner that goes while its worker may still
// run (a window closing) calls close_owner_task() first: a thread still running is handed to the
// keeper, and main() calls drain_kept_threads() once its event loop has returned.
//
// Starting a task (Worker has a run() slot and finished/failed signals):
//   auto* worker = new Worker(...);
//   start_on_managed_thread(name, owner, owner->slots, worker,
//                           [owner](auto result) { ... }, [owner](QString error) { ... });
// Closing the owner:
//   close_owner_task(owner, owner->slots);

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>

namespace zorva_qt_managed_task {

inline constexpr auto QT_TASK_MAIL_REFRESH = "mail_refresh";

class ManagedQtTaskCleanup;

// The owner's references to one task. The thread slot is set while the task lives: the owner
// tests it to know whether its task is running.
struct ManagedTaskSlots {
  QPointer<QThread> thread;
  QPointer<QObject> worker;
  QPointer<QObject> bridge;  // a further object of the owner's, released like the worker
  QPointer<ManagedQtTaskCleanup> cleanup;
};

// Product event "QT TASK" with action = state ("state" when empty), task (the name, "unknown"
// when empty) and state; both texts single-line and cut to 64 characters.
void log_qt_task(const QString& name, const QString& state);

// False for null and for an object that no longer exists.
template <typename T>
bool qt_object_is_valid(const QPointer<T>& object) {
  return !object.isNull();
}

// A new thread parented to `parent` (no parent when null: the caller keeps its own reference).
QThread* make_managed_qthread(QObject* parent = nullptr);

// Asks a running thread to quit and returns true; false for null, a vanished or a stopped thread.
bool safe_request_thread_quit(const QPointer<QThread>& thread);

class ManagedQtTaskCleanup : public QObject {
  Q_OBJECT

 public:
  ManagedQtTaskCleanup(const QString& name, QObject* owner, ManagedTaskSlots& slots, QThread* thread,
                       QObject* worker, QObject* bridge, std::function<void()> extra_clear);

  const QString& name() const { return name_; }
  bool released() const { return released_; }
  // The owner goes before the release: the release then neither touches its slots nor runs
  // its extra clear.
  void forget_owner();

 public Q_SLOTS:
  // Logs "worker_finished" the first time.
  void note_worker_finished();
  // The worker's end: note_worker_finished, then ask the thread to quit.
  void worker_done();
  // The release: runs once, however often finished is delivered.
  void on_thread_finished();

 private:
  QString name_;
  QPointer<QObject> owner_;
  ManagedTaskSlots* slots_;
  QPointer<QThread> thread_;
  QPointer<QObject> worker_;
  QPointer<QObject> bridge_;
  std::function<void()> extra_clear_;
  bool released_ = false;
  bool worker_finished_logged_ = false;
};

struct AttachOptions {
  QObject* bridge = nullptr;
  std::function<void()> extra_clear{};  // the owner's own reset once the task is over
};

// Logs "created", fills the owner's slots and connects the thread's finished to the release.
// The worker (and the bridge) are handed back to the owner's thread as the thread ends, so that
// the release deletes them through the owner's event loop.
ManagedQtTaskCleanup* attach_managed_thread_cleanup(const QString& name, QObject* owner, ManagedTaskSlots& slots,
                                                    QThread* thread, QObject* worker,
                                                    const AttachOptions& options = {});

// Moves the worker to a new managed thread of `owner` under the task name, connects its
// signals to the owner's handlers (queued to the owner's thread) and to the release, and
// starts the thread. The slots hold the references until the thread has finished.
template <typename Worker, typename OnFinished, typename OnFailed>
ManagedQtTaskCleanup* start_on_managed_thread(const QString& name, QObject* owner, ManagedTaskSlots& slots,
                                              Worker* worker, OnFinished on_finished, OnFailed on_failed,
                                              const AttachOptions& options = {}) {
  QThread* thread = make_managed_qthread(owner);
  worker->moveToThread(thread);
  ManagedQtTaskCleanup* cleanup = attach_managed_thread_cleanup(name, owner, slots, thread, worker, options);
  QObject::connect(thread, &QThread::started, worker, &Worker::run);
  QObject::connect(worker, &Worker::finished, owner, std::move(on_finished));
  QObject::connect(worker, &Worker::failed, owner, std::move(on_failed));
  QObject::connect(worker, &Worker::finished, cleanup, &ManagedQtTaskCleanup::worker_done);
  QObject::connect(worker, &Worker::failed, cleanup, &ManagedQtTaskCleanup::worker_done);
  log_qt_task(name, QStringLiteral("started"));
  thread->start();
  return cleanup;
}

// Takes a running thread whose owner stops waiting for it: the thread loses its parent, is
// deleted once it has finished, and is waited for by drain_kept_threads(). Called on the GUI
// thread only.
void keep_until_finished(QThread* thread);

// Number of kept threads still alive.
int kept_thread_count();

// How long close_owner_task waits for the thread before handing it to the keeper.
inline constexpr std::chrono::milliseconds OWNER_CLOSE_WAIT{20};

// The owner's close, for one of its tasks, called before the owner goes: the worker's (and the
// bridge's) signals no longer reach the owner and the owner's extra clear will not run; the
// thread is asked to quit and waited for up to `wait`, then handed to the keeper when it still
// runs; the owner's slots are emptied. The release still runs from the thread's finished and
// deletes the worker later. Returns true when the thread had stopped (or there was no task).
bool close_owner_task(QObject* owner, ManagedTaskSlots& slots, std::chrono::milliseconds wait = OWNER_CLOSE_WAIT);

// How long drain_kept_threads waits, in all, for the kept threads.
inline constexpr std::chrono::milliseconds DRAIN_BOUND{3000};

// At the end of main(), after the event loop has returned and before the application object is
// destroyed: asks every kept thread to quit, waits for them until the bound, then delivers the
// pending releases. Threads still running at the bound (a call that hangs) are named in one
// warning line "QT TASK" action=drain_timeout and left behind; returns false then, true when
// every kept thread has ended.
bool drain_kept_threads(std::chrono::milliseconds bound = DRAIN_BOUND);

}  // namespace zorva_qt_managed_task
