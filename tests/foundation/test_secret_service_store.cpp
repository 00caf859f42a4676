// The Linux store: the Secret Service of a real gnome-keyring in a private D-Bus session, and the
// answers of a system without a store when no Secret Service answers.

#include "foundation/mail_secrets_store.h"
#include "mail_store_contract.h"
#include "output_capture.h"
#include "foundation/secrets_store.h"
#include "test_support.h"

#include <QProcess>
#include <QTest>

using mail_secrets_store::MailKeychainError;

class TestSecretServiceStore : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void contract_against_gnome_keyring() {
    QProcess session;
    session.setProcessChannelMode(QProcess::MergedChannels);
    // The keyring is created and unlocked with a test password read on its standard input.
    session.start(QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("printf %s \"$1\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
                                  " && exec \"$2\""),
                   QStringLiteral("sh"), QStringLiteral("trousseau-de-test"),
                   test_support::helper_program(QStringLiteral("helper_secret_service_store"))});
    QVERIFY(session.waitForStarted());
    QVERIFY(session.waitForFinished(240000));
    const QByteArray output = session.readAll();
    QVERIFY2(session.exitStatus() == QProcess::NormalExit && session.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : HelperSecretServiceStore::contract()"), output.constData());
    QVERIFY2(output.contains("PASS   : HelperSecretServiceStore::entries_live_in_the_keyring()"), output.constData());
    mail_store_contract::check_no_password_in(output);
  }

  void without_secret_service_the_store_is_absent() {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zorva-test-bus");
    mail_secrets_store::MailSecretsStore& store = mail_secrets_store::system_mail_secrets_store();
    const QString account = QStringLiteral("imap:absent@example.fr");
    test_support::OutputCapture capture;
    QString text;
    try {
      store.set_mail_password(account, mail_store_contract::FIRST_PASSWORD);
    } catch (const MailKeychainError& error) {
      text = error.message();
    }
    QCOMPARE(store.get_mail_password(account), std::nullopt);
    QVERIFY(!store.has_mail_password(account));
    QVERIFY(!store.delete_mail_password(account));
    QCOMPARE(secrets_store::get_password(QStringLiteral("ancien@example.fr")), std::nullopt);
    const QByteArray output = capture.finish();
    QCOMPARE(text, QStringLiteral("Stockage sécurisé des mots de passe non disponible sur cette plateforme."));
    mail_store_contract::check_no_password_in(output);
  }
};

QTEST_GUILESS_MAIN(TestSecretServiceStore)
#include "test_secret_service_store.moc"
