// Reconciliation of the pending queue with a stand-in for the mailbox check: grouping by
// message, what each check result does to the entries, the sync with the scan, the summary,
// and a save refused because the file changed while the mailbox was asked.

#include "tracking/account_scopes.h"
#include "output_capture.h"
#include "tracking/state/pending_queue.h"
#include "tracking/refresh/pending_reconciliation.h"
#include "tracking/state/state_store.h"
#include "test_support.h"
#include "tracking_fixture.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_refresh_execution_context.h"
#include "foundation/zorva_storage_runtime.h"

#include <QTest>

using attachment_records::ScannedAttachment;
using mail_scan_readonly_adapter::ReadonlyMessageSourceCheckResult;
using mail_scan_readonly_adapter::SourceCheckOptions;
using pending_reconciliation::PendingReconciliationSummary;
using piece_status::PieceStatus;

namespace {

const QString ACCOUNT_ID = QStringLiteral("imap:avocat@example.test");
const QString OTHER_ID = QStringLiteral("imap:associe@example.test");

QString pending_path() { return zorva_storage_runtime::production_path_for("pending_attachments_state.json"); }

// The ids are built from the arguments, so a message id must be numeric: "10" with part "1" gives
// attachment id "10|1", size 11 KB and a date of 11 March 2024 (10 % 28 + 1). The modulo keeps
// larger ids inside the month: "60" falls on 5 March.
ScannedAttachment piece(const QString& account_id, const QString& message_id, const QString& part,
                        PieceStatus status = PieceStatus::A_RANGER) {
  return sample_records::scanned_in(account_id,
                                    {.message_id = message_id,
                                     .attachment_id = message_id + "|" + part,
                                     .from_name = "Greffe",
                                     .from_email = "greffe@tribunal.test",
                                     .received_at = QDateTime(QDate(2024, 3, message_id.toInt() % 28 + 1), QTime(9, 0)),
                                     .filename = "piece " + message_id + "-" + part,
                                     .file_ext = "pdf",
                                     .size_kb = 10 + part.toInt(),
                                     .uidvalidity = "1700000000",
                                     .folder = "INBOX"},
                                    status);
}

// Reads through the state store, so it shows what the next load sees, in the order the loaded
// object holds its members. The list comparisons below therefore check the order of the entries as
// well as their presence.
QStringList stored_keys() {
  return state_store::with_state([](state_store::StateAccess& access) {
    QStringList keys;
    for (const auto& member : access.load_pending_state_v0().at("items").as_object()) {
      keys << QString::fromStdString(std::string(member.key()));
    }
    return keys;
  });
}

// Takes the key from the queue's own entry builder, so the expectations keep matching if the way a
// key is made changes.
QString key_of(const ScannedAttachment& item) { return pending_queue::build_pending_entry_from_scan_item_v0(item).first; }

// One record per batch call, not per message, which lets a test tell a single grouped question
// from several small ones.
struct CheckCall {
  QStringList message_ids;
  SourceCheckOptions options;
};

// Answers with fixed results per message id and records what it was asked.
pending_reconciliation::ReconcileOptions stand_in(const QHash<QString, QString>& status_of_id, QList<CheckCall>& calls,
                                                  std::function<void()> meanwhile = {}) {
  // The status table and the callback are captured by copy, but the call list by reference: it
  // must outlive the returned options and each later use of them.
  return {.batch_source_check = [status_of_id, &calls, meanwhile](const mail_accounts_registry::MailAccount&, const QStringList& ids,
                                                                  const SourceCheckOptions& options) {
    calls.append({ids, options});
    // Runs while the reconciliation waits for its answer, which is the moment a test needs to let
    // another writer touch the file.
    if (meanwhile) meanwhile();
    QHash<QString, ReadonlyMessageSourceCheckResult> results;
    for (const QString& id : ids) {
      // A message seen in the scan is answered before the fixed table is looked at, so it counts
      // as existing even if the table says otherwise.
      if (options.seen_message_source_keys.contains(id)) {
        results.insert(id, {"EXISTS", "source_seen_in_scan"});
      } else if (status_of_id.contains(id)) {
        results.insert(id, {status_of_id.value(id), "stand_in"});
      }
    }
    // An id with neither a seen mark nor a fixed status has no entry here. The caller has to cope
    // with a result hash smaller than its question, as with message 12 below.
    return results;
  }};
}

const mail_accounts_registry::MailAccount account_entry{
    .account_id = ACCOUNT_ID, .provider = "imap", .email = "avocat@example.test"};

}  // namespace

class TestPendingReconciliation : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this before each test function, so no entry registered by one test reaches the
  // next.
  void init() {
    tracking_fixture::reset_state();
  }

  void check_results_per_mail() {
    // m10: two pieces, gone; m11: timed out; m12: no answer; m13: still there; m14: seen in
    // the scan; the other account's m10 is never asked about.
    for (const ScannedAttachment& item :
         {piece(ACCOUNT_ID, "10", "1"), piece(ACCOUNT_ID, "10", "2"), piece(ACCOUNT_ID, "11", "1"),
          piece(ACCOUNT_ID, "12", "1"), piece(ACCOUNT_ID, "13", "1"), piece(ACCOUNT_ID, "14", "1"),
          piece(OTHER_ID, "10", "1")}) {
      QVERIFY(pending_queue::register_attachment_pending_v0(item));
    }
    QList<CheckCall> calls;
    // Message 14 is the one message of the scan. The other queued messages are absent from it, and
    // absence alone must not remove them.
    const std::vector<ScannedAttachment> scan{piece(ACCOUNT_ID, "14", "1")};
    const PendingReconciliationSummary summary = pending_reconciliation::reconcile_and_sync_pending_for_active_account_v0(
        scan, account_entry,
        stand_in({{"10", "CONFIRMED_MISSING"}, {"11", "TEMPORARY_ERROR"}, {"13", "EXISTS"}}, calls));
    QCOMPARE(calls.size(), 1);
    // Message 10 appears once although two of its pieces are queued: the question is grouped by
    // message. Message 14 is still in the list and is passed as seen through the options.
    QCOMPARE(calls.front().message_ids, (QStringList{"10", "11", "12", "13", "14"}));
    QCOMPARE(calls.front().options.seen_message_source_keys, (QSet<QString>{"14"}));
    QCOMPARE(calls.front().options.provider_hint, QStringLiteral("imap"));
    // The value comes from the queued entry, where registration put it, as message 12 is not in
    // the scan.
    QCOMPARE(calls.front().options.recorded_uidvalidity.value("12"), QStringLiteral("1700000000"));
    QCOMPARE(summary.checked_mail_count, 5);
    QCOMPARE(summary.removed_mail_count, 1);
    // Mails and pieces are counted apart: the single missing message 10 takes both of its entries
    // with it.
    QCOMPARE(summary.removed_piece_count, 2);
    // The timeout of message 11 and the missing answer for message 12. Neither proves that the
    // mail is gone, so their entries stay in the list checked below.
    QCOMPARE(summary.unverifiable_mail_count, 2);
    QVERIFY(summary.changed);
    QVERIFY(summary.saved);
    // Five of the seven entries remain. The last one has the same message id as the removed mail
    // but belongs to the other account, so the removal has to compare the account too.
    QCOMPARE(stored_keys(), (QStringList{key_of(piece(ACCOUNT_ID, "11", "1")), key_of(piece(ACCOUNT_ID, "12", "1")),
                                         key_of(piece(ACCOUNT_ID, "13", "1")), key_of(piece(ACCOUNT_ID, "14", "1")),
                                         key_of(piece(OTHER_ID, "10", "1"))}));
  }

  void entries_without_source_ids_stay_and_count_unverifiable() {
    // Written straight to the file, because piece() always fills both ids. Entry "a" has a message
    // id but an empty attachment id, entry "b" an attachment id and no message id.
    QVERIFY(test_support::write_file(pending_path(), R"({"version": 1, "items": {
        "a": {"account_scope": "imap|avocat@example.test", "original_filename": "a.pdf", "source": {"message_id": "20", "attachment_id": ""}},
        "b": {"account_scope": "imap|avocat@example.test", "original_filename": "b.pdf", "source": {"attachment_id": "21|1"}}}})"));
    QList<CheckCall> calls;
    const PendingReconciliationSummary summary =
        pending_reconciliation::reconcile_and_sync_pending_for_active_account_v0({}, account_entry, stand_in({}, calls));
    // With no complete pair of ids there is nothing to ask, and the check is skipped altogether
    // instead of being called with an empty list.
    QVERIFY(calls.isEmpty());
    QCOMPARE(summary.checked_mail_count, 0);
    // Two entries give a count of one, so this figure cannot be read as a number of entries.
    QCOMPARE(summary.unverifiable_mail_count, 1);
    QVERIFY(!summary.changed);
    QCOMPARE(stored_keys(), (QStringList{"a", "b"}));
  }

  void without_account_or_scope_the_mailbox_is_not_asked() {
    QVERIFY(pending_queue::register_attachment_pending_v0(piece(ACCOUNT_ID, "30", "1")));
    QList<CheckCall> calls;
    // The fixed answer would remove the entry if the mailbox were asked, so an entry that survives
    // shows that the question was never put.
    const auto gone = stand_in({{"30", "CONFIRMED_MISSING"}}, calls);
    QCOMPARE(pending_reconciliation::reconcile_and_sync_pending_for_active_account_v0({}, std::nullopt, gone).removed_mail_count, 0);
    // Cleared only after the first call, so that each call lacks one thing: first the account,
    // then the active scope.
    account_scopes::set_active_account_scope_v0(std::nullopt);
    QCOMPARE(pending_reconciliation::reconcile_and_sync_pending_for_active_account_v0({}, account_entry, gone).removed_mail_count, 0);
    QVERIFY(calls.isEmpty());
    QCOMPARE(stored_keys().size(), 1);
  }

  void queue_follows_the_scan() {
    const ScannedAttachment filed = piece(ACCOUNT_ID, "40", "1", PieceStatus::DEJA_RANGEE);
    const ScannedAttachment ignored = piece(ACCOUNT_ID, "40", "2", PieceStatus::IGNOREE);
    const ScannedAttachment failed = piece(ACCOUNT_ID, "41", "1", PieceStatus::ERREUR);
    const ScannedAttachment kept = piece(ACCOUNT_ID, "42", "1");
    // Works on copies: all three are queued as still to file, while the originals keep the status
    // that the scan reports later. The failed piece is left out on purpose, to see the sync add
    // it.
    for (ScannedAttachment item : {filed, ignored, kept}) {
      item.status = PieceStatus::A_RANGER;
      QVERIFY(pending_queue::register_attachment_pending_v0(item));
    }
    // Read before the sync, to be compared with the value found after it.
    const QString first_seen = entry_text(key_of(kept), "first_seen_at");
    QList<CheckCall> calls;
    const PendingReconciliationSummary summary = pending_reconciliation::reconcile_and_sync_pending_for_active_account_v0(
        {filed, ignored, failed, kept}, account_entry, stand_in({}, calls));
    QVERIFY(summary.changed);
    QVERIFY(summary.saved);
    // Messages 40 and 42. Message 41 was not queued when the mailbox was asked, which shows that
    // the check comes before the sync adds new entries.
    QCOMPARE(summary.checked_mail_count, 2);
    QCOMPARE(summary.unverifiable_mail_count, 0);
    // The filed and the ignored piece leave the queue, the kept one holds its place and the failed
    // one is added behind it.
    QCOMPARE(stored_keys(), (QStringList{key_of(kept), key_of(failed)}));
    QCOMPARE(entry_text(key_of(failed), "status"), QStringLiteral("error"));
    // A piece still waiting keeps its first date: the sync must not replace it with the time of
    // the current scan.
    QCOMPARE(entry_text(key_of(kept), "first_seen_at"), first_seen);
  }

  // Keeping the reconciliation to once per refresh is its caller's part: inside a refresh
  // context every call asks the mailbox, and the context's run-once mark stays untaken.
  void runs_at_every_call_and_leaves_the_run_once_mark() {
    QVERIFY(pending_queue::register_attachment_pending_v0(piece(ACCOUNT_ID, "50", "1")));
    QList<CheckCall> calls;
    auto refresh = zorva_refresh_execution_context::refresh_execution_context("imap");
    const auto gone = stand_in({{"50", "CONFIRMED_MISSING"}}, calls);
    QCOMPARE(pending_reconciliation::reconcile_and_sync_pending_for_active_account_v0({}, account_entry, gone).removed_piece_count, 1);
    // Queued again because the first call removed it. Without this the second call would have
    // nothing to ask about and the count of calls would stay at one.
    QVERIFY(pending_queue::register_attachment_pending_v0(piece(ACCOUNT_ID, "50", "1")));
    QCOMPARE(pending_reconciliation::reconcile_and_sync_pending_for_active_account_v0({}, account_entry, gone).removed_piece_count, 1);
    QCOMPARE(calls.size(), 2);
    QVERIFY(stored_keys().isEmpty());
    // The mark can be taken once per context, so success here means that neither call above took
    // it.
    QVERIFY(refresh.context().mark_reconcile_done());
  }

  // Another writer replaces the file while the mailbox is asked: the removal is not written
  // over its content, the summary says so, and the next load reads the other writer's file.
  void refused_save_reports_not_saved() {
    QVERIFY(pending_queue::register_attachment_pending_v0(piece(ACCOUNT_ID, "60", "1")));
    const QByteArray other = "{\n  \"version\": 1,\n  \"items\": {}\n}\n";
    QList<CheckCall> calls;
    // The QVERIFY leaves the lambda only, not the test. A failed write is still recorded as a
    // failure, but the reconciliation goes on.
    const auto rewrite = [&other] { QVERIFY(test_support::write_file(pending_path(), other)); };
    // Has to start before the call, since the conflict message is printed while it runs.
    test_support::OutputCapture console;
    const PendingReconciliationSummary summary = pending_reconciliation::reconcile_and_sync_pending_for_active_account_v0(
        {}, account_entry, stand_in({{"60", "CONFIRMED_MISSING"}}, calls, rewrite));
    const QString output = QString::fromUtf8(console.finish());
    // The summary tells what the reconciliation found, even though the removal did not reach the
    // file. A caller must read saved along with the counts.
    QCOMPARE(summary.removed_piece_count, 1);
    QVERIFY(summary.changed);
    QVERIFY(!summary.saved);
    QVERIFY2(output.contains("[PENDING-GUARD] save conflict (not overwritten)"), qPrintable(output));
    // Compares raw bytes, so even a rewrite with equal content but another layout would be
    // noticed.
    QCOMPARE(test_support::read_file(pending_path()), other);
    QVERIFY(stored_keys().isEmpty());
  }

 private:
  // at() and as_string() throw when the key or field is missing or is no string, so a wrong entry
  // fails the test instead of reading as empty. The text is copied before the access to the state
  // ends.
  static QString entry_text(const QString& key, std::string_view name) {
    return state_store::with_state([&](state_store::StateAccess& access) {
      const auto& entry = access.load_pending_state_v0().at("items").as_object().at(key.toStdString()).as_object();
      return QString::fromStdString(std::string(entry.at(name).as_string()));
    });
  }
};

// Needs no display, as this main creates a QCoreApplication. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPendingReconciliation)
#include "test_pending_reconciliation.moc"
