#pragma once
// What the filing conversion and original-copy suites share: a temporary cabinet with one client
// folder, the list of a record's present fields, and a snapshot of a tree.

#include "documents/conversion_result.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QStringList>
#include <QTemporaryDir>

namespace bridge_fixture {

// The names of the optional fields that are present, in the record's order.
inline QStringList present_fields(const conversion_result::ConversionResult& record) {
  QStringList names;
  const auto add = [&](const auto& field, const char* name) {
    if (field.has_value()) names.append(QString::fromLatin1(name));
  };
  add(record.error(), "error");
  add(record.format, "format");
  add(record.warning, "warning");
  add(record.created(), "created");
  add(record.reused_existing(), "reused_existing");
  add(record.pdf_content_sha256, "pdf_content_sha256");
  add(record.file_sha256, "file_sha256");
  add(record.match_kind(), "match_kind");
  add(record.binary_identical(), "binary_identical");
  add(record.documentary_equivalent(), "documentary_equivalent");
  add(record.existing_path(), "existing_path");
  add(record.collision_kind(), "collision_kind");
  add(record.range_anyway_eligible(), "range_anyway_eligible");
  add(record.unique_name_applied(), "unique_name_applied");
  add(record.original_copy(), "original_copy");
  return names;
}

// Every entry below a folder (hidden ones too) with the SHA-256 of each file's bytes.
inline QMap<QString, QByteArray> snapshot(const QString& folder) {
  QMap<QString, QByteArray> entries;
  QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
  while (walk.hasNext()) {
    const QString path = walk.next();
    QFile file(path);
    const QByteArray digest = walk.fileInfo().isFile() && file.open(QIODevice::ReadOnly)
                                  ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                                  : QByteArray("folder");
    entries.insert(QDir(folder).relativeFilePath(path), digest);
  }
  return entries;
}

}  // namespace bridge_fixture
