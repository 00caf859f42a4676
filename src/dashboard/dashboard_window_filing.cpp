// Filing from the pieces view: the status pill of a piece to file opens the per-sender filing
// dialog, whose batch callback files each entry through the filing service and ends with the
// success box or the list of failures; the pill of a filed piece opens its folder. Every
// outcome is applied to the displayed pieces by key before the next entry is filed.

#include "dashboard/dashboard_window.h"

#include "dashboard/filing_batch_report.h"
#include "filing/rules/attachment_preview_rules.h"
#include "foundation/widgets/filing_busy_visuals.h"
#include "filing/single_attachment_filing.h"
#include "filing/widgets/filing_prompts.h"
#include "filing/widgets/ranging_plan_dialog.h"
#include "documents/libreoffice_setup/zorva_libreoffice_setup.h"
#include "tracking/state/ranged_state.h"

#include <QDialog>

#include <algorithm>
#include <tuple>

namespace zorva_pj_dashboard_prototype {

using attachment_records::Attachment;
using attachment_records::PieceStatus;
using attachment_records::Sender;
using filing_records::FilingEntry;
using filing_records::FilingOutcome;

namespace {

// With 14 pieces missing, the warning of require_scan_results_for lists the first 10, in the order
// of the pieces given.
constexpr int MISSING_SCAN_NAMES_SHOWN = 10;

// Equal in every field, the copies it stands for included.
bool same_piece(const Attachment& left, const Attachment& right) {
  // std::tie holds references, so the comparison copies no string. A field added to Attachment
  // counts as a difference only once it is listed here.
  const auto fields = [](const Attachment& piece) {
    return std::tie(piece.filename, piece.extension, piece.status, piece.size_kb, piece.selected, piece.received_at,
                    piece.mail_subject, piece.mailbox, piece.provider, piece.account_scope, piece.legacy_scope,
                    piece.message_id, piece.attachment_id, piece.pending_carryover, piece.pending_note,
                    piece.content_sha256, piece.exact_group_count);
  };
  // The four-iterator form of std::equal gives false for lists of different length, so neither
  // side is read past its end. Members are compared in order, each through same_piece again, which
  // ends at pieces with no members. The lists are not looked at when the plain fields already
  // differ.
  return fields(left) == fields(right) &&
         std::equal(left.exact_group_members.begin(), left.exact_group_members.end(),
                    right.exact_group_members.begin(), right.exact_group_members.end(), same_piece);
}

}  // namespace

// Files one entry through the collaborator when one is set, else through run_filing_service. A
// failed outcome goes back to the caller and leaves the displayed piece as it was.
FilingOutcome PJDashboardWindow::range_single_attachment_entry(const FilingEntry& entry) {
  const FilingOutcome outcome =
      collaborators_.filing.range_entry ? collaborators_.filing.range_entry(entry) : run_filing_service(entry);
  // The service changed the tracking state; the view follows here, by the displayed key.
  if (outcome.ok) apply_piece_status_outcomes({{piece_key_of(outcome.attachment), PieceStatus::DEJA_RANGEE}});
  return outcome;
}

// Builds the prompter and the service anew for each entry. The lambdas hold the window and are
// used within this call. The prompter is declared before the filing object that receives it, so it
// is destroyed after it.
FilingOutcome PJDashboardWindow::run_filing_service(const FilingEntry& entry) {
  // The boxes open over the modal filing dialog; the collision box without the wait cursor.
  filing_prompts::MessageBoxFilingPrompter prompter(
      ranging_dialog_parent_v0(this), {.before = [this] { suspend_ranging_wait_cursor_v0(this); },
                                       .after = [this] { resume_ranging_wait_cursor_v0(this); }});
  single_attachment_filing::FilingCollaborators services;
  services.ensure_libreoffice = [this](const QString& filename) {
    return zorva_libreoffice_setup::ensure_libreoffice_for_filename(
        this, filename, collaborators_.libreoffice_installation.modal_window);
  };
  services.fetch = collaborators_.attachment_fetch;
  services.open_file = [this](const QString& path) { ranged_state::open_file_default(path, collaborators_.opener); };
  services.fetch_error_text = [](const mail_scan_readonly_adapter::ReadonlyScannedAttachment* item, const QString& error) {
    return format_real_attachment_fetch_error_v0(item, error, FetchErrorContext::Range).message;
  };
  // Read each time the service asks rather than copied when it is built, so the service gets the
  // value the window holds at that moment.
  services.current_root_folder = [this] { return cabinet_root_folder_; };
  single_attachment_filing::SingleAttachmentFiling filing(
      [this](const Attachment& attachment) { return scan_record_for_attachment(attachment); }, prompter,
      std::move(services));
  return filing.range_single_attachment_entry(entry);
}

// Opens the filing dialog for one piece after three checks: a sender is active, it is still among
// the displayed senders, and it still owns the piece. A check that fails shows its warning and
// changes nothing.
void PJDashboardWindow::prepare_single_attachment_ranging_from_status(const Attachment& attachment) {
  // The row's object goes with the next re-render: the copy goes on.
  const Attachment piece = attachment;
  if (pieces_.active_sender == nullptr) {
    collaborators_.prompts.warning(this, QStringLiteral("Expéditeur requis"),
                                   QStringLiteral("Sélectionnez une carte expéditeur avant de ranger cette pièce."));
    return;
  }
  // The active sender gives only its email here; the pieces are taken from the sender of that
  // email in the displayed list.
  const Sender* sender = find_sender_by_email(pieces_.senders, sender_email(pieces_.active_sender));
  if (sender == nullptr) {
    collaborators_.prompts.warning(this, QStringLiteral("Rangement impossible"),
                                   QStringLiteral("L'expéditeur actif est introuvable dans les données affichées."));
    return;
  }
  // The whole piece is compared, not its key alone. A row drawn while the piece was A_RANGER no
  // longer matches once the sender holds it as DEJA_RANGEE, and the request stops here.
  if (std::none_of(sender->attachments.begin(), sender->attachments.end(),
                   [&piece](const Attachment& own) { return same_piece(own, piece); })) {
    collaborators_.prompts.warning(this, QStringLiteral("Pièce introuvable"),
                                   QStringLiteral("Cette pièce jointe est introuvable pour l'expéditeur actif."));
    return;
  }
  prepare_real_attachment_batch(*sender, {piece});
}

// All or nothing: one piece without a scan item refuses the whole batch. An empty list passes, so
// the caller tests for that itself.
bool PJDashboardWindow::require_scan_results_for(const std::vector<Attachment>& pieces) {
  QStringList missing;
  for (const Attachment& piece : pieces) {
    // The loop goes on after the first missing piece so that the warning can name several at once.
    if (scan_item_for_attachment(piece) == nullptr) missing << QStringLiteral("- ") + piece.full_name();
  }
  if (missing.isEmpty()) return true;
  collaborators_.prompts.warning(this, QStringLiteral("Rangement impossible"),
                                 QStringLiteral("Certaines pièces sont introuvables dans les mails analysés :\n\n") +
                                     missing.mid(0, MISSING_SCAN_NAMES_SHOWN).join(QLatin1Char('\n')));
  return false;
}

void PJDashboardWindow::prepare_real_attachment_batch(const Sender& sender, const std::vector<Attachment>& attachments) {
  // Both may live in the senders that a filing replaces while the dialog is open.
  const Sender active = sender;
  // Only pieces still to file go on: of three pieces with one already filed, two reach the dialog.
  std::vector<Attachment> kept;
  std::copy_if(attachments.begin(), attachments.end(), std::back_inserter(kept),
               [](const Attachment& piece) { return piece.status == PieceStatus::A_RANGER; });
  // The order matters. An empty batch ends without a word, a missing scan item ends with its
  // warning, and the cabinet folder is settled only for a batch that can go on.
  if (kept.empty() || !require_scan_results_for(kept) || !ensure_cabinet_root_folder()) return;
  ranged_state::normalize_real_attachment_statuses_v0(kept, active.email);

  // These run while the dialog is open, thus before this method returns. The filing itself happens
  // in on_real_ranging_v0, whose report goes back to the dialog.
  ranging_plan_dialog::FilingPlanCallbacks callbacks{
      .on_cabinet_changed = [this](const QString& folder) { save_cabinet_root_folder(folder); },
      .on_preview_attachment = [this](const Attachment& piece) { preview_real_attachment(piece); },
      .real_ranging_v0 = true,
      .on_real_ranging_v0 = [this](const std::vector<FilingEntry>& entries) { return perform_real_ranging_v0_batch(entries); }};
  // kept is moved into the dialog and must not be read below this line.
  ranging_plan_dialog::RangingPlanDialog dialog(std::move(kept), active, cabinet_root_folder_, std::move(callbacks), this);
  // The hold lasts to the end of the method, so it covers the dialog, the pruning and the status
  // text.
  const AccountController::AutoRefreshHold hold(*accounts_);
  // Filed pieces were already applied by the batch callback, so a dialog that is not accepted
  // undoes none of them. Acceptance only adds the folder and the pruning; an empty folder keeps
  // the current one.
  if (collaborators_.filing.run_filing_dialog(dialog) == QDialog::Accepted) {
    if (!dialog.cabinet_root_folder().isEmpty()) cabinet_root_folder_ = dialog.cabinet_root_folder();
    prune_senders_for_main_view_v0();
  }
  update_analysis_status_text();
}

// Files the entries one after the other. A failed outcome does not stop the loop, so the summary
// gets one outcome per entry, in the order of the entries.
filing_records::BatchReport PJDashboardWindow::perform_real_ranging_v0_batch(const std::vector<FilingEntry>& entries) {
  std::vector<FilingOutcome> outcomes;
  for (const FilingEntry& entry : entries) outcomes.push_back(range_single_attachment_entry(entry));
  const FilingBatchEnd end = summarize_filing_batch(outcomes);
  // Released before either box opens, so that the user answers the box without the busy visuals.
  release_ranging_busy_visuals_v0(this);
  QWidget* parent = ranging_dialog_parent_v0(this);
  if (end.success) {
    collaborators_.filing.success_box(parent, *end.success);
  } else {
    collaborators_.filing.batch_warning(parent, end.warning_title, end.warning_text);
  }
  return end.report;
}

// Two lookups lead to the folder: the tracking entry of the piece, then the destination in that
// entry. Either one coming back empty gives the same warning.
void PJDashboardWindow::open_ranged_attachment_destination(const Attachment& attachment) {
  const std::optional<boost::json::object> entry = ranged_state::lookup_ranged_state_entry_v0(
      attachment_records::fields_of(attachment), sender_email(pieces_.active_sender));
  const std::optional<QString> folder = entry ? ranged_state::ranged_destination_folder_from_entry(*entry) : std::nullopt;
  if (!folder) {
    collaborators_.prompts.warning(this, QStringLiteral("Destination introuvable"),
                                   QStringLiteral("Destination introuvable pour cette pièce."));
    return;
  }
  // Only the opening is caught here, so its failure gets a text of its own. An exception from the
  // lookups above goes on to the caller.
  try {
    ranged_state::open_folder_default(*folder, collaborators_.opener);
  } catch (const std::exception& error) {
    collaborators_.prompts.warning(
        this, QStringLiteral("Ouverture impossible"),
        QStringLiteral("Impossible d'ouvrir le dossier de destination :\n") + QString::fromUtf8(error.what()));
  }
}

}  // namespace zorva_pj_dashboard_prototype
