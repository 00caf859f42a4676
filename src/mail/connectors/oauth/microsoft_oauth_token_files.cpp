// The Microsoft token folder, its salt, the key derivation, the encryption of the token files and their atomic writes.
#include "mail/connectors/oauth/microsoft_oauth.h"

#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>

#include <boost/json/serialize.hpp>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <mutex>

namespace microsoft_oauth {

namespace {

constexpr int NONCE_SIZE = 16;
constexpr int TAG_SIZE = 32;
constexpr int KEY_SIZE = 32;
constexpr int SALT_SIZE = 32;
constexpr int PBKDF2_ITERATIONS = 120000;
constexpr int SLUG_MAX = 48;
constexpr int NAME_HASH_DIGITS = 24;
constexpr QFile::Permissions PRIVATE_FILE = QFile::ReadOwner | QFile::WriteOwner;

// Serialises the creation of a salt between the threads of this process.
std::mutex salt_mutex;

QByteArray secure_random_bytes(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
    throw std::runtime_error("source aléatoire sûre indisponible");
  return bytes;
}

// Mode changes are best effort and never made on Windows.
void set_private_mode(const QString& path, QFile::Permissions permissions) {
#ifndef _WIN32
  QFile::setPermissions(path, permissions);
#else
  Q_UNUSED(path);
  Q_UNUSED(permissions);
#endif
}


QByteArray hmac_sha256(const QByteArray& key, const QByteArray& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()), out, &length);
  return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

QByteArray xor_bytes(const QByteArray& data, const QByteArray& stream) {
  QByteArray out(data.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < data.size(); ++i) out[i] = static_cast<char>(data[i] ^ stream[i]);
  return out;
}

std::optional<QByteArray> read_file_bytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

QByteArray read_existing_file(const QString& path) {
  std::optional<QByteArray> bytes = read_file_bytes(path);
  if (!bytes) throw std::runtime_error(QStringLiteral("lecture impossible: %1").arg(QFileInfo(path).fileName()).toStdString());
  return *bytes;
}

void write_temporary_file(const QString& path, const QByteArray& bytes) {
  zorva_storage_runtime::write_synced_new_file(path, bytes);
}

QString temporary_path_for(const QString& destination) {
  const QFileInfo info(destination);
  return info.dir().filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".tmp.") +
                             QString::fromLatin1(secure_random_bytes(16).toHex()));
}

// The account's file in the token folder; empty for a blank id (and then no folder is made).
QString token_file_path(const QString& account_id, const QString& app_name) {
  const QString filename = safe_account_token_filename(account_id);
  if (filename.isEmpty()) return {};
  return QDir(microsoft_tokens_dir(app_name)).filePath(filename);
}

QByteArray key_for_folder(const QString& tokens_dir, const QString& machine_secret) {
  return derive_key(machine_secret.isEmpty() ? fallback_machine_secret() : machine_secret,
                    read_or_create_salt(tokens_dir));
}

}  // namespace

QString app_data_dir() {
  const QString home = QDir::homePath();
#if defined(__APPLE__)
  return QDir(home).filePath(QStringLiteral("Library/Application Support"));
#elif defined(_WIN32)
  const QString appdata = qEnvironmentVariable("APPDATA");
  return appdata.isEmpty() ? home : appdata;
#else
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  return xdg.isEmpty() ? QDir(home).filePath(QStringLiteral(".local/share")) : xdg;
#endif
}

QString microsoft_tokens_dir(const QString& app_name) {
  const QString app_folder = QDir(app_data_dir()).filePath(app_name);
  zorva_storage_runtime::make_private_folder(app_folder);
  const QString tokens = QDir(app_folder).filePath(QStringLiteral("microsoft_tokens"));
  zorva_storage_runtime::make_private_folder(tokens);
  return tokens;
}

QString safe_account_token_filename(const QString& account_id) {
  const QString id = account_id.trimmed();
  if (id.isEmpty()) return {};
  QString slug;
  bool in_run = false;
  for (const QChar c : id) {
    const bool kept = (c.unicode() < 0x80 && c.isLetterOrNumber()) || c == u'.' || c == u'_' || c == u'-';
    if (kept) {
      slug.append(c);
      in_run = false;
    } else if (!in_run) {
      slug.append(u'_');
      in_run = true;
    }
  }
  slug.truncate(SLUG_MAX);
  const auto is_trimmed = [](QChar c) { return c == u'.' || c == u'_' || c == u'-'; };
  qsizetype begin = 0, end = slug.size();
  while (begin < end && is_trimmed(slug[begin])) ++begin;
  while (end > begin && is_trimmed(slug[end - 1])) --end;
  slug = slug.mid(begin, end - begin);
  if (slug.isEmpty()) slug = QStringLiteral("account");
  const QByteArray digest = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex();
  return slug + u'_' + QString::fromLatin1(digest.left(NAME_HASH_DIGITS)) + QStringLiteral(".bin");
}

QString fallback_machine_secret() {
  return QSettings().value(QStringLiteral("microsoft_tokens/fallback_secret"), QStringLiteral("ZorvaJuvane-local")).toString();
}

QByteArray derive_key(const QString& machine_secret, const QByteArray& salt) {
  const QByteArray password = machine_secret.toUtf8();
  QByteArray key(KEY_SIZE, Qt::Uninitialized);
  if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.constData()), static_cast<int>(salt.size()),
                        PBKDF2_ITERATIONS, EVP_sha256(), KEY_SIZE, reinterpret_cast<unsigned char*>(key.data())) != 1)
    throw std::runtime_error("dérivation de clé impossible");
  return key;
}

QByteArray keystream(const QByteArray& key, const QByteArray& nonce, qsizetype length) {
  QByteArray stream;
  stream.reserve(length + TAG_SIZE);
  for (quint32 block = 0; stream.size() < length; ++block) {
    QByteArray input = nonce;
    input.append(static_cast<char>(block >> 24)).append(static_cast<char>(block >> 16));
    input.append(static_cast<char>(block >> 8)).append(static_cast<char>(block));
    stream.append(hmac_sha256(key, input));
  }
  stream.truncate(length);
  return stream;
}

QByteArray encrypt_bytes(const QByteArray& key, const QByteArray& plaintext) {
  const QByteArray nonce = secure_random_bytes(NONCE_SIZE);
  const QByteArray sealed = nonce + xor_bytes(plaintext, keystream(key, nonce, plaintext.size()));
  return sealed + hmac_sha256(key, sealed);
}

QByteArray decrypt_bytes(const QByteArray& key, const QByteArray& blob) {
  if (blob.size() < NONCE_SIZE + TAG_SIZE) throw InvalidValueError(QStringLiteral("blob trop court"));
  const QByteArray sealed = blob.left(blob.size() - TAG_SIZE);
  const QByteArray tag = blob.right(TAG_SIZE);
  const QByteArray expected = hmac_sha256(key, sealed);
  if (CRYPTO_memcmp(expected.constData(), tag.constData(), TAG_SIZE) != 0) throw TokenTagMismatchError();
  const QByteArray nonce = sealed.left(NONCE_SIZE);
  const QByteArray ciphertext = sealed.mid(NONCE_SIZE);
  return xor_bytes(ciphertext, keystream(key, nonce, ciphertext.size()));
}

void atomic_write_bytes(const QString& destination, const QByteArray& bytes, const TemporaryWriter& write_temporary,
                        const zorva_storage_runtime::LeftoverAge& leftovers) {
  const QFileInfo info(destination);
  if (info.exists() && !info.isFile()) throw InvalidValueError(QStringLiteral("destination non fichier"));
  zorva_storage_runtime::make_private_folder(info.absolutePath());
  zorva_storage_runtime::remove_leftover_temporary_files(info.absolutePath(), info.fileName(), leftovers);
  const QString temporary = temporary_path_for(destination);
  const auto remove_temporary = qScopeGuard([&temporary] {
    if (QFileInfo::exists(temporary)) QFile::remove(temporary);
  });
  (write_temporary ? write_temporary : write_temporary_file)(temporary, bytes);
  set_private_mode(temporary, PRIVATE_FILE);
  if (const int error = zorva_storage_runtime::system_managed_file_api().replace(temporary, destination))
    throw std::runtime_error(QStringLiteral("remplacement impossible (erreur %1): %2").arg(error).arg(info.fileName()).toStdString());
  set_private_mode(destination, PRIVATE_FILE);
  if (read_file_bytes(destination) != bytes)
    throw std::runtime_error("octets destination différents après écriture atomique");
}

QByteArray read_or_create_salt(const QString& tokens_dir) {
  const QString path = QDir(tokens_dir).filePath(QString::fromLatin1(SALT_FILENAME));
  const std::lock_guard lock(salt_mutex);
  if (std::optional<QByteArray> salt = read_file_bytes(path)) return *salt;
  // A new salt goes in under a name that must not exist yet: of two processes creating it at
  // once, the second finds the first one's salt in place and takes that.
  // A hard link is the atomic "create if absent": QFile::rename, when the rename itself fails
  // because the other process has just placed its salt, falls back to copying over the target
  // and would replace a salt already used for a token.
  const QString temporary = temporary_path_for(path);
  write_temporary_file(temporary, secure_random_bytes(SALT_SIZE));
  zorva_storage_runtime::ManagedFileApi& files = zorva_storage_runtime::system_managed_file_api();
  if (files.link(temporary, path) != 0 && !QFileInfo::exists(path)) QFile::rename(temporary, path);
  files.remove(temporary);
  set_private_mode(path, PRIVATE_FILE);
  return read_existing_file(path);
}

QString save_tokens_encrypted_for_account(const QString& account_id, const boost::json::object& tokens,
                                          const QString& machine_secret, const QString& app_name) {
  const QString path = token_file_path(account_id, app_name);
  if (path.isEmpty()) throw InvalidValueError(QStringLiteral("account_id invalide pour stockage token"));
  const QByteArray key = key_for_folder(QFileInfo(path).absolutePath(), machine_secret);
  const std::string plaintext = boost::json::serialize(tokens);
  atomic_write_bytes(path, encrypt_bytes(key, QByteArray::fromStdString(plaintext)));
  return path;
}

std::optional<boost::json::object> load_tokens_encrypted_for_account(const QString& account_id,
                                                                     const QString& machine_secret,
                                                                     const QString& app_name) {
  const QString path = token_file_path(account_id, app_name);
  if (path.isEmpty() || !QFileInfo::exists(path)) return std::nullopt;
  const QByteArray key = key_for_folder(QFileInfo(path).absolutePath(), machine_secret);
  const boost::json::value record = zorva_json_text::parse_strict(decrypt_bytes(key, read_existing_file(path)));
  if (!record.is_object()) throw InvalidValueError(QStringLiteral("record token invalide"));
  return record.as_object();
}

void delete_tokens_for_account(const QString& account_id, const QString& app_name) {
  const QString path = token_file_path(account_id, app_name);
  if (path.isEmpty()) return;
  if (QFileInfo::exists(path)) QFile::remove(path);
  // An interrupted save's temporary file holds the account's tokens as well.
  const QFileInfo info(path);
  zorva_storage_runtime::remove_leftover_temporary_files(info.absolutePath(), info.fileName());
}

}  // namespace microsoft_oauth
