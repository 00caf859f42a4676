// End to end against the private Dovecot: a logo received twice by one sender (the message
// copied once more with doveadm), ignored from the window through its real content-rule job
// and the real fetch, then reactivated, each followed by a real refresh preparation; the
// mailbox's flags never change.

#include "ignore_fixture.h"
#include "dovecot_server.h"

#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking/refresh/mail_refresh_preparation.h"

#include <QSslCertificate>
#include <QTest>

#include <atomic>

using namespace ignore_fixture;
using test_support::DovecotServer;

namespace {

// Scanned pieces keep name and extension apart, so logo_ids joins them with a dot before comparing
// with this.
const QString LOGO = QStringLiteral("logo.png");

}  // namespace

// One window goes through ignore, refresh, reactivate and refresh against a live server. The
// helpers at the end tie the parts together: environment() gives both scan and download the same
// password store and certificates, and counting_fetch() serves the refresh as well as the job, so
// one counter sees each download.
class TestIgnoreActionDovecot : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs once, before the test. The server must be up first, because its port and certificate go
  // into the registry and the connection settings. The password is stored under the account id
  // that the registry entry uses.
  void initTestCase() {
    QVERIFY2(dovecot_.start({.message_count = 12}), qPrintable(dovecot_.error()));
    ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
    // The message with the logo saved once more: a second, identical copy.
    dovecot_.doveadm({"copy", "-u", DovecotServer::USER, "INBOX", "mailbox", "INBOX", "uid", "4"});
    reset_pieces_state();
    write_registry(Registry::READY, DovecotServer::HOST, dovecot_.tls_port(), true);
    store_.set_mail_password(ACCOUNT_ID, QString::fromUtf8(DovecotServer::PASSWORD));
  }

  void ignored_logo_hides_its_copy_until_reactivated() {
    // Taken before the first scan and compared at the very end, so a scan or download that marked
    // a message as read would show.
    const QByteArray flags = dovecot_.flags_snapshot();
    Recorder recorder;
    DashboardWindowCollaborators given = collaborators(recorder);
    // The real worker is kept; the factory only adds a count and the fetch that reaches the
    // private server.
    given.ignore_worker_factory = [this](const boost::json::object& job) {
      ++workers_;
      return new mail_refresh_workers::IgnoreContentRuleWorkerV0(job, counting_fetch());
    };
    PJDashboardWindow window({.collaborators = given});
    refresh(window);
    QStringList logos = logo_ids(window);
    QCOMPARE(logos.size(), 2);

    // Only the first copy is ignored. The second has to follow from the job, which downloads it
    // and finds the same content.
    window.on_attachment_ignore_action(*displayed(window, logos.first()));
    QVERIFY(jobs_done(window));
    QCOMPARE(workers_.load(), 1);
    // The first refresh uses the same counter, so a total of 2 also shows that it downloaded
    // nothing.
    QCOMPARE(fetches_.load(), 2);  // the logo, then its copy to compare by content
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "content_rules").size(), 1u);
    for (const QString& id : logos) QCOMPARE(shown_statuses(window).value(id), PieceStatus::IGNOREE);

    // A new scan replaces the pieces, so their status now has to come from the stored state and
    // not from the window's memory.
    refresh(window);
    for (const QString& id : logo_ids(window)) QCOMPARE(shown_statuses(window).value(id), PieceStatus::IGNOREE);

    // Reactivation goes through the other copy, not the one that was ignored. It must still remove
    // the shared rule and free both.
    window.on_attachment_reactivate_action(*displayed(window, logos.last()));
    QCOMPARE(tracking_fixture::stored_map(tracking_fixture::IGNORED_FILE, "content_rules").size(), 0u);
    for (const QString& id : logos) QCOMPARE(shown_statuses(window).value(id), PieceStatus::A_RANGER);

    refresh(window);
    for (const QString& id : logo_ids(window)) QCOMPARE(shown_statuses(window).value(id), PieceStatus::A_RANGER);
    QCOMPARE(recorder.warnings, QStringList());
    QCOMPARE(dovecot_.flags_snapshot(), flags);
  }

 private:
  mail_scan_readonly_adapter::ConnectorEnvironment environment() {
    return {.store = &store_, .engine = {.ca_certificates = ca_, .socket_timeout_ms = 10000}};
  }
  content_digests::AttachmentFetch counting_fetch() {
    // Counted before the download is tried, so a failed one counts too. The job calls this from
    // its worker, hence the atomic counter.
    return [this](const ScannedAttachment& item) {
      ++fetches_;
      return mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(
          item.mail, environment());
    };
  }
  // The refresh's preparation over the mailbox, shown by the window as a refresh does.
  void refresh(PJDashboardWindow& window) {
    const mail_scan_readonly_adapter::ConnectorEnvironment env = environment();
    // The account is dereferenced unchecked, so the registry must have been written before the
    // first refresh.
    const mail_refresh_preparation::MailRefreshPreparedPayload payload = mail_refresh_preparation::prepare_mail_refresh_payload_v0(
        *mail_accounts_registry::get_account_by_id(ACCOUNT_ID), 100, QString(),
        {.scan = [env](const mail_accounts_registry::MailAccount& account, const mail_scan_readonly_adapter::ScanOptions& options) {
           // The options arrive const, so a copy takes the test's environment. Without it the scan
           // would not have this store and these certificates.
           mail_scan_readonly_adapter::ScanOptions with_env = options;
           with_env.environment = env;
           return mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(account, with_env);
         },
         .source_check = [env](const mail_accounts_registry::MailAccount& account, const QStringList& ids,
                               const mail_scan_readonly_adapter::SourceCheckOptions& options) {
           mail_scan_readonly_adapter::SourceCheckOptions with_env = options;
           with_env.environment = env;
           return mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(account, ids,
                                                                                                         with_env);
         },
         .fetch = counting_fetch()});
    window.pieces_model().set_displaying_real_data(true);
    window.reload_senders_from_scan_results(payload.scan_results);
    window.refresh_all();
    // The sender is selected after the reload, which makes its pieces the displayed ones that the
    // test then looks up. Both logos have one sender, so selecting twice ends in the same place.
    for (const ScannedAttachment& item : payload.scan_results) {
      if (item.display_name() == LOGO) window.on_sender_selected(*find_sender_by_email(window.senders(), item.mail.from_email));
    }
  }
  QStringList logo_ids(PJDashboardWindow& window) {
    QStringList ids;
    for (const ScannedAttachment& item : window.scan_results()) {
      if (item.mail.filename + "." + item.mail.file_ext == LOGO) ids << item.mail.message_id;
    }
    return ids;
  }

  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;
  mail_secrets_store::InMemoryMailSecretsStore store_;
  std::atomic<int> fetches_{0};
  std::atomic<int> workers_{0};
};

QTEST_MAIN(TestIgnoreActionDovecot)
#include "test_ignore_action_dovecot.moc"
