#pragma once
// The one job thread of a toolbox window. The job's worker object runs on a managed thread and
// is released only from that thread's end; a window that is destroyed, or stops waiting, hands a
// thread still running to the keeper, so no running thread is ever deleted. The window's thread
// never calls into a running job: it cancels through the job's own token. Outcomes reach the
// window through queued connections made with the window as context, and a released job's late
// outcome reaches nothing.
//
//   auto* worker = new MergeWorker(service, token);        // has a run() method
//   connect(worker, &MergeWorker::succeeded, this, &Window::on_success);  // queued
//   job_.start(worker, {.on_started = [this] { ... }, .on_ended = [this] { ... }});

#include "foundation/zorva_qt_managed_task.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>

namespace toolbox_dialog_base {

struct JobThreadHooks {
  std::function<void()> on_started{};  // the thread's start, delivered to the window
  std::function<void()> on_ended{};    // the thread's end, after every outcome of the worker
};

class ToolJobThread {
 public:
  ToolJobThread(QObject* window, const QString& task_name);
  // Releases a job still running (its thread goes to the keeper).
  ~ToolJobThread();
  ToolJobThread(const ToolJobThread&) = delete;
  ToolJobThread& operator=(const ToolJobThread&) = delete;

  // Moves the worker to a new thread parented to the window and starts it: the worker's run()
  // is called on that thread, whose event loop ends when run() returns. Refused (false, the
  // worker deleted) while an earlier job still runs.
  template <typename Worker>
  bool start(Worker* worker, JobThreadHooks hooks = {}) {
    if (running()) {
      delete worker;
      return false;
    }
    QThread* thread = prepare(worker, std::move(hooks));
    QObject::connect(thread, &QThread::started, worker, [worker] {
      worker->run();
      QThread::currentThread()->quit();
    });
    launch(thread);
    return true;
  }

  // A job's thread exists and has not been released.
  bool running() const;
  // Waits up to `wait` for the job's thread; true when it has ended (or there is none).
  bool wait(std::chrono::milliseconds wait) const;
  // The window stops waiting for its job: the worker's signals no longer reach the window, the
  // end hook will not run, and a thread still running after `wait` goes to the keeper.
  // Returns true when the thread had ended (or there was no job).
  bool release(std::chrono::milliseconds wait = std::chrono::milliseconds{0});

 private:
  QThread* prepare(QObject* worker, JobThreadHooks hooks);
  void launch(QThread* thread);

  QPointer<QObject> window_;
  QString task_name_;
  zorva_qt_managed_task::ManagedTaskSlots slots_;
};

}  // namespace toolbox_dialog_base
