// Registry queries, display texts, the active account, connection and scan updates, the
// account found by an older scan, and the start-up repair of the active account.

#include "output_capture.h"
#include "registry_fixture.h"
#include "foundation/zorva_json_text.h"

#include <QTest>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>

using namespace mail_accounts_registry;

namespace {

using registry_fixture::registry_path;
using registry_fixture::account_of;
using registry_fixture::text_of;

// Checks the registry's answers and its small updates on short hand-written registries. A typical
// test writes one, calls an operation, then looks at the result through the queries or at the raw
// bytes of the file. Because the hand-written form is more compact than a saved one, equal bytes
// before and after a call prove that nothing was saved. Where an operation also reports an event,
// its output is captured around the call and searched. The file and the diagnostic variable are
// shared by the whole process, so init() resets both.
QByteArray read_bytes() { return registry_fixture::read_file_bytes(registry_path()); }

// Writes the registry in a compact form that no save produces: a later save is visible.
void write_registry(const char* json) {
  // Parsing and serialising again strips the line breaks of the raw literals, and a malformed
  // literal throws here before it can reach the registry.
  registry_fixture::write_file_bytes(registry_path(), boost::json::serialize(boost::json::parse(json)).c_str());
}

boost::json::value json(const char* text) { return boost::json::parse(text); }

// No active account gives an empty text, so tests can compare the result directly instead of
// handling an optional.
QString active_id() {
  const auto active = get_active_account();
  return active ? text_of(*active, "account_id") : QString();
}


const char* const TWO_ACCOUNTS = R"({"version":1,"active_account_id":"imap:p@b.fr","accounts":[
  {"provider":"imap","email":"p@b.fr","imap_host":"h","scan_status":"pending_activation"},
  {"provider":"imap","email":"r@b.fr","imap_host":"h","scan_status":"ready","enabled":false}]})";

}  // namespace

class RegistryQueriesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    QFile::remove(registry_path());
    // set_active_account_rules() sets this variable, and without the reset it would stay set for
    // the tests that run after it.
    qunsetenv("ZORVA_DIAGNOSTIC");
  }

  void provider_display_names_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("label");
    QTest::newRow("yahoo") << "yahoo" << "" << "Yahoo Mail";
    // Case and surrounding spaces do not count in a provider name.
    QTest::newRow("ovh") << " OVH " << "" << "OVHcloud Mail";
    QTest::newRow("laposte") << "laposte" << "" << "La Poste Mail";
    // A provider without a label of its own is shown with a capital first letter.
    QTest::newRow("outside the table") << "zimbra" << "" << "Zimbra";
    QTest::newRow("empty") << "" << "" << "Compte";
    QTest::newRow("ionos preset") << "imap" << " IONOS " << "IONOS";
    QTest::newRow("microsoft preset") << "imap" << "microsoft" << "Microsoft / Outlook";
    // An unknown preset falls back to the label of the provider; unlike an unknown provider, it is
    // not capitalised and shown.
    QTest::newRow("other preset") << "imap" << "gandi" << "IMAP";
  }
  void provider_display_names() {
    QFETCH(QString, provider);
    QFETCH(QString, preset);
    QFETCH(QString, label);
    QCOMPARE(provider_display_name(provider, preset), label);
  }

  void labels() {
    QCOMPARE(format_account_combo_label(account_of(json(R"({"provider":"gmail","email":" a@b.fr "})"))),
             QStringLiteral("Gmail — a@b.fr"));
    // Without an address the dash is left out too, and the preset supplies the name.
    QCOMPARE(format_account_combo_label(account_of(json(R"({"provider":"imap","provider_preset":"ionos"})"))),
             QStringLiteral("IONOS"));
    QCOMPARE(scan_status_display_label(" Ready "), QStringLiteral("Analyse disponible"));
    QCOMPARE(scan_status_display_label("pending_activation"), QStringLiteral("Analyse à activer"));
    QCOMPARE(scan_status_display_label("reconnect_required"), QStringLiteral("Reconnexion nécessaire"));
    // A missing scan status reads as not activated, which differs from the label for
    // pending_activation.
    QCOMPARE(scan_status_display_label(""), QStringLiteral("Analyse non activée"));
    QCOMPARE(connection_status_display_label(""), QStringLiteral("Statut non vérifié"));
    QCOMPARE(connection_status_display_label("connected"), QStringLiteral("Connexion vérifiée"));
    QCOMPARE(connection_status_display_label("error"), QStringLiteral("Connexion à vérifier"));
    QCOMPARE(connection_status_display_label("needs_reauthentication"), QStringLiteral("Reconnexion nécessaire"));
    QCOMPARE(connection_status_display_label("disconnected"), QStringLiteral("Déconnecté"));
    // An unknown connection status gets the same label as an empty one, so odd content in the file
    // never reaches the screen as it is.
    QCOMPARE(connection_status_display_label("bogus"), QStringLiteral("Statut non vérifié"));
  }

  void connection_timestamps_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("local") << "2024-03-05T14:07:09" << "05/03/2024 14:07";
    // The clock time is shown without conversion. In a zone one hour ahead, converting would give
    // 00:59 on the following day.
    QTest::newRow("UTC kept as stored") << " 2024-03-05T23:59:00Z " << "05/03/2024 23:59";
    QTest::newRow("offset kept as stored") << "2024-03-05T08:30:00+05:00" << "05/03/2024 08:30";
    // Text that is not a date is cut to 16 characters, the length of "05/03/2024 14:07". The cut
    // falls just after a space, which is kept.
    QTest::newRow("unparsable, 20 characters") << "pas une date du tout" << "pas une date du ";
    QTest::newRow("short unparsable") << "hier" << "hier";
    QTest::newRow("empty") << "  " << "";
  }
  void connection_timestamps() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(format_connection_timestamp(stored), shown);
  }

  void reconnect_errors_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reconnect");
    // Rows are built from the list itself, so a code added there is tested as well; upper case
    // shows that the match ignores case.
    for (const QString& code : AUTH_RECONNECT_ERROR_CODES()) QTest::newRow(qPrintable(code)) << code.toUpper() << true;
    // Besides codes, the check recognises whole messages meant for the user, so rewording such a
    // message can change the answer.
    QTest::newRow("IMAP test message")
        << "Authentification refusée. Vérifiez l'adresse, l'identifiant et le mot de passe." << true;
    QTest::newRow("missing IMAP password") << "Mot de passe IMAP absent pour ce compte" << true;
    QTest::newRow("authentication inside") << "xoauth2 authentication rejected" << true;
    // A connection can fail for a reason that new credentials would not cure.
    QTest::newRow("ssl_error") << "ssl_error" << false;
    QTest::newRow("empty") << "" << false;
  }
  void reconnect_errors() {
    QFETCH(QString, text);
    QFETCH(bool, reconnect);
    QCOMPARE(is_authentication_reconnect_error(text), reconnect);
  }

  void entry_predicates_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("can_be_active");
    QTest::addColumn<bool>("needs_reconnect");
    // With no stored status, a Gmail account counts as ready to scan and an IMAP account does not,
    // as the next row shows.
    QTest::newRow("gmail without status") << R"({"provider":"gmail"})" << true << true << false;
    QTest::newRow("imap without status") << R"({"provider":"imap"})" << false << false << false;
    // Readiness ignores the enabled flag, but this predicate for the active account does not.
    // set_active_account() is more lenient: it accepts a disabled account in
    // set_active_account_rules().
    QTest::newRow("ready, disabled") << R"({"provider":"imap","scan_status":" READY ","enabled":false})" << true
                                     << false << false;
    QTest::newRow("reconnect required") << R"({"provider":"gmail","scan_status":"reconnect_required"})" << false
                                        << false << true;
    // The error status is enough to ask for a reconnection, although ssl_error by itself is not a
    // reconnect code. The scan stays ready because readiness does not look at the connection.
    QTest::newRow("connection error, any code")
        << R"({"provider":"gmail","connection_status":"error","last_error_code":"ssl_error"})" << true << true << true;
    QTest::newRow("disconnected") << R"({"provider":"gmail","connection_status":"disconnected"})" << true << true
                                  << true;
    // A reconnect code is enough without any connection status.
    QTest::newRow("reconnect code") << R"({"provider":"gmail","last_error_code":"keychain_error"})" << true << true
                                    << true;
  }
  void entry_predicates() {
    QFETCH(QString, entry);
    QFETCH(bool, ready);
    QFETCH(bool, can_be_active);
    QFETCH(bool, needs_reconnect);
    const MailAccount value = account_of(json(entry.toUtf8().constData()));
    QCOMPARE(account_scan_is_ready(value), ready);
    QCOMPARE(account_can_be_set_active(value), can_be_active);
    QCOMPARE(account_needs_reconnect(value), needs_reconnect);
  }

  void queries() {
    // The entries leave out most fields on purpose of brevity; reading has to supply the ids and
    // the default statuses checked below.
    write_registry(R"({"active_account_id":"gmail:g@b.fr","accounts":[
      {"provider":"gmail","email":"g@b.fr"},
      {"provider":"gmail","email":"off@b.fr","enabled":false},
      {"provider":"imap","email":"i@b.fr","imap_host":"h"}]})");
    QCOMPARE(list_accounts().size(), std::size_t(3));
    // The disabled Gmail account is left out here but still counted by
    // count_gmail_registry_accounts_v0() below.
    QCOMPARE(list_enabled_accounts().size(), std::size_t(2));
    QVERIFY(has_configured_accounts());
    QVERIFY(!is_first_mail_account_setup());
    QCOMPARE(count_gmail_registry_accounts_v0(), 2);
    QCOMPARE(active_id(), QStringLiteral("gmail:g@b.fr"));
    // The file gives no scan status for this account; the value is filled in at reading.
    QCOMPARE(text_of(*get_account_by_id(" imap:i@b.fr "), "scan_status"), QStringLiteral("pending_activation"));
    QVERIFY(!get_account_by_id(""));
    QVERIFY(!account_exists("imap:nobody@b.fr"));
    QVERIFY(account_exists("gmail:off@b.fr"));

    // A lone disabled account counts as no configured account, so the first-setup answer is true
    // even though the list is not empty.
    write_registry(R"({"accounts":[{"provider":"gmail","email":"off@b.fr","enabled":false}]})");
    QVERIFY(!has_configured_accounts());
    QVERIFY(is_first_mail_account_setup());
  }

  void set_active_account_rules() {
    write_registry(TWO_ACCOUNTS);
    const QByteArray before = read_bytes();
    // The refusal is looked for with this variable set; the accepted change in
    // active_event_carries_no_address() is captured without it.
    qputenv("ZORVA_DIAGNOSTIC", "1");
    test_support::OutputCapture capture;
    // The answer is checked after the capture has ended, since a failing QVERIFY would return
    // before the output could be read.
    const bool refused = set_active_account("imap:p@b.fr");
    const QString log = QString::fromUtf8(capture.finish());
    QVERIFY(!refused);
    QVERIFY2(log.contains("[ACCOUNT] action=activation_refused") && log.contains("result=scan_unavailable"),
             qPrintable(log));
    // The refusal leaves the file as it was, including an active account that is itself not ready.
    QCOMPARE(read_bytes(), before);

    // Disabled but scan-ready: accepted.
    QVERIFY(set_active_account(" imap:r@b.fr "));
    QCOMPARE(active_id(), QStringLiteral("imap:r@b.fr"));
    // Already active: true and nothing written.
    write_registry(R"({"active_account_id":"imap:r@b.fr","accounts":[
      {"provider":"imap","email":"r@b.fr","imap_host":"h","scan_status":"ready"}]})");
    const QByteArray compact = read_bytes();
    QVERIFY(set_active_account("imap:r@b.fr"));
    QCOMPARE(read_bytes(), compact);
    // Unknown and blank ids are answered with false, not with an exception.
    QVERIFY(!set_active_account("imap:unknown@b.fr"));
    QVERIFY(!set_active_account("  "));
  }

  void active_event_carries_no_address() {
    write_registry(TWO_ACCOUNTS);
    test_support::OutputCapture capture;
    QVERIFY(set_active_account("imap:r@b.fr"));
    const QString log = QString::fromUtf8(capture.finish());
    // The event names the account by ten hexadecimal digits and its provider.
    QVERIFY2(QRegularExpression(R"(\[ACCOUNT\] action=active account_hash=[0-9a-f]{10} provider=imap)").match(log).hasMatch(),
             qPrintable(log));
    // The whole captured output is searched, so an address in a different line would fail the test
    // as well.
    QVERIFY(!log.contains("r@b.fr"));
  }

  void connection_updates_data() {
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("stored_code");
    // Of the failures listed here, this is the one that sets needs_reauthentication; the others
    // become a plain error.
    QTest::newRow("authentication_failed") << false << "authentication_failed" << "needs_reauthentication"
                                           << "authentication_failed";
    QTest::newRow("ssl_error") << false << " SSL_ERROR " << "error" << "ssl_error";
    // This code is not kept by a connection update. mark_account_reconnect_required_v0() treats
    // the same code differently and stores authentication_failed.
    QTest::newRow("invalid_grant") << false << "invalid_grant" << "error" << "unknown_error";
    // A failure without a code still stores one, so it cannot be mistaken for a success, which
    // clears the field.
    QTest::newRow("no code") << false << "" << "error" << "unknown_error";
    // A code passed along with a success is ignored.
    QTest::newRow("success") << true << "ssl_error" << "connected" << "";
  }
  void connection_updates() {
    QFETCH(bool, success);
    QFETCH(QString, code);
    QFETCH(QString, status);
    QFETCH(QString, stored_code);
    // The entry starts with an old error code and an old success date, so the test can tell a
    // replaced value from one that was kept.
    write_registry(R"({"accounts":[{"provider":"imap","email":"p@b.fr","imap_host":"h","last_error_code":"cancelled",
      "last_successful_connection_at":"2020-01-01T00:00:00","scan_status":"ready"}]})");
    QVERIFY(update_account_connection_metadata(" imap:p@b.fr ", success, code));
    const auto entry = *get_account_by_id("imap:p@b.fr");
    QCOMPARE(text_of(entry, "connection_status"), status);
    QCOMPARE(text_of(entry, "last_error_code"), stored_code);
    // Connection updates must not touch the scan status, which is changed separately.
    QCOMPARE(text_of(entry, "scan_status"), QStringLiteral("ready"));
    const QString tested = text_of(entry, "last_connection_test_at");
    QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)").match(tested).hasMatch(), qPrintable(tested));
    // On success both dates come from the same moment and are equal. On failure the date of the
    // last success stays at 2020, so the user can still see when the account last worked.
    QCOMPARE(text_of(entry, "last_successful_connection_at"), success ? tested : QStringLiteral("2020-01-01T00:00:00"));
    // An unknown or empty id changes nothing and is answered with false.
    QVERIFY(!update_account_connection_metadata("imap:nobody@b.fr", true));
    QVERIFY(!update_account_connection_metadata("", true));
  }

  void reconnect_marks_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("stored_code");
    QTest::addColumn<QString>("status");
    QTest::newRow("invalid_grant") << "invalid_grant" << "authentication_failed" << "needs_reauthentication";
    // The code is kept as given, but the connection status is error: needs_reauthentication goes
    // with authentication_failed alone in these rows.
    QTest::newRow("credentials_missing") << "credentials_missing" << "credentials_missing" << "error";
    // The call itself means that a reconnection is needed, so a code that does not say so is
    // replaced by authentication_failed.
    QTest::newRow("not a reconnect code") << "ssl_error" << "authentication_failed" << "needs_reauthentication";
    QTest::newRow("unknown code") << "bogus" << "authentication_failed" << "needs_reauthentication";
    QTest::newRow("keychain_error") << " KEYCHAIN_ERROR " << "keychain_error" << "error";
  }
  void reconnect_marks() {
    QFETCH(QString, code);
    QFETCH(QString, stored_code);
    QFETCH(QString, status);
    write_registry(R"({"accounts":[{"provider":"gmail","email":"g@b.fr","scan_status":"ready"}]})");
    QVERIFY(mark_account_reconnect_required_v0("gmail:g@b.fr", code));
    const auto entry = *get_account_by_id("gmail:g@b.fr");
    QCOMPARE(text_of(entry, "last_error_code"), stored_code);
    QCOMPARE(text_of(entry, "connection_status"), status);
    // The account keeps its scan status; the need to reconnect is carried by the error code and
    // the connection status.
    QCOMPARE(text_of(entry, "scan_status"), QStringLiteral("ready"));
    QVERIFY(!mark_account_reconnect_required_v0(" ", code));
  }

  void scan_status_updates() {
    write_registry(TWO_ACCOUNTS);
    test_support::OutputCapture capture;
    QVERIFY(update_account_scan_status("imap:p@b.fr", " READY "));
    const QString log = QString::fromUtf8(capture.finish());
    QCOMPARE(text_of(*get_account_by_id("imap:p@b.fr"), "scan_status"), QStringLiteral("ready"));
    QVERIFY2(log.contains("[ACCOUNT] action=scan_status") && log.contains("result=ready"), qPrintable(log));
    // The accepted update above has saved the file, so the compact form is written again before
    // the refusals are checked.
    write_registry(TWO_ACCOUNTS);
    const QByteArray before = read_bytes();
    // This is not a scan status the registry accepts, and the call refuses it instead of storing a
    // default.
    QVERIFY(!update_account_scan_status("imap:p@b.fr", "active"));
    QVERIFY(!update_account_scan_status("imap:nobody@b.fr", "ready"));
    QCOMPARE(read_bytes(), before);
  }

  void upsert_keeps_what_an_existing_entry_holds() {
    // The Gmail entry stands second, is disabled, has its own label and needs a reconnection, so
    // each rule of the update shows in a different field.
    write_registry(R"({"active_account_id":"","accounts":[
      {"provider":"imap","email":"a@b.fr","imap_host":"h"},
      {"provider":"gmail","email":"g@b.fr","display_name":"Mon Gmail","enabled":false,"scan_status":"reconnect_required",
       "connection_status":"connected","last_error_code":"","token_ref":"gmail:g@b.fr"}]})");
    // Provider and address are trimmed and lower-cased before the lookup, so this finds the
    // existing entry and adds no second one.
    QCOMPARE(upsert_account(" GMAIL ", "G@B.fr"), QStringLiteral("gmail:g@b.fr"));
    const auto accounts = list_accounts();
    QCOMPARE(accounts.size(), std::size_t(2));
    QCOMPARE(text_of(accounts[1], "account_id"), QStringLiteral("gmail:g@b.fr"));  // same place
    // No label was passed, so the custom one is replaced by the provider's name; the label is not
    // among the fields that are kept.
    QCOMPARE(text_of(accounts[1], "display_name"), QStringLiteral("Gmail"));
    // Adding a disabled account again enables it.
    QVERIFY(accounts[1].enabled);
    // The upsert does not clear a pending reconnection; that state stays until another operation
    // changes it.
    QCOMPARE(text_of(accounts[1], "scan_status"), QStringLiteral("reconnect_required"));
    QCOMPARE(text_of(accounts[1], "connection_status"), QStringLiteral("connected"));
    QCOMPARE(text_of(accounts[1], "token_ref"), QStringLiteral("gmail:g@b.fr"));
    // The registry had no active account, so the upsert fills the gap, even with an account whose
    // scan status is reconnect_required.
    QCOMPARE(active_id(), QStringLiteral("gmail:g@b.fr"));

    QCOMPARE(upsert_account("imap", "new@b.fr", "  Bureau  "), QStringLiteral("imap:new@b.fr"));
    const auto added = *get_account_by_id("imap:new@b.fr");
    QCOMPARE(text_of(added, "display_name"), QStringLiteral("Bureau"));
    QCOMPARE(text_of(added, "scan_status"), QStringLiteral("pending_activation"));
    // Once an account is active, adding another does not take its place.
    QCOMPARE(active_id(), QStringLiteral("gmail:g@b.fr"));
    // An address without an at sign is refused, which the caller sees as an empty id.
    QCOMPARE(upsert_account("imap", "no-at-sign"), QString());
  }

  void start_up_repair_data() {
    QTest::addColumn<QString>("registry");
    QTest::addColumn<bool>("repaired");
    QTest::addColumn<QString>("active");
    // A usable Gmail account wins over the ready IMAP account listed before it; the first Gmail
    // entry is passed over because it is disabled.
    QTest::newRow("first gmail preferred, disabled one skipped") << R"({"active_account_id":"imap:p@b.fr","accounts":[
      {"provider":"imap","email":"p@b.fr","imap_host":"h","scan_status":"pending_activation"},
      {"provider":"imap","email":"r@b.fr","imap_host":"h","scan_status":"ready"},
      {"provider":"gmail","email":"off@b.fr","enabled":false},
      {"provider":"gmail","email":"g@b.fr"}]})" << true << "gmail:g@b.fr";
    // Without Gmail the order of the list decides, so the Yahoo account comes before the IMAP
    // account, which is just as ready.
    QTest::newRow("first scan-ready without gmail") << R"({"active_account_id":"imap:p@b.fr","accounts":[
      {"provider":"imap","email":"p@b.fr","imap_host":"h"},
      {"provider":"yahoo","email":"y@b.fr","scan_status":"ready"},
      {"provider":"imap","email":"r@b.fr","imap_host":"h","scan_status":"ready"}]})" << true << "yahoo:y@b.fr";
    // The one ready account is disabled, so there is no replacement and the active account stays,
    // although it cannot be scanned.
    QTest::newRow("no scan-ready account") << R"({"active_account_id":"imap:p@b.fr","accounts":[
      {"provider":"imap","email":"p@b.fr","imap_host":"h"},
      {"provider":"imap","email":"q@b.fr","imap_host":"h","scan_status":"ready","enabled":false}]})"
                                           << false << "imap:p@b.fr";
    // An empty active id is left empty even though the Gmail account would qualify: the repair
    // replaces an account and does not choose a first one.
    QTest::newRow("no active account") << R"({"active_account_id":"","accounts":[
      {"provider":"imap","email":"p@b.fr","imap_host":"h"},
      {"provider":"gmail","email":"g@b.fr"}]})" << false << "";
    // The preference for Gmail plays no part while the active account is ready.
    QTest::newRow("active account scan-ready") << R"({"active_account_id":"imap:r@b.fr","accounts":[
      {"provider":"imap","email":"r@b.fr","imap_host":"h","scan_status":"ready"},
      {"provider":"gmail","email":"g@b.fr"}]})" << false << "imap:r@b.fr";
  }
  void start_up_repair() {
    QFETCH(QString, registry);
    QFETCH(bool, repaired);
    QFETCH(QString, active);
    write_registry(registry.toUtf8().constData());
    const QByteArray before = read_bytes();
    // The start-up step asks first, from the accounts it read, whether there is something to repair.
    QCOMPARE(scan_ready_replacement_of_active(read_registry_accounts()).value_or(QString()),
             repaired ? active : QString());
    // The answer says whether the active account was replaced, and must agree with the question
    // asked just before.
    QCOMPARE(ensure_registry_scan_metadata_v0(), repaired);
    QCOMPARE(active_id(), active);
    // Without a repair the compact text must survive, so starting up does not rewrite a healthy
    // registry.
    if (!repaired) QCOMPARE(read_bytes(), before);
  }
};

QTEST_GUILESS_MAIN(RegistryQueriesTest)
#include "test_registry_queries.moc"
