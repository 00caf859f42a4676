// Fingerprints of files already read, kept for the whole process.
#include "documents/file_fingerprint_cache.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <array>

namespace file_fingerprint_cache {

namespace {

struct Stamp {
  // No real file has size -1, so a fresh entry does not match a file's stamp and store fills it
  // in.
  qint64 size = -1;
  qint64 modified_ms = 0;
  qint64 changed_ms = 0;
  bool operator==(const Stamp&) const = default;
};

struct Entry {
  Stamp stamp;
  // Indexed by the numeric value of Kind, so the array length must follow the number of
  // enumerators.
  std::array<std::optional<QString>, 3> values;
};

struct Cache {
  QMutex mutex;
  QHash<QString, Entry> entries;  // by real path
};

Cache& cache() {
  static Cache instance;
  return instance;
}

// The file's real path and stamp; none when it is not a regular file.
std::optional<std::pair<QString, Stamp>> look_at(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return std::nullopt;
  const QString real_path = info.canonicalFilePath();
  if (real_path.isEmpty()) return std::nullopt;
  return std::pair{real_path, Stamp{info.size(), info.lastModified().toMSecsSinceEpoch(),
                                    info.metadataChangeTime().toMSecsSinceEpoch()}};
}

}  // namespace

std::optional<QString> lookup(const QString& path, Kind kind) {
  const auto looked = look_at(path);
  if (!looked) return std::nullopt;
  // The file is examined before the lock is taken, so a slow disk does not hold up other threads.
  QMutexLocker lock(&cache().mutex);
  const auto found = cache().entries.constFind(looked->first);
  // A stale entry is left in place; the next store for that path replaces it.
  if (found == cache().entries.constEnd() || !(found->stamp == looked->second)) return std::nullopt;
  // May still be empty: the stamp matches but this kind has not been stored yet.
  return found->values[static_cast<size_t>(kind)];
}

void store(const QString& path, Kind kind, const QString& value) {
  const auto looked = look_at(path);
  if (!looked) return;
  QMutexLocker lock(&cache().mutex);
  Entry& entry = cache().entries[looked->first];
  // A changed stamp drops the values of the other kinds too, since they describe the former
  // content. With the same stamp they are kept beside the new value.
  if (!(entry.stamp == looked->second)) entry = Entry{looked->second, {}};
  entry.values[static_cast<size_t>(kind)] = value;
}

void clear() {
  QMutexLocker lock(&cache().mutex);
  cache().entries.clear();
}

}  // namespace file_fingerprint_cache
