// The rows' actions on displayed pieces: the status pill, the ignore, the reactivation of an
// ignored piece, "Marquer comme déjà rangée" and "Remettre à ranger", each run inside the record
// of refused saves of the tracking files. Changes of the local tracking only, never of the mailbox
// nor of the firm's folders. A piece is written into its new list before it leaves its old one,
// so that a refused save never loses it.

#include "dashboard/piece_marks_controller.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_identity.h"
#include "tracking/content_digests.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"

#include <functional>
#include <optional>
#include <set>

namespace zorva_pj_dashboard_prototype {

using attachment_records::Attachment;
using attachment_records::PieceStatus;
using attachment_records::ScannedAttachment;
using attachment_records::Sender;

namespace {

// Collects pieces, each identity pair once (a piece without both ids by its key).
class TargetList {
 public:
  bool add(const Attachment& piece) {
    const auto pair = piece_identity_pair(piece);
    const QString key = pair ? pair->first + QLatin1Char('\n') + pair->second : piece_key_of(piece);
    if (!seen_.insert(key).second) return false;
    pieces_.push_back(piece);
    return true;
  }
  // Marks the pair as seen without keeping the piece.
  void skip(const Attachment& piece) {
    if (add(piece)) pieces_.pop_back();
  }
  std::vector<Attachment>& pieces() { return pieces_; }

 private:
  std::set<QString> seen_;
  std::vector<Attachment> pieces_;
};

enum class PutBack { DONE, SKIPPED, STOPPED };

// Puts a piece back among the pieces to file: its pending entry first (when it has a scan
// result), then its removal from its old list. A refused or empty removal takes the pending
// entry away again: STOPPED after a refusal, SKIPPED when there was nothing to remove.
PutBack put_back_to_pending(const Attachment& target, ScannedAttachment* scanned, const QString& sender,
                            const QString& digest, const std::function<bool()>& leave_old_list) {
  std::optional<ScannedAttachment> queued;
  if (scanned != nullptr) {
    queued = *scanned;
    queued->status = PieceStatus::A_RANGER;
    if (queued->content_sha256.isEmpty()) queued->content_sha256 = digest;
    bool written = false;
    written_without_refusal([&] { written = pending_queue::register_attachment_pending_v0(*queued, piece_key_of(target)); });
    if (!written) return PutBack::STOPPED;
  }
  bool removed = false;
  const bool stored = written_without_refusal([&] { removed = leave_old_list(); });
  if (!stored || !removed) {
    if (queued) pending_state::unregister_attachment_pending_v0(attachment_records::fields_of(target), sender);
    return stored ? PutBack::SKIPPED : PutBack::STOPPED;
  }
  if (scanned != nullptr) *scanned = *queued;
  return PutBack::DONE;
}

// The scope the piece's content rules were stored under: its own, else the active account's.
QString rule_scope(const Attachment& piece) {
  const QString own = piece.account_scope.trimmed();
  return own.isEmpty() ? account_scopes::active_account_scope().value_or(QString()).trimmed() : own;
}

QString match_filename(const Attachment& piece) {
  return attachment_identity::attachment_original_filename_for_match_v0(attachment_records::fields_of(piece));
}

}  // namespace

PieceMarksController::PieceMarksController(PiecesModel& model, PieceMarksHooks hooks)
    : model_(model), hooks_(std::move(hooks)) {}

void PieceMarksController::run_tracking_action(const std::function<void()>& action) {
  hooks_.run_guarded([&] {
    if (written_without_refusal(action)) return;
    hooks_.refresh_all();
    hooks_.show_refused_save_warning();
  });
}

AttachmentRowActions PieceMarksController::attachment_row_actions() {
  // A row may hand a copy: the action runs on the model's own piece, when it is still shown.
  const auto on_own_piece = [this](void (PieceMarksController::*action)(Attachment&)) {
    return [this, action](Attachment& piece) {
      if (Attachment* own = model_.find_displayed_attachment(piece_key_of(piece))) (this->*action)(*own);
    };
  };
  return {.on_status_action = on_own_piece(&PieceMarksController::on_attachment_status_action),
          .on_ignore_action = on_own_piece(&PieceMarksController::on_attachment_ignore_action),
          .on_reactivate_action = on_own_piece(&PieceMarksController::on_attachment_reactivate_action),
          .on_mark_already_ranged = on_own_piece(&PieceMarksController::on_mark_already_ranged_action),
          .on_restore_to_range = on_own_piece(&PieceMarksController::on_restore_to_range_action)};
}

void PieceMarksController::on_attachment_status_action(Attachment& attachment) {
  hooks_.run_guarded([&] {
    if (attachment.status == PieceStatus::A_RANGER) {
      hooks_.file_piece(attachment);
    } else if (attachment.status == PieceStatus::DEJA_RANGEE) {
      hooks_.open_filed_destination(attachment);
    }
  });
}

void PieceMarksController::on_attachment_ignore_action(Attachment& attachment) {
  run_tracking_action([&] { hooks_.ignore_attachment(attachment); });
}

std::vector<Attachment*> PieceMarksController::attachments_for_mark_restore_v0(Attachment& attachment,
                                                                               PieceStatus required_status) {
  if (model_.active_sender() != nullptr && attachment.selected) {
    std::vector<Attachment*> selected;
    for (Attachment& piece : model_.active_sender()->attachments) {
      if (piece.selected && piece.status == required_status) selected.push_back(&piece);
    }
    if (!selected.empty()) return selected;
  }
  if (attachment.status == required_status) return {&attachment};
  return {};
}

QString PieceMarksController::reactivation_digest(const Attachment& piece, const QString& sender) {
  Attachment record = piece;
  const QString known = content_digests::compute_attachment_content_sha256_v0(record, {}, sender);
  if (!known.isEmpty()) return known;
  const ScannedAttachment* scanned = model_.scan_item_for_attachment(piece);
  return scanned != nullptr ? attachment_identity::normalize_content_sha256_v0(scanned->content_sha256) : QString();
}

void PieceMarksController::on_attachment_reactivate_action(Attachment& attachment) {
  run_tracking_action([&] { reactivate_attachment(attachment); });
}

void PieceMarksController::reactivate_attachment(Attachment& attachment) {
  if (attachment.status != PieceStatus::IGNOREE) return;
  const Sender* active = model_.active_sender();
  const QString sender = active != nullptr ? active->email : QString();
  const QString filename = match_filename(attachment);
  QString digest;
  // The lookup may store what it learnt: refused, nothing has changed yet.
  if (!written_without_refusal([&] { digest = reactivation_digest(attachment, sender); })) return;

  TargetList targets;
  for (const Attachment& member : attachment_records::exact_group_members_for_attachment_v0(attachment)) {
    if (member.status == PieceStatus::IGNOREE) targets.add(member);
  }
  if (!digest.isEmpty() && active != nullptr && !filename.isEmpty()) {
    for (const Attachment& piece : active->attachments) {
      if (piece.status == PieceStatus::IGNOREE && match_filename(piece) == filename &&
          reactivation_digest(piece, sender) == digest) {
        targets.add(piece);
      }
    }
  }
  if (targets.pieces().empty()) targets.add(attachment);

  if (!digest.isEmpty()) {
    const bool removed = written_without_refusal([&] {
      content_digests::unregister_persistent_ignore_content_rules_matching_v0(
          {.account_scope = rule_scope(attachment), .sender = sender, .original_filename = filename, .content_sha256 = digest});
    });
    if (!removed) return;
  }
  for (const Attachment& target : targets.pieces()) {
    const PutBack outcome = put_back_to_pending(target, model_.scan_item_for_attachment(target), sender, digest, [&] {
      ignored_state::unregister_attachment_ignored_v0(attachment_records::fields_of(target), sender);
      return true;
    });
    if (outcome == PutBack::STOPPED) return;
    model_.set_piece_status({.piece_key = piece_key_of(target), .status = PieceStatus::A_RANGER});
  }
  hooks_.prune_senders_for_main_view();
}

void PieceMarksController::on_mark_already_ranged_action(Attachment& attachment) {
  run_tracking_action([&] { mark_attachments_filed(attachment); });
}

void PieceMarksController::mark_attachments_filed(Attachment& attachment) {
  const std::vector<Attachment*> chosen = attachments_for_mark_restore_v0(attachment, PieceStatus::A_RANGER);
  if (chosen.empty()) return;
  TargetList copies;
  for (const Attachment* piece : chosen) {
    for (const Attachment& member : attachment_records::exact_group_members_for_attachment_v0(*piece)) {
      if (member.status == PieceStatus::A_RANGER) {
        copies.add(member);
      } else {
        copies.skip(member);
      }
    }
  }
  std::vector<Attachment> targets = copies.pieces();
  if (targets.empty()) {
    for (const Attachment* piece : chosen) targets.push_back(*piece);
  }

  const Sender* active = model_.active_sender();
  const QString sender = active != nullptr ? active->email : QString();
  for (const Attachment& target : targets) {
    const ScannedAttachment* scanned = model_.scan_item_for_attachment(target);
    bool written = false;
    written_without_refusal([&] {
      written = ranged_state::register_attachment_ranged_v0(
          attachment_records::fields_of(target),
          {.sender = sender,
           .manual_mark = true,
           .sender_name = active != nullptr ? active->name : QString(),
           .from_name = scanned != nullptr ? scanned->mail.from_name : QString()});
    });
    // Not stored: the piece keeps its pending entry and its status.
    if (!written) return;
    // A refused removal is left to the next refresh, which drops the pending entry of a filed piece.
    pending_state::unregister_attachment_pending_v0(attachment_records::fields_of(target), sender);
    model_.set_piece_status({.piece_key = piece_key_of(target), .status = PieceStatus::DEJA_RANGEE});
  }
  hooks_.prune_senders_for_main_view();
}

void PieceMarksController::on_restore_to_range_action(Attachment& attachment) {
  run_tracking_action([&] { restore_attachments_to_range(attachment); });
}

void PieceMarksController::restore_attachments_to_range(Attachment& attachment) {
  std::vector<Attachment> targets;
  for (const Attachment* piece : attachments_for_mark_restore_v0(attachment, PieceStatus::DEJA_RANGEE)) {
    targets.push_back(*piece);
  }
  const Sender* active = model_.active_sender();
  const QString sender = active != nullptr ? active->email : QString();
  bool restored = false;
  for (const Attachment& target : targets) {
    const record_fields::RecordFields fields = attachment_records::fields_of(target);
    // A piece filed into a client folder is never put back.
    if (!ranged_state::is_attachment_manual_ranged_v0(fields, sender)) continue;
    const PutBack outcome = put_back_to_pending(target, model_.scan_item_for_attachment(target), sender, {}, [&] {
      return ranged_state::unregister_attachment_ranged_v0(fields, sender, true);
    });
    if (outcome == PutBack::STOPPED) return;
    if (outcome == PutBack::SKIPPED) continue;
    model_.set_piece_status({.piece_key = piece_key_of(target), .status = PieceStatus::A_RANGER});
    restored = true;
  }
  if (restored) hooks_.prune_senders_for_main_view();
}

}  // namespace zorva_pj_dashboard_prototype
