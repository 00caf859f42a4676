#pragma once
// SHA-256 of a file's bytes.

#include <QString>

#include <stdexcept>

namespace file_sha256 {

// The file could not be opened or read; the text names the file and the system's reason.
class FileReadError : public std::runtime_error {
 public:
  explicit FileReadError(const QString& message) : std::runtime_error(message.toStdString()) {}
  QString message() const { return QString::fromStdString(what()); }
};

// Lower-case hexadecimal SHA-256 of the whole file, read in chunks of 65 536 bytes.
// Throws FileReadError when the file is missing or unreadable.
QString sha256_file(const QString& path);

}  // namespace file_sha256
