#pragma once
// Places a copy of a file at a name that must still be free: the destination is created
// exclusively (never an existing file) with the mode of a new document, filled in 1 MiB chunks
// and flushed; on request it then takes the source's file times. With a root, the folder that
// receives it must lie inside that root, checked on the folder as opened for the creation. A name
// already taken is an outcome, not an error; on any failure only the file this call created is
// removed.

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
  bool keep_file_times = false;
  QString inside_root{};  // the firm root the destination must stay in; empty for none
  ChunkWriter write_chunk = [](QFile& destination, const char* data, qint64 size) {
    return destination.write(data, size);
  };
};

inline constexpr qint64 COPY_CHUNK_BYTES = 1024 * 1024;

CopyResult copy_file_exclusive(const QString& source, const QString& destination, const CopyOptions& options = {});

}  // namespace exclusive_file_copy
