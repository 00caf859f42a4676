// The refresh preparation without a mail server: the note of the reconciliation, the
// reconciliation run once per refresh context, and a refresh of one account that finishes after
// the window switched to another one, leaving the window's scope and run set as they were while
// its own statuses still follow its account.

#include "tracking/refresh/mail_refresh_preparation.h"
#include "account_entries.h"
#include "foundation/zorva_qt_managed_task.h"
#include "tracking/refresh/mail_refresh_workers.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/ranged_state.h"
#include "refresh_fixture.h"
#include "tracking_fixture.h"
#include "foundation/zorva_refresh_execution_context.h"

#include <QTest>

#include <future>

using attachment_records::ScannedAttachment;
using mail_refresh_workers::PreparedPayload;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using pending_reconciliation::PendingReconciliationSummary;
using piece_status::PieceStatus;

namespace {

// Scopes join the provider word and the address with a bar, the form set as the window's scope and
// stored on state entries. The account ids below join the same two parts with a colon, so the two
// forms are not interchangeable in a comparison.
const QString SCOPE_A = QStringLiteral("imap|a@example.test");
const QString SCOPE_B = QStringLiteral("imap|b@example.test");

// The address here and the one in SCOPE_A must stay equal, since the tests compare the scope
// resolved from this account with that constant. The host is a loopback address, so a connection
// attempt would stay on this machine.
mail_accounts_registry::MailAccount account_a() {
  return account_entries::account_of(R"({"account_id": "imap:a@example.test", "provider": "imap", "email": "a@example.test",
                                         "imap_host": "127.0.0.2", "imap_port": 993, "imap_ssl": true})");
}

// Only the uid and the file name vary. The attachment id is derived from the uid, so "42" gives
// "42|2" and records with different uids never share ids. The two sizes agree: 10 KB is 10240
// bytes.
ReadonlyScannedAttachment record_of_a(const QString& uid, const QString& filename) {
  return {.provider = "imap", .mailbox = "a@example.test", .message_id = uid, .attachment_id = uid + "|2",
          .from_name = "Greffe", .from_email = "greffe@tribunal.test",
          .received_at = QDateTime(QDate(2026, 12, 3), QTime(10, 0)), .subject = "Audience", .filename = filename,
          .file_ext = "pdf", .size_kb = 10, .status = mail_scan_readonly_adapter::STATUS_A_RANGER,
          .mime_type = "application/pdf", .declared_size_bytes = 10240, .disposition = "attachment",
          .uidvalidity = "7", .folder = "INBOX"};
}

// A source check that finds every mail still in the mailbox.
pending_reconciliation::BatchSourceCheck every_source_exists() {
  // The answer has one entry for each id asked, so the reconciliation gets no ground to call a
  // mail missing and the tests using it see only the effects of the records themselves.
  return [](const mail_accounts_registry::MailAccount&, const QStringList& ids,
            const mail_scan_readonly_adapter::SourceCheckOptions&) {
    QHash<QString, mail_scan_readonly_adapter::ReadonlyMessageSourceCheckResult> results;
    for (const QString& id : ids) results.insert(id, {"EXISTS", "test"});
    return results;
  };
}

}  // namespace

class TestMailRefreshPreparation : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this before each test function and again before each data row, so no row sees
  // state files left by the one before.
  void init() { tracking_fixture::reset_state(); }
  void batch_status_note_data();
  void batch_status_note();
  void second_preparation_in_one_refresh_skips_the_reconciliation();
  void late_refresh_leaves_the_window_scope_and_run_set();
  void registry_account_gives_its_identity_to_every_record_data();
  void registry_account_gives_its_identity_to_every_record();
};

// The rows settle which message wins when several apply. A refused save replaces the others, a
// removal comes before the unverifiable notice, and the two are joined by one space.
void TestMailRefreshPreparation::batch_status_note_data() {
  QTest::addColumn<int>("removed");
  QTest::addColumn<int>("unverifiable");
  QTest::addColumn<bool>("changed");
  QTest::addColumn<bool>("saved");
  QTest::addColumn<QString>("note");
  const QString unverified = "Certaines anciennes pièces n'ont pas pu être vérifiées. Elles restent dans la liste.";
  const QString removed_two =
      "Actualisation terminée — 2 pièce(s) retirée(s), car leurs mails sources ne sont plus disponibles.";
  // Zero counts with nothing changed must give an empty note, not a message about zero pieces.
  QTest::newRow("nothing to say") << 0 << 0 << false << true << QString();
  QTest::newRow("saved after a change") << 0 << 0 << true << true << QString();
  QTest::newRow("removed and unverifiable") << 2 << 1 << true << true << removed_two + " " + unverified;
  QTest::newRow("removed") << 2 << 0 << true << true << removed_two;
  QTest::newRow("unverifiable") << 0 << 3 << false << true << unverified;
  // A change that could not be saved hides both counts: with 2 removed and 1 unverifiable,
  // announcing a removal would be untrue because the stored list still has the pieces.
  QTest::newRow("refused save wins") << 2 << 1 << true << false
                                     << "Certaines anciennes pièces n'ont pas pu être mises à jour. Elles restent dans la liste.";
  // Here saved is false only because there was nothing to save. The failure message needs changed
  // and not saved together, so the unverifiable notice is expected.
  QTest::newRow("unsaved without change") << 0 << 1 << false << false << unverified;
}

void TestMailRefreshPreparation::batch_status_note() {
  QFETCH(int, removed);
  QFETCH(int, unverifiable);
  QFETCH(bool, changed);
  QFETCH(bool, saved);
  QFETCH(QString, note);
  PendingReconciliationSummary summary;
  summary.removed_piece_count = removed;
  // Two removed pieces come from a single mail here, so an expected note with "2 pièce(s)" shows
  // that the number comes from the pieces and not from the mails.
  summary.removed_mail_count = removed > 0 ? 1 : 0;
  summary.unverifiable_mail_count = unverifiable;
  summary.changed = changed;
  summary.saved = saved;
  QCOMPARE(mail_refresh_preparation::batch_status_note_from_pending_summary_v0(summary), note);
}

// The first preparation of a refresh removes the piece whose mail is gone; the second one in
// the same refresh context asks the mailbox nothing, says nothing and leaves the queue alone.
void TestMailRefreshPreparation::second_preparation_in_one_refresh_skips_the_reconciliation() {
  // The window and the refresh are on the same account in this test, so only the reconciliation is
  // in play.
  account_scopes::set_active_account_scope_v0(SCOPE_A);
  const mail_account_identity::ScanAccountIdentityV0 identity =
      mail_account_identity::resolve_scan_account_identity_from_account(account_a());
  const ScannedAttachment gone =
      attachment_records::readonly_item_to_scanned_attachment(record_of_a("50", "ancienne"), {.scan_identity = identity});
  // The key is built from the same item that is registered next, which lets the test look that
  // entry up in the stored file without writing the key format out.
  const QString gone_key = pending_queue::build_pending_entry_from_scan_item_v0(gone).first;
  QVERIFY(pending_queue::register_attachment_pending_v0(gone));

  // Filled by the source check across both preparations. The lambda holds it by reference, so it
  // has to be declared before the collaborators and outlive them.
  QStringList checked;
  refresh_fixture::CountingFetch fetch;
  const mail_refresh_preparation::RefreshCollaborators collaborators{
      .source_check =
          [&checked](const mail_accounts_registry::MailAccount&, const QStringList& ids, const mail_scan_readonly_adapter::SourceCheckOptions&) {
            checked << ids;
            QHash<QString, mail_scan_readonly_adapter::ReadonlyMessageSourceCheckResult> results;
            // Only mail 50 is reported gone; another id would be answered as present and its piece
            // kept.
            for (const QString& id : ids) results.insert(id, {id == "50" ? "CONFIRMED_MISSING" : "EXISTS", "test"});
            return results;
          },
      .fetch = fetch.fetch()};
  // The scan brings mail 42 only. Mail 50 is therefore known to the preparation solely through the
  // pending queue, which is what makes it a case for the reconciliation.
  const QList<ReadonlyScannedAttachment> records{record_of_a("42", "convocation")};
  // The context must be open before the first call and stay alive through the second, as it is
  // what makes the two preparations count as one refresh.
  auto refresh = zorva_refresh_execution_context::refresh_execution_context("imap");
  const auto prepare = [&] {
    return mail_refresh_preparation::prepare_mail_refresh_payload_from_readonly_v0(records, account_a(), "", {},
                                                                                   collaborators);
  };

  QCOMPARE(prepare().batch_status_note,
           QString("Actualisation terminée — 1 pièce(s) retirée(s), car leurs mails sources ne sont plus disponibles."));
  // The stored file is read back, so the removal is proved on disk and not only in the returned
  // note.
  QVERIFY(!tracking_fixture::stored_map(tracking_fixture::PENDING_FILE, "items").contains(gone_key.toStdString()));
  // The piece is put back so that a second reconciliation would find something to ask about and
  // remove. Without this line the empty note below would prove nothing.
  QVERIFY(pending_queue::register_attachment_pending_v0(gone));
  QCOMPARE(prepare().batch_status_note, QString());
  // One id over both calls: mail 50 was asked about once, and mail 42, just brought by the scan,
  // was not asked about at all.
  QCOMPARE(checked, QStringList{"50"});
  QVERIFY(tracking_fixture::stored_map(tracking_fixture::PENDING_FILE, "items").contains(gone_key.toStdString()));
  // The two calls split into one run and one skip. A counter that was never raised would make at()
  // throw instead of comparing as zero.
  QCOMPARE(refresh.context().counts().at("reconcile"), 1);
  QCOMPARE(refresh.context().counts().at("reconcile_skipped"), 1);
}

void TestMailRefreshPreparation::late_refresh_leaves_the_window_scope_and_run_set() {
  // A's piece was filed while A was shown.
  const ReadonlyScannedAttachment filed_record = record_of_a("41", "jugement");
  const mail_account_identity::ScanAccountIdentityV0 identity =
      mail_account_identity::resolve_scan_account_identity_from_account(account_a());
  const ScannedAttachment filed = attachment_records::readonly_item_to_scanned_attachment(filed_record, {.scan_identity = identity});
  account_scopes::set_active_account_scope_v0(SCOPE_A);
  // Files mail 41's piece before the refresh, so that the scan meets one piece already filed and
  // one new piece.
  QVERIFY(ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(filed),
                                                       {.final_pdf_name = "jugement.pdf", .sender = filed.mail.from_email}));
  // Filing is done, so the run set is emptied here; whatever it holds at the end was put there
  // after the switch to B or by the refresh.
  filed_run_set::session_filed_clear();

  // The two promises fix the order between threads: entered tells the test that the scan has
  // begun, and release tells the scan that the window has switched.
  std::promise<void> entered;
  std::promise<void> release;
  // A shared_future can be copied along with the lambda that captures it, whereas a plain future
  // can only be moved.
  std::shared_future<void> released = release.get_future().share();
  refresh_fixture::CountingFetch fetch;
  mail_refresh_preparation::RefreshCollaborators collaborators{
      .scan =
          [&, released](const mail_accounts_registry::MailAccount& account, const mail_scan_readonly_adapter::ScanOptions&) {
            // A promise takes one value only, so a second scan in this run would throw
            // std::future_error and show up as a failure.
            entered.set_value();
            // Holds the worker's thread inside the scan, so that all the work after the scan
            // happens with B as the active scope.
            released.wait();
            return mail_scan_readonly_adapter::ScanResult{
                .items = {filed_record, record_of_a("42", "convocation")},
                .context = *mail_account_identity::build_scan_context_from_account(account),
                .account_id = "imap:a@example.test"};
          },
      .source_check = every_source_exists(),
      .fetch = fetch.fetch()};

  // The owner, the slots and the two lists are used by the running task, so they have to live
  // until the wait further down sees the thread end.
  QObject owner;
  zorva_qt_managed_task::ManagedTaskSlots slots;
  QList<PreparedPayload> payloads;
  QStringList failures;
  // No parent is passed, because Qt does not let an object with a parent move to another thread.
  // The test does not delete the worker itself.
  auto* worker = new mail_refresh_workers::MailRefreshScanWorker(account_a(), 100, "", collaborators);
  zorva_qt_managed_task::start_on_managed_thread(
      QString::fromLatin1(zorva_qt_managed_task::QT_TASK_MAIL_REFRESH), &owner, slots, worker,
      [&](const PreparedPayload& payload) { payloads.append(payload); },
      [&](const QString& error) { failures.append(error); });

  // The window switches to B while A's scan is still running.
  entered.get_future().wait();
  // Runs only once the scan has started under A, and before the release. Swapping these steps
  // would let the refresh finish before the switch and the test would pass without covering the
  // late case.
  account_scopes::set_active_account_scope_v0(SCOPE_B);
  // This mark belongs to B's session. If the end of A's refresh cleared or replaced the run set,
  // the mark would be gone.
  filed_run_set::session_filed_insert("empreinte-de-b");
  release.set_value();
  // The macro keeps the event loop turning while it waits, which lets results sent from the
  // worker's thread be delivered here. A blocking wait would hold them back.
  QTRY_VERIFY_WITH_TIMEOUT(slots.thread.isNull(), 60000);

  // Compared before the payload count so that an unexpected failure shows its own message in the
  // test output.
  QCOMPARE(failures, QStringList());
  QCOMPARE(payloads.size(), 1);
  QCOMPARE(account_scopes::active_account_scope(), std::optional<QString>(SCOPE_B));
  QVERIFY(filed_run_set::session_filed_contains("empreinte-de-b"));

  const PreparedPayload payload = payloads.first();
  QCOMPARE(payload->result_account_id, QString("imap:a@example.test"));
  QCOMPARE(payload->provider, QString("imap"));
  QCOMPARE(payload->scan_identity.account_id, QString("imap:a@example.test"));
  QCOMPARE(payload->scan_results.size(), 2u);
  // A's own state decided the statuses, although the window shows B.
  QCOMPARE(payload->scan_results.at(0).status, PieceStatus::DEJA_RANGEE);
  QCOMPARE(payload->scan_results.at(1).status, PieceStatus::A_RANGER);
  // One entry is expected: mail 42 is queued, while mail 41 is already filed and must not be. Its
  // scope must be A's, although B was active when it was written.
  const boost::json::object pending = tracking_fixture::stored_map(tracking_fixture::PENDING_FILE, "items");
  QCOMPARE(pending.size(), 1u);
  QCOMPARE(account_scopes::state_entry_account_scope_v0(pending.begin()->value()), SCOPE_A);
}

void TestMailRefreshPreparation::registry_account_gives_its_identity_to_every_record_data() {
  QTest::addColumn<QString>("account_entry");
  QTest::addColumn<QString>("record_mailbox");
  QTest::addColumn<QString>("mailbox");
  const QString validated = R"({"account_id": "imap:a@example.test", "provider": "imap", "email": "a@example.test"})";
  const QString without_id = R"({"provider": "imap", "email": "a@example.test"})";
  QTest::newRow("the account's address") << validated << "a@example.test" << "a@example.test";
  QTest::newRow("an address of its own, normalised") << validated << " B@Example.test " << "b@example.test";
  // The word "imap" is not an address, so the account's address takes its place, just as it does
  // for an empty mailbox.
  QTest::newRow("a provider word for an address") << validated << "imap" << "a@example.test";
  QTest::newRow("no address") << validated << "" << "a@example.test";
  QTest::newRow("an entry read without validation") << without_id << "imap" << "a@example.test";
}

// The records of one account all carry its provider word and scopes; an older entry the scan
// meets is stamped with the account's scope.
void TestMailRefreshPreparation::registry_account_gives_its_identity_to_every_record() {
  QFETCH(QString, account_entry);
  QFETCH(QString, record_mailbox);
  QFETCH(QString, mailbox);
  // The entry has neither scope nor mailbox. It shares the message id 42 and the name
  // convocation.pdf with the scanned record, which is what lets the scan recognise it.
  const boost::json::object older_entry{{"source", {{"message_id", "42"}}}, {"original_filename", "convocation.pdf"}};
  tracking_fixture::write_document(tracking_fixture::FILED_FILE,
                                   {{"version", 1}, {"items", boost::json::object{{"older", older_entry}}}});
  ReadonlyScannedAttachment record = record_of_a("42", "convocation");
  // Written in capitals so that the lower-case provider expected below cannot simply be the
  // record's own value copied through.
  record.provider = "IMAP";
  record.mailbox = record_mailbox;
  refresh_fixture::CountingFetch fetch;
  const mail_refresh_preparation::RefreshCollaborators collaborators{
      .source_check = every_source_exists(),
      .fetch = fetch.fetch()};
  auto refresh = zorva_refresh_execution_context::refresh_execution_context("imap");
  const auto payload = mail_refresh_preparation::prepare_mail_refresh_payload_from_readonly_v0(
      {record}, account_entries::account_of(account_entry.toStdString()), "", {}, collaborators);

  QCOMPARE(payload.scan_identity.account_scope, QString("imap:a@example.test"));
  QCOMPARE(payload.scan_results.size(), std::size_t{1});
  const ScannedAttachment& scanned = payload.scan_results.front();
  QCOMPARE(scanned.mail.provider, QString("imap"));
  QCOMPARE(scanned.mail.mailbox, mailbox);
  QCOMPARE(scanned.account_scope, QString("imap:a@example.test"));
  // The same account in its two spellings: account_scope uses the colon form and legacy_scope the
  // bar form found on stored entries.
  QCOMPARE(scanned.legacy_scope, SCOPE_A);
  const boost::json::object older =
      tracking_fixture::stored_map(tracking_fixture::FILED_FILE, "items").at("older").as_object();
  QCOMPARE(account_scopes::state_entry_account_scope_v0(older), SCOPE_A);
  QCOMPARE(older.at("mailbox").as_string(), "a@example.test");
}

QTEST_GUILESS_MAIN(TestMailRefreshPreparation)
#include "test_mail_refresh_preparation.moc"
