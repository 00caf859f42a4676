// A save refused because another process rewrote the state file after this one read it: the
// piece stays where it was in the files and on the page, the other process's entry stays, and
// the user is told (except for the background job, which fails silently).

#include "ignore_fixture.h"
#include "test_support.h"

#include "tracking/state/ranged_state.h"

#include <QTest>

using namespace ignore_fixture;

namespace {

const QByteArray REPORT = "%PDF-1.4 rapport";
const QString DURAND = QStringLiteral("durand@cabinet.test");
const QString WARNING_TITLE = QStringLiteral("Suivi local non enregistré");

}  // namespace

class TestIgnoreActionRefused : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { reset_pieces_state(); }

  void refused_save_leaves_the_piece_where_it_was_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("rewritten");    // the state file the other process rewrites
    QTest::addColumn<int>("status");           // of piece "11" on the page afterwards
    QTest::addColumn<bool>("pending_same");    // the pending file byte-identical
    QTest::addColumn<bool>("warned");
    const int to_file = int(PieceStatus::A_RANGER);
    const int filed = int(PieceStatus::DEJA_RANGEE);
    const int ignored = int(PieceStatus::IGNOREE);
    const QString ignored_file = tracking_fixture::IGNORED_FILE;
    const QString filed_file = tracking_fixture::FILED_FILE;
    QTest::newRow("ignore of a carried-over piece") << "ignore" << ignored_file << to_file << true << true;
    QTest::newRow("mark") << "mark" << filed_file << to_file << true << true;
    QTest::newRow("restore") << "restore" << filed_file << filed << true << true;
    QTest::newRow("reactivation with a rule") << "reactivate_rule" << ignored_file << ignored << true << true;
    QTest::newRow("reactivation without a rule") << "reactivate" << ignored_file << ignored << true << true;
    QTest::newRow("the job") << "job" << ignored_file << ignored << true << false;
  }

  void refused_save_leaves_the_piece_where_it_was() {
    QFETCH(QString, action);
    QFETCH(QString, rewritten);
    QFETCH(int, status);
    QFETCH(bool, pending_same);
    QFETCH(bool, warned);
    ScannedAttachment own = piece("11", "rapport", "pdf");
    if (action == "reactivate_rule") own.content_sha256 = sha_of(REPORT);
    // A copy in another mail whose digest is unknown: the job would find it identical.
    const ScannedAttachment copy = piece("12", "rapport", "pdf");
    const ScannedAttachment other = piece("13", "contrat", "pdf");
    Recorder recorder;
    GatedFetch fetch;
    fetch.set_bytes("11", REPORT);
    fetch.set_bytes("12", REPORT);
    int workers = 0;
    PJDashboardWindow window({.collaborators = ignore_collaborators(recorder, fetch, workers)});
    std::vector<ScannedAttachment> scan{own, copy, other};
    if (action == "ignore") {
      // Carried over from an earlier refresh: only its pending entry holds it.
      pending_queue::register_attachment_pending_v0(own);
      scan.erase(scan.begin());
    }
    if (action == "reactivate") {
      Attachment stored = display_of(own);
      ignored_state::register_attachment_ignored_v0(stored, {.sender = DURAND});
    }
    show_scan(window, scan);
    if (action == "reactivate_rule") window.on_attachment_ignore_action(*displayed(window, "11"));
    if (action == "restore") window.on_mark_already_ranged_action(*displayed(window, "11"));
    if (action == "job") {
      fetch.close();
      window.on_attachment_ignore_action(*displayed(window, "11"));
      QTRY_COMPARE(fetch.asked(), QStringList{"11"});
    }
    QCOMPARE(recorder.warnings, QStringList());
    const QByteArray pending_before = file_bytes(tracking_fixture::PENDING_FILE);
    const boost::json::object theirs = rewrite_by_another_process(rewritten);

    Attachment* target = displayed(window, "11");
    QVERIFY(target != nullptr);
    if (action == "ignore") window.on_attachment_ignore_action(*target);
    if (action == "mark") window.on_mark_already_ranged_action(*target);
    if (action == "restore") window.on_restore_to_range_action(*target);
    if (action.startsWith("reactivate")) window.on_attachment_reactivate_action(*target);
    if (action == "job") {
      fetch.open();
      QVERIFY(jobs_done(window));
      QCOMPARE(window.ignore_v2_inflight_count(), 0);
      // The copy the job found is not shown ignored: the job stored nothing.
      QCOMPARE(shown_statuses(window).value("12"), PieceStatus::A_RANGER);
    }

    QCOMPARE(recorder.warnings.size(), warned ? 1 : 0);
    if (warned) QVERIFY(recorder.warnings.first().startsWith(WARNING_TITLE + "|"));
    QCOMPARE(int(shown_statuses(window).value("11")), status);
    // The pending queue holds the piece exactly when the page shows it to file.
    QCOMPARE(pending_message_ids().contains("11"), status == int(PieceStatus::A_RANGER));
    if (pending_same) QCOMPARE(file_bytes(tracking_fixture::PENDING_FILE), pending_before);
    const boost::json::object& their_items = theirs.at("items").as_object();
    QVERIFY(tracking_fixture::stored_map(rewritten, "items").contains("autre-processus"));
    QCOMPARE(tracking_fixture::stored_map(rewritten, "items").size(), their_items.size());
  }
};

QTEST_MAIN(TestIgnoreActionRefused)
#include "test_ignore_action_refused.moc"
