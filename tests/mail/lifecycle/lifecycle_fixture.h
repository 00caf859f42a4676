#pragma once
// What the account lifecycle suites share: a password store that fails on demand, token
// folders standing in for the Gmail and Microsoft token files, and small readers of the
// registry file.

#include "account_entries.h"
#include "foundation/mail_secrets_store.h"
#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "mail/lifecycle/mail_account_lifecycle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <functional>
#include <stdexcept>

namespace lifecycle_fixture {

namespace lifecycle = mail_account_lifecycle;
namespace registry = mail_accounts_registry;
using mail_secrets_store::MailKeychainError;

inline QString registry_path() {
  return zorva_storage_runtime::write_path_for_managed_file(registry::REGISTRY_FILE_NAME);
}

inline QByteArray registry_bytes() {
  QFile file(registry_path());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void write_registry_bytes(const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(registry_path()).absolutePath());
  QFile file(registry_path());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    throw std::runtime_error("registry fixture not written");
}

// Removes the registry file, or the folder left in its place by a save-failure row.
inline void reset_registry() {
  QFile::remove(registry_path());
  QDir(registry_path()).removeRecursively();
}

// From now on every save of the registry fails: a folder takes the file's place.
inline void make_registry_saves_fail() {
  QFile::remove(registry_path());
  QDir().mkpath(registry_path() + QStringLiteral("/occupied"));
}

inline QString text_of(const boost::json::object& entry, const char* key) {
  const auto* value = entry.if_contains(key);
  return value ? json_value_text::value_text(*value) : QString();
}
inline QString text_of(const mail_accounts_registry::MailAccount& account, const char* key) {
  return account_entries::field_of(account, key);
}

inline mail_accounts_registry::MailAccount entry_of(const QString& account_id) {
  const auto entry = registry::get_account_by_id(account_id);
  if (!entry) throw std::runtime_error("no such registry entry");
  return *entry;
}

inline QString active_id() { return text_of(registry::registry_data(), "active_account_id"); }

// A password store held in memory whose write, read-back and delete can be made to fail, and
// which counts every call it receives.
class ScriptedStore final : public mail_secrets_store::MailSecretsStore {
 public:
  QMap<QString, QString> passwords;  // by account key
  bool fail_write = false;
  bool fail_read = false;
  bool fail_delete = false;
  bool forget_writes = false;  // the write "succeeds" but nothing reads back
  int calls = 0;
  std::function<void()> after_write = {};

 protected:
  void write_password(const QString&, const QString& account_key, const QString& password) override {
    ++calls;
    if (fail_write) throw MailKeychainError(QStringLiteral("Écriture refusée par le magasin de test."));
    if (!forget_writes) passwords.insert(account_key, password);
    if (after_write) after_write();
  }
  std::optional<QString> read_password(const QString&, const QString& account_key) override {
    ++calls;
    if (fail_read) throw MailKeychainError(QStringLiteral("Lecture refusée par le magasin de test."));
    const auto found = passwords.constFind(account_key);
    return found == passwords.constEnd() ? std::nullopt : std::optional<QString>(*found);
  }
  bool remove_password(const QString&, const QString& account_key) override {
    ++calls;
    if (fail_delete) throw MailKeychainError(QStringLiteral("Suppression refusée par le magasin de test."));
    return passwords.remove(account_key) > 0;
  }
};

// One token file per account id in a folder of its own, with the read-only test's answer and
// a count of the tests run.
class TokenFolder {
 public:
  struct Answer {
    bool ok = true;
    QString code = {};
    lifecycle::AccountCheckResult result() const { return {.ok = ok, .code = code}; }
  };
  Answer test_answer;
  Answer ready_answer;
  bool fail_delete = false;
  int tests = 0;
  QStringList tested_emails;
  std::function<void()> during_test = {};

  QString path_for(const QString& account_id) const {
    return folder_.filePath(QString::fromLatin1(
        QCryptographicHash::hash(account_id.toUtf8(), QCryptographicHash::Sha256).toHex().left(24)));
  }
  void write_token(const QString& account_id) {
    QFile file(path_for(account_id));
    if (!file.open(QIODevice::WriteOnly) || file.write("{\"jeton\": \"factice\"}") <= 0)
      throw std::runtime_error("token fixture not written");
  }
  void remove_all_tokens() {
    for (const QString& name : folder_.entryList(QDir::Files)) folder_.remove(name);
  }
  bool token_exists(const QString& account_id) const { return QFile::exists(path_for(account_id)); }
  bool delete_token(const QString& account_id) {
    if (fail_delete) return false;
    QFile::remove(path_for(account_id));
    return true;
  }
  lifecycle::AccountCheckResult run_test(const QString& email) {
    ++tests;
    tested_emails << email;
    if (during_test) during_test();
    return test_answer.result();
  }

  lifecycle::GmailTokenServices gmail() {
    return {.token_exists = [this](const QString& id) { return token_exists(id); },
            .delete_token =
                [this](const QString& id) {
                  return delete_token(id) ? lifecycle::AccountCheckResult{.ok = true, .code = {}}
                                          : lifecycle::AccountCheckResult{.ok = false, .code = "unknown_error"};
                },
            .ensure_token_ready = [this](const QString&) { return ready_answer.result(); },
            .test_readonly = [this](const QString&, const QString& email) { return run_test(email); }};
  }
  lifecycle::MicrosoftTokenServices microsoft() {
    return {.has_valid_token = [this](const QString& id) { return token_exists(id); },
            .test_readonly = [this](const QString&, const QString& email) { return run_test(email); },
            .delete_tokens =
                [this](const QString& id) {
                  if (!delete_token(id)) throw std::runtime_error("token file not deleted");
                }};
  }

 private:
  QTemporaryDir temporary_;
  QDir folder_{temporary_.path()};
};

}  // namespace lifecycle_fixture
