// Generic credentials of the Windows Credential Manager: target names and records.
#include "foundation/zorva_windows_credential_store.h"

#include "foundation/zorva_logging.h"

#include <QCryptographicHash>
#include <QStringDecoder>

namespace zorva_windows_credential_store {

namespace {

// Turns a service and account key into a target name, a secret into bytes and back, and Windows
// error codes into results or exceptions. Set, get and delete build the target through the same
// build_target_name, call the CredentialApi they are given and then sort its code. For get and
// delete "not found" is an ordinary answer; other non-zero codes become a WindowsCredentialError.
// encode_credential_blob and decode_credential_blob share one byte layout and must change
// together.
QString error_message(const QString& operation, std::optional<std::uint32_t> code) {
  QString message = QStringLiteral("Credential Manager %1 failed").arg(operation.isEmpty() ? QStringLiteral("credential") : operation);
  if (code) message += QStringLiteral(" (Win32=%1)").arg(*code);
  return message;
}

std::optional<QString> decode_strict(const QByteArray& bytes, QStringConverter::Encoding encoding) {
  QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
  // decode() returns a lazy object and the work happens on conversion to QString, so hasError()
  // means something only after this line. The stateless flag makes a sequence cut off at the end
  // an error.
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace

// An empty operation becomes "credential" in both the text and the field, so the two agree.
// "write" with code 5 reads "Credential Manager write failed (Win32=5)".
WindowsCredentialError::WindowsCredentialError(const QString& operation, std::optional<std::uint32_t> code)
    : std::runtime_error(error_message(operation, code).toStdString()),
      operation_(operation.isEmpty() ? QStringLiteral("credential") : operation),
      code_(code) {}

QString account_target_token(const QString& account_key) {
  // Trimming makes " bob " and "bob" the same account, while case still matters. Changing the
  // trimming or the hash would leave credentials already stored under names no longer looked up.
  return QString::fromLatin1(
      QCryptographicHash::hash(account_key.trimmed().toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString build_target_name(const QString& service, const QString& account_key) {
  const QString trimmed_service = service.trimmed();
  // Must come before hashing: a blank key would still yield a well-formed token.
  if (trimmed_service.isEmpty() || account_key.trimmed().isEmpty())
    throw WindowsCredentialError(QStringLiteral("invalid_target"));
  return QStringLiteral("Zorva/") + trimmed_service + QLatin1Char('/') + account_target_token(account_key);
}

QByteArray encode_credential_blob(const std::optional<QString>& secret) {
  const QString text = secret.value_or(QString());
  QByteArray blob;
  blob.reserve(text.size() * 2);
  for (const QChar unit : text) {
    // Low byte first: U+20AC is stored as AC 20. A character outside the basic plane takes two
    // units, so four bytes.
    blob.append(static_cast<char>(unit.unicode() & 0xff));
    blob.append(static_cast<char>(unit.unicode() >> 8));
  }
  // 1280 UTF-16 units give exactly 2560 bytes and pass; 1281 give 2562 and throw.
  if (blob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) throw WindowsCredentialError(QStringLiteral("blob_too_large"));
  return blob;
}

std::optional<QString> decode_credential_blob(const std::optional<QByteArray>& blob) {
  if (!blob || blob->isEmpty()) return std::nullopt;
  // The encoder writes two bytes per unit, so its blobs have an even size: "abc" takes 6 bytes,
  // whereas 3 bytes are read as UTF-8.
  const bool utf16 = blob->size() % 2 == 0;
  std::optional<QString> text =
      decode_strict(*blob, utf16 ? QStringConverter::Utf16LE : QStringConverter::Utf8);
  if (!text) {
    // Not written by this system: treated as no password, so that the user enters it again.
    zorva_logging::warning_log(QStringLiteral("ACCOUNT"), QStringLiteral("credential_undecodable"),
                               {{QStringLiteral("reason"), utf16 ? QStringLiteral("utf16") : QStringLiteral("utf8")}});
    return std::nullopt;
  }
  while (text->endsWith(QChar(u'\0'))) text->chop(1);
  if (text->isEmpty()) return std::nullopt;
  return text;
}

void set_generic_password(const QString& service, const QString& account_key, const std::optional<QString>& secret,
                          CredentialApi& api) {
  const QString target = build_target_name(service, account_key);
  // Target and blob are both built before the write, so bad input throws without touching a stored
  // credential. An absent secret is written as an empty blob, not deleted.
  const QByteArray blob = encode_credential_blob(secret);
  if (const std::uint32_t error = api.write_generic(target, blob); error != 0)
    throw WindowsCredentialError(QStringLiteral("write"), error);
}

std::optional<QString> get_generic_password(const QString& service, const QString& account_key, CredentialApi& api) {
  const CredentialApi::ReadOutcome outcome = api.read_generic(build_target_name(service, account_key));
  if (outcome.error == ERROR_NOT_FOUND) return std::nullopt;
  if (outcome.error != 0) throw WindowsCredentialError(QStringLiteral("read"), outcome.error);
  return decode_credential_blob(outcome.blob);
}

bool delete_generic_password(const QString& service, const QString& account_key, CredentialApi& api) {
  const std::uint32_t error = api.delete_generic(build_target_name(service, account_key));
  if (error == ERROR_NOT_FOUND) return false;
  if (error != 0) throw WindowsCredentialError(QStringLiteral("delete"), error);
  return true;
}

}  // namespace zorva_windows_credential_store
