// The wizard's generic IMAP flow against a real gnome-keyring in a private D-Bus session; the
// password appears nowhere in the run's output.
#include "dovecot_server.h"
#include "keyring_session.h"
#include "test_support.h"

#include <QTest>

class TestSetupWizardKeyring : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void generic_flow_in_the_keyring() {
    const test_support::KeyringRun run =
        test_support::run_in_keyring_session(QStringLiteral("helper_setup_wizard_keyring"));
    const QByteArray& output = run.output;
    QVERIFY2(run.succeeded, output.constData());
    QVERIFY2(output.contains("PASS   : HelperSetupWizardKeyring::generic_flow_stores_the_password_in_the_keyring()"),
             output.constData());
    QVERIFY2(!output.contains(QByteArray(test_support::DovecotServer::PASSWORD)), "the password was written out");
  }
};

QTEST_GUILESS_MAIN(TestSetupWizardKeyring)
#include "test_setup_wizard_keyring.moc"
