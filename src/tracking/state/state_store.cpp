// The protected state documents: their guarded load and save.
#include "tracking/state/state_store.h"

#include "tracking/state/ignored_state_document.h"
#include "tracking/state/items_state_document.h"
#include "tracking/state/state_file_stamp.h"
#include "tracking/state/tracking_settings_document.h"
#include "foundation/console_tags.h"
#include "foundation/zorva_storage_runtime.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace state_store {
namespace {

namespace runtime = zorva_storage_runtime;
using boost::json::object;
using state_items_index::StateItemsIndex;

using Normalizer = std::function<object(object&&)>;
// Takes the document read from disk over.
using Parser = std::function<object(boost::json::value&&)>;

// Keeps one slot per state file: the document, its origin, the hash of the bytes it rests on and
// the indexes over its maps. Loads fill a slot, StateAccess changes it in memory, and a save goes
// to disk only when the origin is trusted, handing over the basis hash. Slots are touched under
// the recursive store mutex; load_outside_lock reads and parses without it, then installs its
// result if the slot's change count has not moved. Documents replaced meanwhile live until the
// outermost scope closes, then go to the reaper.
struct SlotParameters {
  QString filename;
  std::function<object()> empty_factory;
  Parser parse_loaded;
  Normalizer normalize_payload;
  QString guard_prefix;
  QString unreadable_label;
  QString failure_label;
};

QString tag(const char* console_tag) { return QString::fromLatin1(console_tag); }
QString tagged(const char* console_tag, const char* label) { return tag(console_tag) + QString::fromUtf8(label); }

// The array is indexed by the enumerator's value, so its order must follow that of StateFile.
const SlotParameters& parameters_of(StateFile file) {
  static const std::array<SlotParameters, 4> parameters{
      SlotParameters{QStringLiteral("ranged_attachments_state.json"), items_state_document::empty_items_state,
                     items_state_document::parse_ranged_loaded_v0,
                     items_state_document::normalize_items_state_payload_v0, tag(console_tags::FILED_STATE_GUARD),
                     tagged(console_tags::FILED_STATE, " Mémoire rangée illisible"),
                     tagged(console_tags::FILED_STATE, " save ranged state failed")},
      SlotParameters{QStringLiteral("ignored_attachments_state.json"), ignored_state_document::empty_ignored_state,
                     ignored_state_document::parse_ignored_loaded_v0,
                     [](object&& state) {
                       return ignored_state_document::normalize_ignored_state_payload_v0(std::move(state));
                     },
                     tag(console_tags::IGNORED_STATE_GUARD),
                     tagged(console_tags::IGNORED_STATE, " Mémoire ignorée illisible"),
                     tagged(console_tags::IGNORED_STATE, " save ignored state failed")},
      SlotParameters{QStringLiteral("pending_attachments_state.json"), items_state_document::empty_items_state,
                     items_state_document::parse_pending_loaded_v0,
                     items_state_document::normalize_items_state_payload_v0, tag(console_tags::PENDING_STATE_GUARD),
                     tagged(console_tags::PENDING_STATE, " File pending illisible"),
                     tagged(console_tags::PENDING_STATE, " save pending state failed")},
      SlotParameters{QStringLiteral("tracking_settings.json"), tracking_settings_document::empty_tracking_settings_v0,
                     tracking_settings_document::parse_tracking_loaded_v0,
                     [](object&& settings) { return tracking_settings_document::normalize_tracking_payload_v0(settings); },
                     tag(console_tags::TRACKING_SETTINGS_GUARD),
                     tagged(console_tags::TRACKING_SETTINGS, " Réglages suivi illisibles"),
                     tagged(console_tags::TRACKING_SETTINGS, " save tracking settings failed")},
  };
  return parameters[static_cast<std::size_t>(file)];
}

using IndexKey = std::pair<std::string, QString>;  // map name, index name
using state_file_stamp::FileStamp;

// How the production file looked when the slot's document was last read from it or written to
// it, the document then holding exactly its bytes (or, with no file, nothing on disk).
struct DiskView {
  FileStamp stamp;  // taken before the read, after the write
  // Taken too soon after the file's last change for an equal stamp to prove equal bytes.
  bool recent = true;
};

// The bytes a check of a changed file read, with the stamp taken before them: the next load
// of the same outermost scope parses them instead of reading the file again.
struct ReadAhead {
  FileStamp stamp;
  runtime::FileBytes bytes;
};

// The indexes describe `cache` and hold positions in its maps, so they are dropped whenever
// another document takes its place.
struct ProtectedStateSlot {
  std::shared_ptr<object> cache;
  ManagedStateCacheProvenance provenance = ManagedStateCacheProvenance::UNKNOWN;
  // SHA-256 of the production file as last read or written here; a save passes it on as the
  // content it expects to replace.
  std::optional<QString> disk_basis_sha;
  std::map<IndexKey, std::unique_ptr<StateItemsIndex>> indexes;
  // None while the document may differ from the file (changed and not yet saved, unreadable).
  std::optional<DiskView> disk_view;
  // Goes up with each replacement or in-memory change, which is how load_outside_lock notices that
  // the slot moved on while it was reading.
  std::uint64_t change_count = 0;
  std::optional<ReadAhead> read_ahead;
};

// Frees the documents of closed scopes on a thread of its own: a large document takes about as
// long to free as to parse, and the thread that replaced it need not wait for that.
class DocumentReaper {
 public:
  DocumentReaper() = default;
  DocumentReaper(const DocumentReaper&) = delete;
  DocumentReaper& operator=(const DocumentReaper&) = delete;
  // The flag is set under the mutex so that the thread cannot miss it between testing its
  // condition and going to sleep. run() still empties the queue before it returns.
  ~DocumentReaper() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void free_later(std::vector<std::shared_ptr<object>> documents) {
    if (documents.empty()) return;
    {
      const std::lock_guard lock(mutex_);
      // The thread starts with the first documents handed over. It waits for the mutex held here,
      // so it finds them already queued.
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      for (std::shared_ptr<object>& document : documents) queued_.push_back(std::move(document));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      // The wait ends with an empty queue only when stopping, so queued documents are released
      // before the thread leaves.
      if (queued_.empty()) return;
      std::vector<std::shared_ptr<object>> documents = std::exchange(queued_, {});
      lock.unlock();
      // Done without the lock, so that free_later need not wait while a large document is being
      // freed.
      documents.clear();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<object>> queued_;
  bool stopping_ = false;
  std::thread thread_;
};

struct Store {
  // First: it frees what the members below hand it until they are gone.
  DocumentReaper reaper;
  // Recursive because a thread that already has a scope open may open another one, or call
  // functions that lock again.
  std::recursive_mutex mutex;
  std::array<ProtectedStateSlot, 4> slots;
  // Documents the slots forgot while a scope is open: callers may still hold them.
  std::vector<std::shared_ptr<object>> retired;
  // Scopes open at this moment; the count changes only while the mutex is held.
  int depth = 0;
};

Store& store() {
  static Store instance;
  return instance;
}

ProtectedStateSlot& slot_of(StateFile file) { return store().slots[static_cast<std::size_t>(file)]; }

void console_line(std::FILE* stream, const QString& line) {
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
  std::fflush(stream);
}

QString error_text(const std::exception& error) {
  if (const auto* storage = dynamic_cast<const runtime::StorageRuntimeError*>(&error)) return storage->message();
  return QString::fromUtf8(error.what());
}

// Without a map name the whole set goes; with "items", only the indexes over that map.
void drop_indexes(ProtectedStateSlot& slot, std::optional<std::string_view> map_name = std::nullopt) {
  for (auto it = slot.indexes.begin(); it != slot.indexes.end();) {
    if (!map_name || it->first.first == *map_name) {
      it = slot.indexes.erase(it);
    } else {
      ++it;
    }
  }
}

// Replaces the slot's document; the old one is kept alive until the outermost scope ends.
void set_cache(ProtectedStateSlot& slot, std::shared_ptr<object> document) {
  // Callers may hold references into the old document, so it is retired, not freed.
  // load_outside_lock can come here with no scope open; what it retires then waits for the next
  // scope to close.
  if (slot.cache) store().retired.push_back(std::move(slot.cache));
  slot.cache = std::move(document);
  drop_indexes(slot);
  // Whatever was known of the file belonged to the old document. Callers that know the new one's
  // stamp set the view after this call.
  slot.disk_view.reset();
  ++slot.change_count;
}

// With the provenance back at UNKNOWN the next load reads the file again. Unsaved changes are
// given up, and the raised change count also turns away a load still running outside the lock.
void reset_slot(ProtectedStateSlot& slot) {
  set_cache(slot, nullptr);
  slot.read_ahead.reset();
  slot.provenance = ManagedStateCacheProvenance::UNKNOWN;
  slot.disk_basis_sha.reset();
}

// The slot's document now changes in memory only.
void mark_changed(ProtectedStateSlot& slot) {
  slot.disk_view.reset();
  ++slot.change_count;
}

QString production_path(const SlotParameters& parameters) {
  return runtime::write_path_for_managed_file(parameters.filename);
}

// The view of a file whose bytes the slot's document holds, the clock read after those bytes
// were read, hashed or written.
DiskView view_of(const FileStamp& stamp) {
  // A file last changed half a second ago is recent, one changed three seconds ago is not: the
  // limit is 2 s.
  return {stamp, state_file_stamp::is_recent(stamp, state_file_stamp::now_ns())};
}

// The file still holds the document's bytes (or there is still none to read). A stamp other
// than the recorded one, or a recorded one too recent to tell, is settled by the bytes' SHA-256
// against the basis; the view then takes the new stamp. Other bytes are left in `read`.
bool file_unchanged(ProtectedStateSlot& slot, const SlotParameters& parameters, std::optional<ReadAhead>& read) {
  DiskView& view = *slot.disk_view;
  // The document stands for "no file", so it holds as long as the lookup still finds none to read.
  if (!view.stamp.exists) {
    return runtime::resolve_read_target(parameters.filename).second == QLatin1String(runtime::SOURCE_MISSING);
  }
  const QString path = production_path(parameters);
  const std::optional<FileStamp> stamp = state_file_stamp::stamp_of(path);
  // A file that cannot be examined, has vanished or is no longer regular counts as changed.
  if (!stamp || !stamp->regular_file) return false;
  // The cheap way out: the stamp is equal and old enough to prove equal bytes, so nothing is read.
  if (*stamp == view.stamp && !view.recent) return true;
  std::optional<runtime::FileBytes> bytes = runtime::read_file_bytes(path);
  if (!bytes) return false;
  // Without a basis there is nothing to compare with, so the bytes count as different.
  if (!slot.disk_basis_sha || bytes->content_sha256 != *slot.disk_basis_sha) {
    read = ReadAhead{*stamp, std::move(*bytes)};
    return false;
  }
  // A file that was touched but holds the same bytes gets its new stamp here. Once that stamp is
  // no longer recent, later checks can skip the read.
  view = view_of(*stamp);
  return true;
}

// A symbolic link does not count, even when it leads to a regular file, because isFile() alone
// would follow it.
bool production_file_exists(const QString& filename) {
  const QFileInfo info(runtime::write_path_for_managed_file(filename));
  return info.isFile() && !info.isSymLink();
}

// The slot takes the document parsed from `read`, the file's stamp taken before that read.
void take_document(ProtectedStateSlot& slot, std::shared_ptr<object> document, const runtime::ReadResult& read,
                   const std::optional<FileStamp>& stamp_before) {
  const bool production = read.source == QLatin1String(runtime::SOURCE_PRODUCTION);
  if (production) {
    slot.disk_basis_sha = read.content_sha256;
    slot.provenance = ManagedStateCacheProvenance::PRODUCTION;
  } else {
    // A document read from elsewhere has no production bytes behind it. As MISSING it may create
    // the production file, but a save is refused if that file exists by then.
    slot.disk_basis_sha.reset();
    slot.provenance = ManagedStateCacheProvenance::MISSING;
  }
  // Must come before the view is set, since set_cache clears it.
  set_cache(slot, std::move(document));
  // An older copy beside the program is read again at every check.
  if (production && stamp_before && stamp_before->regular_file) slot.disk_view = view_of(*stamp_before);
}

// Hands out the trusted document, or reads the file afresh. A missing file gives an empty document
// that may be saved. Invalid JSON leaves an empty one marked READ_ERROR and rethrows, while a
// failing parser is reported on the console and the empty document returned, marked the same way.
object& protected_load_managed_state_v0(ProtectedStateSlot& slot, const SlotParameters& parameters,
                                        const Parser& parse_loaded, const QString& illisible_label) {
  if (slot.cache && is_trusted_provenance(slot.provenance)) return *slot.cache;
  // Taken out of the slot at once, so that the bytes serve one load whether or not it succeeds.
  const std::optional<ReadAhead> ahead = std::exchange(slot.read_ahead, std::nullopt);
  set_cache(slot, nullptr);
  // Stamped before the read: if a write slips in between, the recorded stamp is the older one and
  // the next check sees a difference.
  const std::optional<FileStamp> stamp_before =
      ahead ? ahead->stamp : state_file_stamp::stamp_of(production_path(parameters));
  std::optional<runtime::ReadResult> read;
  try {
    read.emplace(ahead ? runtime::parse_production_json(parameters.filename, ahead->bytes)
                       : runtime::read_managed_json(parameters.filename));
  } catch (const runtime::ManagedFileMissing&) {
    set_cache(slot, std::make_shared<object>(parameters.empty_factory()));
    slot.provenance = ManagedStateCacheProvenance::MISSING;
    slot.disk_basis_sha.reset();
    // A default stamp has `exists` false, which sends file_unchanged to its check for a file that
    // has appeared.
    slot.disk_view = DiskView{.stamp = {}, .recent = false};
    return *slot.cache;
  } catch (const runtime::ProductionJsonInvalidError&) {
    // The empty document only fills the slot: READ_ERROR is not trusted, so the next load tries
    // the file again.
    set_cache(slot, std::make_shared<object>(parameters.empty_factory()));
    slot.provenance = ManagedStateCacheProvenance::READ_ERROR;
    slot.disk_basis_sha.reset();
    throw;
  }
  try {
    take_document(slot, std::make_shared<object>(parse_loaded(std::move(read->data))), *read, stamp_before);
  } catch (const std::exception& error) {
    console_line(stderr, QStringLiteral("%1 (%2) : %3").arg(illisible_label, parameters.filename, error_text(error)));
    set_cache(slot, std::make_shared<object>(parameters.empty_factory()));
    slot.provenance = ManagedStateCacheProvenance::READ_ERROR;
    slot.disk_basis_sha.reset();
  }
  return *slot.cache;
}

// Normalises the document, makes sure its origin is trusted, then writes it against the recorded
// basis. False means nothing was confirmed as written; depending on the cause the slot keeps the
// payload, holds what was read from disk, or is reset.
bool protected_save_managed_state_v0(ProtectedStateSlot& slot, object& state, const SlotParameters& parameters) {
  const QString& guard = parameters.guard_prefix;
  // A caller may pass the slot's own document or another one. Its own is moved out, normalised and
  // put back into the same object, so references to the document itself stay valid; another one is
  // copied and left untouched.
  const bool own_document = slot.cache && &state == slot.cache.get();
  object payload = parameters.normalize_payload(own_document ? std::move(state) : object(state));
  if (own_document) {
    *slot.cache = std::move(payload);
    // The payload rebuilds every map but `items`, which it carries over unchanged.
    for (auto it = slot.indexes.begin(); it != slot.indexes.end();) {
      it = it->first.first == "items" ? std::next(it) : slot.indexes.erase(it);
    }
  } else {
    set_cache(slot, std::make_shared<object>(std::move(payload)));
  }

  // An untrusted document may rest on bytes that were not understood, and writing it could replace
  // them. The file is read again first to learn what is really there.
  if (slot.provenance == ManagedStateCacheProvenance::UNKNOWN ||
      slot.provenance == ManagedStateCacheProvenance::READ_ERROR) {
    console_line(stdout, QStringLiteral("%1 save blocked: provenance=%2").arg(guard, provenance_text(slot.provenance)));
    // Holds the payload across reset_slot and the fresh load, both of which put something else in
    // the slot.
    std::shared_ptr<object> unsaved = slot.cache;
    reset_slot(slot);
    // Goes straight to the normaliser instead of the file's usual parser, and takes data that is
    // not an object as an empty one.
    const Parser lenient = [&parameters](boost::json::value&& data) {
      return parameters.normalize_payload(data.is_object() ? std::move(data.get_object()) : object());
    };
    try {
      protected_load_managed_state_v0(slot, parameters, lenient, parameters.failure_label);
    } catch (const std::exception& error) {
      console_line(stderr, QStringLiteral("%1 save blocked after read failure: %2").arg(guard, error_text(error)));
      // The payload goes back into the slot, and READ_ERROR makes a later save of it pass through
      // this check again.
      set_cache(slot, unsaved);
      slot.provenance = ManagedStateCacheProvenance::READ_ERROR;
      slot.disk_basis_sha.reset();
      return false;
    }
    // A parser failure does not throw out of the load; it shows only in the provenance.
    if (slot.provenance == ManagedStateCacheProvenance::READ_ERROR) {
      console_line(stdout, QStringLiteral("%1 save blocked: read_error after refresh").arg(guard));
      set_cache(slot, unsaved);
      return false;
    }
    // The payload was not built on this file, so it is not written. The slot keeps the document
    // just read from disk.
    if (production_file_exists(parameters.filename)) {
      console_line(stdout, QStringLiteral("%1 save blocked: untrusted cache vs existing file").arg(guard));
      return false;
    }
    // With no production file in the way the payload returns to the slot. set_cache leaves the
    // provenance alone, so the one found by the fresh load decides the checks below.
    set_cache(slot, unsaved);
  }

  // The payload may differ from the file until the write succeeds, so no disk view may stand for
  // it meanwhile.
  mark_changed(slot);
  std::optional<QString> expected_sha;
  if (slot.provenance == ManagedStateCacheProvenance::MISSING) {
    // The document assumed there was no file; one that has appeared since holds content this
    // document knows nothing of.
    if (production_file_exists(parameters.filename)) {
      console_line(stdout, QStringLiteral("%1 save blocked: file appeared after MISSING load").arg(guard));
      reset_slot(slot);
      return false;
    }
  } else if (slot.provenance == ManagedStateCacheProvenance::PRODUCTION) {
    if (!slot.disk_basis_sha && production_file_exists(parameters.filename)) {
      console_line(stdout, QStringLiteral("%1 save blocked: missing disk basis sha").arg(guard));
      reset_slot(slot);
      return false;
    }
    // Stays empty on the MISSING path, where there is no earlier content to name.
    expected_sha = slot.disk_basis_sha;
  }

  try {
    const runtime::ManagedWriteResult written = runtime::write_managed_json_with_basis(
        parameters.filename, *slot.cache,
        {.expected_content_sha = expected_sha, .create_backup_if_exists = true, .require_basis_if_exists = true});
    // The bytes just written are the basis of the next save, which would otherwise compare against
    // the replaced content.
    slot.disk_basis_sha = written.content_sha256;
    slot.provenance = ManagedStateCacheProvenance::PRODUCTION;
    // Another writer may have come between the rename and this look: the next check reads the bytes.
    if (const std::optional<FileStamp> stamp = state_file_stamp::stamp_of(written.path); stamp && stamp->regular_file) {
      slot.disk_view = DiskView{.stamp = *stamp, .recent = true};
    }
    return true;
  } catch (const runtime::StorageWriteConflictError& error) {
    console_line(stderr, QStringLiteral("%1 save conflict (not overwritten): %2").arg(guard, error.message()));
  } catch (const runtime::StorageLockTimeoutError& error) {
    console_line(stderr, QStringLiteral("%1 save lock timeout: %2").arg(guard, error.message()));
  } catch (const runtime::StorageWriteBlockedError& error) {
    console_line(stderr, QStringLiteral("%1 save blocked: %2").arg(guard, error.message()));
  } catch (const std::exception& error) {
    // Unlike the storage refusals above, another failure returns without a reset: document,
    // provenance and basis stay, and the save can be tried again.
    console_line(stderr, QStringLiteral("%1: %2").arg(parameters.failure_label, error_text(error)));
    return false;
  }
  // After a conflict, lock timeout or blocked write the document is dropped, so the next load
  // starts from the file as it is then.
  reset_slot(slot);
  return false;
}

// Creates the map when it is absent and replaces a member of another type with an empty object.
// Indexes over the former content go with it.
boost::json::object& map_of(object& document, std::string_view map_name, ProtectedStateSlot& slot) {
  boost::json::value& member = document[map_name];
  if (!member.is_object()) {
    member = object{};
    drop_indexes(slot, map_name);
  }
  return member.get_object();
}

template <typename Fn>
void for_each_index(ProtectedStateSlot& slot, std::string_view map_name, Fn&& fn) {
  for (auto& [key, index] : slot.indexes) {
    if (key.first == map_name) fn(*index);
  }
}


}  // namespace

QString provenance_text(ManagedStateCacheProvenance provenance) {
  switch (provenance) {
    case ManagedStateCacheProvenance::UNKNOWN:
      return QStringLiteral("unknown");
    case ManagedStateCacheProvenance::PRODUCTION:
      return QStringLiteral("production");
    case ManagedStateCacheProvenance::MISSING:
      return QStringLiteral("missing");
    case ManagedStateCacheProvenance::READ_ERROR:
      return QStringLiteral("read_error");
  }
  return {};
}

namespace {
// The provenances whose document may serve as the basis of a write.
constexpr std::array MANAGED_TRUSTED_PROVENANCE{ManagedStateCacheProvenance::PRODUCTION,
                                                ManagedStateCacheProvenance::MISSING};
}  // namespace

// UNKNOWN and READ_ERROR are left out, which makes a load read again and a save check the disk
// first.
bool is_trusted_provenance(ManagedStateCacheProvenance provenance) {
  return std::ranges::find(MANAGED_TRUSTED_PROVENANCE, provenance) != MANAGED_TRUSTED_PROVENANCE.end();
}

QString state_file_name(StateFile file) { return parameters_of(file).filename; }

std::recursive_mutex& store_mutex() { return store().mutex; }

namespace {
// Kept per thread, so the question can be answered without taking the store mutex.
thread_local int scopes_open_on_this_thread = 0;
}  // namespace

bool state_scope_open_on_this_thread() { return scopes_open_on_this_thread > 0; }

// The lock is taken in the initialiser, so the shared depth is raised with the mutex already held.
StateScope::StateScope() : lock_(store().mutex) {
  ++store().depth;
  ++scopes_open_on_this_thread;
}

StateScope::~StateScope() {
  --scopes_open_on_this_thread;
  // The body runs before the member lock_ is destroyed, so the mutex is still held here. At depth
  // 0 no scope is left that could hold a reference into a retired document.
  if (--store().depth == 0) {
    store().reaper.free_later(std::exchange(store().retired, {}));
    for (ProtectedStateSlot& slot : store().slots) slot.read_ahead.reset();
  }
}

namespace {
// The index keys of a file loaded outside the lock are worked out on up to this many threads.
const std::size_t INDEX_WORKERS_OUTSIDE_LOCK = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
}  // namespace

// Reads, parses and indexes a file without holding up other users of the store. The mutex is held
// twice, briefly: to see whether a load is needed and note the change count, and to install the
// result.
void load_outside_lock(StateFile file, const std::vector<IndexRequest>& indexes) {
  const SlotParameters& parameters = parameters_of(file);
  std::uint64_t change_count = 0;
  {
    const std::lock_guard lock(store().mutex);
    const ProtectedStateSlot& slot = slot_of(file);
    if (slot.cache && is_trusted_provenance(slot.provenance)) return;
    change_count = slot.change_count;
  }
  std::shared_ptr<object> document;
  std::optional<FileStamp> stamp_before;
  std::optional<runtime::ReadResult> read;
  std::vector<std::pair<IndexKey, std::unique_ptr<StateItemsIndex>>> built;
  try {
    stamp_before = state_file_stamp::stamp_of(production_path(parameters));
    read.emplace(runtime::read_managed_json(parameters.filename));
    document = std::make_shared<object>(parameters.parse_loaded(std::move(read->data)));
    std::vector<state_items_index::MapIndexRequest> maps;
    for (const IndexRequest& request : indexes) {
      // The requests hold references into the document, which therefore has to stay alive until
      // the indexes are built.
      maps.push_back({items_state_document::object_member(*document, request.map_name), request.definition});
    }
    std::vector<std::unique_ptr<StateItemsIndex>> made =
        state_items_index::build_side_by_side(maps, INDEX_WORKERS_OUTSIDE_LOCK);
    for (std::size_t at = 0; at < indexes.size(); ++at) {
      built.emplace_back(IndexKey{std::string(indexes[at].map_name), indexes[at].definition.name}, std::move(made[at]));
    }
  } catch (const std::exception&) {
    // Nothing is installed on failure, so the next ordinary load reads the file and deals with the
    // error itself.
    return;
  }
  const std::lock_guard lock(store().mutex);
  ProtectedStateSlot& slot = slot_of(file);
  // A load, change or reset meanwhile may have seen the file otherwise: it stands.
  if (slot.change_count != change_count) return;
  // Comes before the indexes are added, because set_cache inside it clears the slot's indexes.
  take_document(slot, std::move(document), *read, stamp_before);
  for (auto& [key, index] : built) slot.indexes.emplace(std::move(key), std::move(index));
}

// The reference survives a replacement of the slot's document until the outermost scope closes,
// but from then on it shows the retired document, not the current one.
boost::json::object& StateAccess::load(StateFile file) {
  const SlotParameters& parameters = parameters_of(file);
  return protected_load_managed_state_v0(slot_of(file), parameters, parameters.parse_loaded,
                                         parameters.unreadable_label);
}

namespace {
thread_local RefusedSavesScope* innermost_refused_saves_scope = nullptr;
}  // namespace

// Scopes form a chain through outer_, so they must end in the reverse order of their creation on
// the same thread.
RefusedSavesScope::RefusedSavesScope() : outer_(innermost_refused_saves_scope) {
  innermost_refused_saves_scope = this;
}

RefusedSavesScope::~RefusedSavesScope() { innermost_refused_saves_scope = outer_; }

bool StateAccess::save(StateFile file, boost::json::object& state) {
  const bool written = protected_save_managed_state_v0(slot_of(file), state, parameters_of(file));
  if (!written) {
    const QString name = state_file_name(file);
    // The file name goes to the innermost scope and to those around it, once in each: two refused
    // saves of one file leave one name.
    for (RefusedSavesScope* scope = innermost_refused_saves_scope; scope != nullptr; scope = scope->outer_) {
      if (!scope->refused_files_.contains(name)) scope->refused_files_.append(name);
    }
  }
  return written;
}

void StateAccess::reset(StateFile file) { reset_slot(slot_of(file)); }

// Returns true when the document was forgotten. One without a disk view, such as a document
// changed but not yet saved, is forgotten without a look at the file; an empty slot gives false.
bool StateAccess::reset_if_file_changed(StateFile file) {
  ProtectedStateSlot& slot = slot_of(file);
  if (!slot.cache) return false;
  std::optional<ReadAhead> read;
  if (is_trusted_provenance(slot.provenance) && slot.disk_view && file_unchanged(slot, parameters_of(file), read)) {
    return false;
  }
  reset_slot(slot);
  // Set after reset_slot, which would otherwise discard the bytes just read.
  slot.read_ahead = std::move(read);
  return true;
}

std::uint64_t StateAccess::change_count(StateFile file) const { return slot_of(file).change_count; }

ManagedStateCacheProvenance StateAccess::provenance(StateFile file) const { return slot_of(file).provenance; }

std::optional<QString> StateAccess::disk_basis_sha(StateFile file) const { return slot_of(file).disk_basis_sha; }

void StateAccess::put_item(StateFile file, std::string_view map_name, const QString& key, boost::json::value entry) {
  ProtectedStateSlot& slot = slot_of(file);
  object& map = map_of(load(file), map_name, slot);
  const std::string item_key = key.toStdString();
  // A new key is appended to the map and an existing one keeps its place, which is the order
  // on_put assumes for its positions.
  boost::json::value& stored = map[item_key];
  stored = std::move(entry);
  mark_changed(slot);
  for_each_index(slot, map_name, [&](StateItemsIndex& index) { index.on_put(key, stored); });
}

void StateAccess::update_item(StateFile file, std::string_view map_name, const QString& key,
                              const std::function<void(boost::json::value&)>& change) {
  ProtectedStateSlot& slot = slot_of(file);
  object& map = map_of(load(file), map_name, slot);
  boost::json::value* stored = map.if_contains(key.toStdString());
  // An unknown key is not created, and `change` is not called for it.
  if (stored == nullptr) return;
  change(*stored);
  mark_changed(slot);
  // The change may have altered the fields that index keys are made from, so the entry is indexed
  // anew.
  for_each_index(slot, map_name, [&](StateItemsIndex& index) { index.on_put(key, *stored); });
}

bool StateAccess::erase_item(StateFile file, std::string_view map_name, const QString& key) {
  ProtectedStateSlot& slot = slot_of(file);
  object& map = map_of(load(file), map_name, slot);
  // stable_erase keeps the other entries in order. A plain erase moves the last entry into the
  // gap, and the indexes' idea of stored order would no longer match the map.
  if (map.stable_erase(key.toStdString()) == 0) return false;
  mark_changed(slot);
  for_each_index(slot, map_name, [&](StateItemsIndex& index) { index.on_erase(key); });
  return true;
}

void StateAccess::replace_map(StateFile file, std::string_view map_name, boost::json::object map) {
  ProtectedStateSlot& slot = slot_of(file);
  load(file)[map_name] = std::move(map);
  // Positions in the old map mean nothing in the new one; index() builds afresh when next asked.
  drop_indexes(slot, map_name);
  mark_changed(slot);
}

const state_items_index::StateItemsIndex& StateAccess::index(StateFile file, std::string_view map_name,
                                                             const state_items_index::IndexDefinition& definition) {
  // Loading comes first because it may replace the document and drop its indexes, which would
  // leave an index found earlier dangling.
  object& document = load(file);
  ProtectedStateSlot& slot = slot_of(file);
  // Indexes are told apart by map and definition name, so two different definitions for one map
  // need different names.
  const IndexKey key{std::string(map_name), definition.name};
  auto found = slot.indexes.find(key);
  if (found == slot.indexes.end()) {
    found = slot.indexes
                .emplace(key, std::make_unique<StateItemsIndex>(items_state_document::object_member(document, map_name),
                                                                definition))
                .first;
  }
  return *found->second;
}

// Returns a copy, which the caller can keep after the state scope has closed; a missing or
// non-object `items` gives an empty map.
boost::json::object state_file_items(StateFile file) {
  return with_state([file](StateAccess& access) {
    const boost::json::value* items = access.load(file).if_contains("items");
    return items != nullptr && items->is_object() ? items->get_object() : boost::json::object{};
  });
}

}  // namespace state_store
