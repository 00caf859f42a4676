// The ignore of a displayed piece: recorded at once on the GUI thread for the piece and its
// identical copies; when its content digest is not known locally, a content-rule job downloads
// it on a worker thread, one job at a time in the order they were started.

#include "dashboard/ignore_jobs_controller.h"

#include "tracking/piece_status.h"
#include "tracking/record_fields.h"
#include "tracking/state/ignored_state.h"
#include "tracking/state/pending_state.h"
#include "tracking/state/state_store.h"
#include "tracking/tracked_record.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

namespace zorva_pj_dashboard_prototype {

using attachment_records::Attachment;
using attachment_records::PieceStatus;
using attachment_records::ScannedAttachment;
using ignore_content_rule_job::IgnoreJobResult;
using ignore_content_rule_job::PieceIdentity;

namespace {

// Boost.JSON text is UTF-8, which is what toStdString produces.
std::string json_text(const QString& text) { return text.toStdString(); }

// Only an empty value is replaced; a value made of blanks is kept as it is.
QString or_else(const QString& value, const QString& fallback) { return value.isEmpty() ? fallback : value; }

// An invalid date becomes empty text, which readers of the record can take as unknown.
QString iso_text(const QDateTime& value) { return value.isValid() ? record_fields::iso_datetime_text(value) : QString(); }

// What the worker needs of one scan result to find the ignored piece's identical copies.
boost::json::object peer_record(const ScannedAttachment& item) {
  // Everything is copied into plain JSON, so the worker does not depend on scan results that the
  // GUI thread may change meanwhile. An empty disposition is written as "attachment", while
  // "inline" stays "inline".
  return {{"provider", json_text(item.mail.provider)},
          {"mailbox", json_text(item.mail.mailbox)},
          {"message_id", json_text(item.mail.message_id)},
          {"attachment_id", json_text(item.mail.attachment_id)},
          {"from_name", json_text(item.mail.from_name)},
          {"from_email", json_text(item.mail.from_email)},
          {"sender", json_text(item.mail.from_email)},
          {"received_at", json_text(iso_text(item.received_at()))},
          {"subject", json_text(item.mail.subject)},
          {"filename", json_text(item.mail.filename)},
          {"file_ext", json_text(item.mail.file_ext)},
          {"size_kb", item.mail.size_kb},
          {"status", json_text(piece_status::piece_status_text(item.status))},
          {"mime_type", json_text(item.mail.mime_type)},
          {"declared_size_bytes", item.mail.declared_size_bytes},
          {"disposition", json_text(or_else(item.mail.disposition, QStringLiteral("attachment")))},
          {"account_scope", json_text(item.account_scope)},
          {"legacy_scope", json_text(item.legacy_scope)},
          {"uidvalidity", json_text(item.mail.uidvalidity)},
          {"folder", json_text(item.mail.folder)},
          {"content_sha256", json_text(item.content_sha256)}};
}

// The address and name come from the active sender and from_name from the scanned mail, so the two
// names may differ, and each is empty when its source is missing.
struct JobSender {
  QString email;
  QString name;
  QString from_name;  // the sender name of the piece's scan result
};

// The piece as its scan result knows it, completed from the displayed attachment, with a
// snapshot of every scan result as its peers.
boost::json::object ignore_job_record(const Attachment& attachment, const ScannedAttachment* scan_item,
                                      const JobSender& sender, const std::vector<ScannedAttachment>& scan_results) {
  // Without a scan result a blank one is read instead, so every text falls back to the displayed
  // attachment through the same expressions.
  const ScannedAttachment none;
  const ScannedAttachment& item = scan_item != nullptr ? *scan_item : none;
  boost::json::array peers;
  peers.reserve(scan_results.size());
  // Nothing is filtered here: the ignored piece itself is among the peers when the scan results
  // hold it.
  for (const ScannedAttachment& result : scan_results) peers.push_back(peer_record(result));
  // The scan result wins and the attachment fills the gaps: a scanned size of 0 with a displayed
  // size of 120 gives 120. The MIME type, declared size, UID validity, folder and digest have no
  // fallback and stay blank without a scan result. The status is written as ignored whatever the
  // scan result says, since the ignore is already stored.
  return {{"provider", json_text(or_else(item.mail.provider, attachment.provider))},
          {"mailbox", json_text(or_else(item.mail.mailbox, attachment.mailbox))},
          {"message_id", json_text(or_else(item.mail.message_id, attachment.message_id))},
          {"attachment_id", json_text(or_else(item.mail.attachment_id, attachment.attachment_id))},
          {"from_name", json_text(sender.from_name)},
          {"from_email", json_text(or_else(item.mail.from_email, sender.email))},
          {"sender", json_text(sender.email)},
          {"sender_name", json_text(sender.name)},
          {"received_at", json_text(iso_text(item.received_at().isValid() ? item.received_at() : attachment.received_at))},
          {"subject", json_text(or_else(item.mail.subject, attachment.mail_subject))},
          {"filename", json_text(or_else(item.mail.filename, attachment.filename))},
          {"file_ext", json_text(or_else(item.mail.file_ext, attachment.extension))},
          {"size_kb", item.mail.size_kb != 0 ? item.mail.size_kb : attachment.size_kb},
          {"status", json_text(piece_status::piece_status_text(PieceStatus::IGNOREE))},
          {"mime_type", json_text(item.mail.mime_type)},
          {"declared_size_bytes", item.mail.declared_size_bytes},
          {"uidvalidity", json_text(item.mail.uidvalidity)},
          {"folder", json_text(item.mail.folder)},
          {"content_sha256", json_text(item.content_sha256)},
          {"disposition", json_text(or_else(item.mail.disposition, QStringLiteral("attachment")))},
          {"account_scope", json_text(or_else(item.account_scope, attachment.account_scope))},
          {"legacy_scope", json_text(or_else(item.legacy_scope, attachment.legacy_scope))},
          {"peers", std::move(peers)}};
}

// The generation is part of the key, so a job from scan 4 does not block the same two ids in scan
// 5.
std::tuple<QString, QString, int> inflight_key(const PieceIdentity& pair, int scan_generation) {
  return {pair.first, pair.second, scan_generation};
}

}  // namespace

// Both ids are required once trimmed: " m1 " and "a1" give ("m1", "a1"), while "m1" and a blank
// give nothing. Callers treat a piece without a pair as one that cannot be matched by identity.
std::optional<PieceIdentity> piece_identity_pair(const QString& message_id, const QString& attachment_id) {
  PieceIdentity pair{message_id.trimmed(), attachment_id.trimmed()};
  if (pair.first.isEmpty() || pair.second.isEmpty()) return std::nullopt;
  return pair;
}

std::optional<PieceIdentity> piece_identity_pair(const Attachment& piece) {
  return piece_identity_pair(piece.message_id, piece.attachment_id);
}

// The scope must be open before the writes run, as it reports the saves refused while it exists.
// One refusal among several writes is enough to return false.
bool written_without_refusal(const std::function<void()>& writes) {
  const state_store::RefusedSavesScope record;
  writes();
  return !record.any_refused();
}

IgnoreJobsController::IgnoreJobsController(IgnoreJobsHooks hooks) : hooks_(std::move(hooks)) {}

// Records the piece, then its identical copies, and only then decides between a local refresh and
// a download. Only a piece still to file is accepted, so a second click on an ignored piece does
// nothing.
void IgnoreJobsController::ignore_attachment(Attachment& attachment) {
  if (attachment.status != PieceStatus::A_RANGER) return;
  auto& inflight = ignore_v2_inflight_keys_v0_;
  const std::optional<PieceIdentity> pair = piece_identity_pair(attachment);
  const int generation = hooks_.scan_request_generation();
  // The same piece of the same scan is already being handled. A piece without both ids has no key
  // and passes this test.
  if (pair && inflight.contains(inflight_key(*pair, generation))) return;

  const attachment_records::Sender* active = hooks_.active_sender();
  const ScannedAttachment* scanned = hooks_.scan_item_for_attachment(attachment);
  const JobSender sender{.email = active != nullptr ? active->email : QString(),
                         .name = active != nullptr ? active->name : QString(),
                         .from_name = scanned != nullptr ? scanned->mail.from_name : QString()};
  // The key is set before the first write. Each early exit below removes it; when a job is started
  // it stays until the finished or failed handler erases it.
  if (pair) inflight.insert(inflight_key(*pair, generation));
  const auto leave_inflight = [&] {
    if (pair) inflight.erase(inflight_key(*pair, generation));
  };

  // Three outcomes: no value means the save was refused, an empty digest means stored with unknown
  // content, and a digest means stored with nothing left to download.
  const std::optional<QString> digest = record_piece_ignored(attachment, sender.from_name);
  if (!digest) {
    leave_inflight();
    return;
  }
  const QString own_key = piece_key_of(attachment);
  // Each member is a copy, so what must show on screen goes through the hooks.
  for (Attachment member : attachment_records::exact_group_members_for_attachment_v0(attachment)) {
    const QString member_key = piece_key_of(member);
    // The piece itself is recorded already, and copies that are filed or ignored keep their
    // status.
    if (member_key == own_key || member.status != PieceStatus::A_RANGER) continue;
    // Identical copies share their content, so a known digest is given to a copy that lacks one
    // before it is recorded, and to the displayed piece with the same key. A copy that has its own
    // digest keeps it.
    if (!digest->isEmpty() && member.content_sha256.isEmpty()) {
      member.content_sha256 = *digest;
      hooks_.for_each_displayed_piece([&](Attachment& piece) {
        if (piece.content_sha256.isEmpty() && piece_key_of(piece) == member_key) piece.content_sha256 = *digest;
      });
    }
    const ScannedAttachment* member_scanned = hooks_.scan_item_for_attachment(member);
    // A refused save stops here without starting a job; the copies recorded before it stay
    // ignored.
    if (!record_piece_ignored(member, member_scanned != nullptr ? member_scanned->mail.from_name : sender.from_name)) {
      leave_inflight();
      return;
    }
  }

  // The content is known, so the stored state is enough to update the other pieces and no job is
  // needed.
  if (!digest->isEmpty()) {
    apply_ignore_v2_clone_resync_local_v0();
    leave_inflight();
    return;
  }
  // The re-render replaces the senders the attachment belongs to.
  const Attachment piece = attachment;
  hooks_.prune_senders_for_main_view();
  // The in-flight key is left in place: the job now owns it.
  start_ignore_v2_content_rule_worker_v0(piece, scanned, sender.email, sender.name, sender.from_name);
}

// Stores the ignore first and changes the pending entry and the status only once it is stored. No
// value is returned for a refused save, which differs from an empty digest.
std::optional<QString> IgnoreJobsController::record_piece_ignored(Attachment& piece, const QString& from_name) {
  const attachment_records::Sender* active = hooks_.active_sender();
  const QString sender = active != nullptr ? active->email : QString();
  QString digest;
  const bool stored = written_without_refusal([&] {
    digest = ignored_state::register_attachment_ignored_v0(piece, {.sender = sender,
                                                                   .sender_name = active != nullptr ? active->name : QString(),
                                                                   .from_name = from_name,
                                                                   .scan_item = hooks_.scan_item_for_attachment(piece)});
  });
  // Not stored: the piece keeps its pending entry and its status.
  if (!stored) return std::nullopt;
  // A refused removal is left to the next refresh, which drops the pending entry of an ignored piece.
  pending_state::unregister_attachment_pending_v0(attachment_records::fields_of(piece), sender);
  // Done by key through the hook, because the piece passed in may be a copy rather than the one on
  // screen.
  hooks_.set_piece_status({.piece_key = piece_key_of(piece), .status = PieceStatus::IGNOREE});
  return digest;
}

// Marks the scan results that the stored state ignores, then drops the pending entry of each
// ignored one. The sender is taken from the mail itself, since the results are not limited to the
// active sender.
void IgnoreJobsController::ignore_scan_results_from_stored_state() {
  ignored_state::apply_persistent_ignored_status_to_scan_results(hooks_.scan_results());
  for (const ScannedAttachment& item : hooks_.scan_results()) {
    if (item.status != PieceStatus::IGNOREE) continue;
    pending_state::unregister_attachment_pending_v0(attachment_records::fields_of(item), item.mail.from_email.trimmed());
  }
}

// Status flows one way: stored state to scan results, then scan results to displayed pieces. A
// displayed piece without a scan result keeps its status, and without any scan results only the
// view is pruned.
void IgnoreJobsController::apply_ignore_v2_clone_resync_local_v0() {
  if (!hooks_.scan_results().empty()) {
    ignore_scan_results_from_stored_state();
    hooks_.for_each_displayed_piece([this](Attachment& piece) {
      const ScannedAttachment* scanned = hooks_.scan_item_for_attachment(piece);
      if (scanned == nullptr) return;
      piece.status = scanned->status;
      // An ignored piece must not stay in the selection.
      if (scanned->status == PieceStatus::IGNOREE) piece.selected = false;
    });
  }
  hooks_.prune_senders_for_main_view();
}

// The record and the scan generation are taken now, even when the job has to wait, so a queued job
// describes the scan in which the piece was ignored and not the one shown when it runs.
void IgnoreJobsController::start_ignore_v2_content_rule_worker_v0(const Attachment& attachment,
                                                               const ScannedAttachment* scan_item,
                                                               const QString& sender_email, const QString& sender_name,
                                                               const QString& from_name) {
  IgnoreJob job{.record = ignore_job_record(attachment, scan_item, {sender_email, sender_name, from_name}, hooks_.scan_results()),
                .scan_generation = hooks_.scan_request_generation()};
  // Jobs handed over to the next drain were started earlier: they run first.
  if (ignore_v2_job_running() || !handed_over_jobs_.empty()) {
    pending_jobs_.push_back(std::move(job));
    return;
  }
  launch_ignore_v2_content_rule_job_v0(job);
}

void IgnoreJobsController::launch_ignore_v2_content_rule_job_v0(const IgnoreJob& job) {
  // Copied out because the callbacks run after this call, when the job may no longer exist.
  const int generation = job.scan_generation;
  zorva_qt_managed_task::start_on_managed_thread(
      QString::fromLatin1(mail_refresh_workers::QT_TASK_IGNORE_CONTENT_RULE), hooks_.owner,
      content_rule_task_, hooks_.worker_factory(job.record),
      [this, generation](const IgnoreJobResult& result) {
        hooks_.run_guarded([&] { on_ignore_v2_content_rule_finished_v0(result, generation); });
      },
      [this, generation](const boost::json::object& failed) {
        hooks_.run_guarded([&] { on_ignore_v2_content_rule_failed_v0(failed, generation); });
      },
      {.extra_clear = [this] { hand_over_ignore_v2_queue(); }});
}

// Runs when the task is cleared, after a success or a failure alike. The next job is started from
// the event loop and not from inside that clearing.
void IgnoreJobsController::hand_over_ignore_v2_queue() {
  auto& handed_over = handed_over_jobs_;
  std::move(pending_jobs_.begin(), pending_jobs_.end(),
            std::back_inserter(handed_over));
  // Moving the jobs leaves emptied elements behind, which would otherwise be run as jobs.
  pending_jobs_.clear();
  if (handed_over.empty()) return;
  // The jobs are taken when the timer fires, not when it is set. If they were dropped or already
  // taken by then, the drain receives an empty queue and stops.
  hooks_.single_shot(0, [this] { drain_ignore_v2_pending_jobs_v0(std::exchange(handed_over_jobs_, {})); });
}

// Starts the oldest job and puts the others back in front. With A running and B, C waiting, the
// end of A hands over B and C; if D is started before the drain, it waits in pending_jobs_, C goes
// back ahead of it, and the order stays A, B, C, D.
void IgnoreJobsController::drain_ignore_v2_pending_jobs_v0(std::deque<IgnoreJob> jobs) {
  // Jobs still queued when the window closes are dropped: their ignores are stored already.
  if (jobs.empty() || hooks_.closing()) return;
  IgnoreJob first = std::move(jobs.front());
  jobs.pop_front();
  // Before the jobs started since the hand-over.
  auto& queue = pending_jobs_;
  queue.insert(queue.begin(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
  if (ignore_v2_job_running()) {
    // Another job is running, so the oldest goes back to the head and waits for the next
    // hand-over.
    queue.push_front(std::move(first));
    return;
  }
  launch_ignore_v2_content_rule_job_v0(first);
}

// Brings the job's result to the screen. The identities are trimmed like those of the pieces, so
// the comparisons below are between equal forms.
void IgnoreJobsController::on_ignore_v2_content_rule_finished_v0(const IgnoreJobResult& result, int scan_generation) {
  const std::optional<PieceIdentity> pair = piece_identity_pair(result.message_id, result.attachment_id);
  // Erased with the generation the job started under, which may no longer be the current one.
  if (pair) ignore_v2_inflight_keys_v0_.erase(inflight_key(*pair, scan_generation));
  const QString digest = result.digest.trimmed();
  std::set<PieceIdentity> ignored;
  for (const PieceIdentity& identity : result.ignored_identities) {
    if (const auto kept = piece_identity_pair(identity.first, identity.second)) ignored.insert(*kept);
  }
  // The job's own piece joins the set only when its content was obtained; the other identities
  // come from the result.
  if (pair && !digest.isEmpty()) ignored.insert(*pair);
  if (!pair && digest.isEmpty()) return;

  // The job stored its entries and its rule under its own account. The pieces shown now belong
  // to a later scan, maybe of another account whose ids repeat the job's: they are left alone.
  if (scan_generation == hooks_.scan_request_generation() && !hooks_.scan_results().empty()) {
    for (ScannedAttachment& item : hooks_.scan_results()) {
      const std::optional<PieceIdentity> item_pair = piece_identity_pair(item.mail.message_id, item.mail.attachment_id);
      if (!item_pair) continue;
      // Only the job's own piece receives the digest here; the other ignored identities only
      // change status.
      if (!digest.isEmpty() && item_pair == pair) item.content_sha256 = digest;
      if (ignored.contains(*item_pair)) item.status = PieceStatus::IGNOREE;
    }
    // Runs after the marks above, so it also drops the pending entries of the pieces just marked,
    // and it adds those that the stored state now ignores.
    ignore_scan_results_from_stored_state();
    hooks_.for_each_displayed_piece([&](Attachment& piece) {
      const std::optional<PieceIdentity> piece_pair = piece_identity_pair(piece);
      const ScannedAttachment* scanned = hooks_.scan_item_for_attachment(piece);
      // A piece counts as ignored by its own ids or by its scan result, so one without both ids
      // can still follow its scan result.
      if ((piece_pair && ignored.contains(*piece_pair)) || (scanned != nullptr && scanned->status == PieceStatus::IGNOREE)) {
        piece.status = PieceStatus::IGNOREE;
        piece.selected = false;
      }
    });
  }
  hooks_.prune_senders_for_main_view();
}

void IgnoreJobsController::on_ignore_v2_content_rule_failed_v0(const boost::json::object& job, int scan_generation) {
  // The ignore stays stored, without a rule by content; nothing is shown.
  const std::optional<PieceIdentity> pair =
      piece_identity_pair(tracked_record::entry_text(job, "message_id"), tracked_record::entry_text(job, "attachment_id"));
  if (pair) {
    ignore_v2_inflight_keys_v0_.erase(inflight_key(*pair, scan_generation));
  } else {
    // The failed job does not say which piece it was for, so every key is cleared; otherwise that
    // piece would stay blocked for the rest of the scan.
    ignore_v2_inflight_keys_v0_.clear();
  }
}

// Both queues are emptied before the task is closed, so a hand-over during the closing finds
// nothing to schedule. The zero delay means that closing is not meant to wait for the download.
void IgnoreJobsController::close_ignore_v2_jobs() {
  pending_jobs_.clear();
  handed_over_jobs_.clear();
  zorva_qt_managed_task::close_owner_task(hooks_.owner, content_rule_task_, std::chrono::milliseconds(0));
}

}  // namespace zorva_pj_dashboard_prototype
