// The Microsoft mailbox scan against the private Dovecot over XOAUTH2, with a loopback token
// endpoint for the refreshes: listing, existence test, download, the token of one refresh,
// and the read-only adapter's scan, source checks and fetch of a Microsoft account.

#include "foundation/zorva_refresh_execution_context.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"
#include "mail/connectors/microsoft/mail_microsoft_scan_service.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"

#include "dovecot_server.h"
#include "output_capture.h"
#include "test_support.h"
#include "token_endpoint_stub.h"
#include "token_file_tampering.h"

#include <QDateTime>
#include <QFile>
#include <QTest>

namespace scan = mail_microsoft_scan_service;
namespace account_service = mail_microsoft_account_service;
using test_support::DovecotServer;
using test_support::thrown_text;
using token_endpoint_stub::Reply;
using token_endpoint_stub::Request;
using token_file_tampering::Damage;

namespace {

// Must stay equal to the provider, a colon and the address of the Dovecot user, since the registry
// derives the id from those two; initTestCase checks that they agree.
const QString ACCOUNT_ID = QStringLiteral("microsoft:avocat@example.test");
// The token endpoint hands this token out and Dovecot is told to accept it, so an operation that
// succeeds after a refresh has really logged in with the new token.
const char* const REFRESHED_TOKEN = "jeton-rafraichi-ms-4P7";
const char* const REFRESH_TOKEN = "jeton-renouvellement-ms-9Z1";

// A negative value gives a token that is already expired: -100 puts the expiry 100 seconds in the
// past and forces a refresh at the next use.
boost::json::object tokens(qint64 expires_in) {
  return {{"access_token", DovecotServer::GOOD_TOKEN},
          {"refresh_token", REFRESH_TOKEN},
          {"_expires_at", QDateTime::currentSecsSinceEpoch() + expires_in}};
}

// The answer carries no refresh token, as a token endpoint may do. The saved record must then keep
// the one it had, which one_token_per_refresh checks.
Reply refreshed_answer(const Request&) {
  return {.status = 200,
          .body = QByteArray("{\"token_type\":\"Bearer\",\"expires_in\":3600,\"access_token\":\"") + REFRESHED_TOKEN + "\"}"};
}

// Subject and sender are left empty so that the default texts show up in the converted summary,
// and the body is filled so that its removal can be seen.
mail_message_summary::MessageSummary summary_with(const QList<mail_message_summary::AttachmentMeta>& attachments) {
  mail_message_summary::MessageSummary summary;
  summary.id = QStringLiteral("42");
  summary.body = QStringLiteral("corps");
  summary.attachments = attachments;
  return summary;
}

}  // namespace

// One Dovecot server, one token endpoint and one password store serve all tests, while init()
// restores the token file and the endpoint's answer before each. Operations receive their servers
// through environment(), so nothing goes to the real Microsoft hosts. Qt Test runs the slots in
// the order they are declared, and the last one expunges a message and renumbers the folder: a
// test added after it would no longer find the mailbox described by initTestCase.
class TestMicrosoftScan : public QObject {
  Q_OBJECT

 private:
  DovecotServer dovecot_;
  // Created in initTestCase and dereferenced by environment(), so nothing may ask for an
  // environment before that.
  std::unique_ptr<token_endpoint_stub::TokenEndpointStub> endpoint_;
  // Lives as long as the test object, so the key made by the first save still opens the token
  // files in later tests.
  mail_secrets_store::InMemoryMailSecretsStore store_;

  // Built anew at each call from the ports and origins the servers really got. Two separate TLS
  // servers are involved, one for IMAP and one for tokens, so the certificate authorities of both
  // go into one list; without either, operations that need that server would fail.
  account_service::MicrosoftServiceEnvironment environment() {
    QList<QSslCertificate> trusted = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
    trusted += endpoint_->ca();
    return {.store = &store_,
            .endpoints = {.authority = endpoint_->origin(),
                          .imap_host = QString::fromLatin1(DovecotServer::HOST),
                          .imap_port = dovecot_.tls_port(),
                          .ca_certificates = trusted}};
  }
  scan::MailboxCallOptions options() { return {.environment = environment()}; }
  // The adapter has an environment type of its own, so the same store and Microsoft endpoints are
  // repacked here and both layers reach the same servers.
  mail_scan_readonly_adapter::ConnectorEnvironment connector_environment() {
    const account_service::MicrosoftServiceEnvironment microsoft = environment();
    return {.store = &store_, .microsoft = microsoft.endpoints};
  }
  // Dereferences the result of the lookup, so it may be used only once initTestCase has saved the
  // registry.
  mail_accounts_registry::MailAccount entry() { return *mail_accounts_registry::get_account_by_id(ACCOUNT_ID); }
  void save_tokens(qint64 expires_in) { account_service::save_account_tokens(ACCOUNT_ID, tokens(expires_in), &store_); }

 private Q_SLOTS:
  void initTestCase() {
    // The twelve messages get the UIDs 1 to 12, on which the expected ids in the tests rest. The
    // extra token leads to the same user as the usual one, so the mailbox looks the same before
    // and after a refresh.
    QVERIFY2(dovecot_.start({.message_count = 12,
                             .extra_tokens = {{QString::fromLatin1(REFRESHED_TOKEN), QString::fromLatin1(DovecotServer::USER)}}}),
             qPrintable(dovecot_.error()));
    endpoint_ = std::make_unique<token_endpoint_stub::TokenEndpointStub>(refreshed_answer);
    boost::json::array accounts;
    // Only provider and address are given; the account id is derived from them. Boost.JSON turns a
    // braced list of pairs that each begin with a string into an object.
    accounts.push_back({{"provider", "microsoft"}, {"email", DovecotServer::USER}});
    mail_accounts_registry::save_registry(boost::json::object{{"version", 1}, {"active_account_id", ""}, {"accounts", accounts}});
    QVERIFY(mail_accounts_registry::account_exists(ACCOUNT_ID));
  }
  // Runs before each test and each data row. Tests delete, expire or damage the token file and
  // replace the endpoint's answer, so both are put back here.
  void init() {
    save_tokens(3600);
    endpoint_->set_handler(refreshed_answer);
  }

  void summaries_take_the_microsoft_form() {
    // The three attachments cover the three cases of an id: without prefix, with the prefix in
    // capitals, and empty. The first also carries bytes, to show that a summary drops them.
    mail_message_summary::AttachmentMeta plain{.filename = "a.pdf", .mime_type = "", .attachment_id = "42|2", .size = 0, .data = "octets"};
    mail_message_summary::AttachmentMeta prefixed{.filename = "b.pdf", .mime_type = "", .attachment_id = "MS:42|3"};
    mail_message_summary::AttachmentMeta nameless{.filename = "c.pdf", .mime_type = "", .attachment_id = ""};
    const mail_message_summary::MessageSummary out = scan::to_microsoft_summary(summary_with({plain, prefixed, nameless}));
    QCOMPARE(out.id, QStringLiteral("ms:42"));
    QCOMPARE(out.subject, QStringLiteral("Sans sujet"));
    QCOMPARE(out.from, QStringLiteral("Inconnu"));
    QCOMPARE(out.body, QString());
    QCOMPARE(out.attachments.at(0).attachment_id, QStringLiteral("ms:42|2"));
    QCOMPARE(out.attachments.at(0).data, QByteArray());
    // A prefix is recognised whatever its case and left as written, so it is never doubled.
    QCOMPARE(out.attachments.at(1).attachment_id, QStringLiteral("MS:42|3"));
    // An attachment without an id gets one from the message id and its place in the list counted
    // from 1: the third becomes ms:42|3.
    QCOMPARE(out.attachments.at(2).attachment_id, QStringLiteral("ms:42|3"));
    mail_message_summary::MessageSummary already = summary_with({});
    already.id = QStringLiteral("MS:7");
    QCOMPARE(scan::to_microsoft_summary(already).id, QStringLiteral("MS:7"));
  }

  // Blanks are removed both around the id and after the prefix. The prefix alone gives an empty
  // UID, which the operations below refuse or report as unknown.
  void bare_uids_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("uid");
    QTest::newRow("prefixed") << "ms:42" << "42";
    QTest::newRow("capitals") << "MS:42" << "42";
    QTest::newRow("blanks") << " ms: 42 " << "42";
    QTest::newRow("prefix alone") << "ms:" << "";
    QTest::newRow("bare") << "42" << "42";
  }
  void bare_uids() {
    QFETCH(QString, id);
    QFETCH(QString, uid);
    QCOMPARE(scan::bare_uid(id), uid);
  }

  // The code is found by looking for words in the error text, and several rows hold words of more
  // than one kind, so the order in which the rules are tried is part of what is tested.
  void classification_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");
    QTest::newRow("timeout") << "Read timeout" << "network_error";
    // The text speaks of a token error too, but invalid_grant decides: the user has to sign in
    // again.
    QTest::newRow("invalid_grant") << "HTTP 400 token error: invalid_grant | AADSTS70000" << "authorization_expired";
    QTest::newRow("interaction") << "interaction_required" << "interaction_required";
    QTest::newRow("auth fail") << "AUTHENTICATE failed" << "authentication_failed";
    QTest::newRow("token missing") << "refresh_token manquant, token absent" << "token_missing";
    QTest::newRow("refused") << "accès refusé" << "access_denied";
    // Naming the token endpoint does not make this a token problem; the refused connection
    // decides.
    QTest::newRow("network") << "URLError token endpoint: Connection refused" << "network_error";
    QTest::newRow("other") << "quelque chose" << "unknown_error";
  }
  void classification() {
    QFETCH(QString, text);
    QFETCH(QString, code);
    QCOMPARE(scan::classify_scan_error(std::runtime_error(text.toStdString())), code);
  }

  void listing_pages() {
    // Without a page token the listing starts at the newest message and goes down by UID, so ten
    // of twelve messages are 12 to 3.
    const mail_message_summary::ListingPage first = scan::get_last_emails_for_account(ACCOUNT_ID, 10, {}, options());
    QStringList ids;
    for (const auto& message : first.messages) ids.append(message.id);
    QCOMPARE(ids, (QStringList{"ms:12", "ms:11", "ms:10", "ms:9", "ms:8", "ms:7", "ms:6", "ms:5", "ms:4", "ms:3"}));
    // The page token counts the messages already listed. Passing 10 back skips those ten and
    // leaves 12 - 10 = 2, and that page has no successor.
    QCOMPARE(first.next_page_token, std::optional(QStringLiteral("10")));
    for (const auto& message : first.messages) {
      QVERIFY(!message.uidvalidity.isEmpty());
      QCOMPARE(message.body, QString());
      for (const auto& attachment : message.attachments) {
        // An attachment id starts with the id of its message and a bar, such as ms:12|, so the
        // message can be found again from the attachment alone.
        QVERIFY2(attachment.attachment_id.startsWith(message.id + u'|'), qPrintable(attachment.attachment_id));
        QVERIFY(attachment.data.isEmpty());
      }
    }
    // A page token that is not a number, is negative or is empty falls back to the first page
    // instead of failing.
    for (const QString& unreadable : {QStringLiteral("x"), QStringLiteral("-1"), QString()}) {
      const auto page = scan::get_last_emails_for_account(ACCOUNT_ID, 10, unreadable, options());
      QCOMPARE(page.messages.first().id, QStringLiteral("ms:12"));
    }
    const auto last = scan::get_last_emails_for_account(ACCOUNT_ID, 10, QStringLiteral("10"), options());
    QCOMPARE(last.messages.size(), 2);
    QCOMPARE(last.next_page_token, std::nullopt);
  }

  void existence_test() {
    // Five ids go in and four statuses come out: the repeated ms:3 is merged. Results are keyed by
    // the bare UID, except ms: alone, which has none and keeps its own text as key.
    const QHash<QString, QString> statuses = scan::check_message_uids_exist_for_account(
        ACCOUNT_ID, {"ms:3", "ms:3", "4", "ms:", "999"}, {}, options());
    QCOMPARE(statuses.value("3"), QStringLiteral("exists"));
    QCOMPARE(statuses.value("4"), QStringLiteral("exists"));
    QCOMPARE(statuses.value("999"), QStringLiteral("missing"));
    QCOMPARE(statuses.value("ms:"), QStringLiteral("unknown"));
    QCOMPARE(statuses.size(), 4);
    // Without account id nothing is asked: a server that cannot be reached changes nothing.
    scan::MailboxCallOptions unreachable = options();
    // Nothing is expected to listen on port 1, so an attempted connection would show up as an
    // error instead of the unknown statuses below.
    unreachable.environment.endpoints.imap_port = 1;
    const QHash<QString, QString> unknown = scan::check_message_uids_exist_for_account(" ", {"ms:3", "4"}, {}, unreachable);
    QCOMPARE(unknown, (QHash<QString, QString>{{"3", "unknown"}, {"4", "unknown"}}));
    // A UID recorded under another UIDVALIDITY is not taken as missing.
    const QHash<QString, QString> renumbered =
        scan::check_message_uids_exist_for_account(ACCOUNT_ID, {"ms:3"}, {{"3", "1"}}, options());
    // Under another UIDVALIDITY the same number may belong to a different message, so neither
    // exists nor missing would be a sound answer. The recorded value 1 is looked up by the bare
    // UID.
    QCOMPARE(renumbered.value("3"), QStringLiteral("uidvalidity_changed"));
  }

  void download() {
    // Compared byte for byte with the message as it was seeded: nothing may be decoded or
    // rewritten on the way.
    QCOMPARE(scan::download_raw_email_for_account(ACCOUNT_ID, "ms:7", {}, options()), dovecot_.seed_bytes(7));
    // An id without a UID is a fault of the call and gives a code of its own; a well-formed UID
    // that the folder does not hold gives attachment_not_found instead.
    QCOMPARE(thrown_text([&] { scan::download_raw_email_for_account(ACCOUNT_ID, "ms:", {}, options()); }),
             QStringLiteral("invalid_configuration"));
    QCOMPARE(thrown_text([&] { scan::download_raw_email_for_account(ACCOUNT_ID, "ms:99999", {}, options()); }),
             QStringLiteral("attachment_not_found"));
  }

  void token_failures() {
    // The cases go one step further each time: a blank id, an id missing from the registry, then a
    // registered account without a token file. Each stops at its own code.
    QCOMPARE(thrown_text([&] { scan::get_last_emails_for_account("  ", 10, {}, options()); }),
             QStringLiteral("invalid_configuration"));
    QCOMPARE(thrown_text([&] { scan::get_last_emails_for_account("microsoft:inconnu@example.test", 10, {}, options()); }),
             QStringLiteral("identity_missing"));
    account_service::delete_account_tokens(ACCOUNT_ID);
    QCOMPARE(thrown_text([&] { scan::get_last_emails_for_account(ACCOUNT_ID, 10, {}, options()); }),
             QStringLiteral("token_missing"));
    // An expired token whose refresh is refused.
    save_tokens(-100);
    // Refuses the refresh as Microsoft does for a withdrawn grant: status 400 with invalid_grant
    // in the body. The handler stays in place until init() runs again.
    endpoint_->set_handler([](const Request&) {
      return Reply{.status = 400, .body = "{\"error\":\"invalid_grant\",\"error_description\":\"AADSTS70000: expired\"}"};
    });
    const QString code = thrown_text([&] { scan::get_last_emails_for_account(ACCOUNT_ID, 10, {}, options()); });
    // The text thrown is the code itself, not a sentence; scan_error_message_for_code turns it
    // into what the user reads.
    QCOMPARE(code, QStringLiteral("authorization_expired"));
    QCOMPARE(scan::scan_error_message_for_code(code), QStringLiteral("Autorisation Microsoft expirée."));
    // A token the server refuses.
    account_service::save_account_tokens(
        ACCOUNT_ID, {{"access_token", "jeton-inconnu"}, {"_expires_at", QDateTime::currentSecsSinceEpoch() + 3600}}, &store_);
    // By its date this token is still good for an hour, so no refresh is tried and it is the IMAP
    // server that refuses it.
    QCOMPARE(thrown_text([&] { scan::get_last_emails_for_account(ACCOUNT_ID, 10, {}, options()); }),
             QStringLiteral("authentication_failed"));
  }

  // A token file that fails its authentication reads as an expired authorization for every
  // operation, and stays as it was for the next sign-in to replace.
  void refused_token_file_data() {
    QTest::addColumn<Damage>("damage");
    QTest::newRow("one byte altered") << Damage::altered_byte;
    QTest::newRow("cut short") << Damage::cut_short;
  }
  void refused_token_file() {
    QFETCH(Damage, damage);
    // The returned bytes are what the file now holds. They are checked to be non-empty because
    // they serve as the reference for the last comparison.
    const QByteArray damaged = token_file_tampering::damage_token_file(ACCOUNT_ID, damage);
    QVERIFY(!damaged.isEmpty());
    const QString expired = QStringLiteral("authorization_expired");
    QCOMPARE(thrown_text([&] { scan::get_last_emails_for_account(ACCOUNT_ID, 10, {}, options()); }), expired);
    QCOMPARE(thrown_text([&] { scan::check_message_uids_exist_for_account(ACCOUNT_ID, {"ms:3"}, {}, options()); }), expired);
    QCOMPARE(thrown_text([&] { scan::download_raw_email_for_account(ACCOUNT_ID, "ms:4", {}, options()); }), expired);
    // None of the three operations may delete, repair or rewrite the file they could not open.
    QCOMPARE(test_support::read_file(token_file_tampering::token_file(ACCOUNT_ID)), damaged);
  }

  void one_token_per_refresh() {
    save_tokens(-100);  // expired: the first operation refreshes it
    // The endpoint keeps counting across all tests, so only the difference from this point means
    // anything.
    const int before = endpoint_->requests().size();
    test_support::OutputCapture capture;
    {
      // The operations are not handed this object; they find the context while it is alive. It
      // must therefore stay in scope around all three calls, and its counters are read before it
      // ends.
      auto refresh = zorva_refresh_execution_context::refresh_execution_context("microsoft");
      scan::get_last_emails_for_account(ACCOUNT_ID, 5, {}, options());
      scan::check_message_uids_exist_for_account(ACCOUNT_ID, {"ms:3"}, {}, options());
      scan::download_raw_email_for_account(ACCOUNT_ID, "ms:4", {}, options());
      const auto& counts = refresh.context().counts();
      // The first call loads, refreshes and saves the token. The other two take it from the
      // context, so both counts stay at 1 and the endpoint sees a single request.
      QCOMPARE(counts.at("token_load"), 1);
      QCOMPARE(counts.at("token_save"), 1);
      QCOMPARE(refresh.context().get_microsoft_token().access_token, QString::fromLatin1(REFRESHED_TOKEN));
    }
    QCOMPARE(endpoint_->requests().size(), before + 1);
    const auto saved = account_service::load_account_tokens(ACCOUNT_ID, &store_);
    QCOMPARE(saved->at("access_token").as_string(), REFRESHED_TOKEN);
    // The endpoint sent no refresh token, so the old one must have been carried over into the
    // saved record. Losing it would force a new sign-in an hour later.
    QCOMPARE(saved->at("refresh_token").as_string(), REFRESH_TOKEN);
    {
      // A valid token is not rewritten inside a refresh.
      auto refresh = zorva_refresh_execution_context::refresh_execution_context("microsoft");
      scan::check_message_uids_exist_for_account(ACCOUNT_ID, {"ms:3"}, {}, options());
      // The file now holds the token refreshed above, valid for another hour, so there is nothing
      // new to write and the save is counted as skipped.
      QCOMPARE(refresh.context().counts().at("token_save_skipped"), 1);
    }
    const QByteArray output = capture.finish();
    // The whole run, including the refresh, is searched for the old token, the new one and the
    // refresh token.
    for (const char* secret : {REFRESHED_TOKEN, REFRESH_TOKEN, DovecotServer::GOOD_TOKEN}) QVERIFY2(!output.contains(secret), secret);
  }

  void adapter_scan_checks_and_fetch() {
    // Taken before anything touches the mailbox. Reading a message over IMAP can mark it as seen,
    // so unchanged flags show that scan, fetch and check only looked.
    const QByteArray flags = dovecot_.flags_snapshot();
    // Message 7 is passed as already filed, so its attachments must carry the other status but
    // still be listed.
    const mail_scan_readonly_adapter::ScanResult result = mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(
        entry(), {.max_messages = 50, .ranged_ids = QSet<QString>{"ms:7"}, .environment = connector_environment()});
    QVERIFY(!result.items.isEmpty());
    std::optional<mail_scan_readonly_adapter::ReadonlyScannedAttachment> bare_pdf;
    for (const auto& item : result.items) {
      QCOMPARE(item.provider, QStringLiteral("microsoft"));
      QVERIFY(item.message_id.startsWith("ms:"));
      QVERIFY(!item.uidvalidity.isEmpty());
      QCOMPARE(item.folder, QStringLiteral("INBOX"));
      QCOMPARE(item.status, item.message_id == QLatin1String("ms:7") ? mail_scan_readonly_adapter::STATUS_DEJA_RANGEE
                                                                      : mail_scan_readonly_adapter::STATUS_A_RANGER);
      if (item.message_id == QLatin1String("ms:7")) bare_pdf = item;
    }
    QVERIFY(bare_pdf);

    const QString path = mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(*bare_pdf, connector_environment());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray fetched = file.readAll();
    QVERIFY(fetched.startsWith("%PDF"));
    // The expected bytes are cut straight from the seeded message, so this compares the download
    // through the server with a path that never uses it.
    QCOMPARE(fetched, mail_scan_readonly_adapter::find_attachment_bytes_imap(*bare_pdf, dovecot_.seed_bytes(7)));

    const auto checks = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
        entry(), {"ms:7", "ms:99999"}, {.environment = connector_environment()});
    QCOMPARE(checks.value("ms:7").status, QStringLiteral("EXISTS"));
    QCOMPARE(checks.value("ms:7").reason, QStringLiteral("microsoft_exists"));
    QCOMPARE(checks.value("ms:99999").status, QStringLiteral("CONFIRMED_MISSING"));
    QCOMPARE(checks.value("ms:99999").reason, QStringLiteral("microsoft_missing"));
    // Has to come before the expunge below, which changes the mailbox on purpose.
    QCOMPARE(dovecot_.flags_snapshot(), flags);

    // An expunged message: the fetch ends as an unavailable source.
    dovecot_.doveadm({"expunge", "-u", DovecotServer::USER, "mailbox", "INBOX", "uid", "7"});
    // The attachment was scanned while message 7 still existed. The fetch now finds no message
    // under that UID and reports the source as unavailable.
    QCOMPARE(thrown_text([&] { mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(*bare_pdf, connector_environment()); }),
             QStringLiteral("source_message_unavailable"));

    // A renumbered folder: the fetch refuses and the check cannot tell.
    mail_scan_readonly_adapter::ReadonlyScannedAttachment other = result.items.first();
    // Adding 1000 makes the folder's UIDVALIDITY differ from the one recorded in the scan, while
    // the messages themselves stay where they are.
    dovecot_.set_uid_validity(other.uidvalidity.toUInt() + 1000);
    QCOMPARE(thrown_text([&] { mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(other, connector_environment()); }),
             QString::fromUtf8(imap_generic::RENUMBERED_MESSAGE));
    const auto renumbered = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
        entry(), {other.message_id}, {.recorded_uidvalidity = {{other.message_id, other.uidvalidity}}, .environment = connector_environment()});
    // Although the server answers, the old UID proves nothing any more. UNKNOWN keeps the source
    // from being declared missing on the strength of a number that now means something else.
    QCOMPARE(renumbered.value(other.message_id).status, QStringLiteral("UNKNOWN"));

    // A Microsoft failure leaves the sources for later.
    mail_scan_readonly_adapter::ConnectorEnvironment down = connector_environment();
    // Only the IMAP port is changed, so the token is still good and the failure comes from the
    // connection.
    down.microsoft.imap_port = 1;
    const auto unreachable = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
        entry(), {"ms:3"}, {.environment = down});
    // An unreachable server must not look like a lost message: only an answer from the mailbox
    // itself may lead to CONFIRMED_MISSING.
    QCOMPARE(unreachable.value("ms:3").status, QStringLiteral("TEMPORARY_ERROR"));
  }
};

QTEST_GUILESS_MAIN(TestMicrosoftScan)
#include "test_microsoft_scan.moc"
