// Streaming SHA-256 of a file, through OpenSSL (it uses the processor's SHA instructions: several
// times Qt's own speed on large files).
#include "foundation/zorva_file_digest.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace zorva_file_digest {

std::optional<QString> try_sha256_file_in_chunks(const QString& path, qint64 chunk_size, QString* error) {
  QFile file(path);
  // Captures the file by reference, so the system's reason is read at the moment of failure.
  const auto fail = [&]() -> std::optional<QString> {
    if (error) *error = QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString());
    return std::nullopt;
  };
  if (!file.open(QIODevice::ReadOnly)) return fail();
  // The smart pointer frees the context on every return below.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return fail();
  // chunk_size must be above zero: a read of 0 bytes looks like the end of the file.
  QByteArray chunk(chunk_size, Qt::Uninitialized);
  for (;;) {
    const qint64 read = file.read(chunk.data(), chunk_size);
    if (read < 0) return fail();
    if (read == 0) break;
    // Only the bytes just read are hashed: a 10-byte file in chunks of 4 usually gives 4, 4 and 2,
    // then 0 ends the loop.
    if (EVP_DigestUpdate(digest.get(), chunk.constData(), static_cast<size_t>(read)) != 1) return fail();
  }
  unsigned char result[EVP_MAX_MD_SIZE];
  unsigned int result_length = 0;
  if (EVP_DigestFinal_ex(digest.get(), result, &result_length) != 1) return fail();
  // The 32 bytes of the digest become 64 hexadecimal characters.
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(result), result_length).toHex());
}

QString sha256_file_in_chunks(const QString& path, qint64 chunk_size) {
  QString error;
  if (auto digest = try_sha256_file_in_chunks(path, chunk_size, &error)) return *digest;
  throw FileReadError(error);
}

}  // namespace zorva_file_digest
