// Writes a Microsoft token file from a second process: "<account id>" saves a small record under
// a fixed secret (two of them started at once race for the folder's first salt); "keyring"
// saves through the account service with the system's password store and checks with
// `secret-tool` that the key secret is the keyring's own.

#include "mail/connectors/microsoft/mail_microsoft_account_service.h"
#include "mail/connectors/oauth/microsoft_oauth.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>

namespace {

boost::json::object small_record() {
  boost::json::object tokens;
  tokens["access_token"] = "jeton-acces-ms-7Q4";
  tokens["_expires_at"] = 1;
  return tokens;
}

int keyring_check() {
  const QString account = QStringLiteral("microsoft:trousseau@x.fr");
  mail_microsoft_account_service::save_account_tokens(account, small_record());
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"),
                                             QStringLiteral("ZorvaJuvaneTokenKeys"), QStringLiteral("account_id"),
                                             QStringLiteral("microsoft_tokens")});
  if (!tool.waitForFinished(30000)) return 3;
  const QString secret = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  if (!QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(secret).hasMatch()) return 4;
  if (!microsoft_oauth::load_tokens_encrypted_for_account(account, secret)) return 5;
  if (!mail_microsoft_account_service::load_account_tokens(account)) return 6;
  std::puts("keyring secret found and used");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 2) return 2;
  try {
    const QString argument = QString::fromLocal8Bit(argv[1]);
    if (argument == QStringLiteral("keyring")) return keyring_check();
    microsoft_oauth::save_tokens_encrypted_for_account(argument, small_record(), QStringLiteral("partagé"));
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
