#pragma once
// Owns the filing of displayed pieces: the filing dialog, its batches and the advanced plan; GUI thread only.

#include "dashboard/dashboard_window_collaborators.h"
#include "dashboard/ignore_jobs_controller.h"
#include "filing/filing_records.h"
#include "filing/plan_rangement_execute_v0.h"
#include "tracking/attachment_records.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace zorva_pj_dashboard_prototype {

// What a filing reads and changes of the displayed pieces, the firm root folder and preview it
// uses, and its boxes and services.
struct FilingHooks {
  std::function<bool()> displaying_real_data;
  std::function<const attachment_records::Sender*()> active_sender;
  // The active sender's entry among the displayed senders, found by its address; none when gone.
  std::function<const attachment_records::Sender*()> active_sender_among_senders;
  std::function<QString()> active_sender_email;
  std::function<attachment_records::ScannedAttachment*(const attachment_records::Attachment& attachment)>
      scan_item_for_attachment;
  std::function<std::optional<attachment_records::ScannedAttachment>(const attachment_records::Attachment& attachment)>
      scan_record_for_attachment;
  std::function<attachment_records::Attachment*(const QString& piece_key)> find_displayed_attachment;
  std::function<void(const std::vector<PieceStatusOutcome>& outcomes)> apply_piece_status_outcomes;
  std::function<void(attachment_records::Attachment& attachment)> ignore_attachment;
  std::function<void()> prune_senders_for_main_view;
  // The list, the cards and the counters drawn again, then the page pruned.
  std::function<void()> rebuild_pieces_view;
  std::function<void()> update_analysis_status_text;
  // Runs a modal dialog with the automatic refresh held until it has closed.
  std::function<void(const std::function<void()>& dialog)> with_auto_refresh_held;
  // The firm root folder and the preview.
  std::function<QString()> cabinet_root_folder;
  std::function<bool()> ensure_cabinet_root_folder;
  std::function<void(const QString& folder)> save_cabinet_root_folder;
  std::function<void(const QString& folder)> keep_cabinet_root_folder;
  std::function<void(const attachment_records::Attachment& attachment)> preview_real_attachment;
  DashboardPrompts prompts{};
  FilingBoxes filing{};
  AttachmentFetch attachment_fetch;
  system_opener::Opener opener;
  toolbox_create_pdf_dialog::LibreOfficeInstallation libreoffice_installation{};
  QWidget* dialog_parent = nullptr;
};

class FilingController {
 public:
  explicit FilingController(FilingHooks hooks);

  // One entry filed (by the filing boxes' operation, else the filing service); a success is
  // applied to the displayed pieces by key.
  filing_records::FilingOutcome range_single_attachment_entry(const filing_records::FilingEntry& entry);
  // The status pill of a piece "À ranger": the filing dialog for that piece alone.
  void prepare_single_attachment_ranging_from_status(const attachment_records::Attachment& attachment);
  void prepare_real_attachment_batch(const attachment_records::Sender& sender,
                                     const std::vector<attachment_records::Attachment>& attachments);
  filing_records::BatchReport perform_real_ranging_v0_batch(const std::vector<filing_records::FilingEntry>& entries);
  void open_ranged_attachment_destination(const attachment_records::Attachment& attachment);
  // "Rangement impossible" with the first 10 pieces that have no scan result; false when one was shown.
  bool require_scan_results_for(const std::vector<attachment_records::Attachment>& pieces);

  // The advanced plan for the ticked pieces of the active sender; the dialog hands the plan back to run.
  void on_open_plan_rangement_avance_v0();
  plan_rangement_execute_v0::PlanExecuteResult execute_plan_rangement_avance_v0(
      const plan_rangement_execute_v0::PlanExecuteRequest& request);

 private:
  filing_records::FilingOutcome run_filing_service(const filing_records::FilingEntry& entry);
  // The executor's operations on the displayed pieces.
  std::optional<QString> mark_plan_piece_already_filed(const plan_rangement_execute_v0::PlanExecutePiece& piece,
                                                        const plan_rangement_execute_v0::PlanExecuteRequest& request);
  std::optional<QString> ignore_plan_group(const std::vector<plan_rangement_execute_v0::PlanExecutePiece>& group);

  FilingHooks hooks_;
};

}  // namespace zorva_pj_dashboard_prototype
