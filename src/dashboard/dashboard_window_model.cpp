// The main window's pieces model: the sender rebuild from scan results, the re-render, the
// outcomes applied by piece key, the pruning, and the lookups from a displayed piece to its
// scan result and to its read-only scan item.

#include "dashboard/dashboard_window.h"

#include "foundation/zorva_logging.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/attachment_identity.h"
#include "tracking/content_digests.h"
#include "tracking/main_view_context.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

#include <algorithm>

namespace zorva_pj_dashboard_prototype {

using attachment_records::Attachment;
using attachment_records::PieceStatus;
using attachment_records::ScannedAttachment;
using attachment_records::Sender;

namespace {

// Ids made only of spaces count as missing, so "  " gives false. Trimming serves this test alone;
// the lookups compare the ids as they are stored.
bool has_both_ids(const Attachment& attachment) {
  return !attachment.message_id.trimmed().isEmpty() && !attachment.attachment_id.trimmed().isEmpty();
}

}  // namespace

// Identifies a piece by its fields rather than its address. Outcomes and row actions carry this
// key because replace_senders() invalidates pointers to pieces.
QString piece_key_of(const Attachment& attachment) {
  return attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(attachment));
}

// Turns scan results into displayed senders. The pending queue is merged first, so queued pieces
// go through the same status passes as fresh ones. The ranged pass precedes the ignored pass,
// which thus has the last word on a status. Senders are built from the stored results only once
// those statuses are settled.
void PJDashboardWindow::reload_senders_from_scan_results(const std::vector<ScannedAttachment>& scan_results,
                                                         bool preserve_selection) {
  // Taken before anything else, because the ticks live on the pieces that replace_senders()
  // discards.
  const QHash<QString, bool> ticks = preserve_selection ? collect_selected_attachment_ids() : QHash<QString, bool>();

  std::vector<ScannedAttachment> merged = pending_queue::merge_scan_results_with_pending_queue_v0(scan_results);
  if (pieces_.displaying_real_data) ranged_state::normalize_real_scan_statuses_to_scan_results(merged);
  content_digests::annotate_scan_results_content_sha_for_ignore_rules_v0(merged);
  ranged_state::apply_persistent_ranged_status_to_scan_results(merged);
  ignored_state::apply_persistent_ignored_status_to_scan_results(merged);
  pieces_.scan_results = std::move(merged);

  std::vector<Sender> built = attachment_records::build_senders_from_scan_results(pieces_.scan_results, ticks);
  main_view_context::enrich_senders_with_ranged_context_v0(built);
  main_view_context::enrich_senders_with_ignored_context_v0(built);
  replace_senders(main_view_context::filter_senders_for_main_view_v0(built, pieces_.recently_resolved_sender_keys_v0));

  // replace_senders() has already tried to find the previous sender again by email; the first
  // sender is only the fallback.
  if (pieces_.active_sender == nullptr && !pieces_.senders.empty()) pieces_.active_sender = &pieces_.senders.front();
  pieces_.filtered_senders = senders_matching(header_.search_input->text());
  ensure_active_sender();
}

// Swaps the list without leaving pointers into the old one. The active email is read while the old
// senders still exist, then the active sender is looked up again in the new list. filtered_senders
// is left empty, so each caller must refill it, and any Sender or Attachment pointer held across
// this call is invalid.
void PJDashboardWindow::replace_senders(std::vector<Sender> senders) {
  const QString active_email = sender_email(pieces_.active_sender);
  pieces_.filtered_senders.clear();
  pieces_.active_sender = nullptr;
  pieces_.senders = std::move(senders);
  pieces_.active_sender = find_sender_by_email(pieces_.senders, active_email);
}

bool PJDashboardWindow::can_run_mail_refresh_v0() const {
  return can_run_mail_refresh_v0(mail_accounts_registry::read_registry_accounts());
}

// False without an active account; the readiness of the other accounts does not count.
bool PJDashboardWindow::can_run_mail_refresh_v0(const mail_accounts_registry::RegistryAccounts& registry) const {
  const std::optional<mail_accounts_registry::MailAccount> active = registry.active_account();
  return active && mail_accounts_registry::account_scan_is_ready(*active);
}

void PJDashboardWindow::refresh_all() { refresh_all(mail_accounts_registry::read_registry_accounts()); }

// Re-derives the statuses in place, then redraws. The single registry passed in serves both the
// cards and the counters, so they describe the same accounts.
void PJDashboardWindow::refresh_all(const mail_accounts_registry::RegistryAccounts& registry) {
  // Each row's identical copies are re-derived with their row.
  for (Sender& sender : pieces_.senders) {
    // One list for the sender's pieces plus one per non-empty group of copies: three pieces, one
    // of them with copies, give two lists. The later pointers lead inside sender.attachments, so
    // the passes below may change pieces but must not add or remove any.
    std::vector<std::vector<Attachment>*> lists{&sender.attachments};
    for (Attachment& attachment : sender.attachments) {
      if (!attachment.exact_group_members.empty()) lists.push_back(&attachment.exact_group_members);
    }
    for (std::vector<Attachment>* list : lists) {
      if (pieces_.displaying_real_data) {
        ranged_state::normalize_real_attachment_statuses_v0(*list, sender.email);
      } else {
        ranged_state::apply_persistent_ranged_status_v0(*list, sender.email);
        ignored_state::apply_persistent_ignored_status_v0(*list, sender.email);
      }
    }
  }
  // The history replaces the whole redraw: cards, panel and counters are left as they were until a
  // later refresh on another page.
  if (navigation_.nav_view == QLatin1String("historique")) {
    load_and_render_history_v0();
    return;
  }
  rebuild_sender_cards(registry);
  sync_actions_panel_with_sender_grid_v0();
  rebuild_attachment_list();
  update_counters(registry);
}

void PJDashboardWindow::copy_to_clipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

// Visits each piece, then its copies, one level deep. The visitor may edit a piece but must not
// change the lists being walked.
void PJDashboardWindow::for_each_displayed_piece(const std::function<void(Attachment&)>& visit) {
  for (Sender& sender : pieces_.senders) {
    for (Attachment& attachment : sender.attachments) {
      visit(attachment);
      for (Attachment& copy : attachment.exact_group_members) visit(copy);
    }
  }
}

// Does not stop at the first match, since a copy may share the key. The piece is unticked, and its
// scan result follows when both ids are known.
void PJDashboardWindow::set_piece_status(const PieceStatusOutcome& outcome) {
  for_each_displayed_piece([&](Attachment& piece) {
    if (piece_key_of(piece) != outcome.piece_key) return;
    piece.status = outcome.status;
    piece.selected = false;
    if (ScannedAttachment* scanned = scan_item_for_attachment(piece)) scanned->status = outcome.status;
  });
}

// Prunes once, after the last outcome: pruning replaces the senders, and whether the active one is
// finished depends on all its pieces.
void PJDashboardWindow::apply_piece_status_outcomes(const std::vector<PieceStatusOutcome>& outcomes) {
  for (const PieceStatusOutcome& outcome : outcomes) set_piece_status(outcome);
  prune_senders_for_main_view_v0();
}

// Searches the rows only, not their copies. The pointer holds until the senders are next replaced.
Attachment* PJDashboardWindow::find_displayed_attachment(const QString& piece_key) {
  for (Sender& sender : pieces_.senders) {
    for (Attachment& attachment : sender.attachments) {
      if (piece_key_of(attachment) == piece_key) return &attachment;
    }
  }
  return nullptr;
}

ScannedAttachment* PJDashboardWindow::scan_item_for_attachment(const Attachment& attachment) {
  // Without both ids two pieces would find each other's scan result.
  if (!has_both_ids(attachment)) return nullptr;
  for (ScannedAttachment& item : pieces_.scan_results) {
    if (item.mail.attachment_id == attachment.attachment_id && item.mail.message_id == attachment.message_id) return &item;
  }
  return nullptr;
}

// Returns a copy, from the current scan if possible, otherwise from the saved pending entry looked
// up under the active sender's email. Empty when neither knows the piece.
std::optional<ScannedAttachment> PJDashboardWindow::scan_record_for_attachment(const Attachment& attachment) const {
  if (has_both_ids(attachment)) {
    for (const ScannedAttachment& item : pieces_.scan_results) {
      if (item.mail.attachment_id == attachment.attachment_id && item.mail.message_id == attachment.message_id) return item;
    }
  }
  const std::optional<boost::json::object> entry =
      pending_state::lookup_pending_state_entry_v0(attachment_records::fields_of(attachment), sender_email(pieces_.active_sender));
  if (!entry) return std::nullopt;
  return pending_queue::pending_entry_to_scanned_attachment(*entry);
}

std::optional<mail_scan_readonly_adapter::ReadonlyScannedAttachment> PJDashboardWindow::readonly_item_for_attachment(
    const Attachment& attachment) const {
  const std::optional<ScannedAttachment> record = scan_record_for_attachment(attachment);
  if (!record) return std::nullopt;
  return attachment_records::scanned_attachment_to_readonly_item(*record);
}

// Null means the window's own senders, whereas an empty vector gives no pairs. Each pair points to
// its sender in the source vector, which must outlive the result.
std::vector<PJDashboardWindow::SenderAttachment> PJDashboardWindow::all_attachments(
    const std::vector<Sender>* senders) const {
  std::vector<SenderAttachment> pairs;
  for (const Sender& sender : senders != nullptr ? *senders : pieces_.senders) {
    for (Attachment& attachment : main_view_context::sender_deduped_attachments_v0(sender)) {
      pairs.push_back({&sender, std::move(attachment)});
    }
  }
  return pairs;
}

// A ticked piece counts only while it is A_RANGER: three ticked with one already DEJA_RANGEE give
// 2.
int PJDashboardWindow::selected_count_active() const {
  if (pieces_.active_sender == nullptr) return 0;
  return static_cast<int>(std::count_if(
      pieces_.active_sender->attachments.begin(), pieces_.active_sender->attachments.end(),
      [](const Attachment& attachment) { return attachment.selected && attachment.status == PieceStatus::A_RANGER; }));
}

bool PJDashboardWindow::is_sender_recently_resolved_v0(const Sender& sender) const {
  return pieces_.recently_resolved_sender_keys_v0.contains(main_view_context::sender_main_view_key_v0(sender));
}

// Only the active sender can be newly marked as resolved, once it has neither pending pieces nor
// errors. Its key is recorded before the filter, which reads those keys, and before
// replace_senders() drops the sender.
void PJDashboardWindow::prune_senders_for_main_view_v0() {
  if (pieces_.active_sender != nullptr && pieces_.active_sender->pending_count() == 0 &&
      pieces_.active_sender->error_count() == 0) {
    pieces_.recently_resolved_sender_keys_v0.insert(main_view_context::sender_main_view_key_v0(*pieces_.active_sender));
    zorva_logging::diagnostic_log(QStringLiteral("MAIL"), QStringLiteral("history_card_resolved"));
  }
  replace_senders(main_view_context::filter_senders_for_main_view_v0(pieces_.senders,
                                                                     pieces_.recently_resolved_sender_keys_v0));
  // Needed because replace_senders() has emptied the filtered list; the current search text is
  // applied again.
  apply_filter(header_.search_input->text());
}

}  // namespace zorva_pj_dashboard_prototype
