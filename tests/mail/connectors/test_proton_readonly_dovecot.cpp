// End to end against a local Bridge stand-in (the private Dovecot on 127.0.0.1 with a
// self-signed certificate, STARTTLS offered on its plain port): a Bridge account scanned over
// STARTTLS and plain, its pieces fetched byte for byte, its ids checked, the older filed list,
// the environment's password, the remembered certificate, and flags left as they were.

#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "mail/connectors/proton/proton_imap.h"

#include "dovecot_server.h"
#include "output_capture.h"
#include "scanned_item_keys.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using test_support::DovecotServer;
using test_support::display_name;
using test_support::keys_of;

namespace {

// The server fixture owns these credentials. Account, secret store, environment variable and log
// checks below all use the same pair, so a change there needs no edit here.
const QString EMAIL = QString::fromUtf8(DovecotServer::USER);
const QString PASSWORD = QString::fromUtf8(DovecotServer::PASSWORD);

QStringList ids_of(const mail_message_summary::ListingPage& page) {
  QStringList ids;
  for (const auto& message : page.messages) ids.append(message.id);
  return ids;
}

// The decoded bytes of the base64 part that follows `headers` in a seeded message.
QByteArray seeded_part(const QByteArray& raw, const QByteArray& headers) {
  // The encoding header must come right after the given headers, so a part with another header in
  // between does not match and yields empty bytes.
  const qsizetype start = raw.indexOf(headers + "\r\nContent-Transfer-Encoding: base64\r\n\r\n");
  if (start < 0) return {};
  // The given headers hold no blank line, so the first one found from here ends this part's header
  // block; the 4 steps over its CR LF CR LF.
  const qsizetype body = raw.indexOf("\r\n\r\n", start) + 4;
  // The body runs to the next boundary line. Standard base64 has no dash, so the delimiter cannot
  // match inside the data, and the decoder skips the line breaks.
  return QByteArray::fromBase64(raw.mid(body, raw.indexOf("\r\n--", body) - body));
}

// An empty result stands for "nothing was thrown", which the certificate test relies on to show
// that a scan passed. Exceptions not derived from std::exception go through.
QString error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& failure) {
    return QString::fromUtf8(failure.what());
  }
  return {};
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and they share one server, one password
// store and one certificate store. The order matters: the account scan fills the items that later
// tests look up, and the test that renews the server's certificate comes after those using the
// shared certificate store.
class TestProtonReadonlyDovecot : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    // The server has to run first, because registering the account needs its port. The password
    // comes after the registration, which computes the account id it is stored under.
    QVERIFY2(dovecot_.start({.bridge_stand_in = true}), qPrintable(dovecot_.error()));
    QCOMPARE(dovecot_.host(), QStringLiteral("127.0.0.1"));
    register_account(true);
    store_.set_mail_password(account_id_, PASSWORD);
    // Taken before any test reads a message, so that the comparison in cleanupTestCase covers the
    // whole run.
    flags_ = dovecot_.flags_snapshot();
    // Two empty snapshots would compare equal and prove nothing.
    QVERIFY(!flags_.isEmpty());
  }
  void cleanupTestCase() {
    // Nothing this suite did changed a message's flags.
    QCOMPARE(dovecot_.flags_snapshot(), flags_);
    qunsetenv("PROTON_BRIDGE_PASS");
  }

  void pages_the_inbox_newest_first_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("newest");
    QTest::addColumn<int>("oldest");
    QTest::addColumn<QString>("next");
    // With 25 messages in the inbox and pages of 10, the token is the count already skipped:
    // offset 10 starts at UID 25 - 10 = 15, ends at 6 and hands out 20.
    QTest::newRow("first page") << QString() << 25 << 16 << "10";
    QTest::newRow("offset 10") << "10" << 15 << 6 << "20";
    QTest::newRow("offset 20") << "20" << 5 << 1 << "";
    // An offset equal to the message count is a valid request that yields an empty page without a
    // token, not an error.
    QTest::newRow("offset 25") << "25" << 0 << 0 << "";
  }
  void pages_the_inbox_newest_first() {
    QFETCH(QString, token);
    QFETCH(int, newest);
    QFETCH(int, oldest);
    QFETCH(QString, next);
    const auto page = proton_imap::get_last_emails(10, token.isEmpty() ? std::nullopt : std::optional<QString>(token),
                                                   account(true), options());
    QStringList expected;
    // The uid > 0 guard serves the row 0 to 0: its loop body does not run, so the expected list is
    // empty.
    for (int uid = newest; uid >= oldest && uid > 0; --uid) expected.append(QString::number(uid));
    QCOMPARE(ids_of(page), expected);
    // A page without a next token becomes a null QString, which Qt compares equal to the empty
    // text in the last two rows.
    QCOMPARE(page.next_page_token.value_or(QString()), next);
  }

  void reads_the_seeded_messages() {
    // One page of 25 holds the whole seeded inbox, this time over the account without STARTTLS.
    const auto page = proton_imap::get_last_emails(25, std::nullopt, account(false), options());
    QCOMPARE(page.messages.size(), 25);
    QHash<QString, mail_message_summary::MessageSummary> by_uid;
    // Looking messages up by UID keeps the checks below independent of the page order.
    for (const auto& message : page.messages) by_uid.insert(message.uid, message);
    // value() returns a copy, and the const reference keeps it alive to the end of the function.
    // An absent UID would give a default summary, so the comparison fails instead of crashing.
    const auto& html = by_uid.value("3");
    // "&nbsp;" is a character of the text, not a blank to fold.
    QCOMPARE(html.body, QString::fromUtf8("Premier paragraphe.\n\n Second\u00a0paragraphe & suite.\n\n Bloc\n un\n "
                                          "deux\n ligne\nsuivante"));
    QVERIFY(!html.body.contains(QLatin1String("alert")) && !html.body.contains(QLatin1String("color")));
    // A charset nobody knows, and raw Windows-1252 bytes.
    QCOMPARE(by_uid.value("4").subject, QString::fromUtf8("Décision"));
    QVERIFY(by_uid.value("4").from.startsWith(QString::fromUtf8("Relevé d'Étude")));
    QStringList names;
    for (const auto& attachment : by_uid.value("5").attachments) names.append(attachment.filename);
    // The list comparison also fixes the order of the attachments, not just their names.
    QCOMPARE(names, (QStringList{"dossier_acte_final_.pdf", "noteinterne.txt", "rapport.pdf"}));
    QCOMPARE(by_uid.value("6").attachments.first().filename, QStringLiteral("conclusions.pdf"));
    // The forwarded message's own piece is among its attachments; the empty part is none.
    QStringList forwarded;
    for (const auto& attachment : by_uid.value("7").attachments) forwarded.append(attachment.filename);
    QVERIFY2(forwarded.contains(QStringLiteral("contrat.pdf")), qPrintable(forwarded.join(QLatin1Char(','))));
    // The size is checked before first() is called, since first() needs a list that is not empty.
    QCOMPARE(by_uid.value("8").attachments.size(), 1);
    QCOMPARE(by_uid.value("8").attachments.first().filename, QStringLiteral("acte.pdf"));
    // An attachment id is the message id, a bar and a number: "8|1" is message 8, piece 1. The
    // lookups by item_of depend on this form.
    QCOMPARE(by_uid.value("8").attachments.first().attachment_id, QStringLiteral("8|1"));
    for (const auto& message : page.messages) {
      QCOMPARE(message.folder, QStringLiteral("INBOX"));
      QVERIFY(!message.uidvalidity.isEmpty());
    }
  }

  void scans_the_account_data() {
    QTest::addColumn<bool>("starttls");
    QTest::newRow("STARTTLS") << true;
    QTest::newRow("plain, upgraded") << false;
  }
  void scans_the_account() {
    QFETCH(bool, starttls);
    // scan() reads the account back from the registry, so the transport is switched there. The
    // account id comes from provider and address alone, so the stored password still applies.
    register_account(starttls);
    qputenv("ZORVA_DIAGNOSTIC", "1");
    test_support::OutputCapture capture;
    const QList<ReadonlyScannedAttachment> items = scan();
    // The capture and the variable are closed before the checks, because a failing Qt check
    // returns from the function at once.
    const QByteArray output = capture.finish();
    qunsetenv("ZORVA_DIAGNOSTIC");
    QVERIFY(output.contains("action=scan_finished"));
    QVERIFY(!output.contains(PASSWORD.toUtf8()) && !output.contains(EMAIL.toUtf8()));
    QVERIFY(items.size() >= 15);
    // The first reading is kept as the reference: the second row is compared with it, and later
    // tests take their items from it.
    if (items_.isEmpty()) items_ = items;
    // One rule for the names, whatever the transport, at every reading.
    QCOMPARE(keys_of(items), keys_of(items_));
    for (const ReadonlyScannedAttachment& item : items) {
      QCOMPARE(item.provider, QStringLiteral("proton"));
      QVERIFY(item.attachment_id.startsWith(item.message_id + QLatin1Char('|')));
      QVERIFY(!item.uidvalidity.isEmpty());
      QCOMPARE(item.folder, QStringLiteral("INBOX"));
      QCOMPARE(item.status, mail_scan_readonly_adapter::STATUS_A_RANGER);
    }
    // The tests that follow expect the STARTTLS registration.
    register_account(true);
  }

  void fetches_a_nameless_piece_under_its_listed_name() {
    const ReadonlyScannedAttachment nameless = item_of("1", "1|1");
    // The generated name is the piece's number and eight hex digits, without an extension; the
    // type is reported apart in file_ext.
    QVERIFY2(QRegularExpression(QStringLiteral("^piece_jointe_01_[0-9a-f]{8}$")).match(nameless.filename).hasMatch(),
             qPrintable(nameless.filename));
    QCOMPARE(nameless.file_ext, QStringLiteral("pdf"));
    const QByteArray seeded = seeded_part(dovecot_.seed_bytes(1),
                                          "Content-Type: application/pdf\r\nContent-Disposition: attachment");
    // Guards against a failed search in seeded_part, whose empty result would equal an empty
    // fetched file.
    QVERIFY(seeded.startsWith("%PDF"));
    const QString path = mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(nameless, environment());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), seeded);
    // The fetch leaves its temporary file behind for the caller, so the test deletes it.
    QVERIFY(QFile::remove(path));
    // Two nameless parts of equal bytes differ by their number only.
    const ReadonlyScannedAttachment first = item_of("2", "2|1");
    const ReadonlyScannedAttachment second = item_of("2", "2|2");
    // "piece_jointe_01_" is 16 characters long, so mid(16) drops the number and leaves the suffix
    // to compare.
    QCOMPARE(first.filename.mid(16), second.filename.mid(16));
    QVERIFY(first.filename.startsWith(QStringLiteral("piece_jointe_01_")));
    QVERIFY(second.filename.startsWith(QStringLiteral("piece_jointe_02_")));
    const QString second_path = mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(second, environment());
    QFile second_file(second_path);
    QVERIFY(second_file.open(QIODevice::ReadOnly));
    QCOMPARE(second_file.readAll(), QByteArray("octets identiques"));
    QVERIFY(QFile::remove(second_path));
  }

  void downloads_under_the_uidvalidity_check() {
    const auto download = [this](const std::optional<QString>& expected) {
      return proton_imap::download_raw_email("5", account(true), {.expected_uidvalidity = expected}, options());
    };
    // A missing expectation and an empty one both mean "do not check"; a value makes the download
    // conditional on the folder still having that UIDVALIDITY.
    QCOMPARE(download(std::nullopt), dovecot_.seed_bytes(5));
    QCOMPARE(download(QString()), dovecot_.seed_bytes(5));
    QCOMPARE(download(item_of("5", "5|1").uidvalidity), dovecot_.seed_bytes(5));
    // A mismatch throws, whereas an unknown UID below gives empty bytes. Callers have to tell
    // these two outcomes apart.
    QCOMPARE(error_of([&] { download(QStringLiteral("1")); }), proton_imap::MSG_UIDVALIDITY_MISMATCH);
    // A UID the folder does not hold: no bytes.
    QCOMPARE(proton_imap::download_raw_email("999", account(true), {}, options()), QByteArray());
    // A stale item is refused with the engine's own text.
    ReadonlyScannedAttachment stale = item_of("5", "5|1");
    stale.uidvalidity = QStringLiteral("1");
    QCOMPARE(error_of([&] { mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(stale, environment()); }),
             proton_imap::MSG_UIDVALIDITY_MISMATCH);
  }

  void checks_message_sources() {
    QStringList ids;
    // UIDs 1 to 25 are seeded and 26 to 41 are not, so the checks look at both ends of each range.
    for (int uid = 1; uid <= 41; ++uid) ids.append(QString::number(uid));
    const auto results = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
        entry(), ids, {.environment = environment()});
    QCOMPARE(results.size(), 41);
    QCOMPARE(results.value("1").status, QStringLiteral("EXISTS"));
    QCOMPARE(results.value("25").reason, QStringLiteral("proton_exists"));
    QCOMPARE(results.value("26").status, QStringLiteral("CONFIRMED_MISSING"));
    QCOMPARE(results.value("41").reason, QStringLiteral("proton_missing"));
  }

  void applies_the_older_filed_list() {
    // Message 10 carries a named PDF; its local id is in the older configuration's list.
    QTemporaryDir config;
    qputenv("BREVALIS_CONFIG", config.path().toUtf8());
    QSaveFile file(config.filePath(QStringLiteral("user_config.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The entry is prefixed "gmail" although the account is a proton one; message 10 must match it
    // all the same.
    file.write(R"({"pj_ranged_ids": ["gmail:10"]})");
    // QSaveFile puts the file under its final name at commit, so the scan has to come after it.
    QVERIFY(file.commit());
    // scan() passes no ranged_ids, which leaves the filed list to the configuration; the
    // certificate test passes an empty set instead.
    const QList<ReadonlyScannedAttachment> items = scan();
    qunsetenv("BREVALIS_CONFIG");
    int filed = 0;
    for (const ReadonlyScannedAttachment& item : items) {
      const bool listed = item.message_id == QLatin1String("10");
      QCOMPARE(item.status, listed ? mail_scan_readonly_adapter::STATUS_DEJA_RANGEE : mail_scan_readonly_adapter::STATUS_A_RANGER);
      filed += listed ? 1 : 0;
    }
    // Without this count the loop would also pass if message 10 were missing from the scan.
    QCOMPARE(filed, 1);
  }

  void uses_the_environment_password_only_where_allowed() {
    // With the stored password gone, the environment variable is the one remaining source, so each
    // call shows whether it accepts that source.
    store_.delete_mail_password(account_id_);
    qputenv("PROTON_BRIDGE_PASS", PASSWORD.toUtf8());
    qputenv("ZORVA_DIAGNOSTIC", "1");
    test_support::OutputCapture capture;
    // The scan of a registered account wants its stored password.
    const QString scan_error = error_of([this] { scan(); });
    // The source check and the fetch take the environment's.
    const auto checked = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
        entry(), {"9"}, {.environment = environment()});
    // The item comes from the earlier recorded scan, since a new scan is refused in this state.
    const QString path = mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(item_of("10", "10|1"), environment());
    const QByteArray output = capture.finish();
    qunsetenv("ZORVA_DIAGNOSTIC");
    qunsetenv("PROTON_BRIDGE_PASS");
    // Restored before the checks, because the next test scans with the stored password even if one
    // of them fails here.
    store_.set_mail_password(account_id_, PASSWORD);
    QCOMPARE(scan_error, QStringLiteral("Identifiants Proton Bridge manquants."));
    QCOMPARE(checked.value("9").status, QStringLiteral("EXISTS"));
    QVERIFY(QFile::exists(path));
    QVERIFY(QFile::remove(path));
    QVERIFY(output.contains("action=preview_match"));
    QVERIFY(!output.contains(PASSWORD.toUtf8()) && !output.contains(EMAIL.toUtf8()));
  }

  void trusts_the_remembered_certificate() {
    // A store of its own starts empty, so the first successful connection is the one that fills
    // it.
    proton_imap::InMemoryBridgeCertificateStore certificates;
    proton_imap::BridgeOptions trusted = options();
    trusted.trust.certificates = &certificates;
    const QString endpoint = QStringLiteral("127.0.0.1:") + QString::number(dovecot_.plain_port());
    QVERIFY(proton_imap::test_proton_bridge_readonly_connection(account(true), trusted).success);
    const std::optional<QString> first = certificates.remembered(endpoint);
    QVERIFY(first && first->size() == 64);

    // From here on the server shows another certificate than the one in certificates_, the shared
    // store. A test that connects through options() or environment() unchanged belongs before this
    // one.
    QVERIFY2(dovecot_.regenerate_certificate(), qPrintable(dovecot_.error()));
    // Counted after the first connection test, so its LOGIN is already in the baseline.
    const qsizetype before = logins();
    mail_scan_readonly_adapter::ConnectorEnvironment pinned = environment();
    pinned.bridge.certificates = &certificates;
    const auto scan_with = [this](const mail_scan_readonly_adapter::ConnectorEnvironment& with) {
      return error_of([&] {
        mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(
            entry(), {.max_messages = 5, .ranged_ids = QSet<QString>{}, .environment = with});
      });
    };
    // The scan puts its own prefix before the engine's text, while the fetch of a stale item
    // passes that text on bare.
    QCOMPARE(scan_with(pinned), QStringLiteral("Échec lecture mail readonly : ") + proton_imap::MSG_TLS);
    const QString check = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
                              entry(), {"3"}, {.environment = pinned})
                              .value("3")
                              .status;
    QVERIFY(check != QLatin1String("EXISTS"));
    // An unchanged count shows that the refusal came before LOGIN, so the password was not sent
    // over a connection with an unknown certificate.
    QCOMPARE(logins(), before);
    // A refused certificate must not replace the remembered one, or the next attempt would accept
    // it.
    QCOMPARE(certificates.remembered(endpoint), first);

    // The user's own test replaces it once the LOGIN succeeded; the scans pass again.
    trusted.replace_remembered_certificate = true;
    QVERIFY(proton_imap::test_proton_bridge_readonly_connection(account(true), trusted).success);
    QVERIFY(certificates.remembered(endpoint) != first);
    QCOMPARE(scan_with(pinned), QString());
    // One LOGIN from the connection test and one from the scan that passed; the two refused
    // attempts added none.
    QCOMPARE(logins(), before + 2);
  }

  void verifies_a_bridge_that_is_not_loopback() {
    // A Bridge elsewhere gets the normal verification, which its own certificate fails.
    proton_imap::InMemoryBridgeCertificateStore certificates;
    proton_imap::BridgeOptions remote = options();
    remote.trust = {.certificates = &certificates, .is_loopback = [](const QHostAddress&) { return false; }};
    const qsizetype before = logins();
    const proton_imap::BridgeTestResult result = proton_imap::test_proton_bridge_readonly_connection(account(true), remote);
    QVERIFY(!result.success);
    QCOMPARE(result.message, proton_imap::MSG_BRIDGE_UNAVAILABLE);
    QCOMPARE(logins(), before);
    // A failed verification leaves nothing behind that a later connection could accept.
    QVERIFY(!certificates.remembered(QStringLiteral("127.0.0.1:") + QString::number(dovecot_.plain_port())));
  }

 private:
  void register_account(bool starttls) {
    boost::json::array accounts;
    // The port is the plain one for both transports, because STARTTLS begins on it; imap_ssl alone
    // tells them apart.
    accounts.push_back({{"provider", "proton"}, {"email", EMAIL.toStdString()},
                        {"imap_host", "127.0.0.1"}, {"imap_port", dovecot_.plain_port()}, {"imap_ssl", starttls}});
    mail_accounts_registry::save_registry(
        boost::json::object{{"version", 1}, {"active_account_id", ""}, {"accounts", accounts}});
    account_id_ = mail_account_identity::build_account_id(QStringLiteral("proton"), EMAIL);
    // A failure here is recorded but returns from this helper alone; the calling test goes on.
    QVERIFY(mail_accounts_registry::account_exists(account_id_));
  }
  // The LOGINs the server logged, once its log has settled.
  qsizetype logins() const {
    qsizetype count = -1;
    // Polls every 100 ms until two readings in a row agree: counts of 4, 5, 5 return 5 after three
    // readings. Starting at -1 forces at least two, and after 20 the latest count is returned as
    // it stands.
    for (int attempt = 0; attempt < 20; ++attempt) {
      QThread::msleep(100);
      const qsizetype now = dovecot_.log().count("Login: user=");
      if (now == count) break;
      count = now;
    }
    return count;
  }
  mail_accounts_registry::MailAccount entry() const {
    return mail_accounts_registry::get_account_by_id(account_id_).value_or(mail_accounts_registry::MailAccount{});
  }
  proton_imap::BridgeAccount account(bool starttls) const {
    return {.username = EMAIL, .password = PASSWORD, .host = QStringLiteral("127.0.0.1"), .port = dovecot_.plain_port(),
            .use_starttls = starttls};
  }
  // Not const, because it hands out a pointer to the member store. Successive calls thus share
  // what earlier connections remembered.
  proton_imap::BridgeOptions options() { return {.trust = {.certificates = &certificates_}, .socket_timeout_ms = 10000}; }
  mail_scan_readonly_adapter::ConnectorEnvironment environment() {
    return {.store = &store_, .engine = {.socket_timeout_ms = 10000}, .bridge = {.certificates = &certificates_}};
  }
  QList<ReadonlyScannedAttachment> scan() {
    return mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(
               entry(), {.max_messages = 50, .environment = environment()})
        .items;
  }
  // Searches the recorded scan, not the server. An unknown pair gives a default item with empty
  // fields, and before scans_the_account has run, so does any pair.
  ReadonlyScannedAttachment item_of(const QString& message_id, const QString& attachment_id) const {
    for (const ReadonlyScannedAttachment& item : items_) {
      if (item.message_id == message_id && item.attachment_id == attachment_id) return item;
    }
    return {};
  }

  DovecotServer dovecot_;
  mail_secrets_store::InMemoryMailSecretsStore store_;
  proton_imap::InMemoryBridgeCertificateStore certificates_;
  QString account_id_;
  QByteArray flags_;
  QList<ReadonlyScannedAttachment> items_;
};

QTEST_GUILESS_MAIN(TestProtonReadonlyDovecot)
#include "test_proton_readonly_dovecot.moc"
