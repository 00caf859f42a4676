// The wizard's generic IMAP flow against the private Dovecot with the system's password store,
// checked with `secret-tool`. Started by test_setup_wizard_keyring inside a D-Bus session holding
// an unlocked gnome-keyring.
#include "dovecot_server.h"
#include "wizard_fixture.h"

#include <QProcess>
#include <QSpinBox>
#include <QSslCertificate>

using namespace mail_accounts_settings_ui;
using test_support::DovecotServer;
using W = MailAccountSetupWizard;

// Drives the account wizard through its generic IMAP pages, then asks a separate program for the
// stored password. Dovecot is started once, before the test, because its ports and CA certificate
// feed the wizard's fields and services. The keyring entry is looked up by the id of the account
// the wizard has just registered, so the lookup can only follow a successful last page.
class HelperSetupWizardKeyring : public QObject {
  Q_OBJECT

  DovecotServer dovecot_;

 private Q_SLOTS:
  void initTestCase() { QVERIFY2(dovecot_.start({.message_count = 8}), qPrintable(dovecot_.error())); }

  void generic_flow_stores_the_password_in_the_keyring() {
    MailSettingsServices services;  // the system's password store
    // The private server's certificate comes from its own CA, which the engine has to be given for
    // the TLS connection to verify.
    services.environment.engine.ca_certificates = QSslCertificate::fromPath(dovecot_.ca_certificate_path());
    W wizard(nullptr, {}, {}, services);
    wizard.show();
    wizard_fixture::Driver driver(wizard);
    QVERIFY(driver.choose(QStringLiteral("Autre compte IMAP")));
    driver.type("imap_email", QString::fromLatin1(DovecotServer::USER));
    driver.type("imap_host", QString::fromLatin1(DovecotServer::HOST));
    driver.child<QSpinBox>("imap_port")->setValue(dovecot_.tls_port());
    driver.click_next();
    driver.type("password", QString::fromUtf8(DovecotServer::PASSWORD));
    driver.click_next();
    driver.click_next();
    // The last click starts work that goes on in the background; the page is meaningful only once
    // the wizard is no longer busy.
    QTRY_VERIFY_WITH_TIMEOUT(!wizard.is_busy(), 30000);
    QCOMPARE(wizard.current_page(), W::PAGE_IMAP_SUCCESS);

    const QString id = wizard_fixture::text_of(*wizard.registered_account(), "account_id");
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                               QStringLiteral("ZorvaJuvaneMailAccounts"), QStringLiteral("account_id"), id});
    QVERIFY(tool.waitForFinished(30000));
    // The output is compared untrimmed, so even an added line break would fail.
    QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()), QString::fromUtf8(DovecotServer::PASSWORD));
    // The password belongs in the keyring alone, so the registry's raw bytes are searched for it.
    QVERIFY(!wizard_fixture::registry_bytes().contains(QByteArray(DovecotServer::PASSWORD)));
  }
};

QTEST_MAIN(HelperSetupWizardKeyring)
#include "helper_setup_wizard_keyring.moc"
