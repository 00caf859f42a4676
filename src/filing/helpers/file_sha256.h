#pragma once
// SHA-256 of a file's bytes.

#include "foundation/zorva_file_digest.h"

#include <QString>

namespace file_sha256 {

// The file could not be opened or read; the text names the file and the system's reason.
using FileReadError = zorva_file_digest::FileReadError;

// Lower-case hexadecimal SHA-256 of the whole file, read in chunks of 65 536 bytes.
// Throws FileReadError when the file is missing or unreadable.
QString sha256_file(const QString& path);

}  // namespace file_sha256
