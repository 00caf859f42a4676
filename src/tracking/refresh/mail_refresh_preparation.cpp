// The preparation of one mail refresh on the refresh worker.
#include "tracking/refresh/mail_refresh_preparation.h"

#include "tracking/account_scopes.h"
#include "tracking/identity_aliases.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/ranged_state.h"
#include "tracking/tracking_settings.h"
#include "foundation/zorva_refresh_execution_context.h"

#include <chrono>

namespace mail_refresh_preparation {

namespace {

using pending_reconciliation::PendingReconciliationSummary;

// The scanned account's scope, for records without a registry account: from the items, else
// the identity's.
QString refresh_scope(const std::vector<ScannedAttachment>& items, const ScanAccountIdentityV0& identity) {
  if (const QString derived = account_scopes::derive_active_account_scope_from_scan_v0(items); !derived.isEmpty()) {
    return derived;
  }
  // A blank legacy scope counts as missing. The result can still be empty when both scopes of the
  // identity are blank.
  if (!identity.legacy_scope.trimmed().isEmpty()) return identity.legacy_scope.trimmed();
  return identity.account_scope.trimmed();
}

// At most once per refresh context: the context's run-once mark decides, and a skipped
// reconciliation says nothing and saves nothing.
PendingReconciliationSummary reconcile_once(const std::vector<ScannedAttachment>& items,
                                            const std::optional<MailAccount>& account,
                                            const RefreshCollaborators& collaborators) {
  // Without an active context there is no mark to ask, so each call reconciles.
  auto* refresh = zorva_refresh_execution_context::get_active_refresh_context();
  if (refresh != nullptr && !refresh->mark_reconcile_done()) {
    refresh->bump(QStringLiteral("reconcile_skipped"), true);
    return {};
  }
  PendingReconciliationSummary summary = pending_reconciliation::reconcile_keyed_scan_results(
      items, account, {.batch_source_check = collaborators.source_check, .local_clock = collaborators.local_clock});
  // Reached only when the reconciliation returned; one that throws is not counted.
  if (refresh != nullptr) refresh->bump(QStringLiteral("reconcile"), true);
  return summary;
}

// The account a refresh prepares: its identity, the scope every step runs under, and the
// registry entry when there is one (the pending reconciliation checks its mailbox).
struct PreparedAccount {
  const ScanAccountIdentityV0 identity;
  // For a registry account this is the identity's legacy scope, otherwise what refresh_scope
  // found.
  const QString scope;
  const account_scopes::AccountMetadata metadata;  // what older entries the scan meets are stamped with
  // When empty, reconcile_keyed_scan_results asks the mailbox nothing but still brings the queue
  // in line with the scan.
  const std::optional<MailAccount> account;
};

// The steps after the scan, on the account's items limited by the tracking start date.
MailRefreshPreparedPayload prepare_scan_results(std::vector<ScannedAttachment> items, const PreparedAccount& prepared,
                                                const ReadonlyPreparation& preparation,
                                                const RefreshCollaborators& collaborators, double prepare_start) {
  // The caller's provider word wins over the identity's; a blank one counts as not given.
  const QString provider =
      preparation.provider.trimmed().isEmpty() ? prepared.identity.provider : preparation.provider.trimmed();
  // Shared by the two steps that may need a digest: the ignored statuses and the final annotation.
  const content_digests::DigestNetwork network{.allow_network = true, .fetch = collaborators.fetch};

  // Must be in place before the first state step and live until the return. The reconciliation
  // reads the active scope through account_scopes instead of taking it as an argument, so without
  // the override it could work on another account's entries.
  const account_scopes::ScopedAccountScopeOverride scope_override(prepared.scope);
  // Comes first among the state steps, so that older entries already carry the account's scope
  // when the statuses below are looked up.
  account_scopes::migrate_account_scope_states_of_keyed_scan(items, prepared.metadata);

  // The three status steps must precede the reconciliation. It decides by item.status whether a
  // piece leaves the pending queue or is stored in it, so a filed piece not yet marked as such
  // would be queued again.
  ranged_state::normalize_real_statuses_of_keyed_scan(items);
  ranged_state::apply_persistent_ranged_status_to_keyed_scan(items);
  ignored_state::apply_persistent_ignored_status_to_keyed_scan(items, network);

  mail_scan_readonly_adapter::log_refresh_thread_v0(provider, QStringLiteral("reconcile"));
  const double reconcile_start = collaborators.clock();
  // Takes the items by const reference and leaves them whole, which lets the merge below move
  // them.
  const PendingReconciliationSummary summary = reconcile_once(items, prepared.account, collaborators);
  mail_scan_readonly_adapter::log_refresh_timing_v0(provider, QStringLiteral("reconcile"),
                                                    collaborators.clock() - reconcile_start);
  const QString note = batch_status_note_from_pending_summary_v0(summary);

  // Merging after the reconciliation keeps pieces it has just removed from coming back through the
  // queue. The items are moved from here and must not be read afterwards.
  std::vector<ScannedAttachment> merged = pending_queue::merge_keyed_scan_results_with_pending_queue(std::move(items));
  // Runs on the merged list, so that entries brought in from the queue are covered as well as
  // those of the scan.
  content_digests::annotate_keyed_scan_content_sha_for_ignore_rules(merged, network);

  // The preparation time is read last and leaves the mailbox scan out. With clock readings of 10.0
  // and 12.5 around the scan, then 12.5 at the start of the preparation and 13.0 here,
  // scan_seconds is 2.5 and prepare_seconds 0.5.
  return MailRefreshPreparedPayload{.scan_results = std::move(merged),
                                    .result_account_id = preparation.result_account_id.trimmed(),
                                    .provider = provider,
                                    .scan_seconds = preparation.scan_seconds,
                                    .prepare_seconds = collaborators.clock() - prepare_start,
                                    .batch_status_note = note,
                                    .scan_identity = prepared.identity};
}

// The records of a registry account as scan results, with their keys.
std::vector<ScannedAttachment> account_scan_results(const QList<ReadonlyScannedAttachment>& records,
                                                    const ScanAccountIdentityV0& identity) {
  std::vector<ScannedAttachment> items;
  items.reserve(static_cast<std::size_t>(records.size()));
  for (const ReadonlyScannedAttachment& record : records) {
    items.push_back(attachment_records::scanned_attachment_of_account(record, identity));
  }
  // Done once on the complete list, before the start date filter. The later steps on a keyed scan
  // expect the keys to be there.
  identity_aliases::fill_attachment_keys(items);
  return items;
}

// The records of a registry account: the registry validated its provider word and address,
// so its identity and scope stand as they are, for every record alike, and the older scope
// form is the scope the steps run under.
MailRefreshPreparedPayload prepare_account_records(const QList<ReadonlyScannedAttachment>& records,
                                                   const MailAccount& account, const QString& tracking_start_date,
                                                   const ReadonlyPreparation& preparation,
                                                   const RefreshCollaborators& collaborators) {
  // Read before the conversion and the filter, so that both count as preparation time.
  const double prepare_start = collaborators.clock();
  const ScanAccountIdentityV0 identity = mail_account_identity::registry_account_scan_identity(account);
  std::vector<ScannedAttachment> items = tracking_settings::filter_scan_results_by_tracking_start_v0(
      account_scan_results(records, identity), tracking_start_date);
  // An account without an address has no id, and nothing to stamp older entries with.
  const account_scopes::AccountMetadata metadata =
      identity.account_id.isEmpty()
          ? account_scopes::AccountMetadata{}
          : account_scopes::AccountMetadata{identity.legacy_scope, identity.provider, identity.mailbox};
  return prepare_scan_results(
      std::move(items),
      {.identity = identity, .scope = identity.legacy_scope, .metadata = metadata, .account = account}, preparation,
      collaborators, prepare_start);
}

}  // namespace

// A steady clock does not jump when the system time is set, so a difference cannot turn negative.
// Its zero point is arbitrary, so a single reading means nothing.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

MailRefreshPreparedPayload prepare_mail_refresh_payload_v0(const MailAccount& account, int mail_limit,
                                                           const QString& tracking_start_date,
                                                           const RefreshCollaborators& collaborators) {
  const double scan_start = collaborators.clock();
  // The limit goes to the scan as max_messages: it bounds the messages, not the attachments found
  // in them.
  const mail_scan_readonly_adapter::ScanResult scan = collaborators.scan(account, {.max_messages = mail_limit});
  const double scan_seconds = collaborators.clock() - scan_start;
  // The provider word comes from the scan's context; if it is blank, prepare_scan_results falls
  // back to the identity's.
  return prepare_account_records(scan.items, account, tracking_start_date,
                                 {.provider = scan.context.provider,
                                  .result_account_id = scan.account_id,
                                  .scan_seconds = scan_seconds},
                                 collaborators);
}

MailRefreshPreparedPayload prepare_mail_refresh_payload_from_readonly_v0(
    const QList<ReadonlyScannedAttachment>& records, const std::optional<MailAccount>& account,
    const QString& tracking_start_date, const ReadonlyPreparation& preparation,
    const RefreshCollaborators& collaborators) {
  // With an account the identity comes from the registry entry, and the records' own provider and
  // mailbox are not consulted for it.
  if (account) return prepare_account_records(records, *account, tracking_start_date, preparation, collaborators);
  const double prepare_start = collaborators.clock();
  // The first record speaks for the whole list, which is therefore expected to come from one
  // mailbox. The empty case is split off because first() needs at least one element.
  const ScanAccountIdentityV0 identity =
      records.isEmpty() ? mail_account_identity::resolve_scan_account_identity()
                        : mail_account_identity::resolve_scan_account_identity(records.first().provider,
                                                                              records.first().mailbox);
  std::vector<ScannedAttachment> items = tracking_settings::filter_scan_results_by_tracking_start_v0(
      readonly_items_to_scan_results_v0(records, identity), tracking_start_date);
  // Derived after the filter, so records before the start date have no say in the scope. It must
  // also be taken before the items are moved into the next call.
  const QString scope = refresh_scope(items, identity);
  return prepare_scan_results(std::move(items),
                              {.identity = identity,
                               .scope = scope,
                               .metadata = account_scopes::account_metadata_from_scope_v0(scope),
                               .account = std::nullopt},
                              preparation, collaborators, prepare_start);
}

// The counterpart of account_scan_results for records without a registry account: the identity is
// passed as a conversion option, and the keys are filled once all records are converted.
std::vector<ScannedAttachment> readonly_items_to_scan_results_v0(const QList<ReadonlyScannedAttachment>& records,
                                                                 const ScanAccountIdentityV0& scan_identity) {
  std::vector<ScannedAttachment> items;
  items.reserve(static_cast<std::size_t>(records.size()));
  for (const ReadonlyScannedAttachment& record : records) {
    items.push_back(attachment_records::readonly_item_to_scanned_attachment(record, {.scan_identity = scan_identity}));
  }
  identity_aliases::fill_attachment_keys(items);
  return items;
}

QString batch_status_note_from_pending_summary_v0(const PendingReconciliationSummary& summary) {
  const int removed = summary.removed_piece_count;
  const int unverifiable = summary.unverifiable_mail_count;
  const QString unverified = QStringLiteral("Certaines anciennes pièces n'ont pas pu être vérifiées. Elles restent dans la liste.");
  const QString removed_text =
      QStringLiteral("Actualisation terminée — %1 pièce(s) retirée(s), car leurs mails sources ne sont plus disponibles.")
          .arg(removed);
  // Tested first because the counts describe changes made in memory. If the save failed,
  // announcing removed pieces would be untrue. Both flags are needed, since a run that changed
  // nothing has nothing saved either and is no failure.
  if (summary.changed && !summary.saved) {
    return QStringLiteral("Certaines anciennes pièces n'ont pas pu être mises à jour. Elles restent dans la liste.");
  }
  // With 2 pieces removed and 1 mail unverifiable, the note is the removal sentence with "2", a
  // space, then the sentence on unverified pieces. With 0 and 1 only the latter remains.
  if (removed > 0 && unverifiable > 0) return removed_text + QLatin1Char(' ') + unverified;
  if (removed > 0) return removed_text;
  if (unverifiable > 0) return unverified;
  return {};
}

}  // namespace mail_refresh_preparation
