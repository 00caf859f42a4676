// Filing from the pieces view: the status pill of a piece to file opens the per-sender filing
// dialog, whose batch callback files each entry through the filing service and ends with the
// success box or the list of failures; the pill of a filed piece opens its folder. Every
// outcome is applied to the displayed pieces by key before the next entry is filed.
// The advanced filing plan: the plan dialog opened for the ticked pieces of the active sender,
// with the client match it proposes, and the execution of the plan it hands back through the
// operations on the displayed pieces. The plan works on copies of the displayed pieces; each
// operation finds the displayed piece by its key and changes only that one.

#include "dashboard/filing_controller.h"

#include "dashboard/filing_batch_report.h"
#include "documents/libreoffice_setup/zorva_libreoffice_setup.h"
#include "filing/client_folder_suggestion.h"
#include "filing/client_folder_template_model.h"
#include "filing/client_subfolders.h"
#include "filing/rules/attachment_preview_rules.h"
#include "filing/single_attachment_filing.h"
#include "filing/widgets/filing_prompts.h"
#include "filing/widgets/plan_rangement_avance_dialog.h"
#include "filing/widgets/ranging_plan_dialog.h"
#include "foundation/widgets/filing_busy_visuals.h"
#include "tracking/account_scopes.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/ranged_state.h"

#include <QDialog>
#include <QDir>

#include <algorithm>
#include <tuple>

namespace zorva_pj_dashboard_prototype {

using attachment_records::Attachment;
using attachment_records::PieceStatus;
using attachment_records::Sender;
using filing_records::FilingEntry;
using filing_records::FilingOutcome;

namespace {

constexpr int MISSING_SCAN_NAMES_SHOWN = 10;

// Equal in every field, the copies it stands for included.
bool same_piece(const Attachment& left, const Attachment& right) {
  const auto fields = [](const Attachment& piece) {
    return std::tie(piece.filename, piece.extension, piece.status, piece.size_kb, piece.selected, piece.received_at,
                    piece.mail_subject, piece.mailbox, piece.provider, piece.account_scope, piece.legacy_scope,
                    piece.message_id, piece.attachment_id, piece.pending_carryover, piece.pending_note,
                    piece.content_sha256, piece.exact_group_count);
  };
  return fields(left) == fields(right) &&
         std::equal(left.exact_group_members.begin(), left.exact_group_members.end(),
                    right.exact_group_members.begin(), right.exact_group_members.end(), same_piece);
}

}  // namespace

FilingController::FilingController(FilingHooks hooks) : hooks_(std::move(hooks)) {}

FilingOutcome FilingController::range_single_attachment_entry(const FilingEntry& entry) {
  const FilingOutcome outcome =
      hooks_.filing.range_entry ? hooks_.filing.range_entry(entry) : run_filing_service(entry);
  // The service changed the tracking state; the view follows here, by the displayed key.
  if (outcome.ok) hooks_.apply_piece_status_outcomes({{piece_key_of(outcome.attachment), PieceStatus::DEJA_RANGEE}});
  return outcome;
}

FilingOutcome FilingController::run_filing_service(const FilingEntry& entry) {
  // The boxes open over the modal filing dialog; the collision box without the wait cursor.
  filing_prompts::MessageBoxFilingPrompter prompter(
      ranging_dialog_parent_v0(hooks_.dialog_parent),
      {.before = [this] { suspend_ranging_wait_cursor_v0(hooks_.dialog_parent); },
       .after = [this] { resume_ranging_wait_cursor_v0(hooks_.dialog_parent); }});
  single_attachment_filing::FilingCollaborators services;
  services.ensure_libreoffice = [this](const QString& filename) {
    return zorva_libreoffice_setup::ensure_libreoffice_for_filename(
        hooks_.dialog_parent, filename, hooks_.libreoffice_installation.modal_window);
  };
  services.fetch = hooks_.attachment_fetch;
  services.open_file = [this](const QString& path) { ranged_state::open_file_default(path, hooks_.opener); };
  services.fetch_error_text = [](const mail_scan_readonly_adapter::ReadonlyScannedAttachment* item, const QString& error) {
    return format_real_attachment_fetch_error_v0(item, error, FetchErrorContext::Range).message;
  };
  services.current_root_folder = hooks_.cabinet_root_folder;
  single_attachment_filing::SingleAttachmentFiling filing(
      [this](const Attachment& attachment) { return hooks_.scan_record_for_attachment(attachment); }, prompter,
      std::move(services));
  return filing.range_single_attachment_entry(entry);
}

void FilingController::prepare_single_attachment_ranging_from_status(const Attachment& attachment) {
  // The row's object goes with the next re-render: the copy goes on.
  const Attachment piece = attachment;
  if (hooks_.active_sender() == nullptr) {
    hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Expéditeur requis"),
                           QStringLiteral("Sélectionnez une carte expéditeur avant de ranger cette pièce."));
    return;
  }
  const Sender* sender = hooks_.active_sender_among_senders();
  if (sender == nullptr) {
    hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Rangement impossible"),
                           QStringLiteral("L'expéditeur actif est introuvable dans les données affichées."));
    return;
  }
  if (std::none_of(sender->attachments.begin(), sender->attachments.end(),
                   [&piece](const Attachment& own) { return same_piece(own, piece); })) {
    hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Pièce introuvable"),
                           QStringLiteral("Cette pièce jointe est introuvable pour l'expéditeur actif."));
    return;
  }
  prepare_real_attachment_batch(*sender, {piece});
}

bool FilingController::require_scan_results_for(const std::vector<Attachment>& pieces) {
  QStringList missing;
  for (const Attachment& piece : pieces) {
    if (hooks_.scan_item_for_attachment(piece) == nullptr) missing << QStringLiteral("- ") + piece.full_name();
  }
  if (missing.isEmpty()) return true;
  hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Rangement impossible"),
                         QStringLiteral("Certaines pièces sont introuvables dans les mails analysés :\n\n") +
                             missing.mid(0, MISSING_SCAN_NAMES_SHOWN).join(QLatin1Char('\n')));
  return false;
}

void FilingController::prepare_real_attachment_batch(const Sender& sender, const std::vector<Attachment>& attachments) {
  // Both may live in the senders that a filing replaces while the dialog is open.
  const Sender active = sender;
  std::vector<Attachment> kept;
  std::copy_if(attachments.begin(), attachments.end(), std::back_inserter(kept),
               [](const Attachment& piece) { return piece.status == PieceStatus::A_RANGER; });
  if (kept.empty() || !require_scan_results_for(kept) || !hooks_.ensure_cabinet_root_folder()) return;
  ranged_state::normalize_real_attachment_statuses_v0(kept, active.email);

  ranging_plan_dialog::FilingPlanCallbacks callbacks{
      .on_cabinet_changed = [this](const QString& folder) { hooks_.save_cabinet_root_folder(folder); },
      .on_preview_attachment = [this](const Attachment& piece) { hooks_.preview_real_attachment(piece); },
      .real_ranging_v0 = true,
      .on_real_ranging_v0 =
          [this](const std::vector<FilingEntry>& entries) { return perform_real_ranging_v0_batch(entries); }};
  ranging_plan_dialog::RangingPlanDialog dialog(std::move(kept), active, hooks_.cabinet_root_folder(),
                                                std::move(callbacks), hooks_.dialog_parent);
  hooks_.with_auto_refresh_held([&] {
    if (hooks_.filing.run_filing_dialog(dialog) == QDialog::Accepted) {
      if (!dialog.cabinet_root_folder().isEmpty()) hooks_.keep_cabinet_root_folder(dialog.cabinet_root_folder());
      hooks_.prune_senders_for_main_view();
    }
    hooks_.update_analysis_status_text();
  });
}

filing_records::BatchReport FilingController::perform_real_ranging_v0_batch(const std::vector<FilingEntry>& entries) {
  std::vector<FilingOutcome> outcomes;
  for (const FilingEntry& entry : entries) outcomes.push_back(range_single_attachment_entry(entry));
  const FilingBatchEnd end = summarize_filing_batch(outcomes);
  release_ranging_busy_visuals_v0(hooks_.dialog_parent);
  QWidget* parent = ranging_dialog_parent_v0(hooks_.dialog_parent);
  if (end.success) {
    hooks_.filing.success_box(parent, *end.success);
  } else {
    hooks_.filing.batch_warning(parent, end.warning_title, end.warning_text);
  }
  return end.report;
}

void FilingController::open_ranged_attachment_destination(const Attachment& attachment) {
  const std::optional<boost::json::object> entry = ranged_state::lookup_ranged_state_entry_v0(
      attachment_records::fields_of(attachment), hooks_.active_sender_email());
  const std::optional<QString> folder = entry ? ranged_state::ranged_destination_folder_from_entry(*entry) : std::nullopt;
  if (!folder) {
    hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Destination introuvable"),
                           QStringLiteral("Destination introuvable pour cette pièce."));
    return;
  }
  try {
    ranged_state::open_folder_default(*folder, hooks_.opener);
  } catch (const std::exception& error) {
    hooks_.prompts.warning(
        hooks_.dialog_parent, QStringLiteral("Ouverture impossible"),
        QStringLiteral("Impossible d'ouvrir le dossier de destination :\n") + QString::fromUtf8(error.what()));
  }
}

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

void FilingController::on_open_plan_rangement_avance_v0() {
  if (hooks_.active_sender() == nullptr) {
    hooks_.prompts.warning(hooks_.dialog_parent, PLAN_TITLE,
                           QStringLiteral("Sélectionnez une carte expéditeur avant d'ouvrir le plan."));
    return;
  }
  const Sender* found = hooks_.active_sender_among_senders();
  if (found == nullptr) {
    hooks_.prompts.warning(hooks_.dialog_parent, PLAN_TITLE,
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
    hooks_.prompts.warning(hooks_.dialog_parent, QStringLiteral("Aucune sélection"),
                           QStringLiteral("Cochez au moins une pièce à ranger avant d'ouvrir le plan."));
    return;
  }
  const bool real = hooks_.displaying_real_data();
  if (real && (!require_scan_results_for(pieces) || !hooks_.ensure_cabinet_root_folder())) return;

  std::vector<const Attachment*> in_order;
  for (const Attachment& piece : pieces) in_order.push_back(&piece);
  const QString scope = plan_account_scope(in_order);
  plan_rangement_avance_dialog::PlanDialogOperations operations{
      .list_clients = [this] { return client_subfolders::list_immediate_subdirs(hooks_.cabinet_root_folder()); },
      .list_subfolders =
          [this](const QString& client) {
            if (hooks_.cabinet_root_folder().isEmpty() || client.trimmed().isEmpty()) return QStringList();
            return client_subfolders::list_client_subfolders_recursive(QDir(hooks_.cabinet_root_folder()).filePath(client));
          },
      .propose_client_name = client_folder_suggestion::propose_client_name_from_sender,
      .match_client =
          [this, scope](const QString& sender_name, const QStringList& folders, const QString& sender_email_text) {
            return match_plan_client(scope, hooks_.cabinet_root_folder(), sender_name, folders, sender_email_text);
          },
      .open_attachment = {},
      .execute = {}};
  if (real) {
    operations.open_attachment = [this](const Attachment& piece) { hooks_.preview_real_attachment(piece); };
    operations.execute = [this](const PlanExecuteRequest& request) { return execute_plan_rangement_avance_v0(request); };
  }
  hooks_.with_auto_refresh_held([&] {
    hooks_.filing.open_plan_dialog(hooks_.dialog_parent, std::move(pieces), sender.name, sender.email,
                                   hooks_.cabinet_root_folder(), std::move(operations), !real);
  });
}

PlanExecuteResult FilingController::execute_plan_rangement_avance_v0(const PlanExecuteRequest& request) {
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
    hooks_.rebuild_pieces_view();
  } catch (const std::exception&) {
    // The plan ran; a failed re-render leaves the view as it is until the next one.
  }
  return result;
}

std::optional<QString> FilingController::mark_plan_piece_already_filed(const PlanExecutePiece& piece,
                                                                         const PlanExecuteRequest& request) {
  if (!piece.attachment) return PIECE_NOT_FOUND;
  const QString key = piece_key_of(*piece.attachment);
  const Attachment* shown = hooks_.find_displayed_attachment(key);
  if (shown == nullptr) return PIECE_NOT_FOUND;
  if (shown->status != PieceStatus::A_RANGER) return STATUS_MISMATCH;
  const attachment_records::ScannedAttachment* scanned = hooks_.scan_item_for_attachment(*shown);
  const bool saved = ranged_state::register_attachment_ranged_v0(
      attachment_records::fields_of(*shown), {.sender = request.sender_email,
                                              .manual_mark = true,
                                              .sender_name = request.sender_name,
                                              .from_name = scanned != nullptr ? scanned->mail.from_name : QString()});
  // Nothing records the piece as filed: it stays to file, its pending entry with it.
  if (!saved) return QStringLiteral("le suivi n'a pas pu être enregistré");
  pending_state::unregister_attachment_pending_v0(attachment_records::fields_of(*shown), request.sender_email);
  hooks_.apply_piece_status_outcomes({{key, PieceStatus::DEJA_RANGEE}});
  return std::nullopt;
}

std::optional<QString> FilingController::ignore_plan_group(const std::vector<PlanExecutePiece>& group) {
  if (group.empty()) return std::nullopt;
  QStringList keys;
  for (const PlanExecutePiece& piece : group) {
    if (piece.attachment) keys << piece_key_of(*piece.attachment);
  }
  bool any_shown = false;
  for (const QString& key : keys) {
    // Looked up again for each piece: the action re-renders the senders.
    if (Attachment* shown = hooks_.find_displayed_attachment(key)) {
      any_shown = true;
      hooks_.ignore_attachment(*shown);
    }
  }
  if (!any_shown) return PIECE_NOT_FOUND;
  // A piece filed or marked meanwhile, or whose ignore was not saved, is not ignored.
  for (const QString& key : keys) {
    const Attachment* shown = hooks_.find_displayed_attachment(key);
    if (shown != nullptr && shown->status != PieceStatus::IGNOREE) return STATUS_MISMATCH;
  }
  return std::nullopt;
}

}  // namespace zorva_pj_dashboard_prototype
