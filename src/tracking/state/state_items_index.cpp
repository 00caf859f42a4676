// An index over one map of a loaded state document.
#include "tracking/state/state_items_index.h"

#include <algorithm>

namespace state_items_index {
namespace {

QString key_text(boost::json::string_view key) {
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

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
      positions.insert(std::lower_bound(positions.begin(), positions.end(), position), position);
    }
  }
}

}  // namespace

StateItemsIndex::StateItemsIndex(const boost::json::object& map, const IndexDefinition& definition)
    : keys_of_(definition.keys_of) {
  items_.reserve(map.size());
  position_of_item_.reserve(static_cast<qsizetype>(map.size()));
  qsizetype index_key_count = 0;
  for (const auto& member : map) {
    const auto position = static_cast<qint64>(items_.size());
    items_.push_back({key_text(member.key()), unique_keys(keys_of_, member.value())});
    position_of_item_.insert(items_.back().key, position);
    index_key_count += items_.back().index_keys.size();
  }
  // Sized once for every index key: no rehash while the positions go in.
  positions_of_index_key_.reserve(index_key_count);
  for (qint64 position = 0; position < static_cast<qint64>(items_.size()); ++position) {
    place_position(positions_of_index_key_, items_[static_cast<size_t>(position)].index_keys, position);
  }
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
  return items_[static_cast<size_t>(found.value().front())].key;
}

std::vector<QString> StateItemsIndex::item_keys_of_any(const QStringList& index_keys) const {
  Positions merged;
  for (const QString& index_key : index_keys) {
    const auto found = positions_of_index_key_.constFind(index_key);
    if (found != positions_of_index_key_.constEnd()) merged.append(found.value().constData(), found.value().size());
  }
  std::sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  return keys_at(merged);
}

QStringList StateItemsIndex::index_keys(const QString& item_key) const {
  const auto known = position_of_item_.constFind(item_key);
  return known == position_of_item_.constEnd() ? QStringList() : items_[static_cast<size_t>(known.value())].index_keys;
}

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

void StateItemsIndex::on_erase(const QString& item_key) {
  const auto known = position_of_item_.constFind(item_key);
  if (known == position_of_item_.constEnd()) return;
  const qint64 position = known.value();
  remove_index_keys(position);
  items_[static_cast<size_t>(position)].key.clear();
  position_of_item_.remove(item_key);
}

void StateItemsIndex::add(qint64 position, const boost::json::value& entry) {
  QStringList keys = unique_keys(keys_of_, entry);
  place_position(positions_of_index_key_, keys, position);
  items_[static_cast<size_t>(position)].index_keys = std::move(keys);
}

void StateItemsIndex::remove_index_keys(qint64 position) {
  Item& item = items_[static_cast<size_t>(position)];
  for (const QString& index_key : std::as_const(item.index_keys)) {
    auto found = positions_of_index_key_.find(index_key);
    if (found == positions_of_index_key_.end()) continue;
    Positions& positions = found.value();
    const auto at = std::lower_bound(positions.begin(), positions.end(), position);
    if (at != positions.end() && *at == position) positions.erase(at);
    if (positions.isEmpty()) positions_of_index_key_.erase(found);
  }
  item.index_keys.clear();
}

}  // namespace state_items_index
