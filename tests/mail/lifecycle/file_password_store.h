/*
 * Every call works out the file name from the account key alone and opens that file afresh, so
 * nothing is cached between calls and a second process given the same folder finds the same
 * passwords.
 */
#pragma once
// A password store kept in a folder, one file per account, that several processes share.

#include "foundation/mail_secrets_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace lifecycle_fixture {

class FilePasswordStore final : public mail_secrets_store::MailSecretsStore {
 public:
  explicit FilePasswordStore(const QString& folder) : folder_(folder) {}

 protected:
  void write_password(const QString&, const QString& account_key, const QString& password) override {
    QFile file(path_for(account_key));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(password.toUtf8()) < 0)
      throw mail_secrets_store::MailKeychainError(QStringLiteral("Écriture impossible."));
  }
  std::optional<QString> read_password(const QString&, const QString& account_key) override {
    QFile file(path_for(account_key));
    // A file that cannot be opened counts as no password, while an empty file gives an empty
    // string.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.readAll());
  }
  bool remove_password(const QString&, const QString& account_key) override {
    return QFile::remove(path_for(account_key));
  }

 private:
  QString path_for(const QString& account_key) const {
    return folder_.filePath(
        QString::fromLatin1(QCryptographicHash::hash(account_key.toUtf8(), QCryptographicHash::Sha256).toHex()));
  }
  QDir folder_;
};

}  // namespace lifecycle_fixture
