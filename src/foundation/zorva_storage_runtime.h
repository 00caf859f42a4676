#pragma once
// The only way the system reads and writes its own JSON files: six known file names, each
// with one production place in the data folder and an older place beside the program.
// Reads are strict; writes are atomic and verified, and for the four protected state files
// also serialised between processes and threads by a lock file, checked against the content
// the caller loaded (its SHA-256, the basis) and preceded by a timestamped backup.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace zorva_storage_runtime {

inline const QStringList STATE_FILES{
    QStringLiteral("pending_attachments_state.json"), QStringLiteral("ranged_attachments_state.json"),
    QStringLiteral("ignored_attachments_state.json"), QStringLiteral("tracking_settings.json"),
    QStringLiteral("client_folder_template.json")};
inline const QStringList CONFIG_FILES{QStringLiteral("mail_accounts_state.json")};
inline const QStringList ALL_MANAGED_FILES = STATE_FILES + CONFIG_FILES;
inline const QStringList PROTECTED_STATE_FILES{
    QStringLiteral("tracking_settings.json"), QStringLiteral("ranged_attachments_state.json"),
    QStringLiteral("ignored_attachments_state.json"), QStringLiteral("pending_attachments_state.json")};

inline constexpr char SOURCE_PRODUCTION[] = "production";
inline constexpr char SOURCE_LEGACY_FALLBACK[] = "legacy_fallback";
inline constexpr char SOURCE_MISSING[] = "missing";

inline constexpr int FILE_MODE = 0600;
inline constexpr int DIR_MODE = 0700;

// Base of the runtime's controlled errors; each carries only its French message.
class StorageRuntimeError : public std::runtime_error {
 public:
  explicit StorageRuntimeError(const QString& message);
  QString message() const;
};

// A managed file that is no regular file or holds no JSON object or array; names the file.
class ManagedJsonInvalidError : public StorageRuntimeError {
 public:
  ManagedJsonInvalidError(const QString& message, const QString& filename, const QString& path);
  const QString& filename() const { return filename_; }  // the managed name
  const QString& path() const { return path_; }          // the copy that was read
 private:
  QString filename_;
  QString path_;
};
class ProductionJsonInvalidError : public ManagedJsonInvalidError {
  using ManagedJsonInvalidError::ManagedJsonInvalidError;
};
class LegacyJsonInvalidError : public ManagedJsonInvalidError {
  using ManagedJsonInvalidError::ManagedJsonInvalidError;
};
class ManagedFileMissing : public StorageRuntimeError {
  using StorageRuntimeError::StorageRuntimeError;
};
class StorageWriteConflictError : public StorageRuntimeError {
  using StorageRuntimeError::StorageRuntimeError;
};
// A write refused by a caller's policy; this module never raises it.
class StorageWriteBlockedError : public StorageRuntimeError {
  using StorageRuntimeError::StorageRuntimeError;
};
class StorageLockTimeoutError : public StorageRuntimeError {
  using StorageRuntimeError::StorageRuntimeError;
};

// A name that is not one of the managed files: a programming error, not a storage state.
class InvalidManagedFileName : public std::invalid_argument {
 public:
  explicit InvalidManagedFileName(const QString& message);
};

// Data to write that is neither a JSON object nor an array.
class UnsupportedJsonTypeError : public std::invalid_argument {
 public:
  UnsupportedJsonTypeError();
};

struct ReadResult {
  // Not const, so that a reader may take the document over instead of copying it.
  boost::json::value data;
  const QString source;
  const QString path;
  // SHA-256 (lower-case hex) of the very bytes parsed: the basis of a later write, free of the
  // race a second read of the file would open.
  const QString content_sha256;
};

// The system's file calls behind the managed write, one implementation per system beside this
// module; what each failure means stays with the write. Calls return 0 on success, else the
// system's error code: errno on POSIX, GetLastError() on Windows.
class ManagedFileApi {
 public:
  using Handle = std::intptr_t;  // a file descriptor or a Windows HANDLE
  virtual ~ManagedFileApi() = default;
  // Creates a new file for writing (failing when the name exists), mode 0600 from the start.
  virtual int create_new(const QString& path, Handle& handle) = 0;
  // Writes all the bytes, resuming after partial writes.
  virtual int write(Handle handle, const QByteArray& bytes) = 0;
  // Forces the file's bytes to the storage device.
  virtual int sync(Handle handle) = 0;
  virtual int close(Handle handle) = 0;
  // A second name for an existing file (a hard link).
  virtual int link(const QString& existing, const QString& new_name) = 0;
  // Renames source over destination in one atomic step (an existing destination is replaced).
  virtual int replace(const QString& source, const QString& destination) = 0;
  // Forces the folder's entries (a rename, a new name) to the storage device. Windows has no
  // such call: its replace returns once the move is on the disk, and this returns 0.
  virtual int sync_folder(const QString& folder) = 0;
  virtual int remove(const QString& path) = 0;
};

// The running system's file calls.
ManagedFileApi& system_managed_file_api();

// How long a write of a file that no lock protects can last at most, and the clock that tells
// a temporary file's age (the system's when empty): a temporary file older than the bound was
// left by a writer that died.
struct LeftoverAge {
  std::chrono::seconds bound = std::chrono::minutes(10);
  std::function<QDateTime()> now = {};
};

// Which temporary files of the destination, left by an interrupted write, a write removes first
// (protected state files always remove all of them under their own lock): `all` for a caller that
// holds the lock every writer of the file takes, `aged` (older than LeftoverAge) for a file that
// no lock protects, so a live writer's file is never removed.
enum class LeftoverSweep { none, all, aged };

struct WriteOptions {
  std::optional<QString> expected_content_sha = std::nullopt;
  bool create_backup_if_exists = false;
  int max_backups = 10;
  double lock_timeout_sec = 30.0;
  bool require_basis_if_exists = false;
  // The file calls of the write and of its backup: the system's when null.
  ManagedFileApi* file_api = nullptr;
  LeftoverSweep leftover_sweep = LeftoverSweep::none;
  LeftoverAge leftover_age = {};
};

// "state" or "config".
QString category_for_managed_file(const QString& filename);
// The data folder, resolved anew at each call.
QString production_root();
QString production_path_for(const QString& filename);
// The production place, for callers that test whether it exists; creates nothing.
QString write_path_for_managed_file(const QString& filename);
QString legacy_path_for(const QString& filename, std::optional<QString> work_root = {});
// The program's own folder, absolute: where older versions kept their files.
QString default_legacy_work_root();
// Which copy a read would take, without reading it: (path, "production"),
// (path, "legacy_fallback") or (absent, "missing").
std::pair<std::optional<QString>, QString> resolve_read_target(const QString& filename,
                                                              std::optional<QString> work_root = {});

ReadResult read_managed_json(const QString& filename, std::optional<QString> work_root = {});

// A file's bytes and their SHA-256 (lower-case hex), taken from one read.
struct FileBytes {
  QByteArray bytes;
  QString content_sha256;
};
// read_managed_json over bytes already read from the production copy (read_file_bytes of its
// path): the same document, source and errors, without reading the file again.
ReadResult parse_production_json(const QString& filename, const FileBytes& production);

// Writes an object or an array to the production place and returns its path. The text goes to
// a temporary file beside the destination (".<name>.tmp.<32 hex digits>"), synced, parsed
// again, renamed over the destination, and the folder is synced; a failure at any step leaves
// the destination as it was (a replaced file is put back when the folder sync fails), removes
// the temporary file and raises the system's error with a French text. A protected write first
// removes, under the lock, the temporary files of that destination left by a writer that died.
QString write_managed_json(const QString& filename, const boost::json::value& data, const WriteOptions& options = {});

// The same write, also giving the SHA-256 of the bytes written: the basis of the caller's next
// write, taken inside the lock, so another writer's file can never pass for this one.
struct ManagedWriteResult {
  QString path;
  QString content_sha256;
};
ManagedWriteResult write_managed_json_with_basis(const QString& filename, const boost::json::value& data,
                                                 const WriteOptions& options = {});

// The managed files' text form as written to disk (the platform's line breaks).
QByteArray managed_file_text(const boost::json::value& data);

// Creates a new file (never an existing one), mode 0600, holding the bytes forced to the storage
// device; raises std::system_error with a French text naming the failed step.
void write_synced_new_file(const QString& path, const QByteArray& bytes,
                          ManagedFileApi& api = system_managed_file_api());
// The folders the application keeps to its user alone: the data folder, the cache folder and
// the logs folder, with the application's own folder holding cache or logs outside the data
// folder (never a shared parent such as ~/.local/share). Each once, in that order.
QStringList private_roots();
// Creates the folder and its missing parents and gives it mode 0700. Missing levels inside a
// private root (or being one) are created 0700, the others as any program creates them.
// Raises std::filesystem::filesystem_error when it cannot be created.
void make_private_folder(const QString& folder);
// Gives the folder itself (not a link to one) mode 0700 when others may enter it; true when it
// changed. On Windows a folder takes the user profile's access list: nothing to do, false.
bool restrict_folder_to_owner(const QString& folder);
// Gives mode 0700 to the private roots that exist with a wider mode, folders an older version
// created 0755; one log line names how many were tightened. Returns that number.
int tighten_private_roots();

// Whether a file name is one of the write's temporary names for the destination name.
bool is_temporary_file_of(const QString& file_name, const QString& destination_name);
// Removes the temporary files of the destination name in the folder: every one when `age` is
// absent (the caller holds the lock of every writer of that file), else only those last
// modified more than the bound ago. Failures are passed over.
void remove_leftover_temporary_files(const QString& folder, const QString& destination_name,
                                     const std::optional<LeftoverAge>& age = std::nullopt);

bool is_protected_state_file(const QString& filename);
// ".<name>.lock" beside the destination.
QString lock_path_for_managed_file(const QString& destination);

// The system's calls behind InterprocessFileLock, one implementation per system beside this
// module; the attempts, the time-out and which errors mean "busy" stay with the lock. Calls that
// can fail return 0 on success, else the system's error code: errno on POSIX, GetLastError()
// on Windows.
class LockFileApi {
 public:
  using Handle = std::intptr_t;  // a file descriptor or a Windows HANDLE
  enum class Kind {
    whole_file,  // POSIX: an advisory lock of the whole file (flock); errno codes
    first_byte,  // Windows: a byte-range lock of byte 0, which must exist; Windows error codes
  };
  virtual ~LockFileApi() = default;
  virtual Kind kind() const = 0;
  // Opens the lock file for reading and appending, creating it (mode 0600) when missing.
  virtual int open(const QString& path, Handle& handle) = 0;
  virtual int size(Handle handle, qint64& size) = 0;
  // Appends one NUL byte, handed to the system at once.
  virtual int append_nul_byte(Handle handle) = 0;
  // One attempt at the exclusive lock that never waits.
  virtual int try_lock(Handle handle) = 0;
  // Errors of these two are ignored.
  virtual void unlock(Handle handle) = 0;
  virtual void close(Handle handle) = 0;
};

// The running system's lock file calls.
LockFileApi& system_lock_file_api();

// An exclusive lock on a lock file, shared by processes and by threads (each acquisition
// opens the file anew). Attempts never block: they are repeated every 50 ms until the time-out.
// Where the lock is a byte-range lock, an empty lock file first gets one NUL byte to lock.
class InterprocessFileLock {
 public:
  explicit InterprocessFileLock(QString lock_path, double timeout_sec = 30.0,
                                LockFileApi& api = system_lock_file_api());
  ~InterprocessFileLock();
  InterprocessFileLock(const InterprocessFileLock&) = delete;
  InterprocessFileLock& operator=(const InterprocessFileLock&) = delete;

  // Raises StorageLockTimeoutError "timeout verrou: {lock file name}" when still busy at the deadline.
  void acquire();
  void release();
  bool held() const;

 private:
  QString lock_path_;
  double timeout_sec_;
  LockFileApi& api_;
  std::optional<LockFileApi::Handle> handle_;
};

// Holds the destination's lock for as long as it lives.
class ManagedWriteInterprocessLock {
 public:
  explicit ManagedWriteInterprocessLock(const QString& destination, double timeout_sec = 30.0);

 private:
  InterprocessFileLock lock_;
};
using FiledWriteInterprocessLock = ManagedWriteInterprocessLock;

// SHA-256 of the file as 64 lower-case hex digits; absent for a link, anything but a
// regular file, or an unreadable file.
std::optional<QString> file_content_sha256(const QString& path);
// The file's bytes and their SHA-256; absent as for file_content_sha256.
std::optional<FileBytes> read_file_bytes(const QString& path);
// Copies the destination into the "backups" folder beside it and keeps its newest `keep`
// backups (at least one); absent when the destination is not a regular file or is a link. The
// copy is written to a temporary name, synced and renamed into place, then the folder is synced,
// so a backup file is always whole.
std::optional<QString> backup_managed_state_file(const QString& destination, int keep = 10,
                                                 ManagedFileApi& api = system_managed_file_api());

}  // namespace zorva_storage_runtime
