// Streaming SHA-256 of a file.
#include "foundation/zorva_file_digest.h"

#include <QCryptographicHash>
#include <QFile>

namespace zorva_file_digest {

QString sha256_file_in_chunks(const QString& path, qint64 chunk_size) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileReadError(QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString()));
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray chunk(chunk_size, Qt::Uninitialized);
  while (true) {
    const qint64 read = file.read(chunk.data(), chunk_size);
    if (read < 0) {
      throw FileReadError(QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString()));
    }
    if (read == 0) break;
    hash.addData(QByteArrayView(chunk.constData(), read));
  }
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace zorva_file_digest
