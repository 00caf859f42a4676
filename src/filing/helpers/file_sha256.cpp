#include "filing/helpers/file_sha256.h"

#include <QCryptographicHash>
#include <QFile>

namespace file_sha256 {

QString sha256_file(const QString& path) {
  constexpr qint64 chunk_size = 65536;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileReadError(QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString()));
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  while (true) {
    const QByteArray chunk = file.read(chunk_size);
    if (chunk.isEmpty()) {
      if (file.error() != QFileDevice::NoError) {
        throw FileReadError(QStringLiteral("Lecture impossible de %1 : %2").arg(path, file.errorString()));
      }
      break;
    }
    hash.addData(chunk);
  }
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace file_sha256
