// The managed worker threads: their lifecycle events, the release, the owner's close and the
// keeper of threads that outlive their owner.
#include "foundation/zorva_qt_managed_task.h"

#include "foundation/zorva_logging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QStringList>

namespace zorva_qt_managed_task {

namespace {

QString log_text(const QString& value, const QString& fallback) {
  QString text = value;
  text.replace(QLatin1String("\r\n"), QLatin1String(" "));
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  text = text.left(64);
  return text.isEmpty() ? fallback : text;
}

void delete_later(const QPointer<QObject>& object) {
  if (qt_object_is_valid(object)) object->deleteLater();
}

// Threads whose owners stopped waiting; GUI thread only.
QList<QPointer<QThread>>& kept_threads() {
  static QList<QPointer<QThread>> threads;
  return threads;
}

}  // namespace

void log_qt_task(const QString& name, const QString& state) {
  const QString state_text = log_text(state, QString());
  zorva_logging::product_log(QStringLiteral("QT TASK"), state_text.isEmpty() ? QStringLiteral("state") : state_text,
                             {{QStringLiteral("task"), log_text(name, QStringLiteral("unknown"))},
                              {QStringLiteral("state"), state_text}});
}

QThread* make_managed_qthread(QObject* parent) { return new QThread(parent); }

bool safe_request_thread_quit(const QPointer<QThread>& thread) {
  if (!qt_object_is_valid(thread) || !thread->isRunning()) return false;
  thread->quit();
  return true;
}

ManagedQtTaskCleanup::ManagedQtTaskCleanup(const QString& name, QObject* owner, ManagedTaskSlots& slots,
                                           QThread* thread, QObject* worker, QObject* bridge,
                                           std::function<void()> extra_clear)
    : name_(name),
      owner_(owner),
      slots_(&slots),
      thread_(thread),
      worker_(worker),
      bridge_(bridge),
      extra_clear_(std::move(extra_clear)) {}

void ManagedQtTaskCleanup::note_worker_finished() {
  if (worker_finished_logged_) return;
  worker_finished_logged_ = true;
  log_qt_task(name_, QStringLiteral("worker_finished"));
}

void ManagedQtTaskCleanup::forget_owner() {
  owner_.clear();
  extra_clear_ = nullptr;
}

void ManagedQtTaskCleanup::worker_done() {
  note_worker_finished();
  safe_request_thread_quit(thread_);
}

void ManagedQtTaskCleanup::on_thread_finished() {
  if (released_) return;
  released_ = true;
  log_qt_task(name_, QStringLiteral("thread_finished"));
  delete_later(worker_);
  delete_later(bridge_);
  // The slots belong to the owner: touched only while it exists. The owner may have started its
  // next task between this thread's end and this release: only this task's references go.
  if (qt_object_is_valid(owner_)) {
    if (slots_->thread == thread_) slots_->thread.clear();
    if (slots_->worker == worker_) slots_->worker.clear();
    if (slots_->bridge == bridge_) slots_->bridge.clear();
    if (slots_->cleanup == this) slots_->cleanup.clear();
    if (extra_clear_) {
      try {
        extra_clear_();
      } catch (...) {
        // The owner's reset never stops the release.
      }
    }
  }
  log_qt_task(name_, QStringLiteral("references_released"));
  owner_.clear();
  extra_clear_ = nullptr;
  deleteLater();
}

ManagedQtTaskCleanup* attach_managed_thread_cleanup(const QString& name, QObject* owner, ManagedTaskSlots& slots,
                                                    QThread* thread, QObject* worker, const AttachOptions& options) {
  log_qt_task(name, QStringLiteral("created"));
  // The task's name is the thread's name for the system and for the keeper's log.
  if (thread->objectName().isEmpty()) thread->setObjectName(name);
  auto* cleanup = new ManagedQtTaskCleanup(name, owner, slots, thread, worker, options.bridge, options.extra_clear);
  slots.thread = thread;
  slots.worker = worker;
  slots.bridge = options.bridge;
  slots.cleanup = cleanup;
  // Runs in the ending thread, whose event loop is over: objects still living there move to the
  // clean-up's thread, where the release's deleteLater reaches them.
  QThread* const home = cleanup->thread();
  QObject::connect(
      thread, &QThread::finished, thread,
      [worker = QPointer<QObject>(worker), bridge = QPointer<QObject>(options.bridge), home] {
        for (const QPointer<QObject>& object : {worker, bridge})
          if (qt_object_is_valid(object) && object->thread() == QThread::currentThread()) object->moveToThread(home);
      },
      Qt::DirectConnection);
  QObject::connect(thread, &QThread::finished, cleanup, &ManagedQtTaskCleanup::on_thread_finished);
  return cleanup;
}

void keep_until_finished(QThread* thread) {
  if (!thread) return;
  thread->setParent(nullptr);
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  kept_threads().append(thread);
  // A thread that ended before it was handed over never emits finished again.
  if (thread->isFinished()) thread->deleteLater();
}

int kept_thread_count() {
  kept_threads().removeAll(QPointer<QThread>());
  return static_cast<int>(kept_threads().size());
}

bool close_owner_task(QObject* owner, ManagedTaskSlots& slots, std::chrono::milliseconds wait) {
  const QPointer<QThread> thread = slots.thread;
  for (const QPointer<QObject>& object : {slots.worker, slots.bridge})
    if (qt_object_is_valid(object)) QObject::disconnect(object, nullptr, owner, nullptr);
  if (qt_object_is_valid(slots.cleanup)) slots.cleanup->forget_owner();
  slots.thread.clear();
  slots.worker.clear();
  slots.bridge.clear();
  slots.cleanup.clear();
  if (!qt_object_is_valid(thread)) return true;
  safe_request_thread_quit(thread);
  if (thread->wait(QDeadlineTimer(wait))) return true;
  keep_until_finished(thread);
  return false;
}

bool drain_kept_threads(std::chrono::milliseconds bound) {
  const QDeadlineTimer deadline(bound);
  kept_thread_count();  // forgets the threads already gone
  const QList<QPointer<QThread>> threads = kept_threads();
  for (const QPointer<QThread>& thread : threads) safe_request_thread_quit(thread);
  QStringList still_running;
  for (const QPointer<QThread>& thread : threads)
    if (qt_object_is_valid(thread) && !thread->wait(deadline))
      still_running.append(log_text(thread->objectName(), QStringLiteral("unknown")));
  // The queued finished handlers (releases, the threads' own deletion) and the deferred
  // deletions of what they freed.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (still_running.isEmpty()) return true;
  zorva_logging::warning_log(QStringLiteral("QT TASK"), QStringLiteral("drain_timeout"),
                             {{QStringLiteral("tasks"), still_running.join(QLatin1Char(','))},
                              {QStringLiteral("count"), static_cast<int>(still_running.size())}});
  return false;
}

}  // namespace zorva_qt_managed_task
