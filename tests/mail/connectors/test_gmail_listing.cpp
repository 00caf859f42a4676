// The Gmail listing, probe, downloads and the adapter's Gmail branches against the stand-in.
#include "mail/connectors/gmail/gmail_engine.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"

#include "foundation/zorva_refresh_execution_context.h"
#include "gmail_fixture.h"
#include "output_capture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QtTest>

using namespace mail_gmail_account_service;
using gmail_fixture::part;
using test_support::StandInMessage;

namespace {

using gmail_fixture::ACCOUNT;
using gmail_fixture::EMAIL;

// The names are derived from the id so that a test can compute what it expects: id 3 gives the
// subject "Dossier 3", the file acte-3.pdf and the attachment ATT-3 of 120 bytes. The delay holds
// back the answer for this message, which lets a test change the order of arrival.
StandInMessage message_with_attachment(const QString& id, int delay_ms = 0) {
  const boost::json::object payload = gmail_fixture::with_headers(
      part(QStringLiteral("multipart/mixed"), {}, {}, {},
           {part(QStringLiteral("text/plain"), {}, {}, "Bonjour"),
            part(QStringLiteral("application/pdf"), QStringLiteral("acte-%1.pdf").arg(id), QStringLiteral("ATT-") + id,
                 QByteArray(120, 'x'))}),
      QStringLiteral("Dossier ") + id, QStringLiteral("Client <client@example.test>"));
  return {.id = id, .payload = gmail_fixture::json_text(payload), .delay_ms = delay_ms};
}

}  // namespace

class TestGmailListing : public QObject {
  Q_OBJECT

  std::unique_ptr<test_support::GoogleStandIn> google_;
  std::unique_ptr<QTemporaryDir> home_;
  GoogleEndpoints endpoints() const { return gmail_fixture::endpoints_of(*google_); }

  void sign_in(bool expired = false) {
    write_gmail_credentials_atomically(ACCOUNT, gmail_fixture::stand_in_credentials(*google_, EMAIL, expired));
  }
  // A detail fetch is recognised by format=full. The list request and the probes, which ask for
  // format=minimal, are not counted.
  int detail_requests() const {
    int count = 0;
    for (const auto& request : google_->gmail_requests()) {
      if (request.query().value(QStringLiteral("format")) == QLatin1String("full")) ++count;
    }
    return count;
  }

 private Q_SLOTS:
  void initTestCase() { QVERIFY((google_ = gmail_fixture::started_google())); }
  void init() {
    home_ = gmail_fixture::fresh_home(*google_);
    google_->set_messages({});
    google_->set_listed_ids(std::nullopt);
    google_->set_next_page_token({});
    google_->server().reset_counts();
    sign_in();
  }

  // A page without messages is not the last page as long as it carries a token. The token must
  // reach the caller, or the listing would stop early. With no ids there is nothing to fetch in
  // detail.
  void an_empty_listing_keeps_the_next_token() {
    google_->set_next_page_token(QStringLiteral("NEXT-2"));
    const auto page = get_last_emails_for_account(ACCOUNT, 20, QStringLiteral("PAGE-1"), endpoints());
    QVERIFY(page.messages.isEmpty());
    QCOMPARE(page.next_page_token, std::optional<QString>(QStringLiteral("NEXT-2")));
    QCOMPARE(detail_requests(), 0);
    const auto list = google_->gmail_requests().value(0).query();
    // Sent mail, drafts and the trash are excluded by the query itself, so they take up none of
    // the 20 places requested.
    QCOMPARE(list.value(QStringLiteral("q")), QStringLiteral("-in:sent -in:drafts -in:trash"));
    QCOMPARE(list.value(QStringLiteral("maxResults")), QStringLiteral("20"));
    QCOMPARE(list.value(QStringLiteral("pageToken")), QStringLiteral("PAGE-1"));
  }

  // The result must follow the list, not the order in which the answers arrive, although the
  // details are fetched in parallel.
  void summaries_come_in_list_order() {
    QList<StandInMessage> messages;
    // The first message waits 100 ms and the last 100 - 10 * 9 = 10 ms, so later messages tend to
    // answer before earlier ones.
    for (int index = 0; index < 10; ++index) messages << message_with_attachment(QString::number(index), 100 - 10 * index);
    google_->set_messages(messages);
    // One listed id is blank. It must be skipped without a request: eleven ids lead to ten details
    // and ten summaries.
    google_->set_listed_ids(QStringList{"0", "1", " ", "2", "3", "4", "5", "6", "7", "8", "9"});
    const auto page = get_last_emails_for_account(ACCOUNT, 50, {}, endpoints());
    QCOMPARE(page.messages.size(), 10);
    QCOMPARE(page.next_page_token, std::nullopt);
    for (int index = 0; index < 10; ++index) {
      const auto& summary = page.messages[index];
      QCOMPARE(summary.id, QString::number(index));
      QCOMPARE(summary.subject, QStringLiteral("Dossier %1").arg(index));
      QCOMPARE(summary.from, QStringLiteral("Client <client@example.test>"));
      QCOMPARE(summary.date, QStringLiteral("Mon, 1 Dec 2025 10:00:00 +0100"));
      // The account listing leaves the body empty, even though the message has a text part.
      // Subject, sender, date and attachments are filled.
      QCOMPARE(summary.body, QString());
      QCOMPARE(summary.attachments.size(), 1);
      QCOMPARE(summary.attachments[0].attachment_id, QStringLiteral("ATT-%1").arg(index));
      QCOMPARE(summary.attachments[0].size, 120);
    }
    QCOMPARE(detail_requests(), 10);
    // The two bounds belong together: the upper one keeps the number of workers limited, the lower
    // one shows that at least two requests were really under way at once.
    QVERIFY(google_->server().max_in_flight() <= GMAIL_SCAN_MAX_WORKERS);
    QVERIFY(google_->server().max_in_flight() >= 2);
  }

  void what_a_payload_gives_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("attachments");
    QTest::addColumn<QString>("subject");
    using gmail_fixture::json_text;
    QTest::newRow("no headers") << json_text(part("text/plain", {}, {}, "x")) << QStringList() << QString();
    // A file name is not enough to make an attachment; this part has no attachment id and is left
    // out.
    QTest::newRow("named inline part is no attachment")
        << json_text(part("multipart/mixed", {}, {}, {}, {part("image/png", "logo.png", {}, "PNGDATA")})) << QStringList()
        << QString();
    // Both files end up under one more multipart, the root. With five wrappers profond.pdf lies
    // six levels below it and is lost; with four, cinq.pdf lies five levels down and is still
    // found. This is the exact limit of the field mask.
    boost::json::object deep = part("application/pdf", "profond.pdf", "ATT-DEEP");
    boost::json::object five = part("application/pdf", "cinq.pdf", "ATT-FIVE");
    for (int level = 0; level < 5; ++level) deep = part("multipart/mixed", {}, {}, {}, {deep});
    for (int level = 0; level < 4; ++level) five = part("multipart/mixed", {}, {}, {}, {five});
    QTest::newRow("six levels down is out of the mask")
        << json_text(part("multipart/mixed", {}, {}, {}, {deep, five})) << QStringList{"cinq.pdf"} << QString();
  }
  // A payload without headers must give empty texts for subject and sender, and the message itself
  // stays in the page.
  void what_a_payload_gives() {
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, attachments);
    QFETCH(QString, subject);
    google_->set_messages({{.id = "m1", .payload = payload}});
    const auto page = get_last_emails_for_account(ACCOUNT, 20, {}, endpoints());
    QCOMPARE(page.messages.size(), 1);
    QCOMPARE(page.messages[0].subject, subject);
    QCOMPARE(page.messages[0].from, QString());
    QStringList names;
    for (const auto& attachment : page.messages[0].attachments) names << attachment.filename;
    QCOMPARE(names, attachments);
    // One message: fetched on the account's own client, with the exact mask.
    const auto details = google_->gmail_requests(QStringLiteral("/gmail/v1/users/me/messages/"));
    QCOMPARE(details.size(), 1);
    QCOMPARE(details[0].query().value(QStringLiteral("fields")), QString::fromLatin1(GMAIL_SCAN_MESSAGE_FIELDS));
  }

  // All 200 details need a valid token, yet it may be refreshed only once, with the new one shared
  // by the workers. The order of the list must hold for this size as well.
  void two_hundred_messages_with_an_expired_token() {
    sign_in(true);
    QList<StandInMessage> messages;
    for (int index = 0; index < 200; ++index) messages << message_with_attachment(QStringLiteral("m%1").arg(index), 2);
    google_->set_messages(messages);
    // Clears the counters just before the call, so the numbers below belong to this one listing.
    google_->server().reset_counts();
    const auto page = get_last_emails_for_account(ACCOUNT, 200, {}, endpoints());
    QCOMPARE(page.messages.size(), 200);
    for (int index = 0; index < 200; ++index) QCOMPARE(page.messages[index].id, QStringLiteral("m%1").arg(index));
    QCOMPARE(google_->token_requests(), 1);
    // Counts the distinct connections used for details. At most 4 for 200 requests means that
    // connections are reused, with 50 or more requests on each on average, instead of one being
    // opened per message.
    QSet<int> detail_connections;
    int lists = 0;
    for (const auto& request : google_->gmail_requests()) {
      // The list request has the bare path without an id. It carries other parameters than a
      // detail, so it is counted apart and skips the checks on mask and format.
      if (request.path() == QLatin1String("/gmail/v1/users/me/messages")) {
        ++lists;
        continue;
      }
      detail_connections.insert(request.connection);
      QCOMPARE(request.query().value(QStringLiteral("fields")), QString::fromLatin1(GMAIL_SCAN_MESSAGE_FIELDS));
      QCOMPARE(request.query().value(QStringLiteral("format")), QStringLiteral("full"));
    }
    QCOMPARE(lists, 1);
    QCOMPARE(detail_requests(), 200);
    QVERIFY2(detail_connections.size() <= 4, qPrintable(QString::number(detail_connections.size())));
    QVERIFY(google_->server().max_in_flight() <= 4);
  }

  // A Retry-After header makes no difference, whether it is an hour or a word that is not a
  // number: the error is passed on at once with its status.
  void a_failed_detail_fails_the_listing_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retry_after");
    QTest::newRow("404") << 404 << QByteArray();
    QTest::newRow("429 with an hour to wait") << 429 << QByteArray("3600");
    QTest::newRow("429 demain") << 429 << QByteArray("demain");
    QTest::newRow("500") << 500 << QByteArray();
  }
  // One bad message out of twelve fails the whole listing. The caller gets the exception with the
  // HTTP status and not a page that silently lacks a message.
  void a_failed_detail_fails_the_listing() {
    QFETCH(int, status);
    QFETCH(QByteArray, retry_after);
    QList<StandInMessage> messages;
    for (int index = 0; index < 12; ++index) messages << message_with_attachment(QString::number(index));
    messages[7].status = status;
    if (!retry_after.isEmpty()) messages[7].headers = {{"Retry-After", retry_after}};
    google_->set_messages(messages);
    QElapsedTimer clock;
    clock.start();
    try {
      get_last_emails_for_account(ACCOUNT, 50, {}, endpoints());
      QFAIL("a listing with a failed detail");
    } catch (const gmail_rest_client::GmailApiError& error) {
      QCOMPARE(error.http_status(), status);
      QVERIFY(QString::fromUtf8(error.what()).startsWith(QStringLiteral("HTTP %1 Gmail : ").arg(status)));
    }
    // The limit of 10 seconds is far below the 3600 asked for in one row, so honouring that header
    // would be noticed, while a slow machine still has room.
    QVERIFY(clock.elapsed() < 10000);  // no wait for Retry-After
  }

  // Put into a URL as they stand, these ids would change the request: "../profile" would climb to
  // another resource, and "?" and "#" would end the path. They must come back unchanged, and the
  // long one must not be shortened.
  void hostile_listing_answers_data() {
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("path-like ids") << QStringList{"../profile", "a/b?c#d"} << QStringList{"../profile", "a/b?c#d"};
    QTest::newRow("long id") << QStringList{QString(2000, QLatin1Char('z'))} << QStringList{QString(2000, QLatin1Char('z'))};
  }
  void hostile_listing_answers() {
    QFETCH(QStringList, listed);
    QFETCH(QStringList, expected);
    QList<StandInMessage> messages;
    // An empty JSON object as payload is enough for a summary, so the comparison depends on the
    // ids alone.
    for (const QString& id : listed) messages << StandInMessage{.id = id, .payload = "{}"};
    google_->set_messages(messages);
    const auto page = get_last_emails_for_account(ACCOUNT, 20, {}, endpoints());
    QStringList ids;
    for (const auto& summary : page.messages) ids << summary.id;
    QCOMPARE(ids, expected);
    // Each id went as one path segment: the profile was never asked for.
    QCOMPARE(google_->gmail_requests(QStringLiteral("/gmail/v1/users/me/profile")).size(), 0);
  }

  // A blank id is answered with false and no request, which is why three probes leave two
  // requests. A 404 is not turned into false: it reaches the caller as an error that still has its
  // status.
  void probes() {
    google_->set_messages({{.id = "present"}, {.id = "gone", .status = 404}});
    QVERIFY(probe_gmail_message_exists_for_account(ACCOUNT, QStringLiteral(" present "), endpoints()));
    QVERIFY(!probe_gmail_message_exists_for_account(ACCOUNT, QStringLiteral("  "), endpoints()));
    try {
      probe_gmail_message_exists_for_account(ACCOUNT, QStringLiteral("gone"), endpoints());
      QFAIL("404 answered as existing");
    } catch (const gmail_rest_client::GmailApiError& error) {
      QCOMPARE(error.http_status(), 404);
    }
    const auto requests = google_->gmail_requests(QStringLiteral("/gmail/v1/users/me/messages/"));
    QCOMPARE(requests.size(), 2);
    // A probe asks for as little as possible: the minimal format and the id as the one field.
    QCOMPARE(requests[0].query().value(QStringLiteral("format")), QStringLiteral("minimal"));
    QCOMPARE(requests[0].query().value(QStringLiteral("fields")), QStringLiteral("id"));
  }

  // The data uses the URL alphabet of Base64, with or without padding. An answer that has no data
  // at all gives empty bytes and no error.
  void attachment_downloads_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("fails");
    QTest::newRow("unpadded") << QByteArray("{\"size\":5,\"data\":\"aGVsbG8\"}") << QByteArray("hello") << false;
    QTest::newRow("padded") << QByteArray("{\"size\":5,\"data\":\"aGVsbG8=\"}") << QByteArray("hello") << false;
    // The characters stand for 62, 63 and 60, in bits 111110 111111 111100. The first sixteen bits
    // are FB FF and the last two are dropped.
    QTest::newRow("url alphabet") << QByteArray("{\"data\":\"-_8\"}") << QByteArray("\xfb\xff") << false;
    // In the standard alphabet these characters would mean the same bits as in the row above, but
    // that alphabet is refused. The space in the next row is refused too, instead of being
    // skipped.
    QTest::newRow("plus and slash") << QByteArray("{\"data\":\"+/8\"}") << QByteArray() << true;
    QTest::newRow("a space") << QByteArray("{\"data\":\"aGVs bG8\"}") << QByteArray() << true;
    QTest::newRow("no data") << QByteArray("{\"size\":\"12\"}") << QByteArray() << false;
  }
  void attachment_downloads() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fails);
    // The attachment id contains a slash, so the download succeeds only if the id travels as one
    // path segment.
    google_->set_attachment(QStringLiteral("m1"), QStringLiteral("ATT/1"), answer);
    try {
      QCOMPARE(download_attachment_for_account(ACCOUNT, QStringLiteral("m1"), QStringLiteral("ATT/1"), endpoints()), bytes);
      QVERIFY(!fails);
    } catch (const gmail_rest_client::GmailApiError&) {
      QVERIFY(fails);
    }
  }

  // This path has no account: it works from the files of the configuration folder alone. With
  // neither a token nor a client file there, the error names the full path it looked for.
  void the_older_single_account_path() {
    const QString config = home_->filePath(QStringLiteral("older"));
    qputenv("BREVALIS_CONFIG", config.toUtf8());
    // With this variable unset, the client file is expected in the configuration folder, as the
    // error text below shows.
    qunsetenv("GMAIL_CREDENTIALS_PATH");
    try {
      gmail_test::get_last_emails(20, {}, std::nullopt, endpoints());
      QFAIL("listed without anything");
    } catch (const GmailNotFoundError& error) {
      QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("credentials.json introuvable: ") + config + "/credentials.json");
    }
    // The scope lookup then has no address.
    QCOMPARE(mail_scan_readonly_adapter::get_readonly_scan_account_scope_v0(), QString());

    // With an older token (expired, refreshable): listed one by one, bodies filled, nothing written.
    const QString token = config + QStringLiteral("/token.json");
    QVERIFY(test_support::write_file(token, serialize_credentials(gmail_fixture::stand_in_credentials(*google_, EMAIL, true))));
    // Taken before the listing and compared afterwards. The token is expired, yet the older file
    // must keep its exact bytes.
    const QByteArray before = test_support::read_file(token);
    // The HTML part comes first, but the plain text is the one that must become the body, trimmed
    // from " Texte " to "Texte".
    const boost::json::object payload = part("multipart/alternative", {}, {}, {},
                                             {part("text/html", {}, {}, "<p>HTML</p>"), part("text/plain", {}, {}, " Texte ")});
    google_->set_messages({{.id = "o1", .payload = gmail_fixture::json_text(payload)}});
    const auto page = gmail_test::get_last_emails(20, {}, std::nullopt, endpoints());
    QCOMPARE(page.messages.size(), 1);
    QCOMPARE(page.messages[0].body, QStringLiteral("Texte"));
    QCOMPARE(test_support::read_file(token), before);
    const auto detail = google_->gmail_requests(QStringLiteral("/gmail/v1/users/me/messages/")).value(0);
    // Unlike the account listing, this one sends no field mask; it returns the body and not just
    // the headers and attachments.
    QVERIFY(!detail.query().contains(QStringLiteral("fields")));
  }

  // Only a 404 confirms that a message is gone. A 503 or a 401 says nothing about the message and
  // counts as temporary, with the code in the reason. A 429 ends as UNKNOWN and has no code in its
  // reason.
  void source_checks_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected_status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("exists") << 200 << "EXISTS" << "gmail_raw_ok";
    QTest::newRow("404") << 404 << "CONFIRMED_MISSING" << "gmail_404";
    QTest::newRow("503") << 503 << "TEMPORARY_ERROR" << "gmail_http_503";
    QTest::newRow("401") << 401 << "TEMPORARY_ERROR" << "gmail_http_401";
    QTest::newRow("429 by its text") << 429 << "UNKNOWN" << "gmail_unknown";
  }
  void source_checks() {
    QFETCH(int, status);
    QFETCH(QString, expected_status);
    QFETCH(QString, reason);
    google_->set_messages({{.id = "s1", .status = status}});
    const mail_scan_readonly_adapter::SourceCheckOptions options{.environment = {.google = endpoints()}};
    // Keeps the refresh context alive for both checks, the batch one and the single one. The
    // second must give the same reason without asking again, so one request is recorded in the
    // end, for failed answers as well.
    const auto scope = zorva_refresh_execution_context::refresh_execution_context(QStringLiteral("gmail"));
    const auto first = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
        gmail_fixture::gmail_account(EMAIL), {"s1"}, options);
    QCOMPARE(first.value("s1").status, expected_status);
    QCOMPARE(first.value("s1").reason, reason);
    const auto second = mail_scan_readonly_adapter::check_message_source_status_readonly_for_account_v0(
        gmail_fixture::gmail_account(EMAIL), "s1", options);
    QCOMPARE(second.reason, reason);
    QCOMPARE(google_->gmail_requests(QStringLiteral("/gmail/v1/users/me/messages/")).size(), 1);
  }

  // The steps build on each other: no registered account, a good download, an answer without data,
  // and a deleted token. Each failure has its own sentence for the user.
  void fetch_into_the_preview_cache() {
    mail_scan_readonly_adapter::ReadonlyScannedAttachment item;
    item.provider = QStringLiteral("gmail");
    item.mailbox = EMAIL;
    item.message_id = QStringLiteral("m1");
    item.attachment_id = QStringLiteral("ATT-1");
    item.filename = QStringLiteral("acte");
    item.file_ext = QStringLiteral("pdf");
    const mail_scan_readonly_adapter::ConnectorEnvironment environment{.google = endpoints()};
    // Returns the text of the failure, or an empty text if the fetch succeeds, so an unexpected
    // success also fails the comparison.
    const auto error_of = [&] {
      try {
        mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment);
      } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
      }
      return QString();
    };
    QCOMPARE(error_of(), QStringLiteral("Configuration Gmail introuvable pour cette pièce jointe."));
    // The missing account is noticed before anything goes out over the network.
    QCOMPARE(google_->server().requests().size(), 0);

    gmail_fixture::register_accounts({gmail_fixture::gmail_entry(EMAIL)});
    // The first line has 14 bytes and the filler 3000, which makes the 3014 announced as the size
    // in the answer below.
    const QByteArray content = QByteArray("%PDF-1.4 acte\n") + QByteArray(3000, '\x01');
    google_->set_attachment(QStringLiteral("m1"), QStringLiteral("ATT-1"),
                            "{\"size\":3014,\"data\":\"" + content.toBase64(QByteArray::Base64UrlEncoding) + "\"}");
    const QString path = mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item, environment);
    QCOMPARE(test_support::read_file(path), content);

    // The download alone would accept an answer without data as empty bytes, but here it must
    // become an error. The file fetched a moment ago is not handed out in its place.
    google_->set_attachment(QStringLiteral("m1"), QStringLiteral("ATT-1"), "{\"size\":0}");
    QCOMPARE(error_of(), QStringLiteral("Zorva n'a pas pu récupérer cette pièce jointe depuis Gmail. Réessayez."));

    delete_gmail_token(ACCOUNT);
    QCOMPARE(error_of(), error_message_for_code(QStringLiteral("credentials_missing")));
  }

  // Within one refresh the token is loaded and renewed once, although two scans and a status check
  // use it. The context held by scope carries it from call to call, so it has to outlive all
  // three.
  void scans_inside_one_refresh() {
    sign_in(true);
    gmail_fixture::register_accounts({gmail_fixture::gmail_entry(EMAIL)});
    google_->set_messages({message_with_attachment(QStringLiteral("r1")), message_with_attachment(QStringLiteral("r2"))});
    google_->server().reset_counts();
    // The range names r2 alone, yet the scan still returns an item for both messages.
    const mail_scan_readonly_adapter::ScanOptions options{.ranged_ids = QSet<QString>{QStringLiteral("gmail:r2")},
                                                          .environment = {.google = endpoints()}};
    auto scope = zorva_refresh_execution_context::refresh_execution_context(QStringLiteral("gmail"));
    const auto first = mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(
        gmail_fixture::gmail_account(EMAIL), options);
    QCOMPARE(first.items.size(), 2);
    // Checked between the scans: the first one has made the token ready, and the calls after it
    // can use it without another token request.
    QVERIFY(scope.context().gmail_token_is_ready());
    mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(gmail_fixture::gmail_account(EMAIL), options);
    mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
        gmail_fixture::gmail_account(EMAIL), {"r1", "old"}, {.environment = {.google = endpoints()}});
    QCOMPARE(google_->token_requests(), 1);
    QCOMPARE(scope.context().counts().at(QStringLiteral("token_load")), 1);
    QCOMPARE(scope.context().counts().at(QStringLiteral("fetch")), 2);
  }
};

// Needs no display, as the program runs on a QCoreApplication. This also supplies the event loop
// support that Qt's networking classes rely on.
QTEST_GUILESS_MAIN(TestGmailListing)
#include "test_gmail_listing.moc"
