// The scan of one account, the source checks and the fetch where no mail server answers:
// limits, configuration and password failures, wrapped engine errors, providers not served,
// safe preview names.

#include "account_entries.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "output_capture.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using boost::json::object;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;

namespace {

// A store that counts its reads, so that a test sees how often the password is looked up.
class CountingStore final : public mail_secrets_store::MailSecretsStore {
 public:
  // Counts failed lookups too, as it is raised before the password is searched for. A test with an
  // empty store can therefore still see how often it was asked.
  int reads = 0;
  QMap<QString, QString> passwords;

 protected:
  void write_password(const QString&, const QString& account_key, const QString& password) override {
    passwords.insert(account_key, password);
  }
  // The first argument is ignored and the account key alone decides. An absent password is
  // nullopt, which stays distinct from a stored empty one.
  std::optional<QString> read_password(const QString&, const QString& account_key) override {
    ++reads;
    if (!passwords.contains(account_key)) return std::nullopt;
    return passwords.value(account_key);
  }
  bool remove_password(const QString&, const QString& account_key) override { return passwords.remove(account_key) > 0; }
};

// Builds a registry entry on the loopback address. The port decides what a test can observe:
// closed_port_ makes a connection fail at once, while the listener's port reveals whether one was
// attempted.
object imap_entry(const QString& provider, quint16 port) {
  return {{"provider", provider.toStdString()}, {"email", "avocat@example.test"},
          {"account_id", (provider + ":avocat@example.test").toStdString()},
          {"imap_host", "127.0.0.1"}, {"imap_port", port}, {"imap_ssl", true}};
}

// An empty result means that the scan threw no ReadonlyMailError, so a test that expects a message
// also fails when the scan succeeds unexpectedly.
QString scan_error(const object& entry, mail_scan_readonly_adapter::ScanOptions options) {
  try {
    mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(account_entries::account_of(entry), options);
  } catch (const mail_scan_readonly_adapter::ReadonlyMailError& failure) {
    return failure.message();
  }
  return {};
}

// An attachment as a scan would list it. The tests vary only the three arguments; the other fields
// are fixed filler, and no UIDVALIDITY is set.
ReadonlyScannedAttachment item(const QString& provider, const QString& message_id, const QString& attachment_id) {
  return {.provider = provider, .mailbox = "avocat@example.test", .message_id = message_id,
          .attachment_id = attachment_id, .from_name = "X", .from_email = "x@example.test", .received_at = {},
          .subject = "S", .filename = "acte", .file_ext = "pdf", .size_kb = 1, .status = "À ranger"};
}

QString fetch_error(const ReadonlyScannedAttachment& attachment, mail_secrets_store::MailSecretsStore* store) {
  try {
    mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(attachment, {.store = store});
  } catch (const mail_scan_readonly_adapter::ReadonlyMailError& failure) {
    return failure.message();
  }
  return {};
}

// Put before errors met while scanning, such as a refused connection or a provider that is not
// served. Incomplete configuration and missing password messages come without it.
const QString WRAP = QStringLiteral("Échec lecture mail readonly : ");

}  // namespace

class TestReadonlyScanAccount : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    // A loopback port that accepts nothing: connections to it are refused at once.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    // listen() without a port number lets the system choose a free one. The number has to be read
    // before close(), since a closed server reports port 0.
    closed_port_ = probe.serverPort();
    probe.close();
    QVERIFY(listener_.listen(QHostAddress::LocalHost));
  }

  // The limit is held between 1 and 200: 0 and -5 become 1, 150 stays as it is and 500 becomes
  // 200.
  void clamps_the_limit_data() {
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("scanned");
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("negative") << -5 << 1;
    QTest::newRow("default") << mail_scan_readonly_adapter::REAL_V0_DEFAULT_LIMIT << 100;
    QTest::newRow("150") << 150 << 150;
    QTest::newRow("500") << 500 << 200;
  }
  void clamps_the_limit() {
    QFETCH(int, asked);
    QFETCH(int, scanned);
    CountingStore store;
    // Without a stored password the scan would end with the missing password message and never
    // reach the refused connection that the last check expects.
    store.set_mail_password("ovh:avocat@example.test", "secret");
    test_support::OutputCapture capture;
    const QString error = scan_error(imap_entry("ovh", closed_port_), {.max_messages = asked, .environment = {.store = &store}});
    const QByteArray log = capture.finish();
    // The space after the number is part of the match. Without it, an expected count of 1 would
    // also be found in "count=100".
    QVERIFY(log.contains("action=scan_started count=" + QByteArray::number(scanned) + " "));
    // The engine's own text behind the scan's prefix.
    QCOMPARE(error, WRAP + QString::fromUtf8(imap_generic::CONNECTION_MESSAGE));
  }

  void refuses_before_any_connection_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("host");
    QTest::addColumn<QString>("error");
    const QString incomplete = QStringLiteral("Configuration du compte mail incomplète ou invalide.");
    // The email column holds only the word "imap", which is no address, so the entry counts as
    // incomplete although its host is present.
    QTest::newRow("bare provider word") << "imap" << "imap" << true << incomplete;
    QTest::newRow("imap without host") << "imap" << "avocat@example.test" << false << incomplete;
    QTest::newRow("no password") << "orange" << "avocat@example.test" << true
                                 << QString::fromUtf8("Mot de passe IMAP absent du Trousseau.");
    QTest::newRow("proton without password") << "proton" << "avocat@example.test" << true
                                             << QString::fromUtf8("Identifiants Proton Bridge manquants.");
  }
  void refuses_before_any_connection() {
    QFETCH(QString, provider);
    QFETCH(QString, email);
    QFETCH(bool, host);
    QFETCH(QString, error);
    // The port is the one that is really listening. A connection made too early would succeed and
    // be noticed below, instead of failing unseen.
    object entry = imap_entry(provider, listener_.serverPort());
    entry["email"] = email.toStdString();
    if (!host) entry.erase("imap_host");
    CountingStore store;
    // A password in the environment must not stand in for the one missing from the store: the
    // proton row still expects the message about missing credentials.
    qputenv("PROTON_BRIDGE_PASS", "from-the-environment");
    test_support::OutputCapture capture;
    const QString got = scan_error(entry, {.environment = {.store = &store}});
    const QByteArray log = capture.finish();
    qunsetenv("PROTON_BRIDGE_PASS");
    QCOMPARE(got, error);
    // waitForNewConnection returns true as soon as a client connects, so the check passes only
    // after 50 ms without one.
    QVERIFY(!listener_.waitForNewConnection(50));
    if (error.startsWith("Configuration")) QVERIFY(!log.contains("scan_started"));
  }

  void names_the_providers_it_cannot_scan_data() {
    QTest::addColumn<QString>("provider");
    QTest::newRow("unknown word") << "autre";
  }
  void names_the_providers_it_cannot_scan() {
    QFETCH(QString, provider);
    CountingStore store;
    // The password is stored so that its absence cannot be the error reported. What remains is the
    // refusal of the provider, named at the end of the message.
    store.set_mail_password(provider + ":avocat@example.test", "secret");
    QCOMPARE(scan_error(imap_entry(provider, listener_.serverPort()), {.environment = {.store = &store}}),
             WRAP + "Provider non supporté pour le scan readonly : " + provider);
  }

  void looks_the_password_up_once_per_refresh() {
    // The store stays empty on purpose. Two scans and one batch check ask for the password, yet
    // the store is read once, so within a refresh a failed lookup is remembered as well.
    CountingStore store;
    {
      auto scope = zorva_refresh_execution_context::refresh_execution_context("orange");
      scan_error(imap_entry("orange", closed_port_), {.environment = {.store = &store}});
      scan_error(imap_entry("orange", closed_port_), {.environment = {.store = &store}});
      const auto results = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
          account_entries::account_of(imap_entry("orange", closed_port_)), {"1", "2"}, {.environment = {.store = &store}});
      QCOMPARE(results.value("1").status, QString("TEMPORARY_ERROR"));
      QCOMPARE(results.value("2").reason, QString("imap_password_missing"));
      // The counters belong to the scope and are read before it closes. The store's own count is
      // checked after the block and must agree.
      QCOMPARE(scope.context().counts().at("secret_lookup"), 1);
    }
    QCOMPARE(store.reads, 1);
  }

  void source_checks_without_a_server() {
    CountingStore store;
    test_support::OutputCapture capture;
    const auto none = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
        account_entries::account_of(imap_entry("ovh", closed_port_)), {" ", ""}, {.environment = {.store = &store}});
    // Blank ids are dropped, which leaves nothing to check: the result is empty and the password
    // is not even looked up.
    QVERIFY(none.isEmpty());
    QCOMPARE(store.reads, 0);
    object bare = imap_entry("imap", closed_port_);
    bare["email"] = "imap";
    const auto invalid = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
        account_entries::account_of(bare), {"1"}, {});
    // This call passes no store at all. The account itself is refused first, and the reason is
    // still reported under the id that was asked for.
    QCOMPARE(invalid.value("1").reason, QString("invalid_account_context"));
    const auto gmail = mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(
        account_entries::account_of(imap_entry("gmail", closed_port_)), {"18c2", "18c3"}, {.seen_message_source_keys = {"18c3"}});
    // No Google client file here: the probe cannot say.
    QCOMPARE(gmail.value("18c2").reason, QString("gmail_unknown"));
    QCOMPARE(gmail.value("18c3").reason, QString("source_seen_in_scan"));
    // The single check answers a blank id with a reason of its own, whereas the batch above leaves
    // such ids out of its result.
    QCOMPARE(mail_scan_readonly_adapter::check_message_source_status_readonly_for_account_v0(
                 account_entries::account_of(imap_entry("ovh", closed_port_)), " ", {}).reason,
             QString("missing_message_id"));
    capture.finish();
  }

  void fetch_failures_without_a_server_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("message_id");
    QTest::addColumn<QString>("attachment_id");
    QTest::addColumn<QString>("error");
    // An attachment id made only of spaces counts as missing.
    QTest::newRow("no attachment id") << "imap" << "7" << " "
                                      << QString::fromUtf8("Métadonnées insuffisantes pour retrouver la pièce jointe "
                                                           "(message_id ou attachment_id manquant).");
    QTest::newRow("gmail without account") << "gmail" << "18c2" << "gm"
                                           << QString::fromUtf8("Configuration Gmail introuvable pour cette pièce jointe.");
    QTest::newRow("unknown word") << "autre" << "7" << "7|1"
                                  << QString::fromUtf8("Provider non supporté pour l'aperçu PJ : autre");
    QTest::newRow("imap item without account") << "free" << "7" << "7|1"
                                               << QString::fromUtf8("Configuration IMAP introuvable pour cette pièce jointe.");
    QTest::newRow("no stored password") << "ovh" << "7" << "7|1" << QString::fromUtf8("Mot de passe IMAP absent du Trousseau.");
  }
  void fetch_failures_without_a_server() {
    QFETCH(QString, provider);
    QFETCH(QString, message_id);
    QFETCH(QString, attachment_id);
    QFETCH(QString, error);
    boost::json::array accounts;
    // Only the ovh account is registered. The "free" item therefore fails for want of an account,
    // while the ovh item finds its account and fails one step later, at the empty store.
    accounts.push_back(imap_entry("ovh", listener_.serverPort()));
    mail_accounts_registry::save_registry(object{{"version", 1}, {"active_account_id", ""}, {"accounts", accounts}});
    CountingStore store;
    test_support::OutputCapture capture;
    QCOMPARE(fetch_error(item(provider, message_id, attachment_id), &store), error);
    capture.finish();
    QVERIFY(!listener_.waitForNewConnection(50));
  }

  void safe_preview_names_data() {
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "Acte" << "pdf" << "Acte.pdf";
    QTest::newRow("already ends with it") << "Acte.PDF" << "pdf" << "Acte.pdf";
    QTest::newRow("path and forbidden characters") << "dossier/Relevé ?? n°1" << "PDF" << QString::fromUtf8("Relevé _ n_1.pdf");
    // The extension is cut to twelve characters: the sixteen letters from a to p end at l.
    QTest::newRow("long extension") << "note" << "abcdefghijklmnop" << "note.abcdefghijkl";
    // With no usable character left, a fixed name is used, and an empty extension adds no dot.
    QTest::newRow("nothing left") << " ..?? " << "" << "piece_jointe";
    QTest::newRow("dotted edges") << ". notes ." << "txt" << "notes.txt";
  }
  void safe_preview_names() {
    QFETCH(QString, filename);
    QFETCH(QString, extension);
    QFETCH(QString, safe);
    QCOMPARE(mail_scan_readonly_adapter::sanitize_preview_filename(filename, extension), safe);
  }

 private:
  quint16 closed_port_ = 0;
  QTcpServer listener_;  // never answers; a test checks that nobody connected to it
};

QTEST_GUILESS_MAIN(TestReadonlyScanAccount)
#include "test_readonly_scan_account.moc"
