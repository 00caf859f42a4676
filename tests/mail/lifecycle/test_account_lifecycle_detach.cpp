// Disconnection and removal of accounts: credentials deleted first, the registry written only
// afterwards, and the active account that follows.

#include "lifecycle_fixture.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"
#include "output_capture.h"

#include <QTest>

using namespace lifecycle_fixture;
using lifecycle::AccountDetachResult;
using lifecycle::LifecycleOptions;

namespace {

// Account ids take the form provider:address. The tests look entries up by these constants, so
// they must match what register_imap() and register_gmail() register.
const QString IMAP_ID = QStringLiteral("imap:cabinet@exemple.fr");
const QString GMAIL_ID = QStringLiteral("gmail:associe@gmail.com");

// Sends the "operation" column of a data row to one of the two entry points. Only the exact word
// "remove" selects removal and every other word disconnects, so a new row has to spell it exactly.
AccountDetachResult detach(const QString& operation, const QString& account_id, const LifecycleOptions& options) {
  return operation == QLatin1String("remove") ? lifecycle::remove_account_v0(account_id, options)
                                              : lifecycle::disconnect_account_v0(account_id, options);
}

}  // namespace

// Each test registers or inserts accounts, detaches one, then compares the result, the registry,
// the stored passwords and the token files. init() renews the registry and store_ before every
// data row but leaves tokens_ alone, so token files and tokens_.fail_delete carry over from one
// row to the next. A test placed after the failed deletions that deletes through tokens_ has to
// clear that flag first.
class AccountLifecycleDetachTest : public QObject {
  Q_OBJECT

  ScriptedStore store_;
  TokenFolder tokens_;
  // Builds a new set of options on each call, with the address of store_ rather than a copy, so a
  // failure scripted on store_ reaches the code under test.
  LifecycleOptions options() { return {.store = &store_, .gmail = tokens_.gmail(), .microsoft = tokens_.microsoft()}; }

  // QVERIFY returns from this helper only: when the registration fails the test is marked as
  // failed, but its remaining lines still run.
  void register_imap() {
    QVERIFY(lifecycle::secure_register_imap_account_v0({.email = QStringLiteral("cabinet@exemple.fr"),
                                                        .imap_host = QStringLiteral("imap.exemple.fr"),
                                                        .imap_port = 993,
                                                        .password = QStringLiteral("Secret-IMAP-1")},
                                                       options())
                .ok);
  }
  void register_gmail() {
    // The token has to exist before the registration, which otherwise answers "token_save_failed".
    tokens_.write_token(GMAIL_ID);
    QVERIFY(lifecycle::secure_register_gmail_account_v0(QStringLiteral("associe@gmail.com"), options()).ok);
  }

 private Q_SLOTS:
  void init() {
    reset_registry();
    // Assigns over the member in place, so its address stays valid while passwords and scripted
    // failures from the previous row are gone.
    store_ = ScriptedStore();
  }

  void disconnecting_the_active_account_falls_back_to_a_ready_gmail_account() {
    // The order matters: the latest registration becomes active, so IMAP goes second to be the
    // active account, with Gmail left as the one to fall back to.
    register_gmail();
    register_imap();
    QCOMPARE(active_id(), IMAP_ID);
    // Read before the disconnection, because the entry must still hold this same time afterwards.
    const QString last_success = text_of(entry_of(IMAP_ID), "last_successful_connection_at");
    test_support::OutputCapture capture;
    // The blanks around the id check that it is trimmed before the lookup.
    const AccountDetachResult result = lifecycle::disconnect_account_v0(" " + IMAP_ID + " ", options());
    const QByteArray output = capture.finish();
    QVERIFY(result.ok);
    QCOMPARE(result.outcome.fallback_account_id, GMAIL_ID);
    QVERIFY(result.outcome.was_active);
    QCOMPARE(active_id(), GMAIL_ID);
    // Gmail keeps its credentials in a token file, so the IMAP password was the only one in the
    // store and the map must now be empty.
    QVERIFY(store_.passwords.isEmpty());
    // A disconnected account keeps its entry. Only its statuses and error code change to ask for a
    // new sign-in, while the time of the last successful connection survives.
    const mail_accounts_registry::MailAccount entry = entry_of(IMAP_ID);
    QCOMPARE(text_of(entry, "connection_status"), QStringLiteral("needs_reauthentication"));
    QCOMPARE(text_of(entry, "scan_status"), QStringLiteral("reconnect_required"));
    QCOMPARE(text_of(entry, "last_error_code"), QStringLiteral("authentication_failed"));
    QCOMPARE(text_of(entry, "last_successful_connection_at"), last_success);
    QCOMPARE(test_support::lines_starting_with(output, "[ACCOUNT] action=disconnected").size(), 1);
    QVERIFY(!output.contains("Secret-IMAP-1"));
  }

  void detaching_an_account_that_is_not_active_keeps_the_active_one_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("disconnect") << "disconnect";
    QTest::newRow("remove") << "remove";
  }
  void detaching_an_account_that_is_not_active_keeps_the_active_one() {
    QFETCH(QString, operation);
    // The reverse order of the previous test: Gmail is registered last and is therefore active
    // when IMAP is detached.
    register_imap();
    register_gmail();
    const AccountDetachResult result = detach(operation, IMAP_ID, options());
    QVERIFY(result.ok);
    // The fallback field names the account that is active after the operation, even when the
    // active account did not change.
    QCOMPARE(result.outcome.fallback_account_id, GMAIL_ID);
    QVERIFY(!result.outcome.was_active);
    QCOMPARE(active_id(), GMAIL_ID);
    // The one difference between the two operations here: a disconnected account stays in the
    // registry, a removed one does not.
    QCOMPARE(registry::account_exists(IMAP_ID), operation == QLatin1String("disconnect"));
    QVERIFY(tokens_.token_exists(GMAIL_ID));
  }

  void removing_the_last_account_leaves_no_active_account() {
    register_imap();
    const AccountDetachResult result = lifecycle::remove_account_v0(IMAP_ID, options());
    QVERIFY(result.ok);
    // With no account left to take over, both the fallback and the active id are empty; the result
    // still says that the removed account was the active one.
    QCOMPARE(result.outcome.fallback_account_id, QString());
    QVERIFY(result.outcome.was_active);
    QCOMPARE(active_id(), QString());
    QVERIFY(registry::list_accounts().empty());
    QVERIFY(store_.passwords.isEmpty());
  }

  void every_password_provider_loses_its_password_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("provider");
    // Two operations times ten providers give twenty rows, with tags such as "disconnect yahoo".
    for (const char* operation : {"disconnect", "remove"})
      for (const char* provider :
           {"yahoo", "icloud", "infomaniak", "free", "laposte", "bbox", "gandi", "orange", "ovh", "proton"})
        QTest::addRow("%s %s", operation, provider) << QString::fromLatin1(operation) << QString::fromLatin1(provider);
  }
  void every_password_provider_loses_its_password() {
    QFETCH(QString, operation);
    QFETCH(QString, provider);
    // Writes the entry straight into the registry, without the registration checks, so one body
    // serves all ten providers. The password is therefore put in the store by hand under the same
    // id.
    const QString account_id = registry::upsert_account(provider, "jean@" + provider + ".fr");
    store_.set_mail_password(account_id, QStringLiteral("boite"));
    // This second password has no registry entry behind it. It is there to show that the deletion
    // touches the detached id and nothing else.
    store_.set_mail_password(IMAP_ID, QStringLiteral("autre"));
    QVERIFY(detach(operation, account_id, options()).ok);
    // Comparing the whole map catches both a password left behind and one deleted by mistake.
    QCOMPARE(store_.passwords, (QMap<QString, QString>{{IMAP_ID, QStringLiteral("autre")}}));
  }

  void oauth_accounts_lose_their_token_file_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("provider");
    for (const char* operation : {"disconnect", "remove"})
      for (const char* provider : {"gmail", "microsoft"})
        QTest::addRow("%s %s", operation, provider) << QString::fromLatin1(operation) << QString::fromLatin1(provider);
  }
  void oauth_accounts_lose_their_token_file() {
    QFETCH(QString, operation);
    QFETCH(QString, provider);
    const QString account_id = registry::upsert_account(provider, QStringLiteral("jean@exemple.fr"));
    // Puts in place the file that the detachment must delete; without it the last check would pass
    // with nothing done.
    tokens_.write_token(account_id);
    QVERIFY(detach(operation, account_id, options()).ok);
    QVERIFY(!tokens_.token_exists(account_id));
  }

  void failed_deletions_leave_the_registry_as_it_was_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("code");
    for (const char* operation : {"disconnect", "remove"}) {
      const QString word = QString::fromLatin1(operation);
      // The code tells which step refused: a password that cannot be deleted gives
      // "keychain_error", a token file gives "unknown_error", and a provider the operation does
      // not handle gives "not_supported_yet".
      QTest::addRow("%s imap", operation) << word << "imap" << "keychain_error";
      QTest::addRow("%s gmail", operation) << word << "gmail" << "unknown_error";
      QTest::addRow("%s microsoft", operation) << word << "microsoft" << "unknown_error";
      QTest::addRow("%s unknown provider", operation) << word << "sfr" << "not_supported_yet";
    }
  }
  void failed_deletions_leave_the_registry_as_it_was() {
    QFETCH(QString, operation);
    QFETCH(QString, provider);
    QFETCH(QString, code);
    const QString account_id = registry::upsert_account(provider, QStringLiteral("jean@exemple.fr"));
    // Every row gets both a password and a token, so the same body fits password and OAuth
    // providers alike.
    store_.set_mail_password(account_id, QStringLiteral("boite"));
    tokens_.write_token(account_id);
    // Both deletions are made to fail, and only after the credentials were written. Whichever one
    // the provider uses then stops the operation.
    store_.fail_delete = true;
    tokens_.fail_delete = true;
    // Taken after the entry was inserted, so the comparison at the end covers the detachment
    // alone.
    const QByteArray before = registry_bytes();
    const AccountDetachResult result = detach(operation, account_id, options());
    QCOMPARE(result.code, code);
    QVERIFY(!result.ok);
    // A failed operation still reports that the account was active, but names no fallback because
    // nothing was switched.
    QVERIFY(result.outcome.was_active);
    QCOMPARE(result.outcome.fallback_account_id, QString());
    QCOMPARE(registry_bytes(), before);
  }

  // Without injected services the connectors' own token files are the ones deleted.
  void the_connectors_token_files_are_deleted_by_default() {
    namespace gmail = mail_gmail_account_service;
    namespace microsoft = mail_microsoft_account_service;
    const QString gmail_id = registry::upsert_account(QStringLiteral("gmail"), QStringLiteral("jean@gmail.com"));
    // The values are made up and the token address is on the local machine, so no real account is
    // involved.
    gmail::write_gmail_credentials_atomically(gmail_id, {.token = QStringLiteral("jeton-factice"),
                                                         .refresh_token = QStringLiteral("rafraichi-factice"),
                                                         .token_uri = QStringLiteral("https://127.0.0.1:1/token"),
                                                         .client_id = QStringLiteral("client"),
                                                         .client_secret = QStringLiteral("secret-client"),
                                                         .scopes = {},
                                                         .expiry = {}});
    const QString microsoft_id = registry::upsert_account(QStringLiteral("microsoft"), QStringLiteral("jean@outlook.fr"));
    // The Microsoft connector receives the same store here, in has_valid_token() and in the
    // options below; all three have to agree for the checks to look at the same tokens.
    microsoft::save_account_tokens(microsoft_id, {{"access_token", "a"}, {"refresh_token", "r"}}, &store_);
    // Confirms that both tokens exist beforehand, since the negative checks below would otherwise
    // prove nothing.
    QVERIFY(gmail::gmail_token_exists(gmail_id));
    QVERIFY(microsoft::has_valid_token(microsoft_id, &store_));

    // Only the store is given. Leaving gmail and microsoft unset is what selects the connectors'
    // own deletion.
    const LifecycleOptions defaults{.store = &store_};
    // One account is disconnected and the other removed, so the default services are exercised
    // through both operations.
    QVERIFY(lifecycle::disconnect_account_v0(gmail_id, defaults).ok);
    QVERIFY(lifecycle::remove_account_v0(microsoft_id, defaults).ok);
    QVERIFY(!gmail::gmail_token_exists(gmail_id));
    QVERIFY(!microsoft::has_valid_token(microsoft_id, &store_));
    // The disconnected Gmail entry is still registered, so its address answers "duplicate"
    // although its token is gone: the duplicate check comes before the token check. The
    // unregistered address below gets past it and stops at the missing token.
    QCOMPARE(lifecycle::secure_register_gmail_account_v0(QStringLiteral("jean@gmail.com"), defaults).code,
             QStringLiteral("duplicate"));
    QCOMPARE(lifecycle::secure_register_gmail_account_v0(QStringLiteral("autre@gmail.com"), defaults).code,
             QStringLiteral("token_save_failed"));
  }

  void refused_ids() {
    register_imap();
    // A blank id is refused as invalid input, while a well-formed id that is not registered is
    // reported as not found.
    QCOMPARE(lifecycle::disconnect_account_v0(QStringLiteral("  "), options()).code,
             QStringLiteral("invalid_configuration"));
    QCOMPARE(lifecycle::remove_account_v0(QStringLiteral("imap:personne@exemple.fr"), options()).code,
             QStringLiteral("account_not_found"));
    // The registered account's password is still there after both refusals.
    QCOMPARE(store_.passwords.size(), 1);
  }
};

QTEST_GUILESS_MAIN(AccountLifecycleDetachTest)
#include "test_account_lifecycle_detach.moc"
