// The ignore controller on its own, over a list of displayed pieces of the test's and the real
// content-rule worker behind a fetch the test holds: a known digest needs no job, jobs run one
// at a time in the order the ignores were made, a pair in flight is not ignored twice, and a
// failed job frees its pair.

#include "ignore_fixture.h"

#include "dashboard/ignore_jobs_controller.h"

#include <QObject>
#include <QTest>

#include <memory>

using namespace ignore_fixture;

namespace {

const QByteArray CONTENT = QByteArrayLiteral("%PDF-1.4 statuts");

// The pieces model the controller works on, and what it asked of it.
struct Model {
  // Context of the timers and owner of the controller. Declared first, it is destroyed last, and a
  // timer still pending is then dropped with it.
  QObject owner;
  std::vector<ScannedAttachment> scan_results;
  // Display copies, separate from scan_results. The status hook changes only these; the scanned
  // pieces are changed by the controller through the references it is given.
  std::vector<Attachment> shown;
  int prunes = 0;
  int workers = 0;
  GatedFetch fetch;
  std::unique_ptr<IgnoreJobsController> controller;

  explicit Model(const std::vector<ScannedAttachment>& scan) : scan_results(scan) {
    for (const ScannedAttachment& item : scan) shown.push_back(display_of(item));
    // The hooks capture this, so a Model has to stay where it was built. The generation is fixed
    // at 1 and closing is false, so no answer is taken for a late one.
    controller = std::make_unique<IgnoreJobsController>(IgnoreJobsHooks{
        .scan_results = [this]() -> std::vector<ScannedAttachment>& { return scan_results; },
        .active_sender = []() -> const Sender* { return nullptr; },
        .scan_request_generation = [] { return 1; },
        .closing = [] { return false; },
        .scan_item_for_attachment = [this](const Attachment& piece) -> ScannedAttachment* {
          for (ScannedAttachment& item : scan_results) {
            // Both ids must match, since one message can carry several attachments. The pointer
            // leads into the vector, which must not grow while it is in use.
            if (item.mail.message_id == piece.message_id && item.mail.attachment_id == piece.attachment_id) return &item;
          }
          return nullptr;
        },
        .for_each_displayed_piece =
            [this](const std::function<void(Attachment&)>& visit) {
              for (Attachment& piece : shown) visit(piece);
            },
        .set_piece_status =
            [this](const PieceStatusOutcome& outcome) {
              for (Attachment& piece : shown) {
                if (piece_key_of(piece) == outcome.piece_key) piece.status = outcome.status;
              }
            },
        .prune_senders_for_main_view = [this] { ++prunes; },
        .single_shot = [this](int delay_ms,
                              const std::function<void()>& operation) { QTimer::singleShot(delay_ms, &owner, operation); },
        .run_guarded = [](const std::function<void()>& operation) { operation(); },
        .worker_factory =
            [this](const boost::json::object& job) {
              ++workers;
              return new mail_refresh_workers::IgnoreContentRuleWorkerV0(job, fetch.fetch());
            },
        .owner = &owner});
  }
  // Jobs are closed while the fetch and both lists still exist, since the workers and the hooks
  // use them.
  ~Model() { controller->close_ignore_v2_jobs(); }

  // Handles events while waiting, up to 30 seconds, and gives false on timeout. The queue is
  // checked too, because a job may have ended with the next one not yet started.
  bool jobs_done() const {
    return QTest::qWaitFor(
        [&] { return !controller->ignore_v2_job_running() && controller->ignore_v2_queued_count() == 0; }, 30000);
  }
  QHash<QString, PieceStatus> scan_statuses() const {
    QHash<QString, PieceStatus> statuses;
    for (const ScannedAttachment& item : scan_results) statuses.insert(item.mail.message_id, item.status);
    return statuses;
  }
};

}  // namespace

class TestIgnoreJobsController : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { reset_pieces_state(); }

  void known_digest_needs_no_job() {
    Model model({piece_with_digest("11", "statuts", CONTENT)});
    model.controller->ignore_attachment(model.shown.front());
    QCOMPARE(model.workers, 0);
    QCOMPARE(model.shown.front().status, PieceStatus::IGNOREE);
    QCOMPARE(model.controller->ignore_v2_inflight_count(), 0);
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "items").size(), size_t{1});
    // No event loop has run since the ignore, so the pruning must have happened within the call.
    QVERIFY(model.prunes > 0);
  }

  void jobs_run_one_at_a_time_in_order() {
    Model model({piece("11", "statuts", "pdf"), piece("12", "bilan", "pdf")});
    model.fetch.set_bytes("11", CONTENT);
    model.fetch.set_bytes("12", QByteArrayLiteral("%PDF-1.4 bilan"));
    model.fetch.close();
    // Copied before the ignore, so it keeps the status to file. The repeat below is then turned
    // away because its pair is in flight, not because the piece already looks ignored.
    Attachment first = model.shown[0];
    model.controller->ignore_attachment(model.shown[0]);
    QVERIFY(model.controller->ignore_v2_job_running());
    QCOMPARE(model.controller->ignore_v2_inflight_count(), 1);
    // The same pair again while its job runs: nothing more is started.
    model.controller->ignore_attachment(first);
    model.controller->ignore_attachment(model.shown[1]);
    // Only 12 waits. Had the repeat of 11 been accepted, the count would be 2.
    QCOMPARE(model.controller->ignore_v2_queued_count(), 1);
    model.fetch.open();
    QVERIFY(model.jobs_done());
    QCOMPARE(model.workers, 2);
    QCOMPARE(model.fetch.asked(), (QStringList{"11", "12"}));
    QCOMPARE(model.controller->ignore_v2_inflight_count(), 0);
    QCOMPARE(model.scan_statuses().value("11"), PieceStatus::IGNOREE);
    QCOMPARE(model.scan_statuses().value("12"), PieceStatus::IGNOREE);
    // The piece had no digest; the job leaves that of the bytes it downloaded, so a later ignore
    // could do without a job.
    QCOMPARE(model.scan_results.front().content_sha256, sha_of(CONTENT));
  }

  void failed_job_frees_its_pair() {
    Model model({piece("11", "statuts", "pdf")});  // no bytes: the fetch fails
    model.controller->ignore_attachment(model.shown.front());
    QCOMPARE(model.controller->ignore_v2_inflight_count(), 1);
    QVERIFY(model.jobs_done());
    // Retried, so the test does not depend on the pair being freed by the moment the job stops
    // counting as running.
    QTRY_COMPARE(model.controller->ignore_v2_inflight_count(), 0);
    // The ignore was made at the call, before the download, and the failure does not undo it.
    QCOMPARE(model.shown.front().status, PieceStatus::IGNOREE);
  }
};

QTEST_MAIN(TestIgnoreJobsController)
#include "test_ignore_jobs_controller.moc"
