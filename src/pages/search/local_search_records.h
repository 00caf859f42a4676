#pragma once
// What the index's sources share to build a record.

#include "pages/search/local_search_index.h"

#include <QStringList>

namespace global_local_search_page {

// Sets the record's search text from its non-empty parts (joined by spaces, normalised) and its
// ranking keys from its name, sender, client, sub-folder and date.
void finish_search_record(SearchRecord& record, const QStringList& blob_parts);

}  // namespace global_local_search_page
