#pragma once
// Owns the firm root folder and the preview and opening of attachments; GUI thread only.

#include "dashboard/dashboard_window_collaborators.h"
#include "tracking/attachment_records.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace zorva_pj_dashboard_prototype {

// What a preview reads of the displayed pieces, and the boxes and services it uses.
struct PreviewHooks {
  // The address of the active sender, whose filed pieces are looked up.
  std::function<QString()> active_sender_email;
  // The read-only scan item the fetch of a displayed piece takes.
  std::function<std::optional<mail_scan_readonly_adapter::ReadonlyScannedAttachment>(
      const attachment_records::Attachment& attachment)>
      readonly_item_for_attachment;
  // The firm root folder was saved anew.
  std::function<void()> cabinet_root_changed;
  DashboardPrompts prompts{};
  AttachmentFetch attachment_fetch;
  system_opener::Opener opener;
  std::function<bool(const QString& folder)> folder_is_readable;
  QWidget* dialog_parent = nullptr;
};

class PreviewController {
 public:
  explicit PreviewController(PreviewHooks hooks);

  // A double click on a row: a filed piece opens its PDF, any other its preview.
  void on_attachment_double_click(const attachment_records::Attachment& attachment);
  void preview_real_attachment(const attachment_records::Attachment& attachment);
  bool confirm_risky_preview(const QString& filename);
  void execute_real_preview(const attachment_records::Attachment& attachment);
  // A pending piece of the search page opened with the same safeguards as a preview.
  void open_pending_from_search_record_v0(const global_local_search_page::SearchRecord& record);

  const QString& cabinet_root_folder() const { return cabinet_root_folder_; }
  // True once a readable firm root folder is set, asking the user for one if needed.
  bool ensure_cabinet_root_folder();
  // The firm root folder saved in the settings, taken when the folder still exists.
  void restore_cabinet_root_folder();
  void save_cabinet_root_folder(const QString& path);
  // The folder a filing dialog ended with, kept for this run.
  void keep_cabinet_root_folder(const QString& path) { cabinet_root_folder_ = path; }

 private:
  bool open_filed_pdf(const attachment_records::Attachment& attachment);

  PreviewHooks hooks_;
  QString cabinet_root_folder_;
};

}  // namespace zorva_pj_dashboard_prototype
