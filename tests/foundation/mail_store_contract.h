#pragma once
// The behaviour every mail password store shows, whatever keeps the passwords. Call
// check_mail_store_contract() inside a test function; it reports through QVERIFY/QCOMPARE.

#include "foundation/mail_secrets_store.h"

#include <QStringList>
#include <QTest>

namespace mail_store_contract {

inline const QString FIRST_PASSWORD = QStringLiteral("Premier-mot-2024");
inline const QString SECOND_PASSWORD = QStringLiteral("Second-mot-2025");
// Quotes, backslashes, an accented letter and a trailing blank.
inline const QString AWKWARD_PASSWORD = QStringLiteral("q\"u'o\\te\\\\ é ");
inline const QString OTHER_SERVICE_PASSWORD = QStringLiteral("Autre-service-77");

// Every password the contract writes: none may appear in any output or error text.
inline QStringList contract_passwords() {
  return {FIRST_PASSWORD, SECOND_PASSWORD, AWKWARD_PASSWORD.trimmed(), OTHER_SERVICE_PASSWORD};
}

inline void check_mail_store_contract(mail_secrets_store::MailSecretsStore& store) {
  using mail_secrets_store::MailKeychainError;
  const QString account = QStringLiteral("imap:contrat@example.fr");

  // Missing entry.
  QCOMPARE(store.get_mail_password(account), std::nullopt);
  QVERIFY(!store.has_mail_password(account));
  QVERIFY(!store.delete_mail_password(account));

  // Save, read back (also through the id with surrounding blanks), overwrite.
  store.set_mail_password(account, FIRST_PASSWORD);
  QCOMPARE(store.get_mail_password(account), std::optional<QString>(FIRST_PASSWORD));
  QCOMPARE(store.get_mail_password(QStringLiteral("  ") + account + QStringLiteral(" ")),
           std::optional<QString>(FIRST_PASSWORD));
  QVERIFY(store.has_mail_password(account));
  store.set_mail_password(account, SECOND_PASSWORD);
  QCOMPARE(store.get_mail_password(account), std::optional<QString>(SECOND_PASSWORD));

  // Another service keeps its own entry.
  const QString other_service = QStringLiteral("ZorvaJuvaneContrat");
  QCOMPARE(store.get_mail_password(account, other_service), std::nullopt);
  store.set_mail_password(account, OTHER_SERVICE_PASSWORD, other_service);
  QCOMPARE(store.get_mail_password(account, other_service), std::optional<QString>(OTHER_SERVICE_PASSWORD));
  QCOMPARE(store.get_mail_password(account), std::optional<QString>(SECOND_PASSWORD));
  QVERIFY(store.delete_mail_password(account, other_service));

  // Delete, then the entry is missing again.
  QVERIFY(store.delete_mail_password(account));
  QCOMPARE(store.get_mail_password(account), std::nullopt);
  QVERIFY(!store.delete_mail_password(account));

  // A password made of quotes, backslashes, é and a trailing blank comes back unchanged.
  store.set_mail_password(account, AWKWARD_PASSWORD);
  QCOMPARE(store.get_mail_password(account), std::optional<QString>(AWKWARD_PASSWORD));
  QVERIFY(store.delete_mail_password(account));

  // A blank account id.
  for (const QString& blank : {QString(), QStringLiteral("   ")}) {
    try {
      store.set_mail_password(blank, FIRST_PASSWORD);
      QFAIL("a blank account id was accepted");
    } catch (const MailKeychainError& error) {
      QCOMPARE(error.message(), QStringLiteral("Identifiant de compte invalide pour le Trousseau."));
    }
    QCOMPARE(store.get_mail_password(blank), std::nullopt);
    QVERIFY(!store.delete_mail_password(blank));
  }
}

// Fails the current test when the text holds one of the contract's passwords.
inline void check_no_password_in(const QByteArray& text) {
  for (const QString& password : contract_passwords())
    QVERIFY2(!text.contains(password.toUtf8()), "a password was written out");
}

}  // namespace mail_store_contract
