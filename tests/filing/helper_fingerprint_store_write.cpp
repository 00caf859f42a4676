// Writes fingerprints into a store folder one entry at a time, as a second process does beside
// the test: arguments the folder, a one-letter tag and the number of entries. Entry n holds the
// SHA-256 of "<tag><n>" as its bytes' digest.

#include "filing/existing_file_fingerprint_store.h"

#include <QCoreApplication>
#include <QCryptographicHash>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 4) return 2;
  namespace store = existing_file_fingerprint_store;
  store::FingerprintStore fingerprints(QString::fromLocal8Bit(argv[1]));
  const QByteArray tag(argv[2]);
  const int count = QByteArray(argv[3]).toInt();
  for (int index = 0; index < count; ++index) {
    const QByteArray name = tag + QByteArray::number(index);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex());
    fingerprints.record(QStringLiteral("LibreOffice 7.4.7.2 40(Build:2)"), {{sha, sha}});
  }
  return 0;
}
