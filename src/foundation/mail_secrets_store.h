#pragma once
// The mail password store: one password per mail account, kept in the operating system's own
// credential store under the account id. Services take a MailSecretsStore& (default: the
// system's store) so that tests can hand them an InMemoryMailSecretsStore.
//
// The base class applies the rules every store shares (trimmed account id, an empty one refused
// on writing and answered with none/false otherwise, an absent password written as the empty
// text); each backend supplies the four raw operations and its own failure texts.

#include "foundation/zorva_windows_credential_store.h"
#include "foundation/zorva_storage_paths.h"
#include "foundation/external_process.h"

#include <QMap>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace mail_secrets_store {

inline constexpr QLatin1String DEFAULT_SERVICE = zorva_storage_paths::IMAP_KEYCHAIN_SERVICE_NAME;

// The store's one error; its French text never holds the account id or the secret.
class MailKeychainError : public std::runtime_error {
 public:
  explicit MailKeychainError(const QString& message);
  QString message() const;
};

namespace texts {
inline constexpr auto INVALID_ACCOUNT_ID = "Identifiant de compte invalide pour le Trousseau.";
inline constexpr auto WINDOWS_WRITE_FAILED = "Impossible d'enregistrer le mot de passe dans le Credential Manager.";
inline constexpr auto WINDOWS_READ_FAILED = "Impossible de lire le mot de passe depuis le Credential Manager.";
inline constexpr auto WINDOWS_DELETE_FAILED = "Impossible de supprimer le mot de passe du Credential Manager.";
inline constexpr auto MACOS_WRITE_FAILED = "Impossible d'enregistrer le mot de passe dans le Trousseau.";
inline constexpr auto NO_STORE = "Stockage sécurisé des mots de passe non disponible sur cette plateforme.";
}  // namespace texts

// Writes the IMAP account console tag, a blank and the message on the standard output and flushes it.
void print_store_console_line(const QString& message);

class MailSecretsStore {
 public:
  virtual ~MailSecretsStore() = default;

  // Stores or replaces the password of the account (MailKeychainError on failure).
  void set_mail_password(const QString& account_id, const std::optional<QString>& password,
                         const QString& service = DEFAULT_SERVICE);
  std::optional<QString> get_mail_password(const QString& account_id, const QString& service = DEFAULT_SERVICE);
  // True when an entry was deleted, false when there was none.
  bool delete_mail_password(const QString& account_id, const QString& service = DEFAULT_SERVICE);
  bool has_mail_password(const QString& account_id, const QString& service = DEFAULT_SERVICE);
  // The older store, read only, keyed by the older configuration's IMAP user name
  // (secrets_store::get_password).
  std::optional<QString> get_older_password(const QString& account_key, const QString& service);

 protected:
  // The account key reaches these trimmed and never empty.
  virtual void write_password(const QString& service, const QString& account_key, const QString& password) = 0;
  virtual std::optional<QString> read_password(const QString& service, const QString& account_key) = 0;
  virtual bool remove_password(const QString& service, const QString& account_key) = 0;
  // Reading for the older store; by default the same reading as the mail store's.
  virtual std::optional<QString> read_older_password(const QString& service, const QString& account_key);
};

// The store of the running system: the Credential Manager on Windows, the Keychain on macOS,
// the Secret Service on Linux.
MailSecretsStore& system_mail_secrets_store();

// A store held in memory, for the tests of the services that use one.
class InMemoryMailSecretsStore final : public MailSecretsStore {
 public:
  // Every entry, as (service, account key) to password.
  const QMap<QPair<QString, QString>, QString>& entries() const { return entries_; }

 protected:
  void write_password(const QString& service, const QString& account_key, const QString& password) override;
  std::optional<QString> read_password(const QString& service, const QString& account_key) override;
  bool remove_password(const QString& service, const QString& account_key) override;

 private:
  QMap<QPair<QString, QString>, QString> entries_;
};

// The Windows store over a Credential Manager (the system's, or a stand-in).
class CredentialManagerMailSecretsStore final : public MailSecretsStore {
 public:
  explicit CredentialManagerMailSecretsStore(zorva_windows_credential_store::CredentialApi& api) : api_(api) {}

 protected:
  void write_password(const QString& service, const QString& account_key, const QString& password) override;
  std::optional<QString> read_password(const QString& service, const QString& account_key) override;
  bool remove_password(const QString& service, const QString& account_key) override;
  std::optional<QString> read_older_password(const QString& service, const QString& account_key) override;

 private:
  zorva_windows_credential_store::CredentialApi& api_;
};

// The macOS Keychain through the `security` tool. Reading and deleting pass the account key and
// the service as arguments; writing hands the whole command, password included, to `security -i`
// on its standard input, so that the password never stands in an argument list. Every run is
// limited to 30 seconds (the tool is then killed).
inline constexpr auto SECURITY_TOOL = "/usr/bin/security";
inline constexpr double SECURITY_TIMEOUT_SECONDS = 30.0;

// One argument of a `security -i` command line: between double quotes, with a backslash before
// every double quote and backslash. None for a text holding a line break or a NUL character,
// which the tool's line reader cannot carry.
std::optional<QByteArray> keychain_quote(const QString& text);
// The line `security -i` reads to add the item or replace the existing one, ending with a line
// break; none when it cannot be written (see keychain_quote; the tool reads at most 4095 bytes).
std::optional<QByteArray> keychain_add_command(const QString& service, const QString& account_key,
                                               const QString& password);

class KeychainMailSecretsStore final : public MailSecretsStore {
 public:
  explicit KeychainMailSecretsStore(
      zorva_windows_external_process::ProcessRunner runner = zorva_windows_external_process::run_external_process_v0)
      : runner_(std::move(runner)) {}

 protected:
  void write_password(const QString& service, const QString& account_key, const QString& password) override;
  std::optional<QString> read_password(const QString& service, const QString& account_key) override;
  bool remove_password(const QString& service, const QString& account_key) override;

 private:
  zorva_windows_external_process::ProcessRunner runner_;
};

}  // namespace mail_secrets_store
