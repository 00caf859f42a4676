// The lifecycle against a real gnome-keyring in a private D-Bus session; no password of the
// run appears in its output.

#include "test_support.h"

#include <QProcess>
#include <QTest>

class AccountLifecycleKeyringTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void registration_reconnection_and_disconnection_in_the_keyring() {
    QProcess session;
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start(QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("printf %s \"$1\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
                                  " && exec \"$2\""),
                   QStringLiteral("sh"), QStringLiteral("trousseau-de-test"),
                   test_support::helper_program(QStringLiteral("helper_lifecycle_keyring"))});
    QVERIFY(session.waitForStarted());
    QVERIFY(session.waitForFinished(240000));
    const QByteArray output = session.readAll();
    QVERIFY2(session.exitStatus() == QProcess::NormalExit && session.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : HelperLifecycleKeyring::lifecycle_in_the_keyring()"), output.constData());
    QVERIFY(output.contains("[ACCOUNT] action=registered"));
    for (const QString& password : {QStringLiteral("Pre\"mier\\é"), QStringLiteral("Deuxième-mot-2025")})
      QVERIFY2(!output.contains(password.toUtf8()), "a password was written out");
  }
};

QTEST_GUILESS_MAIN(AccountLifecycleKeyringTest)
#include "test_account_lifecycle_keyring.moc"
