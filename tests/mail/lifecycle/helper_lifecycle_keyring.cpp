// A registration, a reconnection with a new password and a disconnection against the system's
// password store, each checked with `secret-tool`. Started by test_account_lifecycle_keyring
// inside a D-Bus session holding an unlocked gnome-keyring.

#include "lifecycle_fixture.h"

#include <QProcess>
#include <QTest>

using namespace lifecycle_fixture;

namespace {

const QString ACCOUNT_ID = QStringLiteral("imap:trousseau@exemple.fr");

// The password the keyring holds for the account, through the keyring's own tool.
QString keyring_password() {
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                             QStringLiteral("ZorvaJuvaneMailAccounts"), QStringLiteral("account_id"),
                                             ACCOUNT_ID});
  tool.waitForFinished(30000);
  return QString::fromUtf8(tool.readAllStandardOutput());
}

}  // namespace

class HelperLifecycleKeyring : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void lifecycle_in_the_keyring() {
    const lifecycle::LifecycleOptions options{};
    lifecycle::ServerAccountFields fields{.email = QStringLiteral("trousseau@exemple.fr"),
                                          .imap_host = QStringLiteral("imap.exemple.fr"),
                                          .imap_port = 993,
                                          .password = QStringLiteral("Pre\"mier\\é ")};
    QVERIFY(lifecycle::secure_register_imap_account_v0(fields, options).ok);
    QCOMPARE(keyring_password(), fields.password);

    fields.password = QStringLiteral("Deuxième-mot-2025");
    QVERIFY(lifecycle::secure_reconnect_imap_account_v0(ACCOUNT_ID, fields, options).ok);
    QCOMPARE(keyring_password(), fields.password);

    QVERIFY(lifecycle::disconnect_account_v0(ACCOUNT_ID, options).ok);
    QCOMPARE(keyring_password(), QString());
    QVERIFY(registry::account_exists(ACCOUNT_ID));
  }
};

QTEST_GUILESS_MAIN(HelperLifecycleKeyring)
#include "helper_lifecycle_keyring.moc"
