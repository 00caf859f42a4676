#pragma once
// Places a copy of a file at a name that must still be free: the destination is created
// exclusively (never an existing file), filled in 1 MiB chunks and flushed; on request it then
// takes the source's permission bits and file times. A name already taken is an outcome, not an
// error; on any failure only the file this call created is removed.

#include <QFile>
#include <QString>

#include <functional>

namespace exclusive_file_copy {

enum class CopyOutcome { copied, name_taken, failed };

struct CopyResult {
  CopyOutcome outcome = CopyOutcome::failed;
  QString error;  // French reason when failed
  bool ok() const { return outcome == CopyOutcome::copied; }
};

// Writes one chunk to the destination; the number of bytes written or -1, like QFile::write.
using ChunkWriter = std::function<qint64(QFile& destination, const char* data, qint64 size)>;

struct CopyOptions {
  bool keep_permissions_and_times = false;
  ChunkWriter write_chunk = [](QFile& destination, const char* data, qint64 size) {
    return destination.write(data, size);
  };
};

inline constexpr qint64 COPY_CHUNK_BYTES = 1024 * 1024;

CopyResult copy_file_exclusive(const QString& source, const QString& destination, const CopyOptions& options = {});

}  // namespace exclusive_file_copy
