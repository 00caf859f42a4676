// The Linux store: the Secret Service of a real gnome-keyring in a private D-Bus session, and the
// answers of a system without a store when no Secret Service answers.

#include "foundation/mail_secrets_store.h"
#include "mail_store_contract.h"
#include "output_capture.h"
#include "foundation/secrets_store.h"
#include "keyring_session.h"
#include "test_support.h"

#include <QTest>

using mail_secrets_store::MailKeychainError;

class TestSecretServiceStore : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The assertions run in a helper program inside the private session; this test judges its
  // output.
  void contract_against_gnome_keyring() {
    const test_support::KeyringRun run =
        test_support::run_in_keyring_session(QStringLiteral("helper_secret_service_store"));
    const QByteArray& output = run.output;
    QVERIFY2(run.succeeded, output.constData());
    // Looked up by name because a Qt Test run also succeeds when a test was skipped.
    QVERIFY2(output.contains("PASS   : HelperSecretServiceStore::contract()"), output.constData());
    QVERIFY2(output.contains("PASS   : HelperSecretServiceStore::entries_live_in_the_keyring()"), output.constData());
    mail_store_contract::check_no_password_in(output);
  }

  void without_secret_service_the_store_is_absent() {
    // Nothing listens at this path, so the store cannot reach the user's own keyring. It is set
    // before the test obtains the store.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zorva-test-bus");
    mail_secrets_store::MailSecretsStore& store = mail_secrets_store::system_mail_secrets_store();
    const QString account = QStringLiteral("imap:absent@example.fr");
    test_support::OutputCapture capture;
    // Stays empty if the write does not throw, and the comparison with the message then fails.
    QString text;
    try {
      store.set_mail_password(account, mail_store_contract::FIRST_PASSWORD);
    } catch (const MailKeychainError& error) {
      text = error.message();
    }
    // Only the write reports the missing store as an error. Reads find nothing, and the existence
    // check and the delete answer false.
    QCOMPARE(store.get_mail_password(account), std::nullopt);
    QVERIFY(!store.has_mail_password(account));
    QVERIFY(!store.delete_mail_password(account));
    QCOMPARE(secrets_store::get_password(QStringLiteral("ancien@example.fr")), std::nullopt);
    const QByteArray output = capture.finish();
    QCOMPARE(text, QStringLiteral("Stockage sécurisé des mots de passe non disponible sur cette plateforme."));
    // The password was handed to the failing write, so the captured output is searched for it.
    mail_store_contract::check_no_password_in(output);
  }
};

QTEST_GUILESS_MAIN(TestSecretServiceStore)
#include "test_secret_service_store.moc"
