#pragma once
// The in-memory index of the local search: one record per pending, filed and ignored piece of
// the filing state and per client folder, sub-folder and file of the firm's root (a read-only
// walk of names), duplicates removed between these sources, the four filters, the matching of
// normalised words and the ranking. Nothing here writes or opens a file.

#include "foundation/zorva_logging.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <boost/json/object.hpp>

#include <atomic>
#include <optional>
#include <utility>

namespace global_local_search_page {

inline constexpr int MAX_DISPLAY_RESULTS = 500;
inline constexpr int MAX_SCAN_DEPTH = 32;

// Deduplication priority of each source type: a lower number wins; other types count 99.
inline const QMap<QString, int> ZORVA_SOURCE_PRIORITY = {
    {QStringLiteral("ranged"), 0},       {QStringLiteral("pending"), 1},           {QStringLiteral("ignored"), 2},
    {QStringLiteral("cabinet_file"), 3}, {QStringLiteral("cabinet_subfolder"), 4}, {QStringLiteral("client_folder"), 5}};

// The extension groups of the type filter.
inline const QMap<QString, QStringList> FILE_TYPE_GROUPS = {
    {QStringLiteral("pdf"), {QStringLiteral("pdf")}},
    {QStringLiteral("documents"),
     {QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("odt"), QStringLiteral("rtf"), QStringLiteral("txt")}},
    {QStringLiteral("spreadsheets"),
     {QStringLiteral("csv"), QStringLiteral("ods"), QStringLiteral("xls"), QStringLiteral("xlsx")}},
    {QStringLiteral("images"),
     {QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("heic"), QStringLiteral("jpeg"), QStringLiteral("jpg"),
      QStringLiteral("png"), QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("webp")}}};

struct SearchRecord {
  QString record_id{};    // "pending:", "ranged:", "ignored:" + key; "client:", "subdir:", "file:" + relative path
  QString source_type{};  // "ranged", "pending", "ignored", "cabinet_file", "cabinet_subfolder", "client_folder"
  QString name{};
  QString status_label{};
  QString sender_or_client{};
  QString date_iso{};
  QString account_scope{};
  QString account_label{};
  QString client{};
  QString subfolder{};
  QString relative_path{};  // below the root, "/" separators
  QString local_path{};     // an existing local file or folder
  QString extension{};
  QString match_key{};
  bool can_open_file = false;
  bool can_open_folder = false;
  bool can_navigate_client_folders = false;
  bool file_exists = false;
  QString search_blob{};
  QString dedupe_key{};

  // Computed once when the record is built, for the matching, the ranking and the date filter:
  // the normalised name, the normalised sender, client and sub-folder, the search text's bytes,
  // and the date in milliseconds since the epoch (none when it cannot be read).
  QString normalized_name{};
  QString normalized_context{};
  QByteArray search_bytes{};  // the search text in UTF-8
  std::optional<qint64> date_msecs{};
};

struct SearchFilters {
  QString status = QStringLiteral("all");  // "pending", "ranged", "ignored", "client_folder", "cabinet_file"
  QString account = QStringLiteral("all");  // or an account scope
  std::optional<int> period_days{};
  QString file_type = QStringLiteral("all");  // or a group of FILE_TYPE_GROUPS, or "other"
};

struct SearchQuery {
  QString text{};
  SearchFilters filters{};
};

struct SearchResult {
  QList<SearchRecord> records{};
  int total = 0;
  bool truncated = false;
};

struct CabinetScan {
  QList<SearchRecord> records{};
  bool incomplete = false;
};

// NFKD, combining marks removed, full case folding, white space collapsed and trimmed.
QString normalize_search_text(const QString& text);
QStringList tokenize_query(const QString& text);
// Lower-case text after the last "." of the name's last component; empty without one.
QString extension_from_name(const QString& name);
// An ISO-8601 date (midnight) or date-time; a date with an offset ("Z" included) converted to
// local time; none for empty or unreadable text.
std::optional<QDateTime> parse_record_datetime(const QString& value);

// The "Compte" column of a scope: the configured account's label designating the same account,
// else the text after the first "|" or ":", else the scope; "—" for an empty scope.
QString account_label_for(const QString& scope, const QList<QPair<QString, QString>>& account_labels);

// The records of the pending, filed and ignored entries (values that are not maps skipped),
// deduplicated.
QList<SearchRecord> build_zorva_metadata_catalog(const boost::json::object& pending_items,
                                                 const boost::json::object& filed_items,
                                                 const boost::json::object& ignored_items,
                                                 const QList<QPair<QString, QString>>& account_labels = {},
                                                 const QString& cabinet_root_setting = {});

// The client folders of the root and everything below them, breadth first, to depth
// `max_depth`; incomplete when something could not be read. A set `stop` flag ends the walk
// between two folder listings (the result is then incomplete).
CabinetScan scan_cabinet_names_readonly(const QString& cabinet_root_setting, int max_depth = MAX_SCAN_DEPTH,
                                        const std::atomic<bool>* stop = nullptr);

// One record per deduplication key (the id without one), the lowest priority number winning, in
// the order the keys first appeared.
QList<SearchRecord> deduplicate_search_results(const QList<SearchRecord>& records);

// The search texts of a catalogue one after the other in one buffer, each followed by a line
// feed (no normalised text holds one), so that a query reads them in one pass rather than one
// allocation per record. Built once per catalogue; the catalogue must not change after.
class SearchTextIndex {
 public:
  SearchTextIndex() = default;
  explicit SearchTextIndex(const QList<SearchRecord>& catalogue);
  qsizetype size() const { return ends_.size(); }
  const QByteArray& texts() const { return texts_; }
  // Where the record's text ends in texts(): the position of its line feed.
  qsizetype end(qsizetype index) const { return ends_[index]; }
  QByteArrayView text(qsizetype index) const;

 private:
  QByteArray texts_;
  QList<qsizetype> ends_;
};

// The records passing the filters and holding every term, ranked; at most `max_shown`.
SearchResult search_catalog(const QList<SearchRecord>& catalogue, const SearchQuery& query,
                            int max_shown = MAX_DISPLAY_RESULTS,
                            const QDateTime& reference = QDateTime::currentDateTime());
// The same with the catalogue's text index built beforehand.
SearchResult search_catalog(const QList<SearchRecord>& catalogue, const SearchTextIndex& texts, const SearchQuery& query,
                            int max_shown = MAX_DISPLAY_RESULTS,
                            const QDateTime& reference = QDateTime::currentDateTime());

// A "LOCAL SEARCH" event: product for "index_zorva_ready", "index_finished" and "results",
// diagnostic for every other action ("state" when empty). Fields are counts.
void log_local_search(const QString& action, const zorva_logging::Fields& fields = {});

}  // namespace global_local_search_page
