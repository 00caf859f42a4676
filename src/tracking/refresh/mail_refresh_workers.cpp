// The refresh and ignore workers run on managed threads.
#include "tracking/refresh/mail_refresh_workers.h"

#include "tracking/state/state_store.h"
#include "foundation/zorva_refresh_execution_context.h"

#include <exception>
#include <optional>
#include <stdexcept>

namespace mail_refresh_workers {

namespace {

// Runs a refresh or an ignore job to its end and turns the outcome, exceptions included, into one
// signal. Both run() methods fill local variables inside a try block and emit only after it, so
// the execution context or refused-save scope opened there has ended before a receiver hears of
// the result. An empty payload or result at that point means failure, and the text gathered by the
// catch handlers goes out instead.
QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Stands in for the text when what was thrown is not a std::exception and has no what().
const QString UNEXPECTED_ERROR = QStringLiteral("Erreur inattendue.");

// The account scan with the cancellation flag in its engine options.
mail_refresh_preparation::AccountScan cancellable_scan(mail_refresh_preparation::AccountScan scan,
                                                       std::shared_ptr<std::atomic<bool>> cancelled) {
  return [scan = std::move(scan), cancelled = std::move(cancelled)](
             const MailAccount& account, const mail_scan_readonly_adapter::ScanOptions& options) {
    mail_scan_readonly_adapter::ScanOptions cancellable = options;
    // The engine gets a raw pointer. The shared pointer captured by the lambda keeps the flag
    // alive as long as the scan function exists.
    cancellable.environment.engine.cancelled = cancelled.get();
    return scan(account, cancellable);
  };
}

}  // namespace

MailRefreshScanWorker::MailRefreshScanWorker(MailAccount account, int mail_limit, QString tracking_start_date,
                                             mail_refresh_preparation::RefreshCollaborators collaborators)
    : account_(std::move(account)),
      mail_limit_(mail_limit),
      tracking_start_date_(std::move(tracking_start_date)),
      collaborators_(std::move(collaborators)) {
  // Done in the body because scan_cancelled_ is declared after collaborators_ and would not exist
  // yet in the initializer list.
  collaborators_.scan = cancellable_scan(std::move(collaborators_.scan), scan_cancelled_);
}

void MailRefreshScanWorker::run() {
  const QString provider = account_.provider.trimmed().toLower();
  PreparedPayload payload;
  QString failure;
  RefreshFailureKind failure_kind = RefreshFailureKind::unexpected_error;
  try {
    // The context's counts are written when it ends, before the result leaves.
    const auto refresh = zorva_refresh_execution_context::refresh_execution_context(provider);
    // If the preparation throws, the pointer stays null, which selects the failure signal below.
    payload = std::make_shared<const mail_refresh_preparation::MailRefreshPreparedPayload>(
        mail_refresh_preparation::prepare_mail_refresh_payload_v0(account_, mail_limit_, tracking_start_date_,
                                                                  collaborators_));
  } catch (const std::runtime_error& error) {
    // This handler must stand before the std::exception one, which would catch runtime errors too
    // and leave the kind at unexpected_error.
    failure = error_text(error);
    failure_kind = RefreshFailureKind::runtime_error;
  } catch (const std::exception& error) {
    failure = error_text(error);
  } catch (...) {
    failure = UNEXPECTED_ERROR;
  }
  if (payload) {
    Q_EMIT finished(payload);
  } else {
    Q_EMIT failed(failure, failure_kind);
  }
}

IgnoreContentRuleWorkerV0::IgnoreContentRuleWorkerV0(boost::json::object job, content_digests::AttachmentFetch fetch)
    : job_(std::move(job)), fetch_(std::move(fetch)) {}

void IgnoreContentRuleWorkerV0::run() {
  std::optional<ignore_content_rule_job::IgnoreJobResult> result;
  QString failure;
  try {
    // A refused save means the ignore is not stored as the result would show it.
    const state_store::RefusedSavesScope refused;
    result = ignore_content_rule_job::run_ignore_v2_content_rule_job_v0(job_, fetch_);
    // Asked while the scope is still open. A finished job is discarded here, and the refused file
    // names become the error text.
    if (refused.any_refused()) {
      result.reset();
      failure = QStringLiteral("Suivi local non enregistré : %1").arg(refused.refused_files().join(QStringLiteral(", ")));
    }
  } catch (const std::exception& error) {
    failure = error_text(error);
  } catch (...) {
    failure = UNEXPECTED_ERROR;
  }
  if (result) {
    Q_EMIT finished(*result);
  } else {
    Q_EMIT failed(ignore_content_rule_job::failed_ignore_job(job_, failure));
  }
}

}  // namespace mail_refresh_workers
