#pragma once
// The reconciliation of the pending queue at each refresh: the pending pieces of the active
// account whose mail the mailbox confirms deleted leave the queue, those that cannot be
// verified stay, and the queue then follows the scan (to-file pieces stored or refreshed,
// filed and ignored ones removed).

#include "tracking/attachment_records.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking/state/pending_queue.h"

#include <QHash>
#include <QString>
#include <QStringList>


#include <functional>
#include <optional>
#include <vector>

namespace pending_reconciliation {

// One check for all the messages of one account (the source checks of the scan adapter):
// a result per message id.
using BatchSourceCheck = std::function<QHash<QString, mail_scan_readonly_adapter::ReadonlyMessageSourceCheckResult>(
    const mail_accounts_registry::MailAccount& account, const QStringList& message_ids,
    const mail_scan_readonly_adapter::SourceCheckOptions& options)>;

struct ReconcileOptions {
  BatchSourceCheck batch_source_check = [](const mail_accounts_registry::MailAccount& account,
                                           const QStringList& message_ids,
                                           const mail_scan_readonly_adapter::SourceCheckOptions& options) {
    return mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(account, message_ids,
                                                                                                   options);
  };
  // Stamps the entries the queue stores or refreshes.
  pending_queue::LocalClock local_clock = pending_queue::system_local_time;
};

struct PendingReconciliationSummary {
  int checked_mail_count = 0;
  int removed_mail_count = 0;
  int removed_piece_count = 0;
  int unverifiable_mail_count = 0;
  bool changed = false;
  bool saved = true;  // true when nothing had to be saved
};

// `scan_results` are the refresh's items, already limited by the tracking start date and given
// their filed and ignored statuses; `account` the registry account that was scanned (no
// mailbox check without one). Runs at every call; keeping it to once per refresh is the
// caller's part. The mailbox is asked outside the state store's lock.
PendingReconciliationSummary reconcile_and_sync_pending_for_active_account_v0(
    const std::vector<attachment_records::ScannedAttachment>& scan_results,
    const std::optional<mail_accounts_registry::MailAccount>& account, const ReconcileOptions& options = {});
// The same for scan results whose keys are filled (identity_aliases::fill_attachment_keys).
PendingReconciliationSummary reconcile_keyed_scan_results(
    const std::vector<attachment_records::ScannedAttachment>& scan_results,
    const std::optional<mail_accounts_registry::MailAccount>& account, const ReconcileOptions& options = {});

}  // namespace pending_reconciliation
