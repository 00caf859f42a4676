#pragma once
// What the index's sources share to build a record.

#include "pages/search/local_search_index.h"

#include <QHash>
#include <QStringList>

namespace global_local_search_page {

// Normalises texts, remembering those that come back often (clients, folders, labels,
// senders, extensions).
class TextNormalizer {
 public:
  const QString& operator()(const QString& text);

 private:
  QHash<QString, QString> known_;
};

// Sets the record's search text from its parts (each normalised, empty ones left out, joined by
// spaces: the normalisation of the parts joined) and its normalised name and context.
void finish_search_record(SearchRecord& record, const QStringList& blob_parts, TextNormalizer& normalizer);

}  // namespace global_local_search_page
