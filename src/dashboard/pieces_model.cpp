// The pieces model: the sender rebuild from scan results, the filter and the active sender, the
// outcomes applied by piece key, the pruning, the sender lookups by address, and the lookups
// from a displayed piece to its scan result and to its read-only scan item.

#include "dashboard/pieces_model.h"

#include "foundation/zorva_logging.h"
#include "tracking/attachment_identity.h"
#include "tracking/content_digests.h"
#include "tracking/identity_aliases.h"
#include "tracking/ignored_reactivation.h"
#include "tracking/main_view_context.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"

#include <algorithm>

namespace zorva_pj_dashboard_prototype {

using attachment_records::Attachment;
using attachment_records::PieceStatus;
using attachment_records::ScannedAttachment;
using attachment_records::Sender;

namespace {

// An id made only of blanks counts as absent here, while the lookups that rely on this test then
// compare the ids as stored, untrimmed.
bool has_both_ids(const Attachment& attachment) {
  return !attachment.message_id.trimmed().isEmpty() && !attachment.attachment_id.trimmed().isEmpty();
}

// The query must come in trimmed and lowercased, as only the sender's side is lowered here. One
// matching piece name is enough to keep the whole sender.
bool sender_matches(const Sender& sender, const QString& query) {
  if (query.isEmpty()) return true;
  if (sender.name.toLower().contains(query) || sender.email.toLower().contains(query)) return true;
  return std::any_of(sender.attachments.begin(), sender.attachments.end(),
                     [&query](const Attachment& attachment) { return attachment.full_name().toLower().contains(query); });
}

}  // namespace

// Nothing is cached: each call builds the fingerprint again from the piece's fields, so a search
// by key costs one fingerprint per piece compared.
QString piece_key_of(const Attachment& attachment) {
  return attachment_identity::build_attachment_fingerprint_v0(attachment_records::fields_of(attachment));
}

// A null sender and a sender with a blank address both give an empty text, so callers that must
// tell them apart test the pointer first.
QString sender_email(const attachment_records::Sender* sender) {
  return sender != nullptr ? sender->email.trimmed().toLower() : QString();
}

// Senders are compared by address because pointers change with each rebuild. Two senders with
// blank addresses count as the same one.
bool is_same_sender(const attachment_records::Sender* left, const attachment_records::Sender* right) {
  return left != nullptr && right != nullptr && sender_email(left) == sender_email(right);
}

// The first match wins, and a blank email finds the first sender that has no address. The result
// points into the vector, so it is valid only until that vector is replaced or resized.
const attachment_records::Sender* find_sender_by_email(const std::vector<attachment_records::Sender>& senders,
                                                       const QString& email) {
  const QString wanted = email.trimmed().toLower();
  for (const attachment_records::Sender& sender : senders) {
    if (sender_email(&sender) == wanted) return &sender;
  }
  return nullptr;
}

attachment_records::Sender* find_sender_by_email(std::vector<attachment_records::Sender>& senders, const QString& email) {
  // The const reference selects the const overload; without it this function would call itself
  // endlessly. Casting the const away is legitimate because the caller's vector is itself mutable.
  const std::vector<attachment_records::Sender>& read = senders;
  return const_cast<attachment_records::Sender*>(find_sender_by_email(read, email));
}

QHash<QString, bool> collect_selected_attachment_ids(const std::vector<attachment_records::Sender>& senders) {
  QHash<QString, bool> selected;
  for (const attachment_records::Sender& sender : senders) {
    for (const attachment_records::Attachment& attachment : sender.attachments) {
      // Ticks are kept by attachment id alone, so a piece without one is not carried over a
      // rebuild.
      if (attachment.selected && !attachment.attachment_id.isEmpty()) selected.insert(attachment.attachment_id, true);
    }
  }
  return selected;
}

PiecesModel::PiecesModel(std::function<QString()> filter_text) : filter_text_(std::move(filter_text)) {}

QHash<QString, bool> PiecesModel::collect_selected_attachment_ids() const {
  // The qualified name is needed: unqualified, the call would resolve to this member, which takes
  // no argument.
  return zorva_pj_dashboard_prototype::collect_selected_attachment_ids(senders_);
}

void PiecesModel::reload_senders_from_scan_results(const std::vector<ScannedAttachment>& scan_results,
                                                   bool preserve_selection) {
  // The merged list is a separate vector, so the model's own scan_results_ may be passed in, as
  // take_back_reactivated_piece does.
  reload_senders_from_merged_results(pending_queue::merge_scan_results_with_pending_queue_v0(scan_results),
                                     preserve_selection);
}

void PiecesModel::reload_senders_from_merged_results(std::vector<ScannedAttachment> merged, bool preserve_selection) {
  // Read before replace_senders discards the old senders, which are the only holders of the ticks.
  const QHash<QString, bool> ticks = preserve_selection ? collect_selected_attachment_ids() : QHash<QString, bool>();

  // The order of these passes matters: the normalization runs before the stored statuses are laid
  // over it, the content digests are filled in before the ignore pass, and that pass comes last,
  // so it works on what the ranged pass has set.
  if (displaying_real_data_) ranged_state::normalize_real_scan_statuses_to_scan_results(merged);
  content_digests::annotate_scan_results_content_sha_for_ignore_rules_v0(merged);
  ranged_state::apply_persistent_ranged_status_to_scan_results(merged);
  ignored_state::apply_persistent_ignored_status_to_scan_results(merged);
  scan_results_ = std::move(merged);

  std::vector<Sender> built = attachment_records::build_senders_from_scan_results(scan_results_, ticks);
  // Both enrichments come before the filter, so that it decides on senders that already carry
  // their ranged and ignored context.
  main_view_context::enrich_senders_with_ranged_context_v0(built);
  main_view_context::enrich_senders_with_ignored_context_v0(built);
  replace_senders(main_view_context::filter_senders_for_main_view_v0(built, recently_resolved_sender_keys_v0_));

  // This fallback takes the first sender in built order, not in display order. If the senders were
  // built as B, A and sort as A, B, an empty filter leaves B active; A would be taken only if the
  // filter hid B.
  if (active_sender_ == nullptr && !senders_.empty()) active_sender_ = &senders_.front();
  filtered_senders_ = senders_matching(filter_text_());
  ensure_active_sender();
}

// The active sender is carried over by address: the text is copied first, then the pointers into
// the old vector are dropped before it is replaced. filtered_senders_ is left empty, so the caller
// has to fill it again. Taking the new list by value lets callers build it from senders_ itself.
void PiecesModel::replace_senders(std::vector<Sender> senders) {
  const QString active_email = sender_email(active_sender_);
  filtered_senders_.clear();
  active_sender_ = nullptr;
  senders_ = std::move(senders);
  active_sender_ = find_sender_by_email(senders_, active_email);
}

// The keys of recently resolved senders survive this call; forget_shown_senders and
// show_scan_results are what empty them.
void PiecesModel::clear() {
  replace_senders({});
  scan_results_.clear();
  set_displaying_real_data(false);
}

void PiecesModel::forget_shown_senders() {
  // With no active sender there is no address to find again, so the next rebuild starts from its
  // default choice. The senders themselves stay in place.
  active_sender_ = nullptr;
  recently_resolved_sender_keys_v0_.clear();
}

void PiecesModel::show_scan_results(const std::vector<ScannedAttachment>& scan_results) {
  // The flag and the resolved keys are set before the rebuild because it reads both: the flag
  // decides the status normalization, the keys feed the main view filter.
  set_displaying_real_data(true);
  recently_resolved_sender_keys_v0_.clear();
  reload_senders_from_scan_results(scan_results, false);
}

void PiecesModel::take_back_reactivated_piece(const ScannedAttachment& reactivated, const boost::json::object& entry,
                                              const QString& sender_address) {
  // An existing scan result is upgraded in place; only when there was none to upgrade is the piece
  // appended, which avoids listing it twice.
  if (!ignored_reactivation::upgrade_scan_results_for_reactivation_v0(scan_results_, reactivated, entry)) {
    scan_results_.push_back(reactivated);
  }
  if (!sender_address.isEmpty()) {
    // This temporary sender serves only to compute the key from the address. Removing the key
    // stops the sender from being treated as resolved in the rebuild that follows.
    Sender sender;
    sender.email = sender_address;
    recently_resolved_sender_keys_v0_.remove(main_view_context::sender_main_view_key_v0(sender));
  }
  reload_senders_from_scan_results(scan_results_, false);
  // Looked up after the rebuild, since earlier pointers no longer hold. The search covers all the
  // senders, so this one becomes active even when the current filter hides it.
  if (Sender* sender = find_sender_by_email(senders_, sender_address)) active_sender_ = sender;
}

std::vector<Sender*> PiecesModel::senders_matching(const QString& text) {
  const QString query = text.trimmed().toLower();
  std::vector<Sender*> kept;
  for (Sender& sender : senders_) {
    if (sender_matches(sender, query)) kept.push_back(&sender);
  }
  // The sort is stable, so senders that compare equal keep their order in senders_. The pointers
  // become invalid as soon as senders_ is replaced.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Sender* left, const Sender* right) { return attachment_records::sender_sorts_before(*left, *right); });
  return kept;
}

void PiecesModel::filter_senders(const QString& text) {
  filtered_senders_ = senders_matching(text);
  ensure_active_sender();
}

void PiecesModel::show_main_view_senders() {
  // The empty query lists all the senders without changing the filter text, which
  // visible_attachments_for_active still applies to the pieces.
  filtered_senders_ = senders_matching(QString());
  if (!senders_.empty()) {
    Sender* kept = find_sender_by_email(senders_, sender_email(active_sender_));
    active_sender_ = kept != nullptr ? kept : &senders_.front();
  }
  ensure_active_sender();
}

// Keeps the active sender if the filtered list still has its address, else takes the first
// filtered one, else none. An empty filtered list therefore clears the selection.
void PiecesModel::ensure_active_sender() {
  Sender* kept = nullptr;
  if (active_sender_ != nullptr) {
    const auto same = std::find_if(filtered_senders_.begin(), filtered_senders_.end(),
                                   [this](const Sender* sender) { return is_same_sender(sender, active_sender_); });
    if (same != filtered_senders_.end()) kept = *same;
  }
  if (kept == nullptr && !filtered_senders_.empty()) kept = filtered_senders_.front();
  active_sender_ = kept;
}

// The argument may be a copy, so the model's own sender with that address is stored instead. When
// there is none, the active sender is left as it was.
bool PiecesModel::select_sender(const Sender& sender) {
  Sender* own = find_sender_by_email(senders_, sender.email);
  if (own == nullptr) return false;
  active_sender_ = own;
  return true;
}

void PiecesModel::prune_senders_for_main_view_v0() {
  // A sender with nothing left to file and no error is remembered before the filter runs, so that
  // the filter already receives its key.
  if (active_sender_ != nullptr && active_sender_->pending_count() == 0 && active_sender_->error_count() == 0) {
    recently_resolved_sender_keys_v0_.insert(main_view_context::sender_main_view_key_v0(*active_sender_));
    zorva_logging::diagnostic_log(QStringLiteral("MAIL"), QStringLiteral("history_card_resolved"));
  }
  // The filtered list is empty after this, until filter_senders or show_main_view_senders fills
  // it; the active sender may be gone too.
  replace_senders(main_view_context::filter_senders_for_main_view_v0(senders_, recently_resolved_sender_keys_v0_));
}

// The visitor may change a piece but must not add or remove senders, pieces or copies, which would
// invalidate the loops' references.
void PiecesModel::for_each_displayed_piece(const std::function<void(Attachment&)>& visit) {
  for (Sender& sender : senders_) {
    for (Attachment& attachment : sender.attachments) {
      visit(attachment);
      for (Attachment& copy : attachment.exact_group_members) visit(copy);
    }
  }
}

void PiecesModel::set_piece_status(const PieceStatusOutcome& outcome) {
  // The walk does not stop at the first match, because identical copies can share the key. The
  // scan result gets the status as well, so that the next rebuild from scan_results_ does not
  // start from the old one.
  for_each_displayed_piece([&](Attachment& piece) {
    if (piece_key_of(piece) != outcome.piece_key) return;
    piece.status = outcome.status;
    piece.selected = false;
    if (ScannedAttachment* scanned = scan_item_for_attachment(piece)) scanned->status = outcome.status;
  });
}

// Only the pieces listed directly under a sender are searched, not their exact_group_members. The
// pointer holds until the senders are replaced.
Attachment* PiecesModel::find_displayed_attachment(const QString& piece_key) {
  for (Sender& sender : senders_) {
    for (Attachment& attachment : sender.attachments) {
      if (piece_key_of(attachment) == piece_key) return &attachment;
    }
  }
  return nullptr;
}

ScannedAttachment* PiecesModel::scan_item_for_attachment(const Attachment& attachment) {
  // Without both ids two pieces would find each other's scan result.
  if (!has_both_ids(attachment)) return nullptr;
  // The result points into scan_results_, so it must not be kept across a rebuild or an addition
  // to that list.
  for (ScannedAttachment& item : scan_results_) {
    if (item.mail.attachment_id == attachment.attachment_id && item.mail.message_id == attachment.message_id) return &item;
  }
  return nullptr;
}

std::optional<ScannedAttachment> PiecesModel::scan_record_for_attachment(const Attachment& attachment) const {
  if (has_both_ids(attachment)) {
    for (const ScannedAttachment& item : scan_results_) {
      if (item.mail.attachment_id == attachment.attachment_id && item.mail.message_id == attachment.message_id) return item;
    }
  }
  // Without a scan result, the stored pending entry is used, looked up under the active sender's
  // address; the piece is therefore expected to belong to that sender.
  const std::optional<boost::json::object> entry =
      pending_state::lookup_pending_state_entry_v0(attachment_records::fields_of(attachment), sender_email(active_sender_));
  if (!entry) return std::nullopt;
  return pending_queue::pending_entry_to_scanned_attachment(*entry);
}

std::optional<mail_scan_readonly_adapter::ReadonlyScannedAttachment> PiecesModel::readonly_item_for_attachment(
    const Attachment& attachment) const {
  const std::optional<ScannedAttachment> record = scan_record_for_attachment(attachment);
  if (!record) return std::nullopt;
  return attachment_records::scanned_attachment_to_readonly_item(*record);
}

// A null argument means the model's own senders. Each pair holds a copy of the piece but a pointer
// to its sender, so the list that was read must outlive the result.
std::vector<PiecesModel::SenderAttachment> PiecesModel::all_attachments(const std::vector<Sender>* senders) const {
  std::vector<SenderAttachment> pairs;
  for (const Sender& sender : senders != nullptr ? *senders : senders_) {
    for (Attachment& attachment : main_view_context::sender_deduped_attachments_v0(sender)) {
      pairs.push_back({&sender, std::move(attachment)});
    }
  }
  return pairs;
}

int PiecesModel::selected_count_active() const {
  if (active_sender_ == nullptr) return 0;
  // A tick on a piece with another status is left out of the count.
  return static_cast<int>(std::count_if(
      active_sender_->attachments.begin(), active_sender_->attachments.end(),
      [](const Attachment& attachment) { return attachment.selected && attachment.status == PieceStatus::A_RANGER; }));
}

bool PiecesModel::is_sender_recently_resolved_v0(const Sender& sender) const {
  return recently_resolved_sender_keys_v0_.contains(main_view_context::sender_main_view_key_v0(sender));
}

std::vector<Attachment*> PiecesModel::visible_attachments_for_active() {
  Sender* sender = active_sender_;
  if (sender == nullptr) return {};
  const QString query = filter_text_().trimmed().toLower();
  // With one piece to file and three filed, all four are shown. Once the last is filed, the key
  // remembered by prune_senders_for_main_view_v0 keeps the four visible; without it, only pieces
  // to file or in error would pass.
  const bool every_status = sender->pending_count() > 0 || sender->error_count() > 0 || is_sender_recently_resolved_v0(*sender);
  // When the query matches the sender itself, its pieces are not filtered by name, in line with
  // sender_matches.
  const bool sender_named = !query.isEmpty() && (sender->name.toLower().contains(query) || sender->email.toLower().contains(query));
  std::vector<Attachment*> kept;
  for (Attachment& attachment : sender->attachments) {
    const bool allowed =
        every_status || attachment.status == PieceStatus::A_RANGER || attachment.status == PieceStatus::ERREUR;
    if (!allowed) continue;
    if (!query.isEmpty() && !sender_named && !attachment.full_name().toLower().contains(query)) continue;
    kept.push_back(&attachment);
  }
  // The deduplication returns positions in candidates, which has the same order as kept, so each
  // index leads back to the mutable piece.
  const std::vector<const Attachment*> candidates(kept.begin(), kept.end());
  std::vector<Attachment*> ordered;
  for (const std::size_t index : identity_aliases::dedupe_attachment_order(candidates)) ordered.push_back(kept[index]);
  return ordered;
}

}  // namespace zorva_pj_dashboard_prototype
