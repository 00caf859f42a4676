// The window's refresh of a real mailbox (the private Dovecot) with the real worker, scan and
// state files: the start-up refresh and a manual one fill the pieces page and leave the mailbox
// as it was; a missing or wrong password ends in the box "Analyse impossible".

#include "account_entries.h"
#include "frame_fixture.h"
#include "mailbox_refresh.h"

#include "dashboard/scan_failure_messages.h"
#include "foundation/widgets/dashboard_labels.h"
#include "foundation/mail_secrets_store.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/tracking_fixture.h"

#include "dovecot_server.h"
#include "test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTest>

using namespace frame_fixture;
using test_support::DovecotServer;

namespace {

// The account's key in the registry: the provider and address that init() writes, joined by a
// colon. The stored password, active_account_id and the entry lookups must all use this same
// string.
const QString ACCOUNT_ID = QStringLiteral("imap:avocat@example.test");

// Reads the file itself rather than parsed entries, so a before and after comparison notices a
// rewrite of any field.
QByteArray registry_bytes() {
  return test_support::read_file(zorva_storage_runtime::production_path_for(mail_accounts_registry::REGISTRY_FILE_NAME));
}

// The account must be in the registry, since the lookup is dereferenced directly. The temporary
// std::string supplies the terminating zero that a string_view does not promise.
QString entry_field(std::string_view field) {
  return account_entries::field_of(*mail_accounts_registry::get_account_by_id(ACCOUNT_ID), std::string(field).c_str());
}

// Reads the value shown on the card. toInt() yields 0 for text that is not a number, so check_page
// also compares the total with the scan results.
int counter(const PJDashboardWindow& window, const char* key) {
  return window.counter_cards().at(QString::fromLatin1(key))->value().toInt();
}

}  // namespace

// One server serves the whole class, while the state and registry are rebuilt for each test. The
// password travels from the in-memory store through the connector environment to the worker, and
// the tests read the outcome from the window, the recorder, the registry and the server's flags.
class TestWindowRefreshDovecot : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The server must be up before its certificate is loaded and before init() asks for its port. A
  // failure here makes Qt Test skip the test functions.
  void initTestCase() {
    QVERIFY2(dovecot_.start(), qPrintable(dovecot_.error()));
    ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
    QVERIFY(!ca_.isEmpty());
  }

  void init() {
    tracking_fixture::reset_state();
    boost::json::array accounts;
    // imap_ssl is false because the port is the server's plain one. The scan_status "ready"
    // written here is the value a failed refresh must still show at the end.
    accounts.push_back({{"provider", "imap"}, {"email", "avocat@example.test"}, {"imap_host", DovecotServer::HOST},
                        {"imap_port", dovecot_.plain_port()}, {"imap_ssl", false}, {"scan_status", "ready"}});
    mail_accounts_registry::save_registry(boost::json::object{
        {"version", 1}, {"active_account_id", ACCOUNT_ID.toStdString()}, {"accounts", accounts}});
  }

  void startup_and_manual_refresh_fill_the_page_read_only() {
    mail_secrets_store::InMemoryMailSecretsStore store;
    store.set_mail_password(ACCOUNT_ID, QString::fromUtf8(DovecotServer::PASSWORD));
    // Taken before the window exists, because showing the window already starts a refresh.
    const QByteArray flags_before = dovecot_.flags_snapshot();
    Recorder recorder;
    PJDashboardWindow window({.collaborators = with_mailbox(recorder, &store)});
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.analysis_status_label()->text().startsWith("Actualisation terminée"), 60000);
    check_page(window);
    QCOMPARE(recorder.warnings, QStringList());

    // The mailbox does not change between the two runs, so the second must end with the same count
    // and therefore the same text.
    const QString completion = window.analysis_status_label()->text();
    // The automatic run's thread may still be winding down: a click then only says that a scan is running.
    const auto click_starts_refresh = [&window] {
      window.refresh_button()->click();
      return window.mail_refresh_running();
    };
    // The macro evaluates the lambda repeatedly and so clicks again at each try, until a click
    // leaves a refresh running.
    QTRY_VERIFY_WITH_TIMEOUT(click_starts_refresh(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.mail_refresh_running(), 60000);
    QCOMPARE(window.analysis_status_label()->text(), completion);
    check_page(window);
    QCOMPARE(dovecot_.flags_snapshot(), flags_before);
    QCOMPARE(dovecot_.flags_snapshot().count('\n'), flags_before.count('\n'));
  }

  void missing_or_wrong_password_data() {
    QTest::addColumn<QString>("password");  // empty: none stored
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("marked");
    // A missing password marks the account for reconnection; the rejected one in the next row must
    // leave the registry alone.
    QTest::newRow("no stored password") << "" << "Mot de passe IMAP absent du Trousseau." << true;
    QTest::newRow("wrong password") << "pas le bon" << scan_failure_messages::CONNECTION_HINT << false;
  }
  void missing_or_wrong_password() {
    QFETCH(QString, password);
    QFETCH(QString, box);
    QFETCH(bool, marked);
    mail_secrets_store::InMemoryMailSecretsStore store;
    if (!password.isEmpty()) store.set_mail_password(ACCOUNT_ID, password);
    const QByteArray registry_before = registry_bytes();
    Recorder recorder;
    PJDashboardWindow window({.collaborators = with_mailbox(recorder, &store)});
    window.run_real_readonly_test();
    // If the request had started nothing, this wait would pass at once, but the comparison of the
    // recorded box would then fail.
    QTRY_VERIFY_WITH_TIMEOUT(!window.mail_refresh_running(), 60000);
    // The recorder joins title and text with "|". Comparing the whole list also rules out a second
    // box.
    QCOMPARE(recorder.warnings, QStringList{"Analyse impossible|" + box});
    if (marked) {
      QCOMPARE(entry_field("connection_status"), QStringLiteral("needs_reauthentication"));
      QCOMPARE(entry_field("last_error_code"), QStringLiteral("authentication_failed"));
      QCOMPARE(entry_field("scan_status"), QStringLiteral("ready"));
    } else {
      // Byte equality covers the connection status, the error code and everything else in the
      // file.
      QCOMPARE(registry_bytes(), registry_before);
    }
  }

 private:
  // The real worker reaching the fixture with this store.
  DashboardWindowCollaborators with_mailbox(Recorder& recorder, mail_secrets_store::MailSecretsStore* store) {
    DashboardWindowCollaborators made = collaborators(recorder);
    // The store is passed by pointer and must outlive the window, so the tests declare it first.
    // The 10-second socket timeout stays below the 60 seconds the tests wait.
    const mail_scan_readonly_adapter::ConnectorEnvironment env{
        .store = store, .engine = {.ca_certificates = ca_, .socket_timeout_ms = 10000}};
    made.refresh_worker_factory = mailbox_refresh::refresh_factory(env);
    return made;
  }

  // One card per sender of the scanned pieces, counters adding up, the completion text's count.
  static void check_page(const PJDashboardWindow& window) {
    const std::vector<attachment_records::ScannedAttachment>& results = window.scan_results();
    QVERIFY(!results.empty());
    QSet<QString> senders;
    for (const auto& item : results) {
      // Only pieces still to file count here. Addresses are trimmed and lowercased, so two
      // spellings of one address give one expected card.
      if (item.status == attachment_records::PieceStatus::A_RANGER) senders.insert(item.mail.from_email.trimmed().toLower());
    }
    QSet<QString> cards;
    for (const attachment_records::Sender* sender : window.filtered_senders()) cards.insert(sender->email.toLower());
    QCOMPARE(cards, senders);
    const int total = counter(window, "total");
    QCOMPARE(total, static_cast<int>(results.size()));
    // Each scanned piece must fall under exactly one of the four statuses: one counted twice or
    // not at all breaks the sum.
    QCOMPARE(counter(window, "a_ranger") + counter(window, "deja_rangees") + counter(window, "ignorees") +
                 counter(window, "erreur"),
             total);
    QCOMPARE(window.analysis_status_label()->text(),
             QStringLiteral("Actualisation terminée : %1 PJ détectées.").arg(results.size()));
  }

  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;
};

QTEST_MAIN(TestWindowRefreshDovecot)
#include "test_window_refresh_dovecot.moc"
