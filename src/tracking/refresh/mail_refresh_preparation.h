#pragma once
// The preparation of one mail refresh, run on the refresh worker: the account's mailbox read
// read-only, its attachments turned into scan results limited by the tracking start date, the
// older state entries given the account's scope, the filed, ignored and content-rule statuses
// applied, the pending queue reconciled (once per refresh context) and merged, the content
// digests the rules need annotated, and everything handed over as one immutable payload.
//
// The preparation never sets the process-wide active account scope and never empties the run
// set: every scope-dependent step runs under a per-thread override with the scanned account's
// scope, so that an account switch made by the window meanwhile stands.

#include "tracking/attachment_records.h"
#include "tracking/content_digests.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking/refresh/pending_reconciliation.h"

#include <QList>
#include <QString>


#include <functional>
#include <optional>
#include <vector>

namespace mail_refresh_preparation {

using attachment_records::ScannedAttachment;
using mail_account_identity::ScanAccountIdentityV0;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using mail_accounts_registry::MailAccount;

struct MailRefreshPreparedPayload {
  const std::vector<ScannedAttachment> scan_results;
  const QString result_account_id;
  const QString provider;
  const double scan_seconds;
  const double prepare_seconds;
  const QString batch_status_note;
  const ScanAccountIdentityV0 scan_identity;
};

// The scan of one registry account (the mail limit is in the options).
using AccountScan = std::function<mail_scan_readonly_adapter::ScanResult(
    const MailAccount& account, const mail_scan_readonly_adapter::ScanOptions& options)>;
// Seconds on a monotonic clock; only differences are used.
using SecondsClock = std::function<double()>;

double monotonic_seconds();

// What a refresh reaches out to: the mailbox scan, the source checks of the pending
// reconciliation, the attachment fetch of content digests, the clock of the durations.
struct RefreshCollaborators {
  AccountScan scan = [](const MailAccount& account, const mail_scan_readonly_adapter::ScanOptions& options) {
    return mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(account, options);
  };
  pending_reconciliation::BatchSourceCheck source_check = pending_reconciliation::ReconcileOptions{}.batch_source_check;
  content_digests::AttachmentFetch fetch = content_digests::fetch_to_preview_cache;
  SecondsClock clock = monotonic_seconds;
  pending_queue::LocalClock local_clock = pending_queue::system_local_time;
};

// Scans the account and prepares the payload. Scan errors go up unchanged, before any state
// is touched.
MailRefreshPreparedPayload prepare_mail_refresh_payload_v0(const MailAccount& account, int mail_limit,
                                                           const QString& tracking_start_date,
                                                           const RefreshCollaborators& collaborators = {});

struct ReadonlyPreparation {
  QString provider = {};
  QString result_account_id = {};
  double scan_seconds = 0.0;
};

// Prepares the payload from records already read. Errors of a later step go up; what earlier
// steps saved stays saved.
MailRefreshPreparedPayload prepare_mail_refresh_payload_from_readonly_v0(
    const QList<ReadonlyScannedAttachment>& records, const std::optional<MailAccount>& account,
    const QString& tracking_start_date, const ReadonlyPreparation& preparation = {},
    const RefreshCollaborators& collaborators = {});

std::vector<ScannedAttachment> readonly_items_to_scan_results_v0(const QList<ReadonlyScannedAttachment>& records,
                                                                 const ScanAccountIdentityV0& scan_identity);

// The status strip's note on the reconciliation; empty when there is nothing to say.
QString batch_status_note_from_pending_summary_v0(const pending_reconciliation::PendingReconciliationSummary& summary);

}  // namespace mail_refresh_preparation
