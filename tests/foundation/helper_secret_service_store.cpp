// Runs the mail store contract against this system's store, the Secret Service, and checks with
// `secret-tool` that the entries are the keyring's own. Started by test_secret_service_store
// inside a D-Bus session holding an unlocked gnome-keyring.

#include "foundation/mail_secrets_store.h"
#include "mail_store_contract.h"
#include "foundation/secrets_store.h"

#include <QProcess>
#include <QTest>

namespace {

QString secret_tool(const QStringList& arguments, const QByteArray& input = {}) {
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"), arguments);
  tool.write(input);
  tool.closeWriteChannel();
  tool.waitForFinished(30000);
  return QString::fromUtf8(tool.readAllStandardOutput());
}

}  // namespace

class HelperSecretServiceStore : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void contract() {
    mail_store_contract::check_mail_store_contract(mail_secrets_store::system_mail_secrets_store());
  }

  void entries_live_in_the_keyring() {
    mail_secrets_store::MailSecretsStore& store = mail_secrets_store::system_mail_secrets_store();
    const QString account = QStringLiteral("imap:pair@example.fr");
    store.set_mail_password(account, mail_store_contract::AWKWARD_PASSWORD);
    QCOMPARE(secret_tool({QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("ZorvaJuvaneMailAccounts"),
                          QStringLiteral("account_id"), account}),
             mail_store_contract::AWKWARD_PASSWORD);
    QVERIFY(store.delete_mail_password(account));

    // An entry written by another program under the older service is read by the older store.
    secret_tool({QStringLiteral("store"), QStringLiteral("--label=ancien"), QStringLiteral("service"),
                 QStringLiteral("Brevalis"), QStringLiteral("account_id"), QStringLiteral("ancien@example.fr")},
                mail_store_contract::FIRST_PASSWORD.toUtf8());
    QCOMPARE(secrets_store::get_password(QStringLiteral("ancien@example.fr")),
             std::optional(mail_store_contract::FIRST_PASSWORD));
  }
};

QTEST_GUILESS_MAIN(HelperSecretServiceStore)
#include "helper_secret_service_store.moc"
