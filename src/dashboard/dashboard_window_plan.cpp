// The advanced filing plan from the pieces view: the plan dialog opened for the ticked pieces
// of the active sender, with the client match it proposes, and the execution of the plan it
// hands back through the window's own operations. The plan works on copies of the displayed
// pieces; each operation finds the window's own piece by its key and changes only that one.

#include "dashboard/dashboard_window.h"

#include "filing/client_folder_suggestion.h"
#include "filing/client_folder_template_model.h"
#include "filing/client_subfolders.h"
#include "filing/widgets/plan_rangement_avance_dialog.h"
#include "tracking/account_scopes.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"

#include <QDir>

namespace zorva_pj_dashboard_prototype {

using attachment_records::Attachment;
using attachment_records::PieceStatus;
using attachment_records::Sender;
using plan_rangement_execute_v0::PlanExecutePiece;
using plan_rangement_execute_v0::PlanExecuteRequest;
using plan_rangement_execute_v0::PlanExecuteResult;

namespace {

const QString PLAN_TITLE = QStringLiteral("Plan de rangement");
const QString PIECE_NOT_FOUND = QStringLiteral("pièce introuvable");
const QString STATUS_MISMATCH = QStringLiteral("statut incompatible");

// The scope of the first piece whose own scope is reliable, else the active account's.
QString plan_account_scope(const std::vector<const Attachment*>& pieces) {
  for (const Attachment* piece : pieces) {
    const QString scope = account_scopes::attachment_account_scope_v0(attachment_records::fields_of(*piece));
    if (account_scopes::account_scope_is_reliable_v0(scope)) return scope;
  }
  return account_scopes::active_account_scope().value_or(QString()).trimmed();
}

// The client a plan proposes: none for an institution; the client last filed into for this
// account and sender while its folder is listed; else the best matching folder name.
std::optional<QString> match_plan_client(const QString& account_scope, const QString& cabinet_root,
                                         const QString& sender_name, const QStringList& folders,
                                         const QString& sender_email) {
  if (client_folder_suggestion::is_generic_institutional_sender(sender_name, sender_email)) return std::nullopt;
  const std::optional<QString> remembered = ranged_state::find_preferred_client_from_ranged_history_v0(
      account_scope, sender_email.trimmed().isEmpty() ? sender_name : sender_email, folders, cabinet_root);
  if (remembered && folders.contains(*remembered)) return remembered;
  return client_folder_suggestion::find_best_client_folder_match(sender_name, folders, sender_email);
}

}  // namespace

void PJDashboardWindow::on_open_plan_rangement_avance_v0() {
  if (pieces_.active_sender == nullptr) {
    collaborators_.prompts.warning(this, PLAN_TITLE, QStringLiteral("Sélectionnez une carte expéditeur avant d'ouvrir le plan."));
    return;
  }
  const Sender* found = find_sender_by_email(pieces_.senders, sender_email(pieces_.active_sender));
  if (found == nullptr) {
    collaborators_.prompts.warning(this, PLAN_TITLE,
                                   QStringLiteral("L'expéditeur actif est introuvable dans les données affichées."));
    return;
  }
  // The dialog and the plan hold copies: a filing re-renders the senders under them.
  const Sender sender = *found;
  std::vector<Attachment> pieces;
  for (const Attachment& attachment : sender.attachments) {
    if (attachment.selected && attachment.status == PieceStatus::A_RANGER) pieces.push_back(attachment);
  }
  if (pieces.empty()) {
    collaborators_.prompts.warning(this, QStringLiteral("Aucune sélection"),
                                   QStringLiteral("Cochez au moins une pièce à ranger avant d'ouvrir le plan."));
    return;
  }
  const bool real = pieces_.displaying_real_data;
  if (real && (!require_scan_results_for(pieces) || !ensure_cabinet_root_folder())) return;

  std::vector<const Attachment*> in_order;
  for (const Attachment& piece : pieces) in_order.push_back(&piece);
  const QString scope = plan_account_scope(in_order);
  plan_rangement_avance_dialog::PlanDialogOperations operations{
      .list_clients = [this] { return client_subfolders::list_immediate_subdirs(cabinet_root_folder_); },
      .list_subfolders =
          [this](const QString& client) {
            if (cabinet_root_folder_.isEmpty() || client.trimmed().isEmpty()) return QStringList();
            return client_subfolders::list_client_subfolders_recursive(QDir(cabinet_root_folder_).filePath(client));
          },
      .propose_client_name = client_folder_suggestion::propose_client_name_from_sender,
      .match_client =
          [this, scope](const QString& sender_name, const QStringList& folders, const QString& sender_email_text) {
            return match_plan_client(scope, cabinet_root_folder_, sender_name, folders, sender_email_text);
          },
      .open_attachment = {},
      .execute = {}};
  if (real) {
    operations.open_attachment = [this](const Attachment& piece) { preview_real_attachment(piece); };
    operations.execute = [this](const PlanExecuteRequest& request) { return execute_plan_rangement_avance_v0(request); };
  }
  const AccountController::AutoRefreshHold hold(*accounts_);
  collaborators_.filing.open_plan_dialog(this, std::move(pieces), sender.name, sender.email, cabinet_root_folder_,
                                         std::move(operations), !real);
}

PlanExecuteResult PJDashboardWindow::execute_plan_rangement_avance_v0(const PlanExecuteRequest& request) {
  PlanExecuteRequest filled = request;
  if (filled.account_scope.trimmed().isEmpty()) {
    std::vector<const Attachment*> in_order;
    for (const PlanExecutePiece& piece : filled.pieces) {
      if (piece.attachment) in_order.push_back(&*piece.attachment);
    }
    filled.account_scope = plan_account_scope(in_order);
  }
  const PlanExecuteResult result = plan_rangement_execute_v0::execute_plan_rangement_v0(
      filled, [this](const filing_records::FilingEntry& entry) { return range_single_attachment_entry(entry); },
      [this, &filled](const PlanExecutePiece& piece) { return mark_plan_piece_already_filed(piece, filled); },
      [this](const std::vector<PlanExecutePiece>& group) { return ignore_plan_group(group); },
      [](const QString& name) { client_folder_template_model::add_template_subfolder_v0(name); });
  try {
    rebuild_attachment_list();
    rebuild_sender_cards();
    update_counters();
    prune_senders_for_main_view_v0();
  } catch (const std::exception&) {
    // The plan ran; a failed re-render leaves the view as it is until the next one.
  }
  return result;
}

std::optional<QString> PJDashboardWindow::mark_plan_piece_already_filed(const PlanExecutePiece& piece,
                                                                         const PlanExecuteRequest& request) {
  if (!piece.attachment) return PIECE_NOT_FOUND;
  const QString key = piece_key_of(*piece.attachment);
  const Attachment* shown = find_displayed_attachment(key);
  if (shown == nullptr) return PIECE_NOT_FOUND;
  if (shown->status != PieceStatus::A_RANGER) return STATUS_MISMATCH;
  const attachment_records::ScannedAttachment* scanned = scan_item_for_attachment(*shown);
  const bool saved = ranged_state::register_attachment_ranged_v0(
      attachment_records::fields_of(*shown), {.sender = request.sender_email,
                                              .manual_mark = true,
                                              .sender_name = request.sender_name,
                                              .from_name = scanned != nullptr ? scanned->mail.from_name : QString()});
  // Nothing records the piece as filed: it stays to file, its pending entry with it.
  if (!saved) return QStringLiteral("le suivi n'a pas pu être enregistré");
  pending_state::unregister_attachment_pending_v0(attachment_records::fields_of(*shown), request.sender_email);
  apply_piece_status_outcomes({{key, PieceStatus::DEJA_RANGEE}});
  return std::nullopt;
}

std::optional<QString> PJDashboardWindow::ignore_plan_group(const std::vector<PlanExecutePiece>& group) {
  if (group.empty()) return std::nullopt;
  QStringList keys;
  for (const PlanExecutePiece& piece : group) {
    if (piece.attachment) keys << piece_key_of(*piece.attachment);
  }
  bool any_shown = false;
  for (const QString& key : keys) {
    // Looked up again for each piece: the action re-renders the senders.
    if (Attachment* shown = find_displayed_attachment(key)) {
      any_shown = true;
      on_attachment_ignore_action(*shown);
    }
  }
  if (!any_shown) return PIECE_NOT_FOUND;
  // A piece filed or marked meanwhile, or whose ignore was not saved, is not ignored.
  for (const QString& key : keys) {
    const Attachment* shown = find_displayed_attachment(key);
    if (shown != nullptr && shown->status != PieceStatus::IGNOREE) return STATUS_MISMATCH;
  }
  return std::nullopt;
}

}  // namespace zorva_pj_dashboard_prototype
