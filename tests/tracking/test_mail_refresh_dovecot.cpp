// Refreshes of a real mailbox (the private Dovecot) over seeded state: the payload shows the
// filed, ignored and carried-over pieces and leaves out what came before the start date; a
// failed scan touches no state file; a second preparation in one refresh skips the
// reconciliation.

#include "tracking/state/ignored_state.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "foundation/zorva_qt_managed_task.h"
#include "tracking/refresh/mail_refresh_workers.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/ranged_state.h"
#include "connector_collaborators.h"
#include "tracking_fixture.h"

#include "dovecot_server.h"
#include "output_capture.h"

#include <QTest>

using attachment_records::ScannedAttachment;
using mail_refresh_workers::PreparedPayload;
using piece_status::PieceStatus;
using test_support::DovecotServer;

namespace {

// The tests prepare refreshes against a running Dovecot server and compare the payload, the state
// files and the refresh counters with what was expected. initTestCase starts the server, registers
// the account and stores its password once; init resets the tracking state before each test. Two
// tests scan the whole mailbox with all_items, turn three of its pieces into filed, ignored and
// pending ones with seed_state, then run the worker through refresh. The third calls the
// preparation twice itself, inside one refresh context.
const QString ACCOUNT_ID = QStringLiteral("imap:avocat@example.test");
// The newest 25 of the 30 seeded messages: UIDs 6 to 30.
constexpr int MAIL_LIMIT = 25;
// Mail 7 is among UIDs 6 to 30, so only this date can leave it out of the payload.
const QString START_DATE = QStringLiteral("2026-12-08");

// Gives the first piece of the mail, or null when there is none. The pointer leads into the vector
// passed in, and holds only while that vector lives unchanged.
const ScannedAttachment* find_item(const std::vector<ScannedAttachment>& items, const QString& message_id) {
  for (const ScannedAttachment& item : items) {
    if (item.mail.message_id == message_id) return &item;
  }
  return nullptr;
}

// A file that cannot be opened gives a marker instead of empty bytes, so a comparison also notices
// a file that appears or disappears, not just changed content.
QByteArray file_bytes(const QString& filename) {
  QFile file(zorva_storage_runtime::production_path_for(filename));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// Filled by the two callbacks of the worker. A refresh that succeeds leaves one payload and no
// failure, one that fails the reverse.
struct RefreshOutcome {
  QList<PreparedPayload> payloads;
  QStringList failures;
};

}  // namespace

class TestMailRefreshDovecot : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void init() { tracking_fixture::reset_state(); }
  void payload_shows_filed_ignored_and_carried_over_pieces();
  void scan_error_fails_with_state_files_untouched();
  void second_preparation_in_one_refresh_skips_reconciliation();

 private:
  // The account must already be in the registry, since the lookup result is dereferenced
  // unchecked; initTestCase verifies that it is.
  mail_accounts_registry::MailAccount account() const { return *mail_accounts_registry::get_account_by_id(ACCOUNT_ID); }
  // Only a pointer to the store is kept, so the store must outlive every refresh that uses this
  // environment.
  mail_scan_readonly_adapter::ConnectorEnvironment environment(mail_secrets_store::MailSecretsStore* store) {
    return {.store = store, .engine = {.ca_certificates = ca_, .socket_timeout_ms = 10000}};
  }
  mail_refresh_preparation::RefreshCollaborators collaborators(mail_secrets_store::MailSecretsStore* store);
  // Every scan item of the mailbox, for seeding state.
  std::vector<ScannedAttachment> all_items();
  void seed_state(const std::vector<ScannedAttachment>& items);
  RefreshOutcome refresh(const mail_refresh_preparation::RefreshCollaborators& with);

  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;
  mail_secrets_store::InMemoryMailSecretsStore store_;
};

mail_refresh_preparation::RefreshCollaborators TestMailRefreshDovecot::collaborators(
    mail_secrets_store::MailSecretsStore* store) {
  const mail_scan_readonly_adapter::ConnectorEnvironment env = environment(store);
  mail_refresh_preparation::RefreshCollaborators collaborators = connector_collaborators::in_environment(env);
  // The fetch is replaced by a direct read-only one on the mail part of the item. The environment
  // is captured by value because the local one ends with this function.
  collaborators.fetch = [env](const ScannedAttachment& item) {
    return mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(
        item.mail, env);
  };
  return collaborators;
}

void TestMailRefreshDovecot::initTestCase() {
  // The server starts first: its certificate path and its port are read just below.
  QVERIFY2(dovecot_.start(), qPrintable(dovecot_.error()));
  ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  QVERIFY(!ca_.isEmpty());
  boost::json::array accounts;
  accounts.push_back({{"provider", "imap"}, {"email", "avocat@example.test"}, {"imap_host", DovecotServer::HOST},
                      {"imap_port", dovecot_.plain_port()}, {"imap_ssl", false}});
  mail_accounts_registry::save_registry(
      boost::json::object{{"version", 1}, {"active_account_id", ACCOUNT_ID.toStdString()}, {"accounts", accounts}});
  // The entry above holds no id, only a provider and an address. This checks that the registry
  // finds it under ACCOUNT_ID, on which account() and the stored password depend.
  QVERIFY(mail_accounts_registry::account_exists(ACCOUNT_ID));
  store_.set_mail_password(ACCOUNT_ID, QString::fromUtf8(DovecotServer::PASSWORD));
}

std::vector<ScannedAttachment> TestMailRefreshDovecot::all_items() {
  // 200 is well above the 30 seeded messages, so mail 2 is returned as well; with MAIL_LIMIT it
  // would be missing and seed_state could not queue it.
  const auto scan = mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(
      account(), {.max_messages = 200, .environment = environment(&store_)});
  return mail_refresh_preparation::readonly_items_to_scan_results_v0(
      scan.items, mail_account_identity::resolve_scan_account_identity_from_account(account()));
}

// Filed: the piece of mail 10; ignored: the piece of mail 12; pending: the picture of mail 2,
// whose mail lies outside the mails analysed.
void TestMailRefreshDovecot::seed_state(const std::vector<ScannedAttachment>& items) {
  const ScannedAttachment* filed = find_item(items, "10");
  const ScannedAttachment* ignored = find_item(items, "12");
  const ScannedAttachment* pending = find_item(items, "2");
  QVERIFY(filed && ignored && pending);
  QVERIFY(ranged_state::register_attachment_ranged_v0(attachment_records::fields_of(*filed),
                                                       {.final_pdf_name = "piece-10.pdf", .sender = filed->mail.from_email}));
  ScannedAttachment ignored_copy = *ignored;
  ignored_state::register_attachment_ignored_v0(ignored_copy, {.sender = ignored->mail.from_email});
  // The fixed clock makes the note of the pending piece predictable, so that the payload test can
  // compare it with FIXED_NOTE.
  QVERIFY(pending_queue::register_attachment_pending_v0(*pending, {}, tracking_fixture::fixed_local_time));
  filed_run_set::session_filed_clear();
}

RefreshOutcome TestMailRefreshDovecot::refresh(const mail_refresh_preparation::RefreshCollaborators& with) {
  QObject owner;
  zorva_qt_managed_task::ManagedTaskSlots slots;
  RefreshOutcome outcome;
  auto* worker = new mail_refresh_workers::MailRefreshScanWorker(account(), MAIL_LIMIT, START_DATE, with);
  // The callbacks write into the local outcome by reference, which is why the function waits for
  // the end of the thread before returning it.
  zorva_qt_managed_task::start_on_managed_thread(
      QString::fromLatin1(zorva_qt_managed_task::QT_TASK_MAIL_REFRESH), &owner, slots, worker,
      [&](const PreparedPayload& payload) { outcome.payloads.append(payload); },
      [&](const QString& error) { outcome.failures.append(error); });
  // qWaitFor keeps processing events, so results sent from the worker's thread can be delivered
  // meanwhile. After two minutes it only warns; the callers then notice the missing payload or
  // failure by its count.
  if (!QTest::qWaitFor([&] { return slots.thread.isNull(); }, 120000)) qWarning("the refresh did not end");
  return outcome;
}

void TestMailRefreshDovecot::payload_shows_filed_ignored_and_carried_over_pieces() {
  seed_state(all_items());
  const RefreshOutcome outcome = refresh(collaborators(&store_));
  QCOMPARE(outcome.failures, QStringList());
  QCOMPARE(outcome.payloads.size(), 1);
  const PreparedPayload payload = outcome.payloads.first();
  const std::vector<ScannedAttachment>& items = payload->scan_results;

  QCOMPARE(payload->result_account_id, ACCOUNT_ID);
  QCOMPARE(payload->provider, QString("imap"));
  QCOMPARE(payload->batch_status_note, QString());
  QVERIFY(payload->scan_seconds > 0.0);
  QVERIFY(payload->prepare_seconds > 0.0);

  // Mail 14 was not seeded in any state, so it shows the plain case: a scanned piece still to be
  // filed.
  QVERIFY(find_item(items, "10") && find_item(items, "12") && find_item(items, "14"));
  QCOMPARE(piece_status::piece_status_text(find_item(items, "10")->status), QString("Déjà rangée"));
  QCOMPARE(piece_status::piece_status_text(find_item(items, "12")->status), QString("Ignorée"));
  QCOMPARE(find_item(items, "14")->status, PieceStatus::A_RANGER);
  // Mail 7 (the 7th of December) precedes the start date; mail 2 is no longer analysed.
  QVERIFY(!find_item(items, "7"));
  // UID 2 is below 6, the oldest one analysed, so this piece can only come from the pending queue.
  const ScannedAttachment* carried = find_item(items, "2");
  QVERIFY(carried);
  QVERIFY(carried->pending_carryover);
  QCOMPARE(carried->pending_note, tracking_fixture::FIXED_NOTE);

  // The queue now holds the pieces still to file, the carried-over one kept.
  const boost::json::object pending = tracking_fixture::stored_map(tracking_fixture::PENDING_FILE, "items");
  // seed_state queued a single piece, so more than one entry means that the refresh added the
  // newly found ones.
  QVERIFY(pending.size() > 1);
  // The window's shared scope was left alone.
  QCOMPARE(account_scopes::active_account_scope(), std::optional<QString>(tracking_fixture::ACCOUNT_SCOPE));
}

void TestMailRefreshDovecot::scan_error_fails_with_state_files_untouched() {
  seed_state(all_items());
  // The files are read after the seeding and before the refresh, so that any difference found
  // later comes from the failed scan alone.
  const QByteArray ranged = file_bytes(tracking_fixture::FILED_FILE);
  const QByteArray ignored = file_bytes(tracking_fixture::IGNORED_FILE);
  const QByteArray pending = file_bytes(tracking_fixture::PENDING_FILE);
  // Hidden files are listed too, so a temporary file left behind by the failed refresh would also
  // show.
  const QStringList before = QDir(tracking_fixture::state_dir()).entryList(QDir::Files | QDir::Hidden);

  mail_secrets_store::InMemoryMailSecretsStore empty_store;  // no password: the scan fails
  const RefreshOutcome outcome = refresh(collaborators(&empty_store));
  QCOMPARE(outcome.payloads.size(), 0);
  QCOMPARE(outcome.failures.size(), 1);
  QVERIFY(!outcome.failures.first().isEmpty());

  QCOMPARE(file_bytes(tracking_fixture::FILED_FILE), ranged);
  QCOMPARE(file_bytes(tracking_fixture::IGNORED_FILE), ignored);
  QCOMPARE(file_bytes(tracking_fixture::PENDING_FILE), pending);
  QCOMPARE(QDir(tracking_fixture::state_dir()).entryList(QDir::Files | QDir::Hidden), before);
}

void TestMailRefreshDovecot::second_preparation_in_one_refresh_skips_reconciliation() {
  // Set before the run whose output is searched for count lines, and removed afterwards so that
  // later tests do not inherit it.
  qputenv("ZORVA_DIAGNOSTIC", "1");
  const auto with = collaborators(&store_);
  std::map<QString, int> counts;
  QStringList notes;
  test_support::OutputCapture capture;
  tracking_fixture::on_worker([&] {
    // One context spans both passes, and this is what lets the second know that the first has
    // reconciled. The counts are copied out before the scope ends.
    auto scope = zorva_refresh_execution_context::refresh_execution_context("imap");
    for (int pass = 0; pass < 2; ++pass) {
      notes << mail_refresh_preparation::prepare_mail_refresh_payload_v0(account(), MAIL_LIMIT, START_DATE, with)
                   .batch_status_note;
    }
    counts = scope.context().counts();
  });
  const QByteArray output = capture.finish();
  qunsetenv("ZORVA_DIAGNOSTIC");

  // The first pass accounts for the one reconciliation and the second for the one skipped. A
  // counter that was never written reads as 0 here and fails the comparison.
  QCOMPARE(counts["reconcile"], 1);
  QCOMPARE(counts["reconcile_skipped"], 1);
  const QStringList count_lines = test_support::lines_starting_with(output, "[REFRESH] action=count");
  QVERIFY(count_lines.filter("operation=reconcile_skipped").size() >= 1);
  // Skipping is not reported to the user: both passes leave the batch note empty.
  QCOMPARE(notes, (QStringList{QString(), QString()}));
}

QTEST_GUILESS_MAIN(TestMailRefreshDovecot)
#include "test_mail_refresh_dovecot.moc"
