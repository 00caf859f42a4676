// The text fingerprints of client folders' documents, kept in the user's cache folder.
#include "filing/existing_file_fingerprint_store.h"

#include "foundation/zorva_logging.h"
#include "foundation/zorva_storage_paths.h"
#include "foundation/zorva_storage_runtime.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <system_error>

namespace existing_file_fingerprint_store {

namespace {

namespace storage = zorva_storage_runtime;

// Below the header, one line of ENTRY bytes an entry, sorted by key:
//   <SHA-256 of the bytes> <converter> <text fingerprint, or NO_TEXT> <rank added at>
// in lower-case hex digits, the fields at fixed places.
const QByteArray HEADER = QByteArrayLiteral("zorva document text fingerprints 2\n");
// All widths count bytes. The key takes 64 + 1 + 16 = 81, the fingerprint starts at 82, the rank
// at 82 + 64 + 1 = 147, and an entry takes 147 + 16 + 1 = 164 with its line end. Changing a width
// changes the file's form, so the header must change with it.
constexpr qsizetype SHA_HEX = 64;
constexpr qsizetype CONVERTER_HEX = 16;
constexpr qsizetype RANK_HEX = 16;
constexpr qsizetype KEY = SHA_HEX + 1 + CONVERTER_HEX;
constexpr qsizetype FINGERPRINT_AT = KEY + 1;
constexpr qsizetype RANK_AT = FINGERPRINT_AT + SHA_HEX + 1;
constexpr qsizetype ENTRY = RANK_AT + RANK_HEX + 1;
// 64 dashes, as wide as a fingerprint so that the places stay fixed. A dash is no hex digit, so it
// cannot be mistaken for a real one.
const QByteArray NO_TEXT(SHA_HEX, '-');

const QString CATEGORY = QStringLiteral("FILING");

// Filled at compile time and indexed by the byte as unsigned, since a plain char may be negative.
constexpr std::array<bool, 256> HEX_DIGITS = [] {
  std::array<bool, 256> digits{};
  for (const char c : std::string_view("0123456789abcdef")) digits[static_cast<unsigned char>(c)] = true;
  return digits;
}();

// Lower-case hex digits only.
bool is_hex(QByteArrayView text, qsizetype length) {
  if (text.size() != length) return false;
  bool all = true;
  for (const char c : text) all &= HEX_DIGITS[static_cast<unsigned char>(c)];
  return all;
}

// Expects exactly ENTRY bytes, which entry_at provides. It checks the separators and the digits,
// not the order among entries.
bool entry_is_sound(QByteArrayView entry) {
  const QByteArrayView fingerprint = entry.sliced(FINGERPRINT_AT, SHA_HEX);
  return entry[SHA_HEX] == ' ' && entry[KEY] == ' ' && entry[RANK_AT - 1] == ' ' && entry[ENTRY - 1] == '\n' &&
         is_hex(entry.first(SHA_HEX), SHA_HEX) && is_hex(entry.sliced(SHA_HEX + 1, CONVERTER_HEX), CONVERTER_HEX) &&
         (fingerprint == NO_TEXT || is_hex(fingerprint, SHA_HEX)) && is_hex(entry.sliced(RANK_AT, RANK_HEX), RANK_HEX);
}

QByteArrayView entry_at(QByteArrayView entries, qsizetype index) { return entries.sliced(index * ENTRY, ENTRY); }
QByteArrayView key_of(QByteArrayView entry) { return entry.first(KEY); }
// 16 hex digits fill a quint64 exactly, so a sound rank cannot overflow.
quint64 rank_of(QByteArrayView entry) { return entry.sliced(RANK_AT, RANK_HEX).toULongLong(nullptr, 16); }

// The first 16 hex digits of the version's SHA-256: the converter's part of an entry's key.
QString converter_id(const QString& converter_version) {
  // Hashing gives any version text, whatever its length or spaces, the fixed width that the key
  // needs.
  return QString::fromLatin1(
      QCryptographicHash::hash(converter_version.toUtf8(), QCryptographicHash::Sha256).toHex().left(CONVERTER_HEX));
}

QByteArray entry_key(const QString& content_sha256, const QString& converter) {
  // Lower case on both writing and looking up, so a digest given in upper case finds the same
  // entry.
  return (content_sha256.toLower() + QLatin1Char(' ') + converter).toLatin1();
}

// The index of the entry of that key, found by halving the sorted entries; none when there is none.
std::optional<qsizetype> find_entry(QByteArrayView entries, QByteArrayView key) {
  qsizetype low = 0;
  qsizetype high = entries.size() / ENTRY;
  while (low < high) {
    const qsizetype middle = low + (high - low) / 2;
    const int order = key_of(entry_at(entries, middle)).compare(key);
    if (order == 0) return middle;
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return std::nullopt;
}

// An entry found sound, and its neighbours' keys below and above its own.
bool found_entry_is_sound(QByteArrayView entries, qsizetype index) {
  // A look-up checks only this entry and its neighbours' order, so that it need not read the whole
  // file; check_whole does the full check before a write.
  const QByteArrayView key = key_of(entry_at(entries, index));
  return entry_is_sound(entry_at(entries, index)) && (index == 0 || key_of(entry_at(entries, index - 1)).compare(key) < 0) &&
         (index + 1 == entries.size() / ENTRY || key.compare(key_of(entry_at(entries, index + 1))) < 0);
}

class DamagedStore : public std::exception {};

// Every entry checked, and the keys strictly rising: what a write starts from.
void check_whole(QByteArrayView entries) {
  for (qsizetype index = 0; index < entries.size() / ENTRY; ++index) {
    const QByteArrayView entry = entry_at(entries, index);
    if (!entry_is_sound(entry) || (index > 0 && key_of(entry_at(entries, index - 1)).compare(key_of(entry)) >= 0))
      throw DamagedStore();
  }
}

void report_not_written(const QString& reason) {
  zorva_logging::warning_log(CATEGORY, QStringLiteral("fingerprint_store_not_written"), {{QStringLiteral("reason"), reason}});
}

// Empty stands for a document without text. Upper-case digits are refused here, while the key's
// digest is put in lower case first.
bool is_fingerprint(const QString& text) { return text.isEmpty() || is_hex(QByteArrayView(text.toLatin1()), SHA_HEX); }

// Padding with zeros keeps the width: rank 255 is written as fourteen zeros and "ff".
QByteArray rank_text(quint64 rank) { return QByteArray::number(rank, 16).rightJustified(RANK_HEX, '0'); }

}  // namespace

FingerprintStore::FingerprintStore(QString folder, int max_entries, double lock_timeout_sec)
    : folder_(std::move(folder)), max_entries_(max_entries), lock_timeout_sec_(lock_timeout_sec) {}

QString FingerprintStore::path() const { return QDir(folder_).filePath(QString::fromLatin1(FILE_NAME)); }

FingerprintStore::Stamp FingerprintStore::stamp_on_disk() const {
  const QFileInfo info(path());
  // A missing file gives size -1, which differs from an empty file's 0, so its absence can be
  // remembered like any other state.
  if (!info.isFile()) return {};
  return {info.size(), info.lastModified()};
}

void FingerprintStore::report_damage() {
  // Logged once until a write succeeds, which resets the flag. Callers hold the mutex.
  if (!damage_reported_)
    zorva_logging::warning_log(CATEGORY, QStringLiteral("fingerprint_store_damaged"),
                               {{QStringLiteral("result"), QStringLiteral("ignored")}});
  damage_reported_ = true;
}

// The file mapped, its header and length checked; its entries are checked as they are used. A
// file of another form (an earlier one too) counts as damaged.
FingerprintStore::Contents FingerprintStore::load_from_disk() {
  auto file = std::make_unique<QFile>(path());
  if (!file->exists() || !file->open(QIODevice::ReadOnly)) return {};
  const qint64 size = file->size();
  // An empty file is not mapped; its text stays empty, lacks the header and so counts as damaged,
  // whereas a missing or unopenable file just gives no entries.
  const uchar* mapped = size > 0 ? file->map(0, size) : nullptr;
  const QByteArrayView text(reinterpret_cast<const char*>(mapped), mapped ? size : 0);
  // Two entries must leave exactly 328 bytes after the header. A file cut short inside an entry
  // fails here, which also lets entry_at slice without running past the end.
  if (!text.startsWith(HEADER) || (text.size() - HEADER.size()) % ENTRY != 0) {
    report_damage();
    return {};
  }
  // The QFile goes along with the view because destroying it removes the mapping that the view
  // points into.
  return {std::move(file), text.sliced(HEADER.size())};
}

void FingerprintStore::refresh_locked() {
  // The stamp is taken before the file is read. If another process replaces the file in between,
  // the older stamp is kept and the next call reads again; taken afterwards, it could hide that
  // change.
  const Stamp now = stamp_on_disk();
  if (loaded_ && *loaded_ == now) return;
  contents_ = load_from_disk();
  loaded_ = now;
}

std::optional<QString> FingerprintStore::lookup(const QString& content_sha256, const QString& converter_version) {
  if (converter_version.isEmpty() || content_sha256.isEmpty()) return std::nullopt;
  QMutexLocker lock(&mutex_);
  refresh_locked();
  const QByteArray key = entry_key(content_sha256, converter_id(converter_version));
  const std::optional<qsizetype> found = find_entry(contents_.entries, key);
  if (!found) return std::nullopt;
  if (!found_entry_is_sound(contents_.entries, *found)) {
    report_damage();
    // Only the contents are dropped, not the stamp, so later look-ups find nothing until the file
    // changes or this store writes it, instead of loading the same damaged file again.
    contents_ = {};
    return std::nullopt;
  }
  const QByteArrayView fingerprint = entry_at(contents_.entries, *found).sliced(FINGERPRINT_AT, SHA_HEX);
  // An empty string means the document is known to have no text, unlike nullopt, which means
  // nothing is recorded. The result is a copy, so it outlives the mapping.
  return fingerprint == NO_TEXT ? QString() : QString::fromLatin1(fingerprint);
}

void FingerprintStore::load() {
  QMutexLocker lock(&mutex_);
  refresh_locked();
}

int FingerprintStore::size() {
  QMutexLocker lock(&mutex_);
  refresh_locked();
  return static_cast<int>(contents_.entries.size() / ENTRY);
}

void FingerprintStore::write(const QByteArray& text) {
  const QString destination = path();
  // In the same folder as the destination, so the replacement is a rename within one file system;
  // the random part keeps two writers' temporary files apart.
  const QString temporary = QDir(folder_).filePath(QLatin1Char('.') + QString::fromLatin1(FILE_NAME) +
                                                   QStringLiteral(".tmp.") + QUuid::createUuid().toString(QUuid::Id128));
  storage::ManagedFileApi& api = storage::system_managed_file_api();
  try {
    storage::write_synced_new_file(temporary, text, api);
    if (const int error = api.replace(temporary, destination))
      throw std::system_error(error, std::system_category(), "remplacement impossible");
    api.sync_folder(folder_);
  } catch (...) {
    // After a successful replacement the temporary name no longer exists, so this removes nothing
    // if the folder sync is what failed. The exception goes on to record, which logs it.
    QFile::remove(temporary);
    throw;
  }
}

void FingerprintStore::record(const QString& converter_version, const std::vector<Fingerprint>& fingerprints) {
  if (converter_version.isEmpty() || fingerprints.empty()) return;
  const QString converter = converter_id(converter_version);
  // Held to the end, including the wait for the file lock, so look-ups in this process may wait up
  // to the lock's time-out.
  QMutexLocker lock(&mutex_);
  try {
    // The folder must exist before the lock, as the lock file lies in it.
    storage::make_private_folder(folder_);
    storage::InterprocessFileLock file_lock(QDir(folder_).filePath(QString::fromLatin1(LOCK_FILE_NAME)), lock_timeout_sec_);
    file_lock.acquire();
    // What another process wrote since this one last read is kept.
    Contents on_disk = load_from_disk();
    try {
      check_whole(on_disk.entries);
    } catch (const DamagedStore&) {
      report_damage();
      // The write then starts from no entries, so the damaged file is replaced by the new ones
      // alone.
      on_disk = {};
    }
    const qsizetype kept = on_disk.entries.size() / ENTRY;
    quint64 next_rank = 0;
    // One above the highest rank, not the number of entries: with ranks 4 and 7 left after older
    // ones went, the next is 8.
    for (qsizetype index = 0; index < kept; ++index) next_rank = std::max(next_rank, rank_of(entry_at(on_disk.entries, index)) + 1);
    // The entries as (rank, line), the new ones ranked after all others.
    std::vector<std::pair<quint64, QByteArrayView>> entries;
    entries.reserve(static_cast<size_t>(kept) + fingerprints.size());
    for (qsizetype index = 0; index < kept; ++index) {
      const QByteArrayView entry = entry_at(on_disk.entries, index);
      entries.emplace_back(rank_of(entry), entry);
    }
    // find_entry sees only what is on disk, so a repeat within this batch is caught here; the
    // first one wins. Keys must stay unique because check_whole demands strictly rising ones.
    QSet<QByteArray> added_keys;
    std::vector<QByteArray> added;
    for (const Fingerprint& fingerprint : fingerprints) {
      const QByteArray key = entry_key(fingerprint.content_sha256, converter);
      if (!is_hex(QByteArrayView(key).first(SHA_HEX), SHA_HEX) || !is_fingerprint(fingerprint.text_fingerprint) ||
          find_entry(on_disk.entries, key) || added_keys.contains(key))
        continue;
      added_keys.insert(key);
      added.push_back(key + ' ' + (fingerprint.text_fingerprint.isEmpty() ? NO_TEXT : fingerprint.text_fingerprint.toLatin1()) +
                      ' ' + rank_text(next_rank++) + '\n');
    }
    // Nothing new leaves the file untouched, and so its stamp too, which spares the other
    // processes a new read.
    if (added.empty()) return;
    // The views are taken once `added` is complete, and it must outlive them until the text is
    // built.
    for (const QByteArray& entry : added) entries.emplace_back(rank_of(entry), entry);
    if (static_cast<qsizetype>(entries.size()) > max_entries_) {
      const auto first_kept = entries.end() - max_entries_;
      // Puts the highest ranks at the end without sorting everything. With a bound of 3 and ranks
      // 5, 1, 9, 4, the entry ranked 1 goes. A batch larger than the bound loses its own first
      // entries.
      std::nth_element(entries.begin(), first_kept, entries.end(),
                       [](const auto& left, const auto& right) { return left.first < right.first; });
      entries.erase(entries.begin(), first_kept);
    }
    // Back to key order after the selection by rank, since find_entry depends on it.
    std::sort(entries.begin(), entries.end(),
              [](const auto& left, const auto& right) { return key_of(left.second).compare(key_of(right.second)) < 0; });
    QByteArray text;
    text.reserve(HEADER.size() + ENTRY * static_cast<qsizetype>(entries.size()));
    text += HEADER;
    for (const auto& [rank, entry] : entries) text += entry;
    // No mapping of this process holds the file it replaces.
    entries.clear();
    // `text` now holds its own copy of every entry, so the mapping can go. Some systems, Windows
    // among them, refuse to replace a file that is still mapped.
    on_disk = {};
    contents_ = {};
    // Forces the next look-up to read the file whether or not the write succeeds, as the contents
    // were just dropped.
    loaded_.reset();
    write(text);
    damage_reported_ = false;
  } catch (const storage::StorageLockTimeoutError&) {
    // Caught before the general case so that the log tells a busy lock from a failed write.
    // Neither reaches the caller.
    report_not_written(QStringLiteral("lock_timeout"));
  } catch (const std::exception&) {
    report_not_written(QStringLiteral("write_failed"));
  }
}

FingerprintStore& user_store() {
  // Built at the first call, which C++ makes thread-safe for a local static; the cache folder is
  // resolved only then.
  static FingerprintStore store(zorva_storage_paths::resolve_storage_paths().cache_dir);
  return store;
}

}  // namespace existing_file_fingerprint_store
