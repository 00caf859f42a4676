#pragma once
// Streaming SHA-256 of a file: the file is read in chunks of a given size, so memory stays flat
// whatever the file's size.

#include <QString>

#include <optional>
#include <stdexcept>

namespace zorva_file_digest {

// The file could not be opened or read; the text names the file and the system's reason.
class FileReadError : public std::runtime_error {
 public:
  explicit FileReadError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

// Lower-case hexadecimal SHA-256 of the whole file, read chunk_size bytes at a time.
// Throws FileReadError when the file is missing or unreadable.
QString sha256_file_in_chunks(const QString& path, qint64 chunk_size);
// The same without throwing: none when the file cannot be read, with the reason in `error`.
std::optional<QString> try_sha256_file_in_chunks(const QString& path, qint64 chunk_size, QString* error = nullptr);

}  // namespace zorva_file_digest
