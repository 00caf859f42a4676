#pragma once
// Files and fields the registry suites look at directly.

#include "account_entries.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace registry_fixture {

inline QString registry_path() {
  return zorva_storage_runtime::write_path_for_managed_file(mail_accounts_registry::REGISTRY_FILE_NAME);
}

inline QByteArray read_file_bytes(const QString& path) { return test_support::read_file(path); }

inline void write_file_bytes(const QString& path, const QByteArray& bytes) { QVERIFY(test_support::write_file(path, bytes)); }

// A text field of an entry; empty when missing or not a text.
inline QString text_of(const boost::json::object& entry, const char* key) {
  const auto* value = entry.if_contains(key);
  return value && value->is_string() ? QString::fromUtf8(value->get_string().data(), qsizetype(value->get_string().size()))
                                     : QString();
}

// The same field of an account, as its registry entry holds it.
inline QString text_of(const mail_accounts_registry::MailAccount& account, const char* key) {
  return account_entries::field_of(account, key);
}

inline mail_accounts_registry::MailAccount account_of(const boost::json::value& entry) {
  return account_entries::account_of(entry.as_object());
}

}  // namespace registry_fixture
