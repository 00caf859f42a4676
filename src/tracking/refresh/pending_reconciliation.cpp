// The reconciliation of the pending queue at each refresh.
#include "tracking/refresh/pending_reconciliation.h"

#include "tracking/account_scopes.h"
#include "tracking/identity_aliases.h"
#include "tracking/state/items_state_document.h"
#include "mail/accounts/mail_account_identity.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/state_store.h"
#include "tracking/tracked_record.h"

#include <QList>
#include <QSet>

#include <map>

namespace pending_reconciliation {
namespace {

using attachment_records::ScannedAttachment;
using boost::json::object;
using piece_status::PieceStatus;
using state_store::StateAccess;
using state_store::StateFile;

// Checks the mails behind the active account's pending entries and brings the stored queue in line
// with the latest scan. The work has three stages: probes are planned from the store, the mailbox
// is asked with the store released, and the store is taken again to apply the answers, follow the
// scan, remove duplicates and save once. The plan therefore carries copied keys, not references
// into the state. One summary passes through the stages and gathers the counts. Scan results need
// their keys filled beforehand, which the unkeyed entry point does on a copy.
const QString CONFIRMED_MISSING = QStringLiteral("CONFIRMED_MISSING");
const QString UNKNOWN = QStringLiteral("UNKNOWN");
const QString TEMPORARY_ERROR = QStringLiteral("TEMPORARY_ERROR");

// One mail of the active account to verify: its message id and the keys of its entries.
struct MailProbe {
  QString message_id;
  // May be blank; it is then left out of the values handed to the source check.
  QString uidvalidity;
  QString provider;
  std::vector<QString> item_keys;
};

struct ProbePlan {
  std::vector<MailProbe> probes;
  // Groups in which no entry yields a probe; they are reported as unverifiable.
  int mails_without_probe = 0;
};

// Returns a reference into the loaded state. Ask again after a change instead of keeping it.
const object& loaded_items(StateAccess& access) {
  return items_state_document::object_member(access.load_pending_state_v0(), "items");
}

// The entries of the active scope grouped by (scope, message id), one probe per message id:
// a later group with the same id (the account's scope written another way) replaces the
// earlier one, whose entries are then left alone.
ProbePlan plan_probes(const object& items, const QString& active_scope) {
  // Holds positions in the two parallel vectors below, because pointers to their elements would
  // break as they grow.
  std::map<std::pair<QString, QString>, std::size_t> group_of_key;
  std::vector<std::pair<QString, std::vector<QString>>> groups;  // message id, item keys
  std::vector<std::optional<MailProbe>> group_probe;
  for (const auto& member : items) {
    if (!member.value().is_object()) continue;
    const object& entry = member.value().get_object();
    // Compares by equivalence, not equality, so entries holding another written form of the same
    // account's scope are included.
    if (!mail_account_identity::scopes_equivalent(account_scopes::state_entry_account_scope_v0(entry), active_scope)) {
      continue;
    }
    const std::pair<QString, QString> group_key = pending_queue::pending_group_key_for_entry_v0(entry);
    // An entry without a message id cannot be asked about; it stays in the queue and is not
    // counted.
    if (group_key.second.isEmpty()) continue;
    auto [found, inserted] = group_of_key.try_emplace(group_key, groups.size());
    if (inserted) {
      groups.push_back({group_key.second, {}});
      group_probe.emplace_back();
    }
    const std::size_t group = found->second;
    groups[group].second.push_back(tracked_record::key_text(member.key()));
    // The first entry that yields a probe speaks for its group, and the others only add their
    // keys. If k1 yields none and k2 does, the probe still covers both k1 and k2.
    if (!group_probe[group]) {
      if (const auto probe = pending_queue::pending_source_probe_item_from_entry_v0(entry)) {
        group_probe[group] = MailProbe{probe->message_id, probe->uidvalidity, probe->provider, {}};
      }
    }
  }
  ProbePlan plan;
  QHash<QString, std::size_t> probe_of_message;
  for (std::size_t group = 0; group < groups.size(); ++group) {
    if (!group_probe[group]) {
      // Counts one mail, however many entries the group holds.
      ++plan.mails_without_probe;
      continue;
    }
    MailProbe probe = *group_probe[group];
    probe.item_keys = groups[group].second;
    if (const auto earlier = probe_of_message.constFind(probe.message_id); earlier != probe_of_message.cend()) {
      // The keys are replaced, not joined. If groups 0 and 2 share an id, the probe keeps its
      // place but holds only the keys of group 2, and one mail is checked.
      plan.probes[*earlier] = std::move(probe);
    } else {
      probe_of_message.insert(probe.message_id, plan.probes.size());
      plan.probes.push_back(std::move(probe));
    }
  }
  return plan;
}

QSet<QString> seen_message_ids(const std::vector<ScannedAttachment>& scan_results) {
  QList<mail_scan_readonly_adapter::ReadonlyScannedAttachment> readonly_items;
  readonly_items.reserve(static_cast<qsizetype>(scan_results.size()));
  for (const ScannedAttachment& item : scan_results) {
    readonly_items.append(item.mail);
  }
  return mail_scan_readonly_adapter::collect_seen_message_source_keys_from_scan_v0(readonly_items);
}

void apply_check_results(StateAccess& access, const std::vector<MailProbe>& probes,
                         const QHash<QString, mail_scan_readonly_adapter::ReadonlyMessageSourceCheckResult>& results,
                         PendingReconciliationSummary& summary) {
  for (const MailProbe& probe : probes) {
    // A message the check gave no answer for counts as UNKNOWN, so silence never removes an entry.
    const auto result = results.value(probe.message_id, {UNKNOWN, QStringLiteral("batch_missing_key")});
    if (result.status == CONFIRMED_MISSING) {
      for (const QString& key : probe.item_keys) {
        // A piece counts only if it was really erased, since the entry may have left the queue
        // while the mailbox was being asked.
        if (access.erase_item(StateFile::PENDING, "items", key)) {
          ++summary.removed_piece_count;
          summary.changed = true;
        }
      }
      // Counted once per mail, even if none of its entries was still there to erase.
      ++summary.removed_mail_count;
    } else if (result.status == UNKNOWN || result.status == TEMPORARY_ERROR) {
      ++summary.unverifiable_mail_count;
    }
  }
}

// The queue follows the scan: filed and ignored pieces leave it, pieces to file or in error
// are stored or refreshed.
void sync_with_scan(StateAccess& access, const std::vector<ScannedAttachment>& scan_results,
                    const pending_queue::LocalClock& clock, PendingReconciliationSummary& summary) {
  for (const ScannedAttachment& item : scan_results) {
    const std::optional<QString> key =
        pending_queue::find_pending_item_key_by_keys(access, attachment_records::keys_of(item));
    if (item.status == PieceStatus::DEJA_RANGEE || item.status == PieceStatus::IGNOREE) {
      if (key && access.erase_item(StateFile::PENDING, "items", *key)) summary.changed = true;
    } else if (item.status == PieceStatus::A_RANGER || item.status == PieceStatus::ERREUR) {
      const boost::json::value* stored = key ? loaded_items(access).if_contains(key->toStdString()) : nullptr;
      // A stored value that is not an object is treated as absent. The pointer leads into the
      // loaded state, so it is used up before put_item changes anything.
      const object* previous = stored != nullptr && stored->is_object() ? &stored->get_object() : nullptr;
      auto [item_key, entry] = pending_queue::pending_entry_of_keyed_item(item, previous, key.value_or(QString()), clock);
      // Looked up under the key returned with the entry, which is the one written to, not the one
      // found above.
      const boost::json::value* current = loaded_items(access).if_contains(item_key.toStdString());
      // Writing only on a difference leaves summary.changed untouched for identical entries, which
      // spares a save when nothing moved.
      if (current == nullptr || !current->is_object() || current->get_object() != entry) {
        access.put_item(StateFile::PENDING, "items", item_key, std::move(entry));
        summary.changed = true;
      }
    }
  }
}

}  // namespace

PendingReconciliationSummary reconcile_and_sync_pending_for_active_account_v0(
    const std::vector<ScannedAttachment>& scan_results, const std::optional<mail_accounts_registry::MailAccount>& account,
    const ReconcileOptions& options) {
  std::vector<ScannedAttachment> keyed = scan_results;
  identity_aliases::fill_attachment_keys(keyed);
  return reconcile_keyed_scan_results(keyed, account, options);
}

PendingReconciliationSummary reconcile_keyed_scan_results(
    const std::vector<ScannedAttachment>& scan_results, const std::optional<mail_accounts_registry::MailAccount>& account,
    const ReconcileOptions& options) {
  PendingReconciliationSummary summary;
  const std::optional<QString> active = account_scopes::active_account_scope();
  ProbePlan plan;
  // Without an account or an active scope the plan stays empty and no mail is checked; the last
  // stage runs all the same.
  if (account && active && !active->isEmpty()) {
    plan = state_store::with_state([&](StateAccess& access) { return plan_probes(loaded_items(access), *active); });
  }
  summary.unverifiable_mail_count = plan.mails_without_probe;

  // The mailbox is asked without holding the store: the entries are found again by key after.
  QHash<QString, mail_scan_readonly_adapter::ReadonlyMessageSourceCheckResult> results;
  if (!plan.probes.empty()) {
    summary.checked_mail_count = static_cast<int>(plan.probes.size());
    QStringList message_ids;
    // The first probe's provider serves as the hint for the whole batch; front() is valid because
    // the plan is not empty here.
    mail_scan_readonly_adapter::SourceCheckOptions check_options{.seen_message_source_keys = seen_message_ids(scan_results),
                                                                 .provider_hint = plan.probes.front().provider};
    for (const MailProbe& probe : plan.probes) {
      message_ids << probe.message_id;
      if (!probe.uidvalidity.trimmed().isEmpty()) {
        check_options.recorded_uidvalidity.insert(probe.message_id, probe.uidvalidity.trimmed());
      }
    }
    // Dereferencing the account is sound because probes are planned only when there is one. An
    // error thrown here leaves the queue as it was.
    results = options.batch_source_check(*account, message_ids, check_options);
  }

  return state_store::with_state([&](StateAccess& access) {
    // The answers come before the scan: a piece still scanned as to file is stored again even if
    // its mail was reported missing. In the reverse order its fresh entry would be erased.
    apply_check_results(access, plan.probes, results, summary);
    sync_with_scan(access, scan_results, options.local_clock, summary);
    // Runs after the sync, so that entries just stored are compared too.
    if (identity_aliases::dedupe_pending_state_items_v0(access) > 0) summary.changed = true;
    // A single save covers the three steps, and only if one of them changed something.
    if (summary.changed) summary.saved = access.save_pending_state_v0(access.load_pending_state_v0());
    return summary;
  });
}

}  // namespace pending_reconciliation
