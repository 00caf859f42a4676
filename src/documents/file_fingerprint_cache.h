#pragma once
// Fingerprints of files already read, kept for the whole process so that a later search of the
// same client folder does not read every file again. An entry holds while the file's real path,
// size, modification time and change time stay the same. A cached value only rules a file out:
// a caller reads a file again before reusing or reporting it.

#include <QString>

#include <optional>

namespace file_fingerprint_cache {

enum class Kind { plain_sha256, documentary_sha256, text_sha256 };

// The value stored for the file as it is now; none when absent, stale or the file is gone.
std::optional<QString> lookup(const QString& path, Kind kind);
// Keeps the value for the file as it is now; nothing when the file cannot be looked at.
void store(const QString& path, Kind kind, const QString& value);
// Forgets everything (tests and benchmarks start cold with it).
void clear();

}  // namespace file_fingerprint_cache
