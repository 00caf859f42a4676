// The Gmail and Microsoft token writers take no lock: a save killed between its temporary file
// and the rename leaves that file (it holds a token) until a later save finds it older than any
// save can last, or until the account's tokens are deleted.

#include "mail/connectors/gmail/mail_gmail_account_service.h"
#include "mail/connectors/oauth/microsoft_oauth.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <functional>

namespace gmail = mail_gmail_account_service;
using zorva_storage_runtime::LeftoverAge;

namespace {

// One token writer as the tests drive it.
struct TokenWriter {
  QString helper_kind;                                  // the argument of helper_token_write_paused
  std::function<QString()> destination;                 // the account's token file
  std::function<void(const LeftoverAge&)> write;        // a save of the account's tokens
  std::function<void()> erase;                          // the deletion of the account's tokens
};

TokenWriter writer_for(const QString& kind, const QString& account_id) {
  if (kind == QLatin1String("gmail")) {
    return {kind, [account_id] { return gmail::gmail_token_path_for_account(account_id); },
            [account_id](const LeftoverAge& age) {
              gmail::GoogleCredentials credentials;
              credentials.token = QStringLiteral("jeton-acces");
              gmail::write_gmail_credentials_atomically(account_id, credentials, {.leftovers = age});
            },
            [account_id] { gmail::delete_gmail_token(account_id); }};
  }
  const auto destination = [account_id] {
    return QDir(microsoft_oauth::microsoft_tokens_dir()).filePath(microsoft_oauth::safe_account_token_filename(account_id));
  };
  return {kind, destination,
          [destination](const LeftoverAge& age) { microsoft_oauth::atomic_write_bytes(destination(), "jeton chiffré", {}, age); },
          [account_id] { microsoft_oauth::delete_tokens_for_account(account_id); }};
}

LeftoverAge minutes_later(int minutes) {
  return {.now = [minutes] { return QDateTime::currentDateTimeUtc().addSecs(minutes * 60); }};
}

}  // namespace

class TestTokenFileLeftovers : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void killed_saves_leave_nothing_for_ever_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("account_id");
    QTest::newRow("gmail") << "gmail" << "gmail:avocat@example.test";
    QTest::newRow("microsoft") << "microsoft" << "microsoft:avocat@example.test";
  }
  void killed_saves_leave_nothing_for_ever() {
    QFETCH(QString, kind);
    QFETCH(QString, account_id);
    const TokenWriter writer = writer_for(kind, account_id);
    writer.write({});
    QVERIFY(test_support::kill_paused_writer(QStringLiteral("helper_token_write_paused"), {kind, account_id}));
    const QStringList left = test_support::temporary_files_of(writer.destination());
    QCOMPARE(left.size(), 1);

    // A save could still be running: its file stays until the age bound has passed.
    writer.write({});
    writer.write(minutes_later(9));
    QCOMPARE(test_support::temporary_files_of(writer.destination()), left);
    writer.write(minutes_later(11));
    QCOMPARE(test_support::temporary_files_of(writer.destination()), QStringList());

    // Deleting the account's tokens takes a fresh leftover with them.
    QVERIFY(test_support::kill_paused_writer(QStringLiteral("helper_token_write_paused"), {kind, account_id}));
    QCOMPARE(test_support::temporary_files_of(writer.destination()).size(), 1);
    writer.erase();
    QVERIFY(!QFileInfo::exists(writer.destination()));
    QCOMPARE(test_support::temporary_files_of(writer.destination()), QStringList());
  }
};

QTEST_GUILESS_MAIN(TestTokenFileLeftovers)
#include "test_token_file_leftovers.moc"
