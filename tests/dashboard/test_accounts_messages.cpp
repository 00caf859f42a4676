// The sentence of a failed refresh, the authentication code it stands for and the registry mark
// over a real registry file, and the activation notices by provider.

#include "account_entries.h"
#include "dashboard/scan_failure_messages.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include <QTest>

using namespace scan_failure_messages;

namespace {

const QString ACTIVE_ID = QStringLiteral("imap:avocat@example.test");

// Reads the entry from the registry at each call, so a value taken before a mark and one taken
// after it can be compared. An account that is not found gives an empty string.
QString field(const QString& name) {
  const std::optional<mail_accounts_registry::MailAccount> entry = mail_accounts_registry::get_account_by_id(ACTIVE_ID);
  return entry ? account_entries::field_of(*entry, name.toUtf8().constData()) : QString();
}

// Takes the sentence from the Gmail service itself, so the rows follow its wording instead of
// repeating it.
QString gmail(const char* code) { return mail_gmail_account_service::error_message_for_code(QString::fromLatin1(code)); }

}  // namespace

class TestAccountsMessages : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test calls this before each data row, so a status or code marked by one row is gone when
  // the next one starts.
  void init() {
    mail_accounts_registry::save_registry(boost::json::object{
        {"version", 1},
        {"active_account_id", ACTIVE_ID.toStdString()},
        {"accounts", boost::json::array{{{"provider", "imap"}, {"email", "avocat@example.test"}, {"imap_host", "127.0.0.2"},
                                         {"imap_port", 993}, {"imap_ssl", true}, {"scan_status", "ready"}}}}});
    QCOMPARE(mail_accounts_registry::get_active_account()->account_id, ACTIVE_ID);
  }

  void failures_data() {
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("auth_code");
    QTest::addColumn<QString>("status");      // connection status afterwards, "" when left as it was
    QTest::addColumn<QString>("error_code");  // the registry's code afterwards
    // The wrapping prefix is removed first, and the remaining sentence is recognised as an
    // authentication failure, which marks the account.
    QTest::newRow("wrapped missing password")
        << WRAPPING_PREFIX + "Mot de passe IMAP absent du Trousseau." << "Mot de passe IMAP absent du Trousseau."
        << "authentication_failed" << "needs_reauthentication" << "authentication_failed";
    // The whole text, errno included, gives way to the hint. A network failure has no
    // authentication code and leaves the registry as it was.
    QTest::newRow("wrapped connection failure") << WRAPPING_PREFIX + "Connexion IMAP impossible. (errno 111)"
                                                << CONNECTION_HINT << "" << "" << "";
    QTest::newRow("access_denied") << "access_denied" << "Accès aux mails refusé." << "" << "" << "";
    // Codes are matched with their letter case, so this one is shown as it came, while the timeout
    // rows below match in mixed case.
    QTest::newRow("ACCESS_DENIED") << "ACCESS_DENIED" << "ACCESS_DENIED" << "" << "" << "";
    QTest::newRow("TimeOut") << "Lecture TimeOut" << TIMEOUT_HINT << "" << "" << "";
    // The text fits both hints, and the connection hint wins over the timeout hint.
    QTest::newRow("timeout with the connection") << "Connexion IMAP impossible : timed out" << CONNECTION_HINT << "" << ""
                                                 << "";
    QTest::newRow("wrapped timed out") << WRAPPING_PREFIX + "socket Timed Out" << TIMEOUT_HINT << "" << "" << "";
    // Works backwards from the service's sentence to its code. The status becomes "error" here,
    // not "needs_reauthentication".
    QTest::newRow("credentials_missing message") << gmail("credentials_missing") << "Autorisation Google absente."
                                                 << "credentials_missing" << "error" << "credentials_missing";
    // Has an authentication code but no mark: a temporary failure must not ask the user to
    // reconnect.
    QTest::newRow("temporarily unreachable") << gmail("legacy_token_temporarily_unreachable")
                                             << gmail("legacy_token_temporarily_unreachable")
                                             << "legacy_token_temporarily_unreachable" << "" << "";
    // The position of the code matters. Inside a longer text it stands for authorization_expired;
    // alone, in the next row, it is kept as invalid_grant and the registry stores
    // authentication_failed.
    QTest::newRow("invalid_grant in a text") << "oauth: invalid_grant" << "oauth: invalid_grant" << "authorization_expired"
                                             << "error" << "authorization_expired";
    QTest::newRow("bare invalid_grant") << "invalid_grant" << "invalid_grant" << "invalid_grant"
                                        << "needs_reauthentication" << "authentication_failed";
    // The blanks around the code are dropped once the prefix is gone. The returned code stays
    // specific, while the registry receives the general authentication_failed.
    QTest::newRow("wrapped bare code") << WRAPPING_PREFIX + " legacy_token_conflict " << "legacy_token_conflict"
                                       << "legacy_token_conflict" << "needs_reauthentication" << "authentication_failed";
    QTest::newRow("no text") << "  " << "" << "" << "" << "";
  }
  void failures() {
    QFETCH(QString, error);
    QFETCH(QString, shown);
    QFETCH(QString, auth_code);
    QFETCH(QString, status);
    QFETCH(QString, error_code);
    // Both values are read before the mark, because an empty expectation means "unchanged" and is
    // compared with them.
    const QString status_before = field("connection_status");
    const QString code_before = field("last_error_code");
    QCOMPARE(format_imap_scan_error_message_v0(error), shown);
    QCOMPARE(scan_failure_auth_code_v0(error), auth_code);
    maybe_mark_active_account_reconnect_required_v0(error);
    QCOMPARE(field("connection_status"), status.isEmpty() ? status_before : status);
    QCOMPARE(field("last_error_code"), error_code.isEmpty() ? code_before : error_code);
  }

  // Replaces the registry of init() with an empty one. A code that would otherwise mark the
  // account must neither fail nor create an entry.
  void no_active_account_marks_nothing() {
    mail_accounts_registry::save_registry(boost::json::object{{"version", 1}, {"active_account_id", ""}, {"accounts", boost::json::array{}}});
    maybe_mark_active_account_reconnect_required_v0(QStringLiteral("authentication_failed"));
    QVERIFY(mail_accounts_registry::list_accounts().empty());
  }

  void activation_texts_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("word");  // what the texts name
    // The word carries its own leading blank: " Microsoft" gives "l'analyse Microsoft n'est", and
    // an empty word gives "l'analyse n'est" without a double blank. The blanks around the
    // provider's name must not change the result.
    QTest::newRow("Microsoft with blanks") << " Microsoft " << " Microsoft";
    QTest::newRow("imap") << "imap" << " IMAP";
    QTest::newRow("gmail") << "gmail" << "";
    // A provider without a word of its own gets the same general sentences as gmail and as an
    // empty name.
    QTest::newRow("proton") << "proton" << "";
    QTest::newRow("empty") << "" << "";
  }
  void activation_texts() {
    QFETCH(QString, provider);
    QFETCH(QString, word);
    const mail_accounts_registry::MailAccount account{.provider = provider};
    QCOMPARE(scan_activation_pending_message_v0(account),
             QString("Ce compte est bien configuré, mais l'analyse%1 n'est pas encore activée.").arg(word));
    QCOMPARE(scan_activation_combo_tooltip_v0(account), QString("Connexion vérifiée. Activez l'analyse%1 dans Paramètres.").arg(word));
    QCOMPARE(scan_activation_refresh_tooltip_v0(account), QString("Compte configuré — activation de l'analyse%1 en attente.").arg(word));
  }
};

QTEST_MAIN(TestAccountsMessages)
#include "test_accounts_messages.moc"
