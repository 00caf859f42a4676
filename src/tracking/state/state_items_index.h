#pragma once
// An index over one map of a loaded state document (entries by item key): from an index key
// (a fingerprint, a match key, ids, a scope...) to the item keys that carry it, in stored
// order, so that "the first entry whose ... equals" is found without walking every entry.
// Built once per loaded document, kept current by the state store's changes.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <boost/json/object.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace state_items_index {

// What one index records: a name, and the index keys of one entry (none for an entry that
// the index does not cover).
struct IndexDefinition {
  QString name;
  std::function<QStringList(const boost::json::value& entry)> keys_of;
};

class StateItemsIndex {
 public:
  // With `workers` above one, the index keys of a large map are worked out on that many threads
  // (the calling one among them), and the two lookups are filled side by side: the definition's
  // keys_of is then called from several threads at once, on distinct entries.
  StateItemsIndex(const boost::json::object& map, const IndexDefinition& definition, std::size_t workers = 1);

  // Item keys carrying `index_key`, in stored order.
  std::vector<QString> item_keys(const QString& index_key) const;
  std::optional<QString> first_item_key(const QString& index_key) const;
  // Item keys carrying any of the index keys, each once, in stored order.
  std::vector<QString> item_keys_of_any(const QStringList& index_keys) const;
  // The index keys of the entry under `item_key`, in the order the definition gave them.
  QStringList index_keys(const QString& item_key) const;

  // The entry under `item_key` was added or replaced (a new key goes after every other).
  void on_put(const QString& item_key, const boost::json::value& entry);
  void on_erase(const QString& item_key);

 private:
  // One stored entry, at its position in stored order; an erased one keeps its slot, empty.
  struct Item {
    QString key;
    QStringList index_keys;
  };
  // Positions in ascending order; most index keys belong to one entry alone.
  using Positions = QVarLengthArray<qint64, 1>;

  void add(qint64 position, const boost::json::value& entry);
  void remove_index_keys(qint64 position);
  std::vector<QString> keys_at(const Positions& positions) const;

  std::function<QStringList(const boost::json::value&)> keys_of_;
  std::vector<Item> items_;
  QHash<QString, qint64> position_of_item_;
  QHash<QString, Positions> positions_of_index_key_;
};

// One index asked of a map.
struct MapIndexRequest {
  const boost::json::object& map;
  const IndexDefinition& definition;
};

// The indexes asked, in their order, built side by side: each on a thread of its own (the last
// on the calling thread), each working out its keys on `workers` threads. Returns once all are
// built; rethrows the first failure.
std::vector<std::unique_ptr<StateItemsIndex>> build_side_by_side(const std::vector<MapIndexRequest>& requests,
                                                                 std::size_t workers);

}  // namespace state_items_index
