// The Microsoft token files of one account and the key they are encrypted with.
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"

#include "foundation/zorva_logging.h"
#include "mail/connectors/oauth/microsoft_oauth.h"

#include <QCryptographicHash>
#include <QSettings>

#include <openssl/rand.h>

#include <atomic>
#include <mutex>

namespace mail_microsoft_account_service {

namespace {

// Serialises the creation of the stored secret between the threads of this process.
std::mutex secret_mutex;
std::atomic_bool fallback_warned = false;

mail_secrets_store::MailSecretsStore& store_or_system(mail_secrets_store::MailSecretsStore* store) {
  return store ? *store : mail_secrets_store::system_mail_secrets_store();
}

QString new_secret() {
  QByteArray bytes(32, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("source aléatoire sûre indisponible");
  return QString::fromLatin1(bytes.toHex());
}

void warn_fallback_once() {
  if (!fallback_warned.exchange(true))
    zorva_logging::warning_log(QStringLiteral("MICROSOFT"), QStringLiteral("token_key_fallback"));
}

std::optional<QString> stored_secret(mail_secrets_store::MailSecretsStore& store, bool create) {
  const QString service = QString::fromLatin1(TOKEN_KEY_SERVICE);
  const QString key = QString::fromLatin1(TOKEN_KEY_ACCOUNT);
  const std::lock_guard lock(secret_mutex);
  std::optional<QString> secret = store.get_mail_password(key, service);
  if (secret && !secret->isEmpty()) return secret;
  if (!create) return std::nullopt;
  store.set_mail_password(key, new_secret(), service);
  // Read back, so that every process uses what the store finally holds.
  secret = store.get_mail_password(key, service);
  if (!secret || secret->isEmpty()) throw std::runtime_error("secret de clé non conservé");
  return secret;
}

}  // namespace

QString machine_secret_v0() {
  const QString label =
      QSettings().value(QStringLiteral("microsoft_tokens/key_label"), QStringLiteral("ZorvaJuvane-MS-OAuth-v0.1")).toString();
  const QString material = qEnvironmentVariable("USER") + u'|' + qEnvironmentVariable("HOME") + u'|' + label;
  return QString::fromLatin1(QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Sha256).toHex());
}

TokenKeys token_keys(mail_secrets_store::MailSecretsStore& store, bool create) {
  TokenKeys keys{std::nullopt, machine_secret_v0()};
  try {
    keys.stored = stored_secret(store, create);
  } catch (const std::exception&) {
    warn_fallback_once();
  }
  return keys;
}

void save_account_tokens(const QString& account_id, const boost::json::object& tokens,
                         mail_secrets_store::MailSecretsStore* store) {
  const TokenKeys keys = token_keys(store_or_system(store), true);
  microsoft_oauth::save_tokens_encrypted_for_account(account_id, tokens, keys.stored.value_or(keys.per_user));
}

std::optional<boost::json::object> load_account_tokens(const QString& account_id,
                                                       mail_secrets_store::MailSecretsStore* store) {
  if (microsoft_oauth::safe_account_token_filename(account_id).isEmpty()) return std::nullopt;
  const TokenKeys keys = token_keys(store_or_system(store), false);
  if (!keys.stored) return microsoft_oauth::load_tokens_encrypted_for_account(account_id, keys.per_user);
  try {
    return microsoft_oauth::load_tokens_encrypted_for_account(account_id, *keys.stored);
  } catch (const microsoft_oauth::TokenTagMismatchError&) {
    // A file of an earlier version, keyed with the per-user value; its next save rekeys it.
    return microsoft_oauth::load_tokens_encrypted_for_account(account_id, keys.per_user);
  }
}

void delete_account_tokens(const QString& account_id) { microsoft_oauth::delete_tokens_for_account(account_id); }

bool has_valid_token(const QString& account_id, mail_secrets_store::MailSecretsStore* store) {
  const std::optional<boost::json::object> tokens = load_account_tokens(account_id, store);
  if (!tokens) return false;
  if (microsoft_oauth::token_is_valid(*tokens)) return true;
  const boost::json::value* refresh = tokens->if_contains("refresh_token");
  return refresh && refresh->is_string() &&
         !QString::fromUtf8(refresh->get_string().data(), refresh->get_string().size()).trimmed().isEmpty();
}

}  // namespace mail_microsoft_account_service
