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
#include <cstring>
#include <exception>
#include <string_view>
#include <system_error>

namespace existing_file_fingerprint_store {

namespace {

namespace storage = zorva_storage_runtime;

const QByteArray HEADER = QByteArrayLiteral("zorva document text fingerprints 1");
const QByteArray NO_TEXT = QByteArrayLiteral("-");
constexpr qsizetype SHA_HEX = 64;
constexpr qsizetype CONVERTER_HEX = 16;

const QString CATEGORY = QStringLiteral("FILING");

constexpr std::array<bool, 256> HEX_DIGITS = [] {
  std::array<bool, 256> digits{};
  for (const char c : std::string_view("0123456789abcdef")) digits[static_cast<unsigned char>(c)] = true;
  return digits;
}();

// Lower-case hex digits only. Every load checks the whole store: one table look-up a digit, no branch.
bool is_hex(QByteArrayView text, qsizetype length) {
  if (text.size() != length) return false;
  bool all = true;
  for (const char c : text) all &= HEX_DIGITS[static_cast<unsigned char>(c)];
  return all;
}

quint64 word_at(QByteArrayView text, qsizetype at) {
  quint64 word = 0;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// The first 16 hex digits of the version's SHA-256: the converter's part of an entry's key.
QString converter_id(const QString& converter_version) {
  return QString::fromLatin1(
      QCryptographicHash::hash(converter_version.toUtf8(), QCryptographicHash::Sha256).toHex().left(CONVERTER_HEX));
}

QByteArray entry_key(const QString& content_sha256, const QString& converter) {
  return (content_sha256.toLower() + QLatin1Char(' ') + converter).toLatin1();
}

class DamagedStore : public std::exception {};

void report_not_written(const QString& reason) {
  zorva_logging::warning_log(CATEGORY, QStringLiteral("fingerprint_store_not_written"), {{QStringLiteral("reason"), reason}});
}

bool is_fingerprint(const QString& text) { return text.isEmpty() || is_hex(QByteArrayView(text.toLatin1()), SHA_HEX); }

}  // namespace

size_t FingerprintStore::EntryKey::hash(size_t seed) const {
  if (text.size() != SHA_HEX + 1 + CONVERTER_HEX) return qHash(text, seed);
  // The first 16 digits of the bytes' SHA-256 and 8 of the converter's.
  return qHashMulti(seed, word_at(text, 0), word_at(text, 8), word_at(text, SHA_HEX + 1));
}

FingerprintStore::FingerprintStore(QString folder, int max_entries, double lock_timeout_sec)
    : folder_(std::move(folder)), max_entries_(max_entries), lock_timeout_sec_(lock_timeout_sec) {}

QString FingerprintStore::path() const { return QDir(folder_).filePath(QString::fromLatin1(FILE_NAME)); }

FingerprintStore::Stamp FingerprintStore::stamp_on_disk() const {
  const QFileInfo info(path());
  if (!info.isFile()) return {};
  return {info.size(), info.lastModified()};
}

// The entries of a whole store file; DamagedStore for anything else.
void FingerprintStore::parse(Contents& contents) {
  const QByteArrayView text(contents.text);
  // A whole file ends with a line break after its last entry.
  if (!text.startsWith(HEADER + '\n') || !text.endsWith('\n')) throw DamagedStore();
  for (qsizetype start = HEADER.size() + 1; start < text.size();) {
    const qsizetype end = text.indexOf('\n', start);
    const QByteArrayView line = text.sliced(start, end - start);
    start = end + 1;
    if (line.size() < SHA_HEX + CONVERTER_HEX + 3 || line[SHA_HEX] != ' ' || line[SHA_HEX + CONVERTER_HEX + 1] != ' ')
      throw DamagedStore();
    const QByteArrayView key = line.first(SHA_HEX + CONVERTER_HEX + 1);
    const QByteArrayView fingerprint = line.sliced(SHA_HEX + CONVERTER_HEX + 2);
    if (!is_hex(key.first(SHA_HEX), SHA_HEX) || !is_hex(key.sliced(SHA_HEX + 1), CONVERTER_HEX) ||
        (fingerprint != NO_TEXT && !is_hex(fingerprint, SHA_HEX)))
      throw DamagedStore();
    const qsizetype before = contents.fingerprints.size();
    contents.fingerprints.emplace(EntryKey{key}, fingerprint);
    if (contents.fingerprints.size() == before) throw DamagedStore();  // the same key twice
    contents.lines.push_back(line);
  }
}

FingerprintStore::Contents FingerprintStore::load_from_disk() {
  QFile file(path());
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return {};
  Contents contents;
  contents.text = file.readAll();
  try {
    const qsizetype entries = contents.text.size() / (SHA_HEX * 2 + CONVERTER_HEX + 3);
    contents.fingerprints.reserve(entries);
    contents.lines.reserve(static_cast<size_t>(entries));
    parse(contents);
  } catch (const DamagedStore&) {
    if (!damage_reported_)
      zorva_logging::warning_log(CATEGORY, QStringLiteral("fingerprint_store_damaged"),
                                 {{QStringLiteral("result"), QStringLiteral("ignored")}});
    damage_reported_ = true;
    return {};
  }
  return contents;
}

void FingerprintStore::refresh_locked() {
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
  const auto found = contents_.fingerprints.constFind(EntryKey{key});
  if (found == contents_.fingerprints.constEnd()) return std::nullopt;
  return *found == NO_TEXT ? QString() : QString::fromLatin1(*found);
}

void FingerprintStore::load() {
  QMutexLocker lock(&mutex_);
  refresh_locked();
}

int FingerprintStore::size() {
  QMutexLocker lock(&mutex_);
  refresh_locked();
  return static_cast<int>(contents_.lines.size());
}

void FingerprintStore::write(const QByteArray& text) {
  const QString destination = path();
  const QString temporary = QDir(folder_).filePath(QLatin1Char('.') + QString::fromLatin1(FILE_NAME) +
                                                   QStringLiteral(".tmp.") + QUuid::createUuid().toString(QUuid::Id128));
  storage::ManagedFileApi& api = storage::system_managed_file_api();
  try {
    storage::write_synced_new_file(temporary, text, api);
    if (const int error = api.replace(temporary, destination))
      throw std::system_error(error, std::system_category(), "remplacement impossible");
    api.sync_folder(folder_);
  } catch (...) {
    QFile::remove(temporary);
    throw;
  }
}

void FingerprintStore::record(const QString& converter_version, const std::vector<Fingerprint>& fingerprints) {
  if (converter_version.isEmpty() || fingerprints.empty()) return;
  const QString converter = converter_id(converter_version);
  QMutexLocker lock(&mutex_);
  try {
    storage::make_private_folder(folder_);
    storage::InterprocessFileLock file_lock(QDir(folder_).filePath(QString::fromLatin1(LOCK_FILE_NAME)), lock_timeout_sec_);
    file_lock.acquire();
    // What another process wrote since this one last read is kept.
    const Contents on_disk = load_from_disk();
    QSet<QByteArray> added_keys;
    std::vector<QByteArray> added;
    for (const Fingerprint& fingerprint : fingerprints) {
      const QByteArray key = entry_key(fingerprint.content_sha256, converter);
      if (!is_hex(QByteArrayView(key).first(SHA_HEX), SHA_HEX) || !is_fingerprint(fingerprint.text_fingerprint) ||
          on_disk.fingerprints.contains(EntryKey{key}) || added_keys.contains(key))
        continue;
      added_keys.insert(key);
      added.push_back(key + ' ' + (fingerprint.text_fingerprint.isEmpty() ? NO_TEXT : fingerprint.text_fingerprint.toLatin1()));
    }
    if (added.empty()) return;
    const qsizetype total = static_cast<qsizetype>(on_disk.lines.size() + added.size());
    const qsizetype dropped = std::max<qsizetype>(0, total - max_entries_);
    Contents written;
    written.text.reserve(HEADER.size() + 1 + (SHA_HEX * 2 + CONVERTER_HEX + 3) * (total - dropped));
    written.text += HEADER + '\n';
    for (qsizetype index = 0; index < total; ++index) {
      if (index < dropped) continue;
      const qsizetype kept = static_cast<qsizetype>(on_disk.lines.size());
      written.text += index < kept ? on_disk.lines[index].toByteArray() : added[index - kept];
      written.text += '\n';
    }
    write(written.text);
    parse(written);
    contents_ = std::move(written);
    loaded_ = stamp_on_disk();
    damage_reported_ = false;
  } catch (const storage::StorageLockTimeoutError&) {
    report_not_written(QStringLiteral("lock_timeout"));
  } catch (const std::exception&) {
    report_not_written(QStringLiteral("write_failed"));
  }
}

FingerprintStore& user_store() {
  static FingerprintStore store(zorva_storage_paths::resolve_storage_paths().cache_dir);
  return store;
}

}  // namespace existing_file_fingerprint_store
