#pragma once
// Owns the active account's scan results, displayed senders, active sender and selection; GUI thread only.

#include "dashboard/ignore_jobs_controller.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking/attachment_records.h"

#include <boost/json/object.hpp>

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace zorva_pj_dashboard_prototype {

// Senders compared by address: trimmed and lower-cased; a missing sender is never the same.
QString sender_email(const attachment_records::Sender* sender);
bool is_same_sender(const attachment_records::Sender* left, const attachment_records::Sender* right);
const attachment_records::Sender* find_sender_by_email(const std::vector<attachment_records::Sender>& senders,
                                                       const QString& email);
attachment_records::Sender* find_sender_by_email(std::vector<attachment_records::Sender>& senders, const QString& email);
// Attachment id -> true for every ticked attachment with an id, over every sender.
QHash<QString, bool> collect_selected_attachment_ids(const std::vector<attachment_records::Sender>& senders);

// `senders` is replaced only by the two reloads, replace_senders and the
// pruning, each re-pointing the filtered and active senders into the new list.
class PiecesModel {
 public:
  // `filter_text`: the text of the pieces filter, which the filtered senders follow.
  explicit PiecesModel(std::function<QString()> filter_text);

  const std::vector<attachment_records::ScannedAttachment>& scan_results() const { return scan_results_; }
  std::vector<attachment_records::ScannedAttachment>& scan_results() { return scan_results_; }
  std::vector<attachment_records::Sender>& senders() { return senders_; }
  const std::vector<attachment_records::Sender>& senders() const { return senders_; }
  const std::vector<attachment_records::Sender*>& filtered_senders() const { return filtered_senders_; }
  attachment_records::Sender* active_sender() const { return active_sender_; }
  void set_active_sender(attachment_records::Sender* sender) { active_sender_ = sender; }
  // What the refresh and the local view of an account set before the senders are rebuilt.
  bool displaying_real_data() const { return displaying_real_data_; }
  void set_displaying_real_data(bool displaying) { displaying_real_data_ = displaying; }

  // The scan results merged with the pending queue, then shown.
  void reload_senders_from_scan_results(const std::vector<attachment_records::ScannedAttachment>& scan_results,
                                        bool preserve_selection = false);
  // Results the pending queue's merge already gave, shown as they are: their statuses derived
  // again, their senders built.
  void reload_senders_from_merged_results(std::vector<attachment_records::ScannedAttachment> merged,
                                          bool preserve_selection = false);
  void replace_senders(std::vector<attachment_records::Sender> senders);
  // No sender, no scan result, no real data.
  void clear();
  // No active sender and no recently resolved sender.
  void forget_shown_senders();
  // A refresh's pieces: real data, no recently resolved sender, the selection dropped.
  void show_scan_results(const std::vector<attachment_records::ScannedAttachment>& scan_results);
  // A piece reactivated from the history back among the pieces to file, its sender made active.
  void take_back_reactivated_piece(const attachment_records::ScannedAttachment& reactivated,
                                   const boost::json::object& entry, const QString& sender_address);

  // The senders matching the text (name, address or a piece's name), in display order.
  std::vector<attachment_records::Sender*> senders_matching(const QString& text);
  // The filtered senders for the text, the active sender kept among them.
  void filter_senders(const QString& text);
  // Every sender unfiltered, the active one kept when still present, else the first.
  void show_main_view_senders();
  void ensure_active_sender();
  // The model's own entry for that sender made active; false when it is not displayed.
  bool select_sender(const attachment_records::Sender& sender);
  // A fully handled active sender is remembered as recently resolved, and the senders left
  // for the main view replace the list.
  void prune_senders_for_main_view_v0();

  // Every displayed piece, then each of its identical copies.
  void for_each_displayed_piece(const std::function<void(attachment_records::Attachment&)>& visit);
  // The status and the deselection to every displayed piece with the key, to its copies and to
  // its scan result.
  void set_piece_status(const PieceStatusOutcome& outcome);
  attachment_records::Attachment* find_displayed_attachment(const QString& piece_key);
  attachment_records::ScannedAttachment* scan_item_for_attachment(const attachment_records::Attachment& attachment);
  // The tracking record of a displayed piece: its scan result, else its pending entry's.
  std::optional<attachment_records::ScannedAttachment> scan_record_for_attachment(
      const attachment_records::Attachment& attachment) const;
  // The read-only scan item the fetch of that piece takes.
  std::optional<mail_scan_readonly_adapter::ReadonlyScannedAttachment> readonly_item_for_attachment(
      const attachment_records::Attachment& attachment) const;

  struct SenderAttachment {
    const attachment_records::Sender* sender;
    attachment_records::Attachment attachment;
  };
  // (sender, attachment) over each sender's de-duplicated attachments; `senders` by default.
  std::vector<SenderAttachment> all_attachments(const std::vector<attachment_records::Sender>* senders = nullptr) const;
  int selected_count_active() const;
  bool is_sender_recently_resolved_v0(const attachment_records::Sender& sender) const;
  // The active sender's rows: the filter, the statuses shown and the identical copies once.
  std::vector<attachment_records::Attachment*> visible_attachments_for_active();
  QHash<QString, bool> collect_selected_attachment_ids() const;

 private:
  std::function<QString()> filter_text_;
  std::vector<attachment_records::ScannedAttachment> scan_results_;
  std::vector<attachment_records::Sender> senders_;
  // Members of `senders_`: valid until it is replaced, which re-points them.
  std::vector<attachment_records::Sender*> filtered_senders_;
  attachment_records::Sender* active_sender_ = nullptr;
  QSet<QString> recently_resolved_sender_keys_v0_;
  bool displaying_real_data_ = false;
};

}  // namespace zorva_pj_dashboard_prototype
