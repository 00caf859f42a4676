#pragma once
// Owns the rows' actions on displayed pieces: status pill, ignore, reactivation, mark as filed and its undo; GUI thread only.

#include "dashboard/pieces_model.h"
#include "dashboard/widgets/attachment_row.h"
#include "tracking/attachment_records.h"

#include <QString>

#include <functional>
#include <vector>

namespace zorva_pj_dashboard_prototype {

// What the actions hand on: the filing and the ignore of a piece, the page's re-render and the guard.
struct PieceMarksHooks {
  // The status pill of a piece "À ranger": its filing alone; of a piece "Déjà rangée": its folder.
  std::function<void(const attachment_records::Attachment& attachment)> file_piece;
  std::function<void(const attachment_records::Attachment& attachment)> open_filed_destination;
  std::function<void(attachment_records::Attachment& attachment)> ignore_attachment;
  // Prunes and re-renders the pieces page.
  std::function<void()> prune_senders_for_main_view;
  // Re-renders the page from the stored state.
  std::function<void()> refresh_all;
  std::function<void()> show_refused_save_warning;
  std::function<void(const std::function<void()>& operation)> run_guarded;
};

// Each action takes the model's own attachment (a caller holding a copy finds it first with
// PiecesModel::find_displayed_attachment). The changes are of the local tracking only, never of
// the mailbox nor of the firm's folders.
class PieceMarksController {
 public:
  PieceMarksController(PiecesModel& model, PieceMarksHooks hooks);

  // The rows' callbacks: each runs on the model's own piece, when it is still shown.
  AttachmentRowActions attachment_row_actions();
  void on_attachment_status_action(attachment_records::Attachment& attachment);
  void on_attachment_ignore_action(attachment_records::Attachment& attachment);
  void on_attachment_reactivate_action(attachment_records::Attachment& attachment);
  void on_mark_already_ranged_action(attachment_records::Attachment& attachment);
  void on_restore_to_range_action(attachment_records::Attachment& attachment);
  // The ticked pieces of the active sender with the status when the piece is ticked, else the
  // piece alone when it has it.
  std::vector<attachment_records::Attachment*> attachments_for_mark_restore_v0(
      attachment_records::Attachment& attachment, attachment_records::PieceStatus required_status);

 private:
  // Runs a tracking action inside the guard with one refused-save record: after a refusal, the
  // warning and a re-render from the stored state.
  void run_tracking_action(const std::function<void()>& action);
  void reactivate_attachment(attachment_records::Attachment& attachment);
  void mark_attachments_filed(attachment_records::Attachment& attachment);
  void restore_attachments_to_range(attachment_records::Attachment& attachment);
  QString reactivation_digest(const attachment_records::Attachment& piece, const QString& sender);

  PiecesModel& model_;
  PieceMarksHooks hooks_;
};

}  // namespace zorva_pj_dashboard_prototype
