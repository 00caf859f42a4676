#pragma once
// The lifecycle shared by every worker object moved to a QThread: the owner keeps references to
// the thread and the worker in a ManagedTaskSlots until the thread has finished; the worker's end
// only asks the thread to quit; everything is released once, from the thread's finished signal.
// Each step is logged as a product event "QT TASK".
//
// Deleting a running QThread aborts the process. An owner that stops waiting for its thread
// (a window closed while its worker still runs) hands it to keep_until_finished(); main()
// calls drain_kept_threads() once its event loop has returned.
//
// Starting a task:
//   QThread* thread = make_managed_qthread(owner);
//   auto* worker = new Worker(...);
//   worker->moveToThread(thread);
//   ManagedQtTaskCleanup* cleanup = attach_managed_thread_cleanup(name, owner, owner->slots, thread, worker);
//   connect(thread, &QThread::started, worker, &Worker::run);
//   connect(worker, &Worker::finished, owner, ...);  // and failed
//   connect(worker, &Worker::finished, cleanup, &ManagedQtTaskCleanup::worker_done);  // and failed
//   log_qt_task(name, "started");
//   thread->start();

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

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

// Takes a running thread whose owner stops waiting for it: the thread loses its parent, is
// deleted once it has finished, and is waited for by drain_kept_threads(). Called on the GUI
// thread only.
void keep_until_finished(QThread* thread);

// Number of kept threads still alive.
int kept_thread_count();

// At the end of main(), after the event loop has returned and before the application object is
// destroyed: asks every kept thread to quit, waits for each, then delivers the pending releases.
void drain_kept_threads();

}  // namespace zorva_qt_managed_task
