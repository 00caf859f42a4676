#pragma once
// The two background workers of the tracking core, each a QObject moved to a managed thread:
// the refresh worker ("mail_refresh") prepares one refresh payload inside a refresh execution
// context; the ignore worker ("ignore_content_rule") finishes one ignore whose content digest
// needs a download. Each emits exactly once, `finished` with its result or `failed`; no error
// leaves run().

#include "tracking/ignore_content_rule_job.h"
#include "tracking/refresh/mail_refresh_preparation.h"
#include "foundation/zorva_qt_managed_task.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>

namespace mail_refresh_workers {

inline constexpr auto QT_TASK_IGNORE_CONTENT_RULE = "ignore_content_rule";

using PreparedPayload = std::shared_ptr<const mail_refresh_preparation::MailRefreshPreparedPayload>;

class MailRefreshScanWorker : public QObject {
  Q_OBJECT

 public:
  // `account` is a copy of the registry entry; `tracking_start_date` an ISO date, "" for none.
  MailRefreshScanWorker(boost::json::value account, int mail_limit, QString tracking_start_date,
                        mail_refresh_preparation::RefreshCollaborators collaborators = {});

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(mail_refresh_workers::PreparedPayload payload);
  // The error's text.
  void failed(QString error);

 private:
  boost::json::value account_;
  int mail_limit_;
  QString tracking_start_date_;
  mail_refresh_preparation::RefreshCollaborators collaborators_;
};

class IgnoreContentRuleWorkerV0 : public QObject {
  Q_OBJECT

 public:
  explicit IgnoreContentRuleWorkerV0(boost::json::object job = {},
                                     content_digests::AttachmentFetch fetch = content_digests::fetch_to_preview_cache_v0);

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(ignore_content_rule_job::IgnoreJobResult result);
  // A copy of the job with `digest` "", `content_rule_created` false and `error`.
  void failed(boost::json::object job);

 private:
  boost::json::object job_;
  content_digests::AttachmentFetch fetch_;
};

// Moves the worker to a new managed thread of `owner` under the task name, connects its
// signals to the owner's handlers (queued to the owner's thread) and to the release, and
// starts the thread. The slots hold the references until the thread has finished.
template <typename Worker, typename OnFinished, typename OnFailed>
zorva_qt_managed_task::ManagedQtTaskCleanup* start_on_managed_thread(const QString& name, QObject* owner,
                                                                     zorva_qt_managed_task::ManagedTaskSlots& slots,
                                                                     Worker* worker, OnFinished on_finished,
                                                                     OnFailed on_failed) {
  using zorva_qt_managed_task::ManagedQtTaskCleanup;
  QThread* thread = zorva_qt_managed_task::make_managed_qthread(owner);
  worker->moveToThread(thread);
  ManagedQtTaskCleanup* cleanup = zorva_qt_managed_task::attach_managed_thread_cleanup(name, owner, slots, thread, worker);
  QObject::connect(thread, &QThread::started, worker, &Worker::run);
  QObject::connect(worker, &Worker::finished, owner, std::move(on_finished));
  QObject::connect(worker, &Worker::failed, owner, std::move(on_failed));
  QObject::connect(worker, &Worker::finished, cleanup, &ManagedQtTaskCleanup::worker_done);
  QObject::connect(worker, &Worker::failed, cleanup, &ManagedQtTaskCleanup::worker_done);
  zorva_qt_managed_task::log_qt_task(name, QStringLiteral("started"));
  thread->start();
  return cleanup;
}

}  // namespace mail_refresh_workers
