// The wizard's generic IMAP flow against a real gnome-keyring in a private D-Bus session; the
// password appears nowhere in the run's output.
#include "dovecot_server.h"
#include "test_support.h"

#include <QProcess>
#include <QTest>

// Runs a helper test program inside a D-Bus session of its own and judges it from outside, by its
// exit code and its merged output. A shell first unlocks the keyring, then turns into the helper.
class TestSetupWizardKeyring : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void generic_flow_in_the_keyring() {
    QProcess session;
    session.setProcessChannelMode(QProcess::MergedChannels);
    // The second "sh" fills $0 of the script, so the keyring's passphrase arrives as $1 and the
    // helper's path as $2. With exec, the helper's exit code becomes the shell's.
    session.start(QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("printf %s \"$1\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
                                  " && exec \"$2\""),
                   QStringLiteral("sh"), QStringLiteral("trousseau-de-test"),
                   test_support::helper_program(QStringLiteral("helper_setup_wizard_keyring"))});
    QVERIFY(session.waitForStarted());
    QVERIFY(session.waitForFinished(240000));
    const QByteArray output = session.readAll();
    QVERIFY2(session.exitStatus() == QProcess::NormalExit && session.exitCode() == 0, output.constData());
    // A skipped test also exits with 0, so the PASS line is what proves that the function ran.
    QVERIFY2(output.contains("PASS   : HelperSetupWizardKeyring::generic_flow_stores_the_password_in_the_keyring()"),
             output.constData());
    // The message is a fixed text because showing the output here would print the password.
    QVERIFY2(!output.contains(QByteArray(test_support::DovecotServer::PASSWORD)), "the password was written out");
  }
};

QTEST_GUILESS_MAIN(TestSetupWizardKeyring)
#include "test_setup_wizard_keyring.moc"
