// An index over one map of a loaded state document.
#include "tracking/state/state_items_index.h"

namespace state_items_index {
namespace {

QString key_text(boost::json::string_view key) {
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

StateItemsIndex::StateItemsIndex(const boost::json::object& map, const IndexDefinition& definition)
    : keys_of_(definition.keys_of) {
  position_of_item_.reserve(static_cast<qsizetype>(map.size()));
  index_keys_of_item_.reserve(static_cast<qsizetype>(map.size()));
  items_of_index_key_.reserve(static_cast<qsizetype>(map.size()));
  for (const auto& member : map) add(key_text(member.key()), next_position_++, member.value());
}

std::vector<QString> StateItemsIndex::item_keys(const QString& index_key) const {
  std::vector<QString> keys;
  const auto found = items_of_index_key_.constFind(index_key);
  if (found == items_of_index_key_.constEnd()) return keys;
  for (const auto& [position, item_key] : found.value()) keys.push_back(item_key);
  return keys;
}

std::optional<QString> StateItemsIndex::first_item_key(const QString& index_key) const {
  const auto found = items_of_index_key_.constFind(index_key);
  if (found == items_of_index_key_.constEnd() || found.value().empty()) return std::nullopt;
  return found.value().begin()->second;
}

std::vector<QString> StateItemsIndex::item_keys_of_any(const QStringList& index_keys) const {
  std::map<qint64, QString> merged;
  for (const QString& index_key : index_keys) {
    const auto found = items_of_index_key_.constFind(index_key);
    if (found != items_of_index_key_.constEnd()) merged.insert(found.value().begin(), found.value().end());
  }
  std::vector<QString> keys;
  keys.reserve(merged.size());
  for (const auto& [position, item_key] : merged) keys.push_back(item_key);
  return keys;
}

void StateItemsIndex::on_put(const QString& item_key, const boost::json::value& entry) {
  const auto known = position_of_item_.constFind(item_key);
  const qint64 position = known != position_of_item_.constEnd() ? known.value() : next_position_++;
  remove_index_keys(item_key);
  add(item_key, position, entry);
}

void StateItemsIndex::on_erase(const QString& item_key) {
  remove_index_keys(item_key);
  position_of_item_.remove(item_key);
}

void StateItemsIndex::add(const QString& item_key, qint64 position, const boost::json::value& entry) {
  position_of_item_.insert(item_key, position);
  QStringList keys = keys_of_(entry);
  keys.removeDuplicates();
  for (const QString& index_key : keys) items_of_index_key_[index_key].emplace(position, item_key);
  index_keys_of_item_.insert(item_key, keys);
}

void StateItemsIndex::remove_index_keys(const QString& item_key) {
  const qint64 position = position_of_item_.value(item_key, -1);
  for (const QString& index_key : index_keys_of_item_.take(item_key)) {
    auto found = items_of_index_key_.find(index_key);
    if (found == items_of_index_key_.end()) continue;
    found.value().erase(position);
    if (found.value().empty()) items_of_index_key_.erase(found);
  }
}

}  // namespace state_items_index
