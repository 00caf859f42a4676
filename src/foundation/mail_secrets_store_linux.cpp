// Linux: mail passwords in the Secret Service through libsecret.
#include "foundation/mail_secrets_store.h"

#include <libsecret/secret.h>

namespace mail_secrets_store {

namespace {

// Items of the Secret Service keyed by two attributes: the service name and the account key.
// Lookups match those attributes alone, so that an entry written by another program (such as
// `secret-tool`) under the same attributes is read and replaced as well.
const SecretSchema* password_schema() {
  static const SecretSchema schema = {
      "fr.zorva.juvane.MailPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account_id", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Any failure of the Secret Service (none on the bus, a locked collection, a dismissed prompt,
// a D-Bus error) is answered as a system without a store: writing raises, reading gives none,
// deleting gives false.
bool failed(GError* error) {
  if (!error) return false;
  g_error_free(error);
  return true;
}

class SecretServiceMailSecretsStore final : public MailSecretsStore {
 protected:
  void write_password(const QString& service, const QString& account_key, const QString& password) override {
    const QByteArray service_text = service.toUtf8();
    const QByteArray key_text = account_key.toUtf8();
    const QByteArray label = QStringLiteral("Zorva Juvane (%1)").arg(service).toUtf8();
    const QByteArray secret = password.toUtf8();
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(password_schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                   secret.constData(), nullptr, &error, "service", service_text.constData(),
                                   "account_id", key_text.constData(), nullptr);
    if (failed(error) || !stored) throw MailKeychainError(QString::fromUtf8(texts::NO_STORE));
  }

  std::optional<QString> read_password(const QString& service, const QString& account_key) override {
    const QByteArray service_text = service.toUtf8();
    const QByteArray key_text = account_key.toUtf8();
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(password_schema(), nullptr, &error, "service",
                                                service_text.constData(), "account_id", key_text.constData(),
                                                nullptr);
    if (failed(error) || !secret) return std::nullopt;
    const QString password = QString::fromUtf8(secret);
    secret_password_free(secret);
    if (password.isEmpty()) return std::nullopt;
    return password;
  }

  bool remove_password(const QString& service, const QString& account_key) override {
    const QByteArray service_text = service.toUtf8();
    const QByteArray key_text = account_key.toUtf8();
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(password_schema(), nullptr, &error, "service",
                                                        service_text.constData(), "account_id",
                                                        key_text.constData(), nullptr);
    return !failed(error) && removed;
  }
};

}  // namespace

MailSecretsStore& system_mail_secrets_store() {
  static SecretServiceMailSecretsStore store;
  return store;
}

}  // namespace mail_secrets_store
