#pragma once
// Owns the ignores and their content-rule job queue; GUI thread, each job's worker on its own thread.

#include "dashboard/dashboard_window_collaborators.h"
#include "foundation/zorva_qt_managed_task.h"
#include "tracking/attachment_records.h"
#include "tracking/ignore_content_rule_job.h"

#include <boost/json/object.hpp>

#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

class QObject;
class QThread;

namespace zorva_pj_dashboard_prototype {

// The trimmed (message id, attachment id) of a piece; none unless both are present.
std::optional<ignore_content_rule_job::PieceIdentity> piece_identity_pair(const QString& message_id,
                                                                          const QString& attachment_id);
std::optional<ignore_content_rule_job::PieceIdentity> piece_identity_pair(const attachment_records::Attachment& piece);
// Runs the writes with a refused-save record of their own: true when no save was refused.
bool written_without_refusal(const std::function<void()>& writes);

// The key of a displayed piece: its displayed fingerprint, the same for the window's object and
// for any copy of it.
QString piece_key_of(const attachment_records::Attachment& attachment);

// A new status for every displayed piece with that key (filing, ignore, mark, restore).
struct PieceStatusOutcome {
  QString piece_key;
  attachment_records::PieceStatus status = attachment_records::PieceStatus::A_RANGER;
};

// What the ignores read and change of the pieces model, and how the jobs are run.
struct IgnoreJobsHooks {
  std::function<std::vector<attachment_records::ScannedAttachment>&()> scan_results;
  std::function<const attachment_records::Sender*()> active_sender;
  std::function<int()> scan_request_generation;
  std::function<bool()> closing;
  std::function<attachment_records::ScannedAttachment*(const attachment_records::Attachment& attachment)>
      scan_item_for_attachment;
  // Every displayed piece, then each of its identical copies.
  std::function<void(const std::function<void(attachment_records::Attachment&)>& visit)> for_each_displayed_piece;
  std::function<void(const PieceStatusOutcome& outcome)> set_piece_status;
  // Prunes and re-renders the pieces page.
  std::function<void()> prune_senders_for_main_view;
  std::function<void(int delay_ms, const std::function<void()>& operation)> single_shot;
  // Runs an operation reached from a job's signal.
  std::function<void(const std::function<void()>& operation)> run_guarded;
  IgnoreWorkerFactory worker_factory;
  // The owner of the jobs' threads and the receiver of their signals.
  QObject* owner = nullptr;
};

class IgnoreJobsController {
 public:
  explicit IgnoreJobsController(IgnoreJobsHooks hooks);

  // Records the ignore of a piece "À ranger" and of its identical copies; starts a content-rule
  // job when the piece's digest is not known locally.
  void ignore_attachment(attachment_records::Attachment& attachment);
  void ignore_scan_results_from_stored_state();
  void apply_ignore_v2_clone_resync_local_v0();
  // The two answers of a content-rule job started in the given scan generation.
  void on_ignore_v2_content_rule_finished_v0(const ignore_content_rule_job::IgnoreJobResult& result,
                                             int scan_generation);
  void on_ignore_v2_content_rule_failed_v0(const boost::json::object& job, int scan_generation);
  // The queued jobs dropped, a running job's thread let go without waiting.
  void close_ignore_v2_jobs();

  int ignore_v2_inflight_count() const { return static_cast<int>(ignore_v2_inflight_keys_v0_.size()); }
  QThread* ignore_v2_content_rule_thread() const { return content_rule_task_.thread; }
  bool ignore_v2_job_running() const { return ignore_v2_content_rule_thread() != nullptr; }
  // The jobs waiting, those handed over to the next drain included.
  int ignore_v2_queued_count() const { return static_cast<int>(pending_jobs_.size() + handed_over_jobs_.size()); }

 private:
  // One job's record with the scan generation it was started in.
  struct IgnoreJob {
    boost::json::object record;
    int scan_generation = 0;
  };
  std::optional<QString> record_piece_ignored(attachment_records::Attachment& piece, const QString& from_name);
  void start_ignore_v2_content_rule_worker_v0(const attachment_records::Attachment& attachment,
                                              const attachment_records::ScannedAttachment* scan_item,
                                              const QString& sender_email, const QString& sender_name,
                                              const QString& from_name);
  void launch_ignore_v2_content_rule_job_v0(const IgnoreJob& job);
  void hand_over_ignore_v2_queue();
  void drain_ignore_v2_pending_jobs_v0(std::deque<IgnoreJob> jobs);

  IgnoreJobsHooks hooks_;
  // Each pair in flight with the scan generation its job was started in.
  std::set<std::tuple<QString, QString, int>> ignore_v2_inflight_keys_v0_;
  zorva_qt_managed_task::ManagedTaskSlots content_rule_task_;
  std::deque<IgnoreJob> pending_jobs_;
  // Taken out of the queue when a job's thread ended, until the drain on the next turn.
  std::deque<IgnoreJob> handed_over_jobs_;
};

}  // namespace zorva_pj_dashboard_prototype
