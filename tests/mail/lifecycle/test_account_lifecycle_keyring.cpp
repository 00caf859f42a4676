// The lifecycle against a real gnome-keyring in a private D-Bus session; no password of the
// run appears in its output.

#include "keyring_session.h"
#include "test_support.h"

#include <QTest>

class AccountLifecycleKeyringTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void registration_reconnection_and_disconnection_in_the_keyring() {
    const test_support::KeyringRun run =
        test_support::run_in_keyring_session(QStringLiteral("helper_lifecycle_keyring"));
    const QByteArray& output = run.output;
    QVERIFY2(run.succeeded, output.constData());
    QVERIFY2(output.contains("PASS   : HelperLifecycleKeyring::lifecycle_in_the_keyring()"), output.constData());
    QVERIFY(output.contains("[ACCOUNT] action=registered"));
    for (const QString& password : {QStringLiteral("Pre\"mier\\é"), QStringLiteral("Deuxième-mot-2025")})
      QVERIFY2(!output.contains(password.toUtf8()), "a password was written out");
  }
};

QTEST_GUILESS_MAIN(AccountLifecycleKeyringTest)
#include "test_account_lifecycle_keyring.moc"
