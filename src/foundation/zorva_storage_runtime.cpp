// The managed JSON files: names and places, the strict read, the protected write with its
// lock, basis check, temporary file and backups.
#include "foundation/zorva_storage_runtime.h"

#include "foundation/zorva_file_digest.h"

#include "foundation/zorva_json_text.h"
#include "foundation/zorva_logging.h"
#include "foundation/zorva_storage_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

namespace zorva_storage_runtime {
namespace {

// Reads and replaces JSON files chosen from a fixed list of names, so that a failed write leaves a
// complete file behind. A read takes the production copy if there is one and otherwise the legacy
// copy; a write goes to production. Writing runs in a strict order: lock for protected names,
// sweep of leftovers, basis check, backup, synced temporary file, parse check, rename, folder
// sync. The digest handed out by a read or a write can come back as the expected basis of the next
// write, which detects changes made in between.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(50);
constexpr qint64 DIGEST_CHUNK = 65536;
const QFileDevice::Permissions PRIVATE_FILE = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Owner execute is added because a folder cannot be entered without it.
const QFileDevice::Permissions PRIVATE_FOLDER = PRIVATE_FILE | QFileDevice::ExeOwner;

// Does not return, so callers can go straight on with the successful case.
[[noreturn]] void raise_os_error(int error, const QString& what) {
  throw std::system_error(error, std::system_category(), what.toStdString());
}

// Goes through UTF-16 so that accented characters do not depend on the process's narrow code page.
std::filesystem::path native_path(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

// Refusal tests in their fixed order; the trimmed name is the one used afterwards.
QString validated_name(const QString& filename) {
  // Runs before a name becomes part of a path. Surrounding blanks are dropped, so "
  // tracking_settings.json " is accepted, but ".." is refused anywhere, even in "a..b".
  const QString name = filename.trimmed();
  if (name.isEmpty()) throw InvalidManagedFileName(QStringLiteral("nom de fichier vide"));
  if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1String("..")))
    throw InvalidManagedFileName(QStringLiteral("traversée de chemin interdite"));
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
    throw InvalidManagedFileName(QStringLiteral("séparateur de chemin interdit"));
  if (QDir::isAbsolutePath(name) || QFileInfo(name).fileName() != name)
    throw InvalidManagedFileName(QStringLiteral("chemin absolu ou sous-dossier interdit"));
  // The last test is membership of the fixed list, so a well-formed name that is not managed is
  // still refused.
  if (!ALL_MANAGED_FILES.contains(name)) throw InvalidManagedFileName(QStringLiteral("fichier non géré: ") + name);
  return name;
}

// A regular file that is not a link.
bool is_regular_file(const QString& path) {
  // QFileInfo::isFile follows links, so a link to a regular file would pass without the second
  // test.
  const QFileInfo info(path);
  return info.isFile() && !info.isSymLink();
}

void set_mode(const QString& path, QFileDevice::Permissions permissions) {
  QFile::setPermissions(path, permissions);  // a failure to set the mode is ignored
}

QByteArray read_all(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) raise_os_error(errno, QStringLiteral("lecture impossible: ") + path);
  QByteArray bytes = file.readAll();
  // readAll can return the part it got before a failure; without this test a truncated file would
  // go on as if complete.
  if (file.error() != QFileDevice::NoError) raise_os_error(errno, QStringLiteral("lecture impossible: ") + path);
  return bytes;
}

QString sha256_hex(const QByteArray& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest reports success as 1. SHA-256 fills 32 of the buffer's bytes, and length limits the
  // text to their 64 lower-case hex digits.
  if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 indisponible");
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

// Error is the exception class for the copy being read, so a caller can tell a bad production file
// from a bad legacy one. The digest is carried into the result without being recomputed, so it has
// to belong to the bytes passed in.
template <typename Error>
ReadResult parsed_copy(const QString& name, const QString& path, const QString& source, const QString& label,
                       const QByteArray& bytes, const QString& content_sha256) {
  boost::json::value data;
  try {
    data = zorva_json_text::parse_strict(bytes);
  } catch (const std::exception&) {
    throw Error(QStringLiteral("JSON ") + label + QStringLiteral(" invalide: ") + name, name, path);
  }
  // A bare number, string or null is valid JSON but is refused here, the same limit the write
  // applies to its data.
  if (!data.is_object() && !data.is_array())
    throw Error(QStringLiteral("type JSON ") + label + QStringLiteral(" non supporté: ") + name, name, path);
  zorva_logging::diagnostic_log(QStringLiteral("STORAGE"), QStringLiteral("read"),
                                {{QStringLiteral("resource"), name},
                                 {QStringLiteral("source"), source},
                                 {QStringLiteral("result"), QStringLiteral("ok")}});
  return ReadResult{std::move(data), source, path, content_sha256};
}

// The file is read once and both the digest and the parsed value come from those bytes, so they
// agree even if another process replaces the file meanwhile.
template <typename Error>
ReadResult read_copy(const QString& name, const QString& path, const QString& source, const QString& label) {
  if (!is_regular_file(path)) throw Error(label + QStringLiteral(" non fichier régulier: ") + name, name, path);
  const QByteArray bytes = read_all(path);
  return parsed_copy<Error>(name, path, source, label, bytes, sha256_hex(bytes));
}

// With an expected digest the file must exist and still have it. Without one, an existing file is
// a conflict only if require_basis_if_exists is set; otherwise the write may overwrite it. A file
// that cannot be digested gives no value, which differs from the expected digest and so also
// counts as a conflict.
void check_basis(const QString& name, const QString& destination, bool exists, const WriteOptions& options) {
  if (options.expected_content_sha) {
    if (!exists)
      throw StorageWriteConflictError(name + QStringLiteral(": fichier attendu absent (concurrence / base invalide)"));
    if (file_content_sha256(destination) != options.expected_content_sha)
      throw StorageWriteConflictError(name + QStringLiteral(": contenu disque modifié depuis le chargement"));
  } else if (options.require_basis_if_exists && exists) {
    throw StorageWriteConflictError(name + QStringLiteral(": fichier apparu sans base SHA (création concurrente)"));
  }
}

// Deletes a temporary file, if it still exists, whichever way the write ends.
class TemporaryFileCleanup {
 public:
  // Holds a reference to the API, which must outlive this object. After a successful rename the
  // temporary name is gone and the removal has nothing left to delete.
  TemporaryFileCleanup(ManagedFileApi& api, QString path) : api_(api), path_(std::move(path)) {}
  ~TemporaryFileCleanup() { api_.remove(path_); }
  TemporaryFileCleanup(const TemporaryFileCleanup&) = delete;
  TemporaryFileCleanup& operator=(const TemporaryFileCleanup&) = delete;

 private:
  ManagedFileApi& api_;
  QString path_;
};

// A new temporary name for the destination name in the folder: "." + name + ".tmp." + the 32
// hex digits of a random UUID.
QString temporary_path_in(const QString& folder, const QString& name) {
  // The file is placed in the given folder so that the later rename stays within one file system.
  // The pattern must stay in step with is_temporary_file_of, or leftovers of a crash would no
  // longer be recognised.
  return QDir(folder).filePath(QLatin1Char('.') + name + QStringLiteral(".tmp.") +
                               QUuid::createUuid().toString(QUuid::Id128));
}

// Removes the temporary files of the destination name that the folder still holds, all of them
// or those older than the age bound.
void remove_temporary_files(ManagedFileApi& api, const QString& folder, const QString& name,
                            const std::optional<LeftoverAge>& age = std::nullopt) {
  const QDir dir(folder);
  // The clock is read once for the whole sweep, from the caller's clock if one was supplied;
  // without an age bound no time is needed.
  const QDateTime now = !age ? QDateTime() : age->now ? age->now() : QDateTime::currentDateTimeUtc();
  // The names begin with a dot, so without the Hidden filter they would be missed on Unix.
  for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    if (!is_temporary_file_of(entry, name)) continue;
    const QString path = dir.filePath(entry);
    // A file whose age equals the bound stays: with a bound of 60, one aged 60 seconds is kept and
    // one aged 61 is removed. A modification time in the future gives a negative age and is kept
    // too.
    if (age && QFileInfo(path).lastModified().secsTo(now) <= age->bound.count()) continue;
    api.remove(path);
  }
}

// A sweep setting other than all or aged removes nothing.
void sweep_leftovers(ManagedFileApi& api, const QString& folder, const QString& name, const WriteOptions& options) {
  if (options.leftover_sweep == LeftoverSweep::all) remove_temporary_files(api, folder, name);
  if (options.leftover_sweep == LeftoverSweep::aged) remove_temporary_files(api, folder, name, options.leftover_age);
}

// The slash is added before comparing so that "/a/bc" is not taken to be inside "/a/b", while
// "/a/b" itself and "/a/b/c" are.
bool is_within(const QString& path, const QString& root) {
  return path == root || path.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}

[[noreturn]] void raise_folder_sync_error(int error, const QString& folder) {
  raise_os_error(error, QStringLiteral("synchronisation du dossier impossible: ") + folder);
}

// Renames the temporary file over the destination and syncs the folder, so the new name is on
// the device. When the folder sync fails the destination is put back as it was (the replaced
// file from a second name made before the rename, or no file) before the error is raised.
void replace_durably(ManagedFileApi& api, const QString& temporary, const QString& destination, bool exists) {
  const QString folder = QFileInfo(destination).path();
  QString restore_point;
  std::optional<TemporaryFileCleanup> restore_point_cleanup;
  if (exists) {
    // The second name follows the temporary pattern, so one left by a crash is picked up by a
    // later sweep.
    const QString second_name = temporary_path_in(folder, QFileInfo(destination).fileName());
    // Without hard links (some network shares) the write goes on without a restore point.
    if (api.link(destination, second_name) == 0) {
      restore_point = second_name;
      restore_point_cleanup.emplace(api, second_name);
    }
  }
  // The rename swaps the whole file at once, so a reader opening the destination gets either the
  // old content or the new one, not a mixture.
  if (const int error = api.replace(temporary, destination))
    raise_os_error(error, QStringLiteral("remplacement impossible: ") + destination);
  if (const int error = api.sync_folder(folder)) {
    // The value -1 means there was a file but no second name for it; nothing can be put back then
    // and the new content stays in place. The error of the folder sync is raised in each of these
    // cases.
    const int undone = exists ? (restore_point.isEmpty() ? -1 : api.replace(restore_point, destination))
                              : api.remove(destination);
    // Makes the restored state durable as far as possible; its result is ignored because the first
    // error is the one reported.
    if (undone == 0) api.sync_folder(folder);
    raise_folder_sync_error(error, folder);
  }
}

// The write's checks read the file through a memory mapping instead of a copy. Only files
// this write has just made are read this way, so nothing truncates them under the mapping.
void verify_parse(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) raise_os_error(errno, QStringLiteral("lecture impossible: ") + path);
  const qint64 size = file.size();
  // An empty file cannot be mapped, so it is handed to the validator as zero bytes. The mapping
  // lasts only while file is open, which covers the call below because fromRawData makes no copy.
  const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
  if (size > 0 && !mapped) raise_os_error(errno, QStringLiteral("lecture impossible: ") + path);
  zorva_json_text::validate_strict(QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), size));
}

// Errors of an attempt that mean another holder has the lock: retried until the deadline.
bool is_busy_lock_error(LockFileApi::Kind kind, int error) {
  switch (kind) {
    case LockFileApi::Kind::whole_file:
      // Several codes are listed because systems report a held lock differently. EAGAIN and
      // EWOULDBLOCK are often the same number, which is harmless in a comparison but would clash
      // as case labels.
      return error == EACCES || error == EAGAIN || error == EWOULDBLOCK || error == EDEADLK;
    case LockFileApi::Kind::first_byte:
      return error == 5 /* access denied */ || error == 32 /* sharing violation */ || error == 33 /* lock violation */;
  }
  return false;
}

// One attempt at the lock: 0 when it is held, else the system's error code. A byte-range
// lock needs a byte to lock, so an empty lock file first gets one NUL byte.
int attempt_lock(LockFileApi& api, LockFileApi::Handle handle) {
  if (api.kind() == LockFileApi::Kind::first_byte) {
    qint64 size = 0;
    if (const int error = api.size(handle, size)) return error;
    if (size == 0)
      if (const int error = api.append_nul_byte(handle)) return error;
  }
  return api.try_lock(handle);
}

// Sorts the newest first, with the name deciding between equal times, and deletes from position
// keep onwards. Only regular files named filename + "." ... ".bak" count, so temporary files,
// which start with a dot, are left alone.
void prune_backups(const QDir& folder, const QString& filename, int keep) {
  QFileInfoList backups;
  for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (entry.isSymLink() || !entry.fileName().startsWith(filename + QLatin1Char('.')) ||
        !entry.fileName().endsWith(QLatin1String(".bak")))
      continue;
    backups.append(entry);
  }
  std::sort(backups.begin(), backups.end(), [](const QFileInfo& a, const QFileInfo& b) {
    const QDateTime a_time = a.lastModified(), b_time = b.lastModified();
    return a_time != b_time ? a_time > b_time : a.fileName() > b.fileName();
  });
  // With keep 3 and five backups, positions 3 and 4 are deleted. A keep of zero or less is raised
  // to 1, so the newest backup survives.
  for (qsizetype i = std::max(1, keep); i < backups.size(); ++i) QFile::remove(backups[i].filePath());
}

}  // namespace

// Creates the file, writes it and syncs it before closing, so its content is on the device before
// a caller renames it. A failed creation leaves no handle to close; after any later failure the
// partial file stays, and the caller's cleanup object removes it.
void write_synced_new_file(const QString& path, const QByteArray& bytes, ManagedFileApi& api) {
  ManagedFileApi::Handle handle{};
  if (const int error = api.create_new(path, handle))
    raise_os_error(error, QStringLiteral("création impossible: ") + path);
  QString failed_step = QStringLiteral("écriture impossible: ");
  int error = api.write(handle, bytes);
  // The sync is skipped after a failed write, but the handle is closed in both cases.
  if (!error) {
    error = api.sync(handle);
    if (error) failed_step = QStringLiteral("synchronisation impossible: ");
  }
  const int close_error = api.close(handle);
  // The first error wins; a failure of close counts only if the write and the sync succeeded,
  // since some systems report lost data only on close.
  if (!error) error = close_error;
  if (error) raise_os_error(error, failed_step + path);
}

bool is_temporary_file_of(const QString& file_name, const QString& destination_name) {
  // The anchors demand exactly 32 lower-case hex digits after ".tmp." and nothing behind them, so
  // ".a.json.lock" is not taken for a temporary file of "a.json".
  static const QRegularExpression suffix(QStringLiteral("^\\.tmp\\.[0-9a-f]{32}$"));
  const QString prefix = QLatin1Char('.') + destination_name;
  return file_name.startsWith(prefix) && suffix.match(QStringView(file_name).mid(prefix.size())).hasMatch();
}

// Lists the folders under which new levels are created for the owner alone, parents before
// children and without duplicates.
QStringList private_roots() {
  const zorva_storage_paths::StoragePaths paths = zorva_storage_paths::resolve_storage_paths();
  QStringList roots;
  const auto add = [&roots](const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    if (!folder.isEmpty() && !roots.contains(clean)) roots.append(clean);
  };
  add(paths.app_data_root);
  for (const QString& folder : {paths.cache_dir, paths.logs_dir}) {
    const QString own = QFileInfo(folder).path();
    // The parent of the cache or log folder is added only if it bears the application's name. This
    // brings in the local application folder on Windows and keeps a shared parent such as
    // "~/.cache" out.
    if (QFileInfo(own).fileName() == zorva_storage_paths::APP_DISPLAY_NAME) add(own);
    add(folder);
  }
  return roots;
}

// Creates the missing levels from the top down and then makes the target itself private, even if
// it existed already. If "share" is missing above the data root, "share" gets the default mode,
// while the data root and the levels below it are created for the owner alone.
void make_private_folder(const QString& folder) {
  const QString target = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  QStringList missing;
  for (QString level = target; !QFileInfo(level).isDir();) {
    missing.prepend(level);
    const QString parent = QFileInfo(level).path();
    // A path whose parent is itself is the top of the tree; without this stop a missing drive
    // would loop forever.
    if (parent == level) break;
    level = parent;
  }
  const QStringList roots = missing.isEmpty() ? QStringList() : private_roots();
  for (const QString& level : missing) {
    const bool is_private =
        std::any_of(roots.cbegin(), roots.cend(), [&level](const QString& root) { return is_within(level, root); });
    if (is_private ? QDir().mkdir(level, PRIVATE_FOLDER) : QDir().mkdir(level)) continue;
    const int error = errno;
    // Another process may have created the folder in the meantime, so a failed mkdir is an error
    // only if there is still no folder.
    if (!QFileInfo(level).isDir())
      throw std::filesystem::filesystem_error("dossier impossible à créer", native_path(level),
                                              std::error_code(error, std::generic_category()));
  }
  set_mode(target, PRIVATE_FOLDER);
}

// Counts the roots for which restrict_folder_to_owner returned true and logs only when there was
// at least one.
int tighten_private_roots() {
  int tightened = 0;
  for (const QString& root : private_roots())
    if (restrict_folder_to_owner(root)) ++tightened;
  if (tightened > 0)
    zorva_logging::product_log(QStringLiteral("STORAGE"), QStringLiteral("private_folders_tightened"),
                               {{QStringLiteral("count"), tightened}});
  return tightened;
}

void remove_leftover_temporary_files(const QString& folder, const QString& destination_name,
                                     const std::optional<LeftoverAge>& age) {
  remove_temporary_files(system_managed_file_api(), folder, destination_name, age);
}

// Managed files are text files: the platform's line breaks.
QByteArray managed_file_text(const boost::json::value& data) {
  QByteArray text = zorva_json_text::dumps(data);
#ifdef _WIN32
  // Done before writing and hashing, so the digest a write returns describes the converted bytes.
  text.replace("\n", "\r\n");
#endif
  return text;
}


StorageRuntimeError::StorageRuntimeError(const QString& message) : std::runtime_error(message.toStdString()) {}

// The message is stored as UTF-8 by the constructor and read back as UTF-8, which keeps its
// accents intact.
QString StorageRuntimeError::message() const { return QString::fromUtf8(what()); }

ManagedJsonInvalidError::ManagedJsonInvalidError(const QString& message, const QString& filename, const QString& path)
    : StorageRuntimeError(message), filename_(filename), path_(path) {}

InvalidManagedFileName::InvalidManagedFileName(const QString& message) : std::invalid_argument(message.toStdString()) {}

UnsupportedJsonTypeError::UnsupportedJsonTypeError() : std::invalid_argument("seuls dict/list JSON sont acceptés") {}

// validated_name has already refused unknown names, so a file that is not in CONFIG_FILES can
// safely be filed under "state".
QString category_for_managed_file(const QString& filename) {
  return CONFIG_FILES.contains(validated_name(filename)) ? QStringLiteral("config") : QStringLiteral("state");
}

// Resolved again at each call, so a change of the environment moves the root at once.
QString production_root() { return zorva_storage_paths::resolve_storage_paths().app_data_root; }

QString production_path_for(const QString& filename) {
  const QString name = validated_name(filename);
  return QDir(production_root()).filePath(category_for_managed_file(name) + QLatin1Char('/') + name);
}

QString write_path_for_managed_file(const QString& filename) { return production_path_for(filename); }

QString default_legacy_work_root() {
  // applicationDirPath needs an application object; before one exists, the folder is taken from
  // the link to the running executable.
  if (QCoreApplication::instance()) return QDir(QCoreApplication::applicationDirPath()).absolutePath();
  return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

// A relative work root is resolved against the current folder. The file is expected directly in
// the root, without the "config" or "state" level of the production layout.
QString legacy_path_for(const QString& filename, std::optional<QString> work_root) {
  const QString name = validated_name(filename);
  const QString root = work_root ? QFileInfo(*work_root).absoluteFilePath() : default_legacy_work_root();
  return QDir(root).filePath(name);
}

// Tells which copy a read would use without opening it, in the same order as read_managed_json.
std::pair<std::optional<QString>, QString> resolve_read_target(const QString& filename,
                                                              std::optional<QString> work_root) {
  const QString production = production_path_for(filename);
  if (QFileInfo::exists(production)) return {production, QString::fromLatin1(SOURCE_PRODUCTION)};
  const QString legacy = legacy_path_for(filename, work_root);
  if (QFileInfo::exists(legacy)) return {legacy, QString::fromLatin1(SOURCE_LEGACY_FALLBACK)};
  return {std::nullopt, QString::fromLatin1(SOURCE_MISSING)};
}

// Existence alone decides: an invalid production file raises its error and does not fall back to
// the legacy copy, which could otherwise bring back outdated data unnoticed.
ReadResult read_managed_json(const QString& filename, std::optional<QString> work_root) {
  const QString name = validated_name(filename);
  const QString production = production_path_for(name);
  if (QFileInfo::exists(production))
    return read_copy<ProductionJsonInvalidError>(name, production, QString::fromLatin1(SOURCE_PRODUCTION),
                                                 QStringLiteral("production"));
  const QString legacy = legacy_path_for(name, work_root);
  if (QFileInfo::exists(legacy))
    return read_copy<LegacyJsonInvalidError>(name, legacy, QString::fromLatin1(SOURCE_LEGACY_FALLBACK),
                                             QStringLiteral("legacy"));
  throw ManagedFileMissing(QStringLiteral("fichier absent: ") + name);
}

// Parses bytes the caller has already read, so the disk is not touched again and the digest stays
// tied to that one reading.
ReadResult parse_production_json(const QString& filename, const FileBytes& production) {
  const QString name = validated_name(filename);
  return parsed_copy<ProductionJsonInvalidError>(name, production_path_for(name), QString::fromLatin1(SOURCE_PRODUCTION),
                                                 QStringLiteral("production"), production.bytes,
                                                 production.content_sha256);
}

QString write_managed_json(const QString& filename, const boost::json::value& data, const WriteOptions& options) {
  return write_managed_json_with_basis(filename, data, options).path;
}

ManagedWriteResult write_managed_json_with_basis(const QString& filename, const boost::json::value& data,
                                                 const WriteOptions& options) {
  const QString name = validated_name(filename);
  if (!data.is_object() && !data.is_array()) throw UnsupportedJsonTypeError();
  const QString destination = production_path_for(name);
  const QString folder = QFileInfo(destination).path();
  make_private_folder(folder);

  ManagedFileApi& api = options.file_api ? *options.file_api : system_managed_file_api();
  // Declared before the cleanup object and therefore destroyed after it, so the lock is still held
  // while the temporary file is removed.
  std::optional<ManagedWriteInterprocessLock> lock;
  if (is_protected_state_file(name)) {
    lock.emplace(destination, options.lock_timeout_sec);
    // Removing temporary files of any age is possible here because other writers of this name wait
    // for the same lock; it must therefore come after the lock. The backups folder is swept too,
    // since backups are also written through temporary files.
    remove_temporary_files(api, folder, name);
    remove_temporary_files(api, QDir(folder).filePath(QStringLiteral("backups")), name);
  } else {
    sweep_leftovers(api, folder, name, options);
  }

  // Looked up after the lock is taken, so that for a protected file no other lock holder can
  // change the answer before the rename.
  const bool exists = is_regular_file(destination);
  check_basis(name, destination, exists, options);
  // Comes after the basis check, so a refused write makes no backup, and before the replacement,
  // so a failed backup stops the write with the old file in place.
  if (exists && options.create_backup_if_exists) backup_managed_state_file(destination, options.max_backups, api);

  const QString temporary = temporary_path_in(folder, name);
  // Set up before the file is created, so a write that breaks off halfway is cleaned up as well.
  const TemporaryFileCleanup cleanup(api, temporary);
  const QByteArray text = managed_file_text(data);
  write_synced_new_file(temporary, text, api);
  // The mode is set before the rename so that the content does not first appear under its final
  // name with wider access.
  set_mode(temporary, PRIVATE_FILE);
  // A file that does not parse is rejected here, while the destination still has its old content.
  verify_parse(temporary);
  replace_durably(api, temporary, destination, exists);
  set_mode(destination, PRIVATE_FILE);
  verify_parse(destination);

  zorva_logging::diagnostic_log(QStringLiteral("STORAGE"), QStringLiteral("write"),
                                {{QStringLiteral("resource"), name},
                                 {QStringLiteral("destination"), QStringLiteral("production")},
                                 {QStringLiteral("result"), QStringLiteral("ok")}});
  // The digest covers the text just written, so a caller can use it as the basis of its next write
  // without reading the file again.
  return {destination, sha256_hex(text)};
}

// Trims but does not validate: an unmanaged name gives false instead of an exception.
bool is_protected_state_file(const QString& filename) { return PROTECTED_STATE_FILES.contains(filename.trimmed()); }

// The lock is a separate file beside the destination, such as ".tracking_settings.json.lock". A
// lock on the destination itself would stay with the old file once a rename replaced it.
QString lock_path_for_managed_file(const QString& destination) {
  const QFileInfo info(destination);
  return QDir(info.path()).filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".lock"));
}

InterprocessFileLock::InterprocessFileLock(QString lock_path, double timeout_sec, LockFileApi& api)
    : lock_path_(std::move(lock_path)), timeout_sec_(timeout_sec), api_(api) {}

InterprocessFileLock::~InterprocessFileLock() { release(); }

// Does nothing if the lock is already held. handle_ is set only on success, and each failing path
// closes the open handle before it throws.
void InterprocessFileLock::acquire() {
  if (handle_) return;
  make_private_folder(QFileInfo(lock_path_).path());
  LockFileApi::Handle handle{};
  if (const int error = api_.open(lock_path_, handle))
    raise_os_error(error, QStringLiteral("ouverture du verrou impossible: ") + lock_path_);
  // The steady clock keeps the wait independent of changes to the system time. With a time-out of
  // 0.12 seconds the attempts come at about 0, 50, 100 and 150 ms, and the last one failing raises
  // the time-out, so the wait can exceed the limit by about one poll interval.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_sec_);
  // The deadline is tested only after a failed attempt: a time-out of zero still makes one.
  for (;;) {
    const int error = attempt_lock(api_, handle);
    if (error == 0) {
      handle_ = handle;
      return;
    }
    if (!is_busy_lock_error(api_.kind(), error)) {
      api_.close(handle);
      raise_os_error(error, QStringLiteral("verrouillage impossible: ") + lock_path_);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      api_.close(handle);
      throw StorageLockTimeoutError(QStringLiteral("timeout verrou: ") + QFileInfo(lock_path_).fileName());
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

// handle_ is cleared first, so a second call, such as the destructor's after an explicit release,
// does nothing. The lock file is not deleted here: a waiting process could otherwise lock the
// removed file while another locks a new one of the same name.
void InterprocessFileLock::release() {
  if (!handle_) return;
  const LockFileApi::Handle handle = *handle_;
  handle_.reset();
  api_.unlock(handle);
  api_.close(handle);
}

bool InterprocessFileLock::held() const { return handle_.has_value(); }

ManagedWriteInterprocessLock::ManagedWriteInterprocessLock(const QString& destination, double timeout_sec)
    : lock_(lock_path_for_managed_file(destination), timeout_sec) {
  // If this throws, the object does not come into being, so an existing instance began with the
  // lock held.
  lock_.acquire();
}

std::optional<QString> file_content_sha256(const QString& path) {
  if (!is_regular_file(path)) return std::nullopt;
  return zorva_file_digest::try_sha256_file_in_chunks(path, DIGEST_CHUNK);
}

// Every failure gives no value instead of an exception. The digest is computed from the returned
// bytes, so the pair can go to parse_production_json and later serve as a write's basis.
std::optional<FileBytes> read_file_bytes(const QString& path) {
  if (!is_regular_file(path)) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  QString sha = sha256_hex(bytes);
  return FileBytes{std::move(bytes), std::move(sha)};
}

// The copy is written under a temporary name and then renamed, so a name ending in ".bak" does not
// stand for a half-written copy.
std::optional<QString> backup_managed_state_file(const QString& destination, int keep, ManagedFileApi& api) {
  if (!is_regular_file(destination)) return std::nullopt;
  const QFileInfo info(destination);
  const QDir folder(QDir(info.path()).filePath(QStringLiteral("backups")));
  make_private_folder(folder.path());
  // The UTC time has a resolution of one second; the eight random hex digits keep two backups of
  // the same second apart.
  const QString backup = folder.filePath(
      info.fileName() + QLatin1Char('.') +
      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")) + QLatin1Char('.') +
      QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".bak"));
  const QString temporary = temporary_path_in(folder.path(), info.fileName());
  const TemporaryFileCleanup cleanup(api, temporary);
  write_synced_new_file(temporary, read_all(destination), api);
  set_mode(temporary, PRIVATE_FILE);
  if (const int error = api.replace(temporary, backup))
    raise_os_error(error, QStringLiteral("sauvegarde impossible: ") + backup);
  if (const int error = api.sync_folder(folder.path())) raise_folder_sync_error(error, folder.path());
  // Old backups are pruned only after the new one is synced, so a failed backup costs none of the
  // earlier ones.
  prune_backups(folder, info.fileName(), keep);
  return backup;
}

}  // namespace zorva_storage_runtime
