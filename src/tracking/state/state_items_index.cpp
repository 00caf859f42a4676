// An index over one map of a loaded state document.
#include "tracking/state/state_items_index.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>

namespace state_items_index {
namespace {

// Turns a map into two hashes, item key to position and index key to ascending positions, both
// resting on one vector of items in stored order. The constructor works out the index keys, on
// several threads for a large map, and then fills the hashes from the finished vector. Lookups go
// from index key to positions and from there to item keys. Later changes edit the same three
// structures, which must stay in step, and nothing here locks them against concurrent use.
QString key_text(boost::json::string_view key) {
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// A key given twice for one entry would put the same position twice in that key's list, while
// remove_index_keys takes out one occurrence per key.
QStringList unique_keys(const std::function<QStringList(const boost::json::value&)>& keys_of,
                        const boost::json::value& entry) {
  QStringList keys = keys_of(entry);
  keys.removeDuplicates();
  return keys;
}

// Records `position` under each of the keys, the positions of a key kept ascending.
template <typename PositionsOfKey>
void place_position(PositionsOfKey& positions_of_index_key, const QStringList& keys, qint64 position) {
  for (const QString& index_key : keys) {
    auto& positions = positions_of_index_key[index_key];
    // Built in stored order: a position almost always goes last.
    if (positions.isEmpty() || positions.back() < position) {
      positions.append(position);
    } else {
      // Reached when an older entry gains a key: position 2 going into [5, 9] gives [2, 5, 9].
      positions.insert(std::lower_bound(positions.begin(), positions.end(), position), position);
    }
  }
}

// Below this many entries a map's keys are worked out on the calling thread alone.
constexpr std::size_t ENTRIES_PER_WORKER = 2048;

// Runs `work(first, last)` over [0, count) cut into `workers` consecutive ranges, the last one on
// the calling thread; returns once every range is done and rethrows the first failure.
template <typename Work>
void over_ranges(std::size_t count, std::size_t workers, const Work& work) {
  std::exception_ptr failure;
  std::mutex failure_mutex;
  const auto guarded = [&](std::size_t first, std::size_t last) {
    try {
      work(first, last);
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      // The other ranges still run to their end; later failures are dropped.
      if (!failure) failure = std::current_exception();
    }
  };
  {
    // The inner block ends before `failure` is read, so the threads are joined by then and no lock
    // is needed for that read.
    std::vector<std::jthread> others;  // joined when they go out of scope
    std::size_t first = 0;
    for (std::size_t worker = 1; worker < workers; ++worker) {
      // With 10 entries and 3 workers the cuts fall at 3 and 6: the ranges are [0, 3), [3, 6) and,
      // on the calling thread, [6, 10).
      const std::size_t last = count * worker / workers;
      try {
        others.emplace_back(guarded, first, last);
      } catch (const std::system_error&) {
        break;  // no more threads: the calling thread takes the rest
      }
      first = last;
    }
    guarded(first, count);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

StateItemsIndex::StateItemsIndex(const boost::json::object& map, const IndexDefinition& definition,
                                 std::size_t workers)
    : keys_of_(definition.keys_of) {
  // The size sets how many workers pay off: 5000 entries allow 2, while 4000 give 1 and start no
  // thread. The inner max keeps the upper bound at 1 or more when the caller passes 0, as clamp
  // requires.
  workers = std::clamp<std::size_t>(map.size() / ENTRIES_PER_WORKER, 1, std::max<std::size_t>(workers, 1));
  // Sized beforehand so that each thread assigns to its own slots and the vector does not
  // reallocate under them.
  items_.resize(map.size());
  over_ranges(map.size(), workers, [&](std::size_t first, std::size_t last) {
    for (std::size_t position = first; position < last; ++position) {
      const boost::json::key_value_pair& member = map.begin()[position];
      items_[position] = {key_text(member.key()), unique_keys(keys_of_, member.value())};
    }
  });
  // Keys shared between entries are counted once per entry, so this is an upper bound on the
  // distinct keys.
  qsizetype index_key_count = 0;
  for (const Item& item : items_) index_key_count += item.index_keys.size();
  const auto fill_positions_of_items = [this] {
    position_of_item_.reserve(static_cast<qsizetype>(items_.size()));
    for (qint64 position = 0; position < static_cast<qint64>(items_.size()); ++position) {
      position_of_item_.insert(items_[static_cast<size_t>(position)].key, position);
    }
  };
  // Sized once for every index key: no rehash while the positions go in.
  const auto fill_positions_of_index_keys = [this, index_key_count] {
    positions_of_index_key_.reserve(index_key_count);
    for (qint64 position = 0; position < static_cast<qint64>(items_.size()); ++position) {
      place_position(positions_of_index_key_, items_[static_cast<size_t>(position)].index_keys, position);
    }
  };
  if (workers == 1) {
    fill_positions_of_items();
    fill_positions_of_index_keys();
    return;
  }
  over_ranges(2, 2, [&](std::size_t first, std::size_t) {
    if (first == 0) {
      fill_positions_of_items();
    } else {
      fill_positions_of_index_keys();
    }
  });
}

std::vector<std::unique_ptr<StateItemsIndex>> build_side_by_side(const std::vector<MapIndexRequest>& requests,
                                                                 std::size_t workers) {
  // Results land at their request's own place, so the order holds whichever thread finishes first.
  // The requests hold references: the maps and definitions must outlive this call.
  std::vector<std::unique_ptr<StateItemsIndex>> built(requests.size());
  over_ranges(requests.size(), requests.size(), [&](std::size_t first, std::size_t last) {
    for (std::size_t at = first; at < last; ++at) {
      built[at] = std::make_unique<StateItemsIndex>(requests[at].map, requests[at].definition, workers);
    }
  });
  return built;
}

std::vector<QString> StateItemsIndex::keys_at(const Positions& positions) const {
  std::vector<QString> keys;
  keys.reserve(static_cast<size_t>(positions.size()));
  for (const qint64 position : positions) keys.push_back(items_[static_cast<size_t>(position)].key);
  return keys;
}

std::vector<QString> StateItemsIndex::item_keys(const QString& index_key) const {
  const auto found = positions_of_index_key_.constFind(index_key);
  return found == positions_of_index_key_.constEnd() ? std::vector<QString>() : keys_at(found.value());
}

std::optional<QString> StateItemsIndex::first_item_key(const QString& index_key) const {
  const auto found = positions_of_index_key_.constFind(index_key);
  if (found == positions_of_index_key_.constEnd() || found.value().isEmpty()) return std::nullopt;
  // Positions are ascending, so the front one is the earliest in stored order.
  return items_[static_cast<size_t>(found.value().front())].key;
}

std::vector<QString> StateItemsIndex::item_keys_of_any(const QStringList& index_keys) const {
  Positions merged;
  for (const QString& index_key : index_keys) {
    const auto found = positions_of_index_key_.constFind(index_key);
    if (found != positions_of_index_key_.constEnd()) merged.append(found.value().constData(), found.value().size());
  }
  // Each list is sorted but their concatenation is not: [1, 4] and [2, 4] become [1, 2, 4] after
  // sorting and dropping the repeat.
  std::sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  return keys_at(merged);
}

QStringList StateItemsIndex::index_keys(const QString& item_key) const {
  const auto known = position_of_item_.constFind(item_key);
  return known == position_of_item_.constEnd() ? QStringList() : items_[static_cast<size_t>(known.value())].index_keys;
}

// A replaced entry keeps its position, as it keeps its place in the map. A key put again after an
// erase gets a fresh slot at the end, because on_erase forgot the old one.
void StateItemsIndex::on_put(const QString& item_key, const boost::json::value& entry) {
  const auto known = position_of_item_.constFind(item_key);
  qint64 position = 0;
  if (known != position_of_item_.constEnd()) {
    position = known.value();
    remove_index_keys(position);
  } else {
    position = static_cast<qint64>(items_.size());
    items_.push_back({item_key, {}});
    position_of_item_.insert(item_key, position);
  }
  add(position, entry);
}

// Slots are emptied, not removed: closing the gap would shift the positions that both hashes hold
// for later entries.
void StateItemsIndex::on_erase(const QString& item_key) {
  const auto known = position_of_item_.constFind(item_key);
  if (known == position_of_item_.constEnd()) return;
  const qint64 position = known.value();
  remove_index_keys(position);
  items_[static_cast<size_t>(position)].key.clear();
  position_of_item_.remove(item_key);
}

// The keys are kept with the item as well, since remove_index_keys needs them once the entry has
// changed.
void StateItemsIndex::add(qint64 position, const boost::json::value& entry) {
  QStringList keys = unique_keys(keys_of_, entry);
  place_position(positions_of_index_key_, keys, position);
  items_[static_cast<size_t>(position)].index_keys = std::move(keys);
}

// Works from the keys recorded at the last add, because the entry itself may already hold its new
// value or be gone.
void StateItemsIndex::remove_index_keys(qint64 position) {
  Item& item = items_[static_cast<size_t>(position)];
  for (const QString& index_key : std::as_const(item.index_keys)) {
    auto found = positions_of_index_key_.find(index_key);
    if (found == positions_of_index_key_.end()) continue;
    Positions& positions = found.value();
    const auto at = std::lower_bound(positions.begin(), positions.end(), position);
    if (at != positions.end() && *at == position) positions.erase(at);
    // A list left empty is dropped, so a key that no entry carries any more is absent from the
    // hash.
    if (positions.isEmpty()) positions_of_index_key_.erase(found);
  }
  item.index_keys.clear();
}

}  // namespace state_items_index
