// The rows' actions of the pieces page: the status pill, the ignore, the reactivation, the mark
// as filed and its undo, each run inside the record of refused saves of the tracking files.

#include "dashboard/dashboard_window.h"

#include "tracking/state/state_store.h"

namespace zorva_pj_dashboard_prototype {

using attachment_records::Attachment;
using attachment_records::PieceStatus;

void PJDashboardWindow::run_tracking_action(const std::function<void()>& action) {
  run_guarded([&] {
    if (written_without_refusal(action)) return;
    refresh_all();
    show_refused_tracking_save_warning();
  });
}

AttachmentRowActions PJDashboardWindow::attachment_row_actions() {
  // A row may hand a copy: the action runs on the window's own piece, when it is still shown.
  const auto on_own_piece = [this](void (PJDashboardWindow::*action)(Attachment&)) {
    return [this, action](Attachment& piece) {
      if (Attachment* own = pieces_model_.find_displayed_attachment(piece_key_of(piece))) (this->*action)(*own);
    };
  };
  return {.on_status_action = on_own_piece(&PJDashboardWindow::on_attachment_status_action),
          .on_ignore_action = on_own_piece(&PJDashboardWindow::on_attachment_ignore_action),
          .on_reactivate_action = on_own_piece(&PJDashboardWindow::on_attachment_reactivate_action),
          .on_mark_already_ranged = on_own_piece(&PJDashboardWindow::on_mark_already_ranged_action),
          .on_restore_to_range = on_own_piece(&PJDashboardWindow::on_restore_to_range_action)};
}

void PJDashboardWindow::on_attachment_status_action(Attachment& attachment) {
  run_guarded([&] {
    if (attachment.status == PieceStatus::A_RANGER) {
      prepare_single_attachment_ranging_from_status(attachment);
    } else if (attachment.status == PieceStatus::DEJA_RANGEE) {
      open_ranged_attachment_destination(attachment);
    }
  });
}

void PJDashboardWindow::on_attachment_ignore_action(Attachment& attachment) {
  run_tracking_action([&] { ignore_->ignore_attachment(attachment); });
}

}  // namespace zorva_pj_dashboard_prototype
