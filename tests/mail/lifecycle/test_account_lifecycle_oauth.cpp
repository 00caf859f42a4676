// Gmail and Microsoft accounts: registration after the sign-in stored the token, the duplicate
// found inside the saving transaction, a cancelled sign-in, the connection tests and the Gmail
// reconnection check.

#include "lifecycle_fixture.h"
#include "output_capture.h"

#include <QTest>

using namespace lifecycle_fixture;
using lifecycle::AccountCheckResult;
using lifecycle::AccountOperationResult;
using lifecycle::LifecycleOptions;

namespace {

// Only the exact word "gmail" selects the Gmail operation; any other provider goes to the
// Microsoft one.
AccountOperationResult register_oauth(const QString& provider, const QString& email, const LifecycleOptions& options) {
  return provider == QLatin1String("gmail") ? lifecycle::secure_register_gmail_account_v0(email, options)
                                            : lifecycle::secure_register_microsoft_account_v0(email, options);
}

// Shared by the _data functions whose tests differ by provider only. The column name has to stay
// equal to the variable name in their QFETCH.
void add_provider_rows() {
  QTest::addColumn<QString>("provider");
  QTest::newRow("gmail") << "gmail";
  QTest::newRow("microsoft") << "microsoft";
}

}  // namespace

// The sign-in is played by writing a token file, and the network test by answers scripted on
// tokens_, which also counts the tests and records the tested addresses. Tests combine these with
// the hooks during_test and cancel_requested to act at a chosen moment of a registration. init()
// restores the answers, the count and the files, but not tokens_.fail_delete, so a test that sets
// it has to clear it.
class AccountLifecycleOAuthTest : public QObject {
  Q_OBJECT

  TokenFolder tokens_;
  LifecycleOptions options() {
    // No password store is given: these operations are run with the two token services alone.
    return {.gmail = tokens_.gmail(), .microsoft = tokens_.microsoft()};
  }

 private Q_SLOTS:
  void init() {
    reset_registry();
    tokens_.test_answer = {.ok = true, .code = {}};
    tokens_.ready_answer = {.ok = true, .code = {}};
    tokens_.tests = 0;
    tokens_.tested_emails.clear();
    // A hook left over from the duplicate test would register an account in the middle of a later
    // test.
    tokens_.during_test = {};
    // Tests that expect a missing token depend on no file remaining from an earlier row.
    tokens_.remove_all_tokens();
  }

  void a_registration_saves_the_tested_account_data() { add_provider_rows(); }
  void a_registration_saves_the_tested_account() {
    QFETCH(QString, provider);
    const QString account_id = provider + QStringLiteral(":associe@exemple.fr");
    tokens_.write_token(account_id);
    test_support::OutputCapture capture;
    const AccountOperationResult result = register_oauth(provider, QStringLiteral(" Associe@Exemple.fr "), options());
    const QByteArray output = capture.finish();
    QVERIFY(result.ok);
    // Comparing the whole list shows that the connection was tested exactly once, and with the
    // normalised address.
    QCOMPARE(tokens_.tested_emails, QStringList{QStringLiteral("associe@exemple.fr")});
    const mail_accounts_registry::MailAccount entry = entry_of(account_id);
    // The entry handed back must equal the one read from the registry, not merely resemble it.
    QCOMPARE(*result.entry, entry);
    const bool gmail = provider == QLatin1String("gmail");
    QCOMPARE(text_of(entry, "display_name"), gmail ? QStringLiteral("Gmail") : QStringLiteral("Microsoft / Outlook"));
    QCOMPARE(text_of(entry, "auth_method"), gmail ? QStringLiteral("oauth_google") : QStringLiteral("oauth_pkce"));
    QCOMPARE(text_of(entry, "provider_preset"), provider);
    // Only a Microsoft entry refers to its token, by the account id; for Gmail the field reads as
    // empty.
    QCOMPARE(text_of(entry, "token_ref"), gmail ? QString() : account_id);
    QCOMPARE(text_of(entry, "scan_status"), QStringLiteral("ready"));
    // An OAuth entry carries neither a username nor an IMAP host.
    QVERIFY(!entry.username && !entry.imap_host);
    QCOMPARE(active_id(), account_id);
    QVERIFY(tokens_.token_exists(account_id));
    QCOMPARE(test_support::lines_starting_with(output, "[ACCOUNT] action=registered provider=" + provider.toUtf8()).size(), 1);
  }

  void a_missing_token_answers_without_any_test_data() { add_provider_rows(); }
  void a_missing_token_answers_without_any_test() {
    QFETCH(QString, provider);
    // No token was written, so the registration stops before the connection test and before the
    // registry file is created.
    QCOMPARE(register_oauth(provider, QStringLiteral("associe@exemple.fr"), options()).code,
             QStringLiteral("token_save_failed"));
    QCOMPARE(tokens_.tests, 0);
    QVERIFY(!QFile::exists(registry_path()));
  }

  void a_failing_test_deletes_the_token_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("test_code");
    QTest::addColumn<QString>("code");
    for (const char* provider : {"gmail", "microsoft"}) {
      // A test code outside the known list, or an empty one, becomes "connection_failed". A listed
      // one is trimmed and put in lower case first, so " Identity_Mismatch " comes out as
      // "identity_mismatch".
      QTest::addRow("%s code outside the list", provider) << provider << "quota_exceeded" << "connection_failed";
      QTest::addRow("%s empty code", provider) << provider << "" << "connection_failed";
      QTest::addRow("%s listed code", provider) << provider << " Identity_Mismatch " << "identity_mismatch";
    }
  }
  void a_failing_test_deletes_the_token() {
    QFETCH(QString, provider);
    QFETCH(QString, test_code);
    QFETCH(QString, code);
    const QString account_id = provider + QStringLiteral(":associe@exemple.fr");
    tokens_.write_token(account_id);
    tokens_.test_answer = {.ok = false, .code = test_code};
    QCOMPARE(register_oauth(provider, QStringLiteral("associe@exemple.fr"), options()).code, code);
    // A registration refused by its test takes back the token that the sign-in had stored, and
    // leaves no registry file behind.
    QVERIFY(!tokens_.token_exists(account_id));
    QVERIFY(!QFile::exists(registry_path()));
  }

  // Another registration of the address saved while this one was testing: the token belongs
  // to the account already registered and stays.
  void a_duplicate_found_while_saving_leaves_the_token_data() { add_provider_rows(); }
  void a_duplicate_found_while_saving_leaves_the_token() {
    QFETCH(QString, provider);
    const QString account_id = provider + QStringLiteral(":associe@exemple.fr");
    tokens_.write_token(account_id);
    // Runs while the connection is being tested, after any earlier look at the registry, so only a
    // check made at the time of saving can find this entry. The provider is captured by value
    // because the hook stays in tokens_ after this function returns.
    tokens_.during_test = [provider] { registry::upsert_account(provider, QStringLiteral("associe@exemple.fr")); };
    // Empty bytes here prove that the account was not registered at the start, which means that
    // the duplicate appeared during the test.
    const QByteArray before_test = registry_bytes();
    QCOMPARE(register_oauth(provider, QStringLiteral("associe@exemple.fr"), options()).code, QStringLiteral("duplicate"));
    QVERIFY(before_test.isEmpty());
    QVERIFY(tokens_.token_exists(account_id));
    // The entry saved by the hook is the only one; the refused registration did not add a second.
    QCOMPARE(registry::list_accounts().size(), std::size_t(1));
  }

  void a_cancelled_sign_in_registers_nothing_data() { add_provider_rows(); }
  void a_cancelled_sign_in_registers_nothing() {
    QFETCH(QString, provider);
    const QString account_id = provider + QStringLiteral(":associe@exemple.fr");
    tokens_.write_token(account_id);
    LifecycleOptions cancelled = options();
    bool asked_after_test = false;
    cancelled.cancel_requested = [&] {
      // Records whether exactly one connection test had run when the question was asked. Capturing
      // locals by reference is fine here because the options are used only within this function.
      asked_after_test = tokens_.tests == 1;
      return true;
    };
    QCOMPARE(register_oauth(provider, QStringLiteral("associe@exemple.fr"), cancelled).code, QStringLiteral("cancelled"));
    QVERIFY(asked_after_test);
    // Cancelling after a successful test still deletes the token, so neither credentials nor an
    // entry remain.
    QVERIFY(!tokens_.token_exists(account_id));
    QVERIFY(!QFile::exists(registry_path()));
  }

  void a_failed_save_deletes_the_token_and_a_failed_deletion_is_reported_data() { add_provider_rows(); }
  void a_failed_save_deletes_the_token_and_a_failed_deletion_is_reported() {
    QFETCH(QString, provider);
    const QString account_id = provider + QStringLiteral(":associe@exemple.fr");
    tokens_.write_token(account_id);
    // Asked inside the transaction, once the registry was read: the save then fails.
    LifecycleOptions failing_save = options();
    // Answering false lets the registration go on to the save that has just been made to fail. The
    // cancellation question serves only as a way into the transaction.
    failing_save.cancel_requested = [] {
      make_registry_saves_fail();
      return false;
    };
    QCOMPARE(register_oauth(provider, QStringLiteral("associe@exemple.fr"), failing_save).code,
             QStringLiteral("unknown_error"));
    // The deletion works in this first half, so the failed save leaves no token behind.
    QVERIFY(!tokens_.token_exists(account_id));

    // The second half needs a fresh registry and a new token, since the first one made saves fail
    // and had its token deleted.
    reset_registry();
    tokens_.write_token(account_id);
    tokens_.fail_delete = true;
    test_support::OutputCapture capture;
    // The answer is still the code of the failed save; the deletion that failed as well shows only
    // in the log line.
    QCOMPARE(register_oauth(provider, QStringLiteral("associe@exemple.fr"), failing_save).code,
             QStringLiteral("unknown_error"));
    const QStringList lines = test_support::lines_starting_with(capture.finish(), "[ACCOUNT] action=rollback_failed");
    // Cleared before the checks, because a failing QCOMPARE returns at once and init() would not
    // reset it for the next row.
    tokens_.fail_delete = false;
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.front().contains("provider=" + provider));
    // The token is still on disk, which is exactly what the logged event reports.
    QVERIFY(tokens_.token_exists(account_id));
  }

  void refusals_before_any_token_work() {
    QCOMPARE(lifecycle::secure_register_gmail_account_v0(QStringLiteral("sans-arobase"), options()).code,
             QStringLiteral("invalid_configuration"));
    // Empty options hold no Microsoft service and the answer is "not_supported_yet". The address
    // without an at sign above is refused on its own, and neither case reaches a connection test.
    QCOMPARE(lifecycle::secure_register_microsoft_account_v0(QStringLiteral("associe@exemple.fr"), {}).code,
             QStringLiteral("not_supported_yet"));
    QCOMPARE(tokens_.tests, 0);
  }

  void connection_tests_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("entry_provider");
    QTest::addColumn<bool>("ready");
    // An empty test_code makes the scripted test succeed, "-" makes it fail without a code, and
    // any other text is the code it fails with.
    QTest::addColumn<QString>("test_code");
    QTest::addColumn<QString>("code");
    QTest::newRow("gmail ok") << "gmail" << "gmail" << true << "" << "";
    QTest::newRow("gmail on a microsoft entry") << "gmail" << "microsoft" << true << "" << "not_supported_yet";
    QTest::newRow("gmail token not ready") << "gmail" << "gmail" << false << "" << "credentials_missing";
    QTest::newRow("gmail failure without code") << "gmail" << "gmail" << true << "-" << "authentication_failed";
    // Gmail passes a failure code on unchanged, while the Microsoft row with the same
    // "quota_exceeded" gets "connection_failed", and " SSL_ERROR" is cleaned to "ssl_error".
    QTest::newRow("gmail failure kept as it is") << "gmail" << "gmail" << true << "quota_exceeded" << "quota_exceeded";
    QTest::newRow("microsoft ok") << "microsoft" << "microsoft" << true << "" << "";
    QTest::newRow("microsoft on an imap entry") << "microsoft" << "imap" << true << "" << "not_supported_yet";
    QTest::newRow("microsoft failure outside the list")
        << "microsoft" << "microsoft" << true << "quota_exceeded" << "connection_failed";
    QTest::newRow("microsoft failure in the list")
        << "microsoft" << "microsoft" << true << " SSL_ERROR" << "ssl_error";
  }
  // The tests write nothing; only the Gmail one asks for a ready token first.
  void connection_tests() {
    QFETCH(QString, provider);
    QFETCH(QString, entry_provider);
    QFETCH(bool, ready);
    QFETCH(QString, test_code);
    QFETCH(QString, code);
    const QString account_id = entry_provider + QStringLiteral(":associe@exemple.fr");
    // The entry is built by hand and never registered, so the operation has to work from what it
    // is given. The blanks around the address must be gone by the time it is tested.
    const mail_accounts_registry::MailAccount entry{
        .account_id = account_id, .provider = entry_provider, .email = " associe@exemple.fr "};
    tokens_.ready_answer = {.ok = ready, .code = {}};
    // Success needs no change here because init() has already set the successful answer.
    if (!test_code.isEmpty()) tokens_.test_answer = {.ok = false, .code = test_code == "-" ? QString() : test_code};
    const AccountCheckResult result = provider == QLatin1String("gmail")
                                          ? lifecycle::test_gmail_account_connection_v0(entry, options())
                                          : lifecycle::test_microsoft_account_connection_v0(entry, options());
    QCOMPARE(result.code, code);
    // A result is ok exactly when its code is empty, in every row.
    QCOMPARE(result.ok, code.isEmpty());
    if (code.isEmpty()) QCOMPARE(tokens_.tested_emails, QStringList{QStringLiteral("associe@exemple.fr")});
    QVERIFY(!QFile::exists(registry_path()));
  }

  void gmail_reconnection_check() {
    const QString account_id = QStringLiteral("gmail:associe@exemple.fr");
    tokens_.write_token(account_id);
    QVERIFY(lifecycle::secure_register_gmail_account_v0(QStringLiteral("associe@exemple.fr"), options()).ok);
    // Puts the account in the state that asks for a reconnection, so the later "ready" can only
    // come from the successful check.
    QVERIFY(registry::update_account_scan_status(account_id, QStringLiteral("reconnect_required")));

    // A failure without a code is reported as "authentication_failed". Unlike the plain connection
    // test, this check also writes to the registry and marks the account as needing a new sign-in.
    tokens_.test_answer = {.ok = false, .code = {}};
    QCOMPARE(lifecycle::secure_reconnect_gmail_account_v0(account_id, options()).code,
             QStringLiteral("authentication_failed"));
    QCOMPARE(text_of(entry_of(account_id), "connection_status"), QStringLiteral("needs_reauthentication"));

    tokens_.test_answer = {.ok = true, .code = {}};
    // The leading blank checks that the id is trimmed; success then restores both the scan status
    // and the connection status.
    const AccountOperationResult result = lifecycle::secure_reconnect_gmail_account_v0(" " + account_id, options());
    QVERIFY(result.ok);
    QCOMPARE(text_of(*result.entry, "scan_status"), QStringLiteral("ready"));
    QCOMPARE(text_of(entry_of(account_id), "connection_status"), QStringLiteral("connected"));

    QCOMPARE(lifecycle::secure_reconnect_gmail_account_v0(QStringLiteral("gmail:absent@exemple.fr"), options()).code,
             QStringLiteral("account_not_found"));
    // The Microsoft account really is registered, yet the Gmail operation answers as if it were
    // absent: an entry of another provider counts as not found.
    registry::upsert_account(QStringLiteral("microsoft"), QStringLiteral("associe@exemple.fr"));
    QCOMPARE(lifecycle::secure_reconnect_gmail_account_v0(QStringLiteral("microsoft:associe@exemple.fr"), options()).code,
             QStringLiteral("account_not_found"));
  }
};

QTEST_GUILESS_MAIN(AccountLifecycleOAuthTest)
#include "test_account_lifecycle_oauth.moc"
