// The pending queue against the private Dovecot: a piece outside the scan window is carried
// over, leaves the queue once its mail is expunged, and stays (unverifiable) when the folder
// was renumbered or the server is down; another account's entries are never checked or shown.

#include "tracking/account_scopes.h"
#include "tracking/attachment_records.h"
#include "dovecot_server.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/state/pending_queue.h"
#include "tracking/refresh/pending_reconciliation.h"
#include "tracking/state/state_store.h"
#include "tracking_fixture.h"

#include <QTest>

using attachment_records::ScannedAttachment;
using pending_reconciliation::PendingReconciliationSummary;
using test_support::DovecotServer;

namespace {

// The account id is written with a colon, while the top-level account_scope of a stored entry uses
// a bar. Checks on stored entries must therefore use the bar form, as OTHER_SCOPE does.
const QString ACCOUNT_ID = QStringLiteral("imap:avocat@example.test");
const QString OTHER_SCOPE = QStringLiteral("imap|associe@example.test");
// The scan window: the newest mails only, far from the oldest ones.
constexpr int WINDOW = 5;

QStringList ids_of(const std::vector<ScannedAttachment>& items) {
  QStringList ids;
  for (const ScannedAttachment& item : items) ids << item.mail.attachment_id;
  return ids;
}

}  // namespace

// Qt Test runs the slots in declaration order, and they share one server and one queue that is not
// reset between them. The first test registers mails 2 and 6, the second expunges mail 2, the
// third renumbers the folder and the fourth stops the server. Each of the last three needs what
// the earlier ones left, so they can't be reordered or run alone.
class TestPendingDovecot : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void piece_outside_the_window_is_carried_over();
  void expunged_mail_leaves_the_queue();
  void renumbered_folder_keeps_the_entries();
  void stopped_server_keeps_the_entries();

 private:
  // The account is looked up in the registry and dereferenced directly, so save_registry must have
  // run first. max_messages limits the mails read, not the pieces returned: one mail can give
  // several items.
  std::vector<ScannedAttachment> scan(int max_messages) {
    const auto found = mail_accounts_registry::get_account_by_id(ACCOUNT_ID);
    const auto result = mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(
        *found, {.max_messages = max_messages, .environment = environment()});
    std::vector<ScannedAttachment> items;
    for (const auto& item : result.items) items.push_back(attachment_records::readonly_item_to_scanned_attachment(item));
    return items;
  }
  // Holds a plain pointer to store_, so the result must not outlive this object. ca_ is copied as
  // it stands and must be filled before the first scan.
  mail_scan_readonly_adapter::ConnectorEnvironment environment() {
    return {.store = &store_, .engine = {.ca_certificates = ca_, .socket_timeout_ms = 10000}};
  }
  // The real source check, reaching this test's server with its password store and CA.
  PendingReconciliationSummary reconcile() {
    // Reset here so that checks_ counts the batches of one pass. asked_ids_ is not reset: if a
    // pass asks nothing, it still holds the previous list.
    checks_ = 0;
    const pending_reconciliation::ReconcileOptions options{
        .batch_source_check = [this](const mail_accounts_registry::MailAccount& account, const QStringList& ids,
                                     mail_scan_readonly_adapter::SourceCheckOptions check) {
          ++checks_;
          asked_ids_ = ids;
          // The options arrive by value. Only the environment is replaced, so whatever else the
          // reconciliation chose still reaches the real check.
          check.environment = environment();
          return mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(account, ids,
                                                                                                         check);
        },
        .local_clock = tracking_fixture::fixed_local_time};
    const auto account = mail_accounts_registry::get_account_by_id(ACCOUNT_ID);
    return pending_reconciliation::reconcile_and_sync_pending_for_active_account_v0(
        window_, *account, options);
  }
  // Filters the snapshot taken in initTestCase, not the live mailbox. It still returns the pieces
  // of mail 2 after the expunge, which gives the tests their expected counts.
  std::vector<ScannedAttachment> of_mail(const QString& uid) const {
    std::vector<ScannedAttachment> items;
    for (const ScannedAttachment& item : all_) {
      if (item.mail.message_id == uid) items.push_back(item);
    }
    return items;
  }
  // Counts in the stored state rather than in the merged rows, since a merge hides other accounts.
  // The scope has to match too, because the foreign entry carries the same message id 2.
  static int pending_count_of_mail(const QString& message_id, const QString& scope) {
    return state_store::with_state([&](state_store::StateAccess& access) {
      int count = 0;
      for (const auto& member : access.load_pending_state_v0().at("items").as_object()) {
        const auto& entry = member.value().as_object();
        if (entry.at("source").as_object().at("message_id").as_string() == message_id.toStdString() &&
            entry.at("account_scope").as_string() == scope.toStdString()) {
          ++count;
        }
      }
      return count;
    });
  }

  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;
  mail_secrets_store::InMemoryMailSecretsStore store_;
  std::vector<ScannedAttachment> all_;
  std::vector<ScannedAttachment> window_;
  int checks_ = 0;
  QStringList asked_ids_;
};

// The order matters: the port and CA exist once the server runs, and the scans need the registry,
// the password and the active account.
void TestPendingDovecot::initTestCase() {
  QVERIFY2(dovecot_.start(), qPrintable(dovecot_.error()));
  ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  boost::json::array accounts;
  accounts.push_back({{"provider", "imap"}, {"email", "avocat@example.test"}, {"imap_host", DovecotServer::HOST},
                      {"imap_port", dovecot_.tls_port()}, {"imap_ssl", true}});
  mail_accounts_registry::save_registry(
      boost::json::object{{"version", 1}, {"active_account_id", ACCOUNT_ID.toStdString()}, {"accounts", accounts}});
  store_.set_mail_password(ACCOUNT_ID, QString::fromUtf8(DovecotServer::PASSWORD));
  account_scopes::set_active_account_scope_v0(ACCOUNT_ID);
  all_ = scan(200);
  window_ = scan(WINDOW);
  QVERIFY(!window_.empty());
  // With two pieces or more in mail 2, the removed mail count (1) and the removed piece count
  // can't be mistaken for each other.
  QVERIFY(of_mail("2").size() >= 2);
  QVERIFY(!of_mail("6").empty());
  // Shows that mails 2 and 6 lie outside the window, without which nothing would be carried over.
  for (const ScannedAttachment& item : window_) QVERIFY(item.mail.message_id.toInt() > 20);
}

void TestPendingDovecot::piece_outside_the_window_is_carried_over() {
  std::vector<ScannedAttachment> old = of_mail("2");
  for (const ScannedAttachment& item : of_mail("6")) old.push_back(item);
  for (const ScannedAttachment& item : old) QVERIFY(pending_queue::register_attachment_pending_v0(item, {}, tracking_fixture::fixed_local_time));
  // The same mail id in another account of the same server name space.
  ScannedAttachment foreign = old.front();
  // The mailbox and both scope forms change while the message and attachment ids stay, so only the
  // account tells this entry from the first one.
  foreign.mail.mailbox = "associe@example.test";
  foreign.account_scope = "imap:associe@example.test";
  foreign.legacy_scope = OTHER_SCOPE;
  QVERIFY(pending_queue::register_attachment_pending_v0(foreign, {}, tracking_fixture::fixed_local_time));

  const PendingReconciliationSummary summary = reconcile();
  // Mails 2 and 6 go out in one batch. The foreign entry would have made a third checked mail.
  QCOMPARE(checks_, 1);
  QCOMPARE(summary.removed_mail_count, 0);
  QCOMPARE(summary.unverifiable_mail_count, 0);
  QCOMPARE(summary.checked_mail_count, 2);
  QVERIFY(summary.saved);

  const std::vector<ScannedAttachment> merged = pending_queue::merge_scan_results_with_pending_queue_v0(window_);
  // Scan rows come first, in their own order, and the carry-overs follow.
  QCOMPARE(ids_of(merged).mid(0, static_cast<qsizetype>(window_.size())), ids_of(window_));
  QStringList carried;
  for (const ScannedAttachment& item : merged) {
    if (!item.pending_carryover) continue;
    carried << item.mail.attachment_id;
    QCOMPARE(item.pending_note, tracking_fixture::FIXED_NOTE);
    QCOMPARE(item.account_scope, ACCOUNT_ID);
    QVERIFY(item.received_at().isValid());
  }
  // Also proves the foreign entry absent: it would repeat the first attachment id.
  QCOMPARE(carried, ids_of(old));
}

void TestPendingDovecot::expunged_mail_leaves_the_queue() {
  const int pieces = static_cast<int>(of_mail("2").size());
  dovecot_.doveadm({"expunge", "-u", DovecotServer::USER, "mailbox", "INBOX", "uid", "2"});
  const PendingReconciliationSummary summary = reconcile();
  QCOMPARE(summary.removed_mail_count, 1);
  QCOMPARE(summary.removed_piece_count, pieces);
  QCOMPARE(summary.unverifiable_mail_count, 0);
  QVERIFY(summary.changed);
  QVERIFY(summary.saved);
  QVERIFY(asked_ids_.contains("6"));
  QCOMPARE(pending_count_of_mail("2", "imap|avocat@example.test"), 0);
  QCOMPARE(pending_count_of_mail("6", "imap|avocat@example.test"), static_cast<int>(of_mail("6").size()));
  // One, not the number of pieces, because only the first piece of mail 2 was copied to the other
  // account.
  QCOMPARE(pending_count_of_mail("2", OTHER_SCOPE), 1);
  for (const ScannedAttachment& item : pending_queue::merge_scan_results_with_pending_queue_v0(window_)) {
    QVERIFY(item.mail.message_id != "2");
  }
}

void TestPendingDovecot::renumbered_folder_keeps_the_entries() {
  const ScannedAttachment recorded = of_mail("6").front();
  // An IMAP UID has meaning only together with the folder's UIDVALIDITY. Once that value differs
  // from the recorded one, UID 6 proves neither presence nor absence, so the entries must stay.
  dovecot_.set_uid_validity(recorded.mail.uidvalidity.toUInt() + 1000);
  const PendingReconciliationSummary summary = reconcile();
  QCOMPARE(summary.removed_mail_count, 0);
  QCOMPARE(summary.unverifiable_mail_count, 1);
  QCOMPARE(pending_count_of_mail("6", "imap|avocat@example.test"), static_cast<int>(of_mail("6").size()));
}

void TestPendingDovecot::stopped_server_keeps_the_entries() {
  dovecot_.stop();
  const PendingReconciliationSummary summary = reconcile();
  QCOMPARE(summary.removed_mail_count, 0);
  // Mail 6 is the only one left to check for this account. A failed connection must count as
  // unknown, never as a removed mail.
  QCOMPARE(summary.unverifiable_mail_count, 1);
  QCOMPARE(pending_count_of_mail("6", "imap|avocat@example.test"), static_cast<int>(of_mail("6").size()));
}

QTEST_GUILESS_MAIN(TestPendingDovecot)
#include "test_pending_dovecot.moc"
