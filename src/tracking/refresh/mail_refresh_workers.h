#pragma once
// The two background workers of the tracking core, each a QObject moved to a managed thread:
// the refresh worker ("mail_refresh") prepares one refresh payload inside a refresh execution
// context; the ignore worker ("ignore_content_rule") finishes one ignore whose content digest
// needs a download. Each emits exactly once, `finished` with its result or `failed`; no error
// leaves run().

#include "tracking/ignore_content_rule_job.h"
#include "tracking/refresh/mail_refresh_preparation.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <boost/json/object.hpp>

#include <atomic>
#include <memory>

namespace mail_refresh_workers {

inline constexpr auto QT_TASK_IGNORE_CONTENT_RULE = "ignore_content_rule";

using mail_accounts_registry::MailAccount;
using PreparedPayload = std::shared_ptr<const mail_refresh_preparation::MailRefreshPreparedPayload>;

// What stopped a refresh: a reported failure of the scan or of the state files (a
// std::runtime_error or one of its subclasses), or any other error.
enum class RefreshFailureKind { runtime_error, unexpected_error };

class MailRefreshScanWorker : public QObject {
  Q_OBJECT

 public:
  // `account` is the registry account; `tracking_start_date` an ISO date, "" for none.
  MailRefreshScanWorker(MailAccount account, int mail_limit, QString tracking_start_date,
                        mail_refresh_preparation::RefreshCollaborators collaborators = {});

  // The scan's cancellation flag, shared with the caller, which may set it from any thread:
  // the IMAP scan then stops before its next command and the worker reports a failure.
  std::shared_ptr<std::atomic<bool>> scan_cancellation_flag() const { return scan_cancelled_; }

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(mail_refresh_workers::PreparedPayload payload);
  // The error's text and its kind.
  void failed(QString error, mail_refresh_workers::RefreshFailureKind kind);

 private:
  const MailAccount account_;
  int mail_limit_;
  QString tracking_start_date_;
  mail_refresh_preparation::RefreshCollaborators collaborators_;
  std::shared_ptr<std::atomic<bool>> scan_cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

class IgnoreContentRuleWorkerV0 : public QObject {
  Q_OBJECT

 public:
  explicit IgnoreContentRuleWorkerV0(boost::json::object job = {},
                                     content_digests::AttachmentFetch fetch = content_digests::fetch_to_preview_cache);

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(ignore_content_rule_job::IgnoreJobResult result);
  // A copy of the job with `digest` "", `content_rule_created` false and `error`: any error of
  // the job, and any save of a state file it had refused.
  void failed(boost::json::object job);

 private:
  boost::json::object job_;
  content_digests::AttachmentFetch fetch_;
};

}  // namespace mail_refresh_workers

Q_DECLARE_METATYPE(mail_refresh_workers::RefreshFailureKind)
