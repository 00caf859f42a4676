#pragma once
// The four protected state documents of the tracking core (filed, ignored, pending,
// tracking settings), each kept in memory after its first load with where it came from and
// the SHA-256 of the file it is based on, and saved only over the file it was read from.
//
// The documents, the active account scope and the run set are shared by the GUI thread and
// the workers. They are reached only inside with_state(), which holds one re-entrant lock for
// the whole store from the load to the save; nested accesses on one thread are allowed.
// Never run a download or another network call inside with_state().
//
// A load returns the slot's document itself; change it and pass it to the save. Entries of
// the documents' maps are changed through put_item / update_item / erase_item / replace_map,
// which keep the indexes of the loaded document current. Documents handed out stay valid
// until the outermost with_state() returns, even when the slot forgets them meanwhile.

#include "tracking/state/state_items_index.h"

#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace state_store {

enum class ManagedStateCacheProvenance { UNKNOWN, PRODUCTION, MISSING, READ_ERROR };

// "unknown", "production", "missing", "read_error".
QString provenance_text(ManagedStateCacheProvenance provenance);
// PRODUCTION and MISSING: a copy that may serve as the basis of a write.
bool is_trusted_provenance(ManagedStateCacheProvenance provenance);

enum class StateFile { FILED, IGNORED, PENDING, TRACKING };

QString state_file_name(StateFile file);

class StateAccess {
 public:
  boost::json::object& load_ranged_state_v0() { return load(StateFile::FILED); }
  boost::json::object& load_ignored_state_v0() { return load(StateFile::IGNORED); }
  boost::json::object& load_pending_state_v0() { return load(StateFile::PENDING); }
  boost::json::object& load_tracking_settings_v0() { return load(StateFile::TRACKING); }

  // True only when the file was written; a refusal is reported on the console.
  bool save_ranged_state_v0(boost::json::object& state) { return save(StateFile::FILED, state); }
  bool save_ignored_state_v0(boost::json::object& state) { return save(StateFile::IGNORED, state); }
  bool save_pending_state_v0(boost::json::object& state) { return save(StateFile::PENDING, state); }
  bool save_tracking_settings_v0(boost::json::object& settings) { return save(StateFile::TRACKING, settings); }

  void reset_ranged_state_cache_v0() { reset(StateFile::FILED); }
  void reset_ignored_state_cache_v0() { reset(StateFile::IGNORED); }
  void reset_pending_state_cache_v0() { reset(StateFile::PENDING); }
  void reset_tracking_settings_cache_v0() { reset(StateFile::TRACKING); }

  // Loads the document; may raise ProductionJsonInvalidError or LegacyJsonInvalidError.
  boost::json::object& load(StateFile file);
  bool save(StateFile file, boost::json::object& state);
  void reset(StateFile file);
  // Forgets the document only when the next load could read something else: its file changed
  // since the slot last read or wrote it (another stamp, see state_file_stamp, and bytes other
  // than the basis; a file that appeared or went away), the document was changed and not saved,
  // or it is no trusted copy. True when it was forgotten. The bytes the check read of a changed
  // file serve the next load within the same outermost with_state(): one read and one hash.
  bool reset_if_file_changed(StateFile file);
  // Moves at every load from disk, change through the functions below, save and reset: an
  // unchanged count means the same document. A caller changing a loaded document in place
  // saves it.
  std::uint64_t change_count(StateFile file) const;

  ManagedStateCacheProvenance provenance(StateFile file) const;
  std::optional<QString> disk_basis_sha(StateFile file) const;

  // Changes of one map (`items`, `content_rules`, `occurrence_content_sha`) of the loaded
  // document, created when missing or not a map.
  void put_item(StateFile file, std::string_view map_name, const QString& key, boost::json::value entry);
  // Changes the entry in place (nothing when there is none); the indexes follow.
  void update_item(StateFile file, std::string_view map_name, const QString& key,
                   const std::function<void(boost::json::value& entry)>& change);
  // Removes the entry keeping the order of the others; false when there was none.
  bool erase_item(StateFile file, std::string_view map_name, const QString& key);
  void replace_map(StateFile file, std::string_view map_name, boost::json::object map);

  // The index of the loaded document's map, built at the first call after each load.
  const state_items_index::StateItemsIndex& index(StateFile file, std::string_view map_name,
                                                  const state_items_index::IndexDefinition& definition);

 private:
  friend class StateScope;
  StateAccess() = default;
};

// Holds the store's lock for its lifetime and gives the access to the documents.
class StateScope {
 public:
  StateScope();
  ~StateScope();
  StateScope(const StateScope&) = delete;
  StateScope& operator=(const StateScope&) = delete;
  StateAccess& access() { return access_; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
  StateAccess access_;
};

template <typename Fn>
decltype(auto) with_state(Fn&& fn) {
  StateScope scope;
  return std::forward<Fn>(fn)(scope.access());
}

// One index of a document's map, as StateAccess::index builds it.
struct IndexRequest {
  std::string_view map_name;
  const state_items_index::IndexDefinition& definition;
};

// Loads the file into its slot as StateAccess::load does, with the indexes asked for, but reads
// and parses it, and builds the indexes, without holding the store's lock: files load side by
// side on threads of their own. Call it outside with_state(). Nothing is read when the slot
// holds a trusted document; the slot takes the document read only when nothing loaded, changed
// or forgot its document meanwhile. A file that is missing or cannot be read or parsed leaves
// the slot as it was, for the next load to read and report. The keys of a large map's indexes
// are worked out on several threads at once (see StateItemsIndex).
void load_outside_lock(StateFile file, const std::vector<IndexRequest>& indexes);

// A copy of the file's `items` map; empty when it holds no map.
boost::json::object state_file_items(StateFile file);

// While it lives, collects the file name of every save of a state file refused on its thread
// (any refusal of the protected save). Scopes nest: each sees the refusals made during its life.
class RefusedSavesScope {
 public:
  RefusedSavesScope();
  ~RefusedSavesScope();
  RefusedSavesScope(const RefusedSavesScope&) = delete;
  RefusedSavesScope& operator=(const RefusedSavesScope&) = delete;

  // The refused files in the order of their refusals, each once.
  const QStringList& refused_files() const { return refused_files_; }
  bool any_refused() const { return !refused_files_.isEmpty(); }

 private:
  friend class StateAccess;
  QStringList refused_files_;
  RefusedSavesScope* outer_;
};

// True inside with_state() on the calling thread: no download may start there.
bool state_scope_open_on_this_thread();

// The store's lock, for the process-wide values serialised with the documents (the active
// account scope, the run set).
std::recursive_mutex& store_mutex();

}  // namespace state_store
