// The job thread of a toolbox window, on the managed-thread toolkit.
#include "toolbox/frame/toolbox_dialog_base_job_thread.h"

#include <QDeadlineTimer>

namespace toolbox_dialog_base {

namespace mt = zorva_qt_managed_task;

// Runs one job at a time for a window: start() has prepare() move the worker and register cleanup,
// connects run(), then calls launch(). The shared slots_ hold the current thread, and running(),
// wait() and release() all judge the job by it.
ToolJobThread::ToolJobThread(QObject* window, const QString& task_name) : window_(window), task_name_(task_name) {}

ToolJobThread::~ToolJobThread() { release(); }

bool ToolJobThread::running() const { return mt::qt_object_is_valid(slots_.thread); }

bool ToolJobThread::wait(std::chrono::milliseconds wait) const {
  const QPointer<QThread> thread = slots_.thread;
  if (!mt::qt_object_is_valid(thread)) return true;
  return thread->wait(QDeadlineTimer(wait));
}

bool ToolJobThread::release(std::chrono::milliseconds wait) {
  // The thread is the window's child: with the window gone, so is the thread.
  if (!window_) {
    slots_ = {};
    return true;
  }
  // Cut before the close, so that thread signals emitted during the wait find no receiver in the
  // window.
  if (mt::qt_object_is_valid(slots_.thread)) QObject::disconnect(slots_.thread, nullptr, window_, nullptr);
  return mt::close_owner_task(window_, slots_, wait);
}

QThread* ToolJobThread::prepare(QObject* worker, JobThreadHooks hooks) {
  QThread* thread = mt::make_managed_qthread(window_);
  // The worker must have no parent, or Qt refuses the move.
  worker->moveToThread(thread);
  mt::attach_managed_thread_cleanup(task_name_, window_, slots_, thread, worker,
                                    {.extra_clear = std::move(hooks.on_ended)});
  // Connected before launch(), so the start cannot be missed.
  if (hooks.on_started) QObject::connect(thread, &QThread::started, window_, std::move(hooks.on_started));
  return thread;
}

void ToolJobThread::launch(QThread* thread) {
  mt::log_qt_task(task_name_, QStringLiteral("started"));
  thread->start();
}

}  // namespace toolbox_dialog_base
