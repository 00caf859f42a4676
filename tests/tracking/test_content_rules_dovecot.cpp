// End to end against the private Dovecot: an attachment ignored by content, its digest taken
// through the real fetch, hides its identical copy in a second message of the same sender.

#include "tracking/attachment_records.h"
#include "tracking/state/ignored_state.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking_fixture.h"

#include "dovecot_server.h"

#include <QTest>

using attachment_records::ScannedAttachment;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using piece_status::PieceStatus;
using test_support::DovecotServer;

namespace {

// Provider, colon and address: it has to agree with the registry entry written in initTestCase,
// because the account, its password and the active account are looked up by this id.
const QString ACCOUNT_ID = QStringLiteral("orange:avocat@example.test");

}  // namespace

class TestContentRulesDovecot : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Runs once for the class, so the server, registry and password are shared by the test
  // functions, unlike what an init() would prepare.
  void initTestCase();
  void ignored_content_hides_the_copy_in_another_message();

 private:
  // Built anew at each call, so it carries the certificates loaded by initTestCase. It points to
  // store_, and so must not outlive this object.
  mail_scan_readonly_adapter::ConnectorEnvironment environment() {
    return {.store = &store_, .engine = {.ca_certificates = ca_, .socket_timeout_ms = 10000}};
  }
  std::vector<ScannedAttachment> scan();
  content_digests::DigestNetwork network() {
    // The lambda captures this object and asks for the environment at each fetch; the network must
    // not outlive the test object.
    return {.allow_network = true, .fetch = [this](const ScannedAttachment& item) {
              return mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(
                  item.mail, environment());
            }};
  }

  DovecotServer dovecot_;
  QList<QSslCertificate> ca_;
  mail_secrets_store::InMemoryMailSecretsStore store_;
};

void TestContentRulesDovecot::initTestCase() {
  // A failure here makes Qt Test skip the test functions, so none runs without a server.
  QVERIFY2(dovecot_.start({.message_count = 12}), qPrintable(dovecot_.error()));
  ca_ = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
  boost::json::array accounts;
  accounts.push_back({{"provider", "orange"}, {"email", "avocat@example.test"},
                      {"imap_host", DovecotServer::HOST}, {"imap_port", dovecot_.tls_port()}, {"imap_ssl", true}});
  mail_accounts_registry::save_registry(
      boost::json::object{{"version", 1}, {"active_account_id", ACCOUNT_ID.toStdString()}, {"accounts", accounts}});
  store_.set_mail_password(ACCOUNT_ID, QString::fromUtf8(DovecotServer::PASSWORD));
  tracking_fixture::reset_state();
  // The scope has a bar where the account id has a colon. Set after the reset, it stands whatever
  // the reset does to the scope.
  account_scopes::set_active_account_scope_v0(QStringLiteral("orange|avocat@example.test"));
}

std::vector<ScannedAttachment> TestContentRulesDovecot::scan() {
  // An unknown id gives a default account here instead of an exception.
  const mail_accounts_registry::MailAccount account =
      mail_accounts_registry::get_account_by_id(ACCOUNT_ID).value_or(mail_accounts_registry::MailAccount{});
  // The limit of 200 is far above the 12 messages of the server and the copy added later, so the
  // scan is not cut short.
  const auto result = mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(
      account, {.max_messages = 200, .environment = environment()});
  // Resolved once and given to every item, so that they all carry the same account.
  const auto identity = mail_account_identity::resolve_scan_account_identity_from_account(account);
  std::vector<ScannedAttachment> items;
  for (const ReadonlyScannedAttachment& item : result.items) {
    items.push_back(attachment_records::readonly_item_to_scanned_attachment(item, {.scan_identity = identity}));
  }
  return items;
}

void TestContentRulesDovecot::ignored_content_hides_the_copy_in_another_message() {
  std::vector<ScannedAttachment> first = scan();
  const auto acte = std::find_if(first.begin(), first.end(), [](const ScannedAttachment& item) {
    return item.mail.filename == QLatin1String("acte") && item.mail.message_id == QLatin1String("7");
  });
  // Guards the dereferences below: the iterator equals end() when message 7 has no such
  // attachment.
  QVERIFY(acte != first.end());
  // The cache folder may already hold files, so the test compares its listing before and after
  // instead of expecting it empty.
  const QStringList preview_before = QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).entryList(QDir::Files);

  attachment_records::Attachment displayed = attachment_records::scanned_attachment_to_attachment(*acte);
  QString sha;
  tracking_fixture::on_worker([&] {
    // The pointer leads into the vector of the first scan, which must not change until the worker
    // has finished.
    sha = ignored_state::complete_ignored_content_rule_v2_v0(
        displayed, {.sender = acte->mail.from_email, .scan_item = &*acte, .network = network()});
  });
  // A SHA-256 digest has 32 bytes, written as 64 hexadecimal digits; an empty text, as after a
  // failed fetch, would not pass.
  QCOMPARE(sha.size(), 64);

  // The same sender sends the same document again: a copy of message 7 under a new UID.
  dovecot_.doveadm({QStringLiteral("copy"), QStringLiteral("-u"), QString::fromUtf8(DovecotServer::USER),
                    QStringLiteral("INBOX"), QStringLiteral("mailbox"), QStringLiteral("INBOX"), QStringLiteral("uid"),
                    QStringLiteral("7")});
  std::vector<ScannedAttachment> second = scan();
  tracking_fixture::on_worker([&] { ignored_state::apply_persistent_ignored_status_to_scan_results(second, network()); });

  int copies = 0;
  for (const ScannedAttachment& item : second) {
    const bool is_acte = item.mail.filename == QLatin1String("acte") && item.mail.file_ext == QLatin1String("pdf");
    // Message 7 had its digest taken when it was ignored; the check concerns the copy, whose
    // digest the refresh itself must obtain.
    if (is_acte && item.mail.message_id != QLatin1String("7")) {
      ++copies;
      QCOMPARE(item.content_sha256, sha);
    }
    // Both the original and its copy must be hidden, and every other attachment must stay to be
    // filed, so a rule that hides too much fails too.
    QCOMPARE(item.status, is_acte ? PieceStatus::IGNOREE : PieceStatus::A_RANGER);
  }
  // Without this count the loop would also pass if the copy had never reached the mailbox.
  QCOMPARE(copies, 1);
  QCOMPARE(QDir(mail_scan_readonly_adapter::PREVIEW_CACHE_DIR()).entryList(QDir::Files), preview_before);
}

QTEST_GUILESS_MAIN(TestContentRulesDovecot)
#include "test_content_rules_dovecot.moc"
