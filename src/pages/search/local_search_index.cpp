// The local search index: normalisation, the records of the filing state, deduplication,
// filters and ranking.

#include "pages/search/local_search_index.h"

#include "foundation/unicode_case_folding.h"
#include "mail/accounts/mail_account_identity.h"
#include "pages/rules/client_folders_internal.h"
#include "pages/rules/client_folders_rules.h"
#include "pages/search/local_search_records.h"

#include <QFileInfo>
#include <QByteArrayMatcher>
#include <QTimeZone>

#include <boost/json/value.hpp>

#include <algorithm>
#include <string_view>
#include <vector>
#include <tuple>

namespace global_local_search_page {

namespace {

using client_folders_page::NodeKind;

// A missing field, null, boolean, array or object gives empty text, so callers test isEmpty() and
// need no separate case for a malformed entry. Numbers are turned into text, because a field may
// be stored as either.
QString text_of(const boost::json::object& entry, const char* field) {
  const boost::json::value* value = entry.if_contains(field);
  if (value == nullptr) return {};
  // The length is passed explicitly, so the conversion does not depend on a terminating zero.
  if (value->is_string()) return QString::fromUtf8(value->get_string().data(), static_cast<qsizetype>(value->get_string().size()));
  if (value->is_int64()) return QString::number(value->get_int64());
  if (value->is_uint64()) return QString::number(value->get_uint64());
  if (value->is_double()) return QString::number(value->get_double());
  return {};
}

// An empty first field counts as missing. One holding only spaces does not: it is returned as it
// stands and the fallback is not read.
QString first_text(const boost::json::object& entry, const char* field, const char* fallback) {
  const QString value = text_of(entry, field);
  return value.isEmpty() ? text_of(entry, fallback) : value;
}

QString key_text(const boost::json::object::value_type& item) {
  return QString::fromUtf8(item.key().data(), static_cast<qsizetype>(item.key().size()));
}

// Account labels looked up once per scope of a catalogue build.
class AccountLabels {
 public:
  explicit AccountLabels(const QList<QPair<QString, QString>>& configured) : configured_(configured) {}
  QString operator()(const QString& scope) {
    const auto known = cache_.constFind(scope);
    if (known != cache_.constEnd()) return *known;
    // Matching a scope means comparing it with each configured account until one fits, so the
    // answer is kept for the other entries of the same scope.
    return *cache_.insert(scope, account_label_for(scope, configured_));
  }

 private:
  // Held by reference: the configured list must outlive this object. build_zorva_metadata_catalog
  // meets this by keeping the object local to the call that received the list.
  const QList<QPair<QString, QString>>& configured_;
  QHash<QString, QString> cache_;
};

// All three empty means the path is unresolved or outside the root. A relative path of "." with an
// empty client means the root itself, and filed_record takes that empty client as the sign to try
// another path.
struct ClientParts {
  QString client{};
  QString subfolder{};
  QString relative_path{};
};

// The client, sub-folder and relative path of a resolved path below the root; the sub-folder of
// an existing file leaves out its name.
ClientParts client_parts_of(const std::optional<QString>& resolved, const std::optional<QString>& resolved_root,
                            bool existing_file) {
  if (!resolved_root || !resolved ||
      !client_folders_page::resolved_inside(*resolved, *resolved_root, client_folders_page::NATIVE_PATH_STYLE))
    return {};
  // The root's components are dropped by count, which is valid only because the test above has
  // established that the path lies inside the root. With root /srv/root, the path
  // /srv/root/ClientA/2024/a.pdf leaves ClientA, 2024, a.pdf.
  const QStringList below = client_folders_page::split_absolute(*resolved)
                                .second.mid(client_folders_page::split_absolute(*resolved_root).second.size());
  if (below.isEmpty()) return {.relative_path = QStringLiteral(".")};
  ClientParts parts{.client = below.first(), .relative_path = below.join(QLatin1Char('/'))};
  // Traced on ClientA/2024/a.pdf: three components, so an existing file takes 3 - 2 = 1 component
  // after the client, "2024". When the file is not there, -1 takes all the rest and the sub-folder
  // is "2024/a.pdf".
  if (below.size() > 1) parts.subfolder = below.mid(1, existing_file ? below.size() - 2 : -1).join(QLatin1Char('/'));
  return parts;
}

// Resolves the filed paths of one catalogue: many share their folders, which are resolved once;
// the last component is examined on its own (a link there is resolved in full).
class PathResolver {
 public:
  std::optional<QString> operator()(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    // These forms have no ordinary last component to split off: no slash, a slash only at the
    // start, a trailing slash, "." or "..". Joining ".." to a resolved parent would not yield a
    // resolved path, so the whole path is resolved instead.
    if (slash <= 0 || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
      return client_folders_page::resolve_path(path);
    const QString parent = path.left(slash);
    auto known = folders_.constFind(parent);
    // A failed resolution is stored too, so a missing folder shared by many entries is tried once.
    if (known == folders_.constEnd()) known = folders_.insert(parent, client_folders_page::resolve_path(parent));
    if (!*known) return std::nullopt;
    const QString child = client_folders_page::join_path(**known, name);
    // The cached parent says nothing about the last component. If that is a link, the joined path
    // would name the link and not its target, and two entries for one file would get different
    // deduplication keys.
    if (client_folders_page::examine_node(child, false).kind == NodeKind::link) return client_folders_page::resolve_path(path);
    return child;
  }

 private:
  // Keyed by the parent as written, not as resolved. The cache lives for one catalogue build, so a
  // folder moved since then is seen again at the next build.
  QHash<QString, std::optional<QString>> folders_;
};

// What the three state records share: id, source, status, name (else the default), extension,
// account scope and label, match key (else the entry's key) and date (the first field, else the
// second).
SearchRecord state_record(const QString& source, const QString& status, const QString& key, const QString& name,
                          const QString& default_name, const boost::json::object& entry, AccountLabels& labels,
                          const char* date_field, const char* date_fallback) {
  SearchRecord record{.record_id = source + QLatin1Char(':') + key, .source_type = source, .status_label = status};
  // The default applies to names made only of spaces as well. The extension is taken from the name
  // chosen here, so this line must come before it.
  record.name = name.trimmed().isEmpty() ? default_name : name.trimmed();
  record.extension = extension_from_name(record.name);
  record.account_scope = text_of(entry, "account_scope");
  record.account_label = labels(record.account_scope);
  record.match_key = text_of(entry, "match_key");
  // With this fallback filed_record can form a "match:" key for an entry that stores no match key
  // of its own.
  if (record.match_key.isEmpty()) record.match_key = key;
  record.date_iso = first_text(entry, date_field, date_fallback);
  // Unreadable dates leave date_msecs unset while date_iso keeps the raw text. Such a record fails
  // any period filter and sorts after the dated ones.
  if (const auto date = parse_record_datetime(record.date_iso)) record.date_msecs = date->toMSecsSinceEpoch();
  return record;
}

// "match:" and the entry's own match key; the record's id without one.
QString match_dedupe_key(const SearchRecord& record, const boost::json::object& entry) {
  // Read from the entry and not from record.match_key, which state_record has already filled with
  // the entry's key when the field was missing. An entry without its own match key must fall back
  // to its record id here.
  const QString own = text_of(entry, "match_key");
  return own.isEmpty() ? record.record_id : QStringLiteral("match:") + own;
}

SearchRecord pending_record(const QString& key, const boost::json::object& entry, AccountLabels& labels,
                            TextNormalizer& normalizer) {
  SearchRecord record = state_record(QStringLiteral("pending"), QStringLiteral("À ranger"), key,
                                     text_of(entry, "original_filename"), QStringLiteral("Pièce"), entry, labels,
                                     "mail_date", "last_seen_at");
  const QString sender = text_of(entry, "sender");
  const QString from_name = text_of(entry, "from_name");
  // The display name is preferred for the column, but both it and the sender go into the search
  // text below, so a query on either one finds the record.
  record.sender_or_client = from_name.isEmpty() ? sender : from_name;
  record.dedupe_key = match_dedupe_key(record, entry);
  finish_search_record(record, {record.name, sender, from_name, record.account_scope, record.status_label, record.extension},
                       normalizer);
  return record;
}

SearchRecord filed_record(const QString& key, const boost::json::object& entry, AccountLabels& labels,
                           TextNormalizer& normalizer, PathResolver& resolve,
                           const std::optional<QString>& resolved_root) {
  SearchRecord record = state_record(QStringLiteral("ranged"), QStringLiteral("Déjà rangé"), key,
                                     first_text(entry, "final_pdf_name", "original_filename"),
                                     QStringLiteral("Pièce rangée"), entry, labels, "ranged_at", "mail_date");
  record.sender_or_client = text_of(entry, "sender");
  const QString target = text_of(entry, "target_pdf_path").trimmed();
  const QString destination = text_of(entry, "destination_folder").trimmed();
  const auto resolved_target = resolve(target);
  // Whether the file exists decides four things below: how the sub-folder is cut, whether a local
  // path is given, whether the file can be opened, and which kind of deduplication key is used.
  record.file_exists = resolved_target && client_folders_page::examine_node(*resolved_target, true).kind == NodeKind::file;
  ClientParts parts = client_parts_of(resolved_target, resolved_root, record.file_exists);
  // The target gives no client when it is empty, unresolved, outside the root or the root itself.
  // The destination folder is then placed instead, and its result replaces all three parts, even
  // if it is empty too.
  if (parts.client.isEmpty()) {
    const auto resolved_destination = resolve(destination);
    parts = client_parts_of(resolved_destination, resolved_root,
                            resolved_destination &&
                                client_folders_page::examine_node(*resolved_destination, true).kind == NodeKind::file);
  }
  record.client = parts.client;
  record.subfolder = parts.subfolder;
  record.relative_path = parts.relative_path;
  // The path handed out is the entry's own spelling made absolute, while the deduplication key
  // below uses the resolved one, so that two spellings of one file share a key.
  if (record.file_exists) record.local_path = QFileInfo(target).absoluteFilePath();
  record.can_open_file = record.file_exists;
  // A filed piece whose file has gone still offers its folder, as long as the entry names a target
  // or a destination.
  record.can_open_folder = !target.isEmpty() || !destination.isEmpty();
  record.can_navigate_client_folders = !record.relative_path.isEmpty();
  // An existing file is identified by its place on disk. Otherwise the match key is used, so a
  // pending or ignored entry with the same match key falls together with this one, and the filed
  // record wins with priority 0 against 1 or 2.
  if (record.file_exists)
    record.dedupe_key = QStringLiteral("path:") + *resolved_target;
  else
    record.dedupe_key = QStringLiteral("match:") + record.match_key;
  // This call comes last because it reads the name, sender, client and sub-folder to build the
  // normalised texts; a field set after it would not be searchable.
  finish_search_record(record, {record.name, record.sender_or_client, record.account_scope, record.status_label,
                                record.client, record.subfolder, record.extension, record.relative_path},
                       normalizer);
  return record;
}

SearchRecord ignored_record(const QString& key, const boost::json::object& entry, AccountLabels& labels,
                            TextNormalizer& normalizer) {
  SearchRecord record = state_record(QStringLiteral("ignored"), QStringLiteral("Ignoré"), key,
                                     text_of(entry, "original_filename"), QStringLiteral("Pièce ignorée"), entry,
                                     labels, "ignored_at", "mail_date");
  record.sender_or_client = text_of(entry, "sender");
  record.dedupe_key = match_dedupe_key(record, entry);
  finish_search_record(record, {record.name, record.sender_or_client, record.account_scope, record.status_label,
                                record.extension},
                       normalizer);
  return record;
}

int priority_of(const SearchRecord& record) { return ZORVA_SOURCE_PRIORITY.value(record.source_type, 99); }

// The source types a status filter keeps; empty for every record.
QStringList source_types_of_status(const QString& status) {
  // An unrecognised status also ends in the empty list, and so filters nothing out, just like
  // "all".
  if (status == QLatin1String("pending") || status == QLatin1String("ranged") || status == QLatin1String("ignored") ||
      status == QLatin1String("cabinet_file"))
    return {status};
  if (status == QLatin1String("client_folder")) return {status, QStringLiteral("cabinet_subfolder")};
  return {};
}

// One term of a query looked for in the records' UTF-8 search texts. UTF-8 is
// self-synchronising: a term's bytes found in a text's bytes are the term found.
class TermFinder {
 public:
  explicit TermFinder(const QString& term) : bytes_(term.toUtf8()), matcher_(bytes_) {}
  // Where the term starts in the text at or after `from`; -1 when it is not there.
  qsizetype find_in(QByteArrayView text, qsizetype from = 0) const {
    // The skip table of a search pays for itself on longer terms only; a short one is found
    // faster by looking for its first byte.
    if (bytes_.size() >= LONG_TERM_BYTES) return matcher_.indexIn(text, from);
    const size_t at = std::string_view(text.data(), static_cast<size_t>(text.size()))
                          .find(std::string_view(bytes_.constData(), static_cast<size_t>(bytes_.size())),
                                static_cast<size_t>(from));
    // The library's "not found" value is translated to -1, the value the matcher returns, so
    // callers can test either path with >= 0.
    return at == std::string_view::npos ? -1 : static_cast<qsizetype>(at);
  }
  bool found_in(QByteArrayView text) const { return find_in(text) >= 0; }
  qsizetype size() const { return bytes_.size(); }

 private:
  // Counted in bytes, not letters: a two-letter Cyrillic term takes four bytes and uses the
  // matcher, while the three ASCII letters "pdf" do not.
  static constexpr qsizetype LONG_TERM_BYTES = 4;
  // Declared before matcher_ because members are initialised in declaration order and the matcher
  // is built from these bytes.
  QByteArray bytes_;
  QByteArrayMatcher matcher_;
};

// Whether a text holds every term of the query. The term that last ruled a text out is tried
// first on the next one: one rare term usually rules out most records.
class AllTermsFinder {
 public:
  explicit AllTermsFinder(const QStringList& terms) {
    for (const QString& term : terms) finders_.emplace_back(term);
    // The order is a list of positions, so that changing it leaves the finders in place.
    // search_catalog depends on this: it keeps the reference from longest() while found_in
    // reorders.
    for (size_t at = 0; at < finders_.size(); ++at) order_.push_back(at);
  }
  // The longest term: the one a scan of every text looks for first.
  const TermFinder& longest() const {
    // At least one term is required, since the end iterator of an empty vector may not be
    // dereferenced. search_catalog calls this only when the query has terms.
    return *std::max_element(finders_.begin(), finders_.end(),
                             [](const TermFinder& a, const TermFinder& b) { return a.size() < b.size(); });
  }
  bool found_in(QByteArrayView text) {
    for (size_t at = 0; at < order_.size(); ++at) {
      if (finders_[order_[at]].found_in(text)) continue;
      // The failing term moves to the front and the ones before it shift by one: if the order is
      // 0, 1, 2 and term 2 is absent, it becomes 2, 0, 1. Only speed is affected, as a text must
      // hold all the terms in any order.
      std::rotate(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(at),
                  order_.begin() + static_cast<std::ptrdiff_t>(at) + 1);
      return false;
    }
    return true;
  }

 private:
  std::vector<TermFinder> finders_;
  std::vector<size_t> order_;
};

bool passes_type(const SearchRecord& record, const QString& file_type) {
  if (file_type == QLatin1String("all")) return true;
  if (file_type == QLatin1String("other")) {
    // "other" means in none of the groups, so a record without an extension passes. Adding an
    // extension to a group removes it from "other".
    for (const QStringList& extensions : FILE_TYPE_GROUPS)
      if (extensions.contains(record.extension)) return false;
    return true;
  }
  // An unknown file type keeps no record, unlike an unknown status, which keeps them all.
  const auto group = FILE_TYPE_GROUPS.constFind(file_type);
  return group != FILE_TYPE_GROUPS.constEnd() && group->contains(record.extension);
}

}  // namespace

// The reference points into the cache, and a later insertion may move its contents. Use it before
// the next call, as finish_search_record does when it appends each part at once.
const QString& TextNormalizer::operator()(const QString& text) {
  const auto known = known_.constFind(text);
  if (known != known_.constEnd()) return *known;
  return *known_.insert(text, normalize_search_text(text));
}

void finish_search_record(SearchRecord& record, const QStringList& blob_parts, TextNormalizer& normalizer) {
  record.normalized_name = normalize_search_text(record.name);
  const auto joined = [&](const QStringList& parts) {
    QString text;
    for (const QString& part : parts) {
      // The name has just been normalised, so that result is reused and the name is not added to
      // the normaliser's cache.
      const QString& normalized = part == record.name ? record.normalized_name : normalizer(part);
      if (normalized.isEmpty()) continue;
      // Parts are separated by one space and empty ones add none. Since a query term holds no
      // space, it cannot match across the end of one part and the start of the next.
      if (!text.isEmpty()) text += QLatin1Char(' ');
      text += normalized;
    }
    return text;
  };
  record.search_blob = joined(blob_parts);
  record.search_bytes = record.search_blob.toUtf8();
  record.normalized_context = joined({record.sender_or_client, record.client, record.subfolder});
}

QString normalize_search_text(const QString& text) {
  // ASCII text has nothing to decompose and folds to its lower case.
  if (std::all_of(text.begin(), text.end(), [](QChar character) { return character.unicode() < 0x80; }))
    return text.toLower().simplified();
  // Decomposition comes first because a precomposed "é" is a single letter with no mark to remove.
  // Once split into "e" and an accent, the accent is dropped below, so "Café" and "cafe" both
  // become "cafe".
  const QString decomposed = text.normalized(QString::NormalizationForm_KD);
  QString bare;
  bare.reserve(decomposed.size());
  for (const QChar character : decomposed) {
    const QChar::Category category = character.category();
    if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining &&
        category != QChar::Mark_Enclosing)
      bare.append(character);
  }
  return unicode_case_folding::fold_case(bare).simplified();
}

// Queries go through the same normalisation as the records, which is what allows a plain byte
// comparison later. Text made only of spaces gives no terms, and search_catalog then lists by
// filters and date alone.
QStringList tokenize_query(const QString& text) {
  return normalize_search_text(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString extension_from_name(const QString& name) {
  QString last = name.trimmed();
  last.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // Cutting to the last component first keeps a dot in a folder name from counting: "v1.2/report"
  // has no extension, and "Docs\a.PDF" gives "pdf".
  last = last.section(QLatin1Char('/'), -1);
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : last.mid(dot + 1).toLower();
}

std::optional<QDateTime> parse_record_datetime(const QString& value) {
  QString text = value.trimmed();
  if (text.isEmpty()) return std::nullopt;
  // Some texts separate date and time with a space. Position 10 is the one just after a
  // ten-character date, and the ISO "T" is put there before parsing.
  if (text.size() > 10 && text.at(10) == QLatin1Char(' ')) text[10] = QLatin1Char('T');
  if (text.size() == 10) {
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid()) return std::nullopt;
    // The start of the day in local time is asked for rather than 00:00, which does not exist on
    // some days in zones that change their clocks at midnight.
    return date.startOfDay();
  }
  const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) return std::nullopt;
  return parsed.timeSpec() == Qt::LocalTime ? parsed : parsed.toLocalTime();
}

QString account_label_for(const QString& scope, const QList<QPair<QString, QString>>& account_labels) {
  if (scope.isEmpty()) return QStringLiteral("—");
  for (const auto& [configured, label] : account_labels)
    if (mail_account_identity::scopes_equivalent(scope, configured)) return label;
  // The whole scope is searched for "|" before ":" is considered, so "a:b|c" gives "c" while "a:b"
  // gives "b".
  for (const QChar separator : {QLatin1Char('|'), QLatin1Char(':')}) {
    const qsizetype at = scope.indexOf(separator);
    if (at >= 0) return scope.mid(at + 1);
  }
  return scope;
}

QList<SearchRecord> build_zorva_metadata_catalog(const boost::json::object& pending_items,
                                                 const boost::json::object& filed_items,
                                                 const boost::json::object& ignored_items,
                                                 const QList<QPair<QString, QString>>& account_labels,
                                                 const QString& cabinet_root_setting) {
  const auto resolved_root = client_folders_page::resolve_cabinet_root(cabinet_root_setting);
  // The three helpers are shared by all the entries of this build and dropped at its end, so
  // nothing cached outlives the settings and folders it came from.
  AccountLabels labels(account_labels);
  TextNormalizer normalizer;
  PathResolver resolve;
  QList<SearchRecord> records;
  records.reserve(static_cast<qsizetype>(pending_items.size() + filed_items.size() + ignored_items.size()));
  // Pending, filed, then ignored: this order fixes each key's place in the result, because
  // deduplication keeps the position where a key first appeared even if a later record replaces
  // its content.
  for (const auto& item : pending_items)
    if (item.value().is_object()) records.append(pending_record(key_text(item), item.value().get_object(), labels, normalizer));
  for (const auto& item : filed_items)
    if (item.value().is_object())
      records.append(filed_record(key_text(item), item.value().get_object(), labels, normalizer, resolve, resolved_root));
  for (const auto& item : ignored_items)
    if (item.value().is_object()) records.append(ignored_record(key_text(item), item.value().get_object(), labels, normalizer));
  return deduplicate_search_results(records);
}

QList<SearchRecord> deduplicate_search_results(const QList<SearchRecord>& records) {
  QList<SearchRecord> kept;
  QHash<QString, qsizetype> position_of_key;
  for (const SearchRecord& record : records) {
    const QString key = record.dedupe_key.isEmpty() ? record.record_id : record.dedupe_key;
    const auto known = position_of_key.constFind(key);
    if (known == position_of_key.constEnd()) {
      position_of_key.insert(key, kept.size());
      kept.append(record);
      continue;
    }
    SearchRecord& previous = kept[*known];
    // On equal priority the earlier record stays. Only a strictly lower number replaces it, for
    // example a filed record (0) over a pending one (1).
    if (priority_of(record) >= priority_of(previous)) continue;
    SearchRecord replacement = record;
    // Two records with the same "path:" key describe one file, so a sender or account scope known
    // only to the replaced record is carried over. Under other keys the winner is taken as it is.
    if (key.startsWith(QLatin1String("path:"))) {
      if (replacement.sender_or_client.isEmpty()) replacement.sender_or_client = previous.sender_or_client;
      if (replacement.account_scope.isEmpty()) replacement.account_scope = previous.account_scope;
    }
    previous = std::move(replacement);
  }
  return kept;
}

SearchTextIndex::SearchTextIndex(const QList<SearchRecord>& catalogue) {
  qsizetype bytes = 0;
  for (const SearchRecord& record : catalogue) bytes += record.search_bytes.size() + 1;
  texts_.reserve(bytes);
  ends_.reserve(catalogue.size());
  for (const SearchRecord& record : catalogue) {
    // A record without search bytes is indexed by its normalised name. The reserve above does not
    // count those bytes, so the buffer may simply grow.
    texts_ += record.search_bytes.isEmpty() ? record.normalized_name.toUtf8() : record.search_bytes;
    // The end is noted before the line feed is added, so it is the feed's position. Texts "ab" and
    // "c" give "ab\nc\n" with ends 2 and 4.
    ends_.append(texts_.size());
    texts_ += '\n';
  }
}

// Each text starts one past the previous line feed: with ends 2 and 4, text 1 starts at 3 and is 1
// byte long. The index must be below size(), and the view is valid only while this object lives
// unchanged.
QByteArrayView SearchTextIndex::text(qsizetype index) const {
  const qsizetype start = index == 0 ? 0 : ends_[index - 1] + 1;
  return QByteArrayView(texts_).sliced(start, ends_[index] - start);
}

SearchResult search_catalog(const QList<SearchRecord>& catalogue, const SearchQuery& query, int max_shown,
                            const QDateTime& reference) {
  return search_catalog(catalogue, SearchTextIndex(catalogue), query, max_shown, reference);
}

SearchResult search_catalog(const QList<SearchRecord>& catalogue, const SearchTextIndex& texts, const SearchQuery& query,
                            int max_shown, const QDateTime& reference) {
  // Only the counts are compared, so the caller must pass the index built from this very
  // catalogue. On a mismatch the other overload builds a fresh one, whose size agrees, and the
  // call cannot loop.
  if (texts.size() != catalogue.size()) return search_catalog(catalogue, query, max_shown, reference);
  const QStringList terms = tokenize_query(query.text);
  AllTermsFinder holds_every_term(terms);
  const SearchFilters& filters = query.filters;
  const QStringList status_types = source_types_of_status(filters.status);
  const bool any_type = filters.file_type == QLatin1String("all");
  const bool dated_only = filters.period_days.has_value();
  // The product is computed in 64 bits: 30 days are 2,592,000,000 ms, more than a 32-bit int
  // holds. Days are spans of 24 hours back from the reference, not calendar days.
  const qint64 earliest = reference.toMSecsSinceEpoch() - qint64(filters.period_days.value_or(0)) * 86'400'000;
  const bool any_account = filters.account == QLatin1String("all");

  const auto passes_filters = [&](const SearchRecord& record) {
    if (!status_types.isEmpty() && !status_types.contains(record.source_type)) return false;
    // Records with no account scope pass whichever account is chosen; only a known, different
    // account is excluded.
    if (!any_account && !record.account_scope.isEmpty() &&
        !mail_account_identity::scopes_equivalent(record.account_scope, filters.account))
      return false;
    // A record dated exactly at the limit is kept.
    if (dated_only && (!record.date_msecs || *record.date_msecs < earliest)) return false;
    return any_type || passes_type(record, filters.file_type);
  };

  QList<qsizetype> kept;
  if (terms.isEmpty()) {
    for (qsizetype index = 0; index < catalogue.size(); ++index)
      if (passes_filters(catalogue[index])) kept.append(index);
  } else {
    // One scan of every text for the longest term gives the candidates, in catalogue order;
    // each candidate is then tested for the filters and every term.
    const TermFinder& scanned = holds_every_term.longest();
    const QByteArrayView all_texts(texts.texts());
    qsizetype index = 0;
    // With "ab\nc\nabc\n" (ends 2, 4, 8) and the term "c", the first hit is 3 and the index
    // advances to 1. The next scan starts at 5, after that record's line feed, and hits 7 in
    // record 2. The resume position must be computed before the index is incremented. Each record
    // is thus tested at most once, however often it holds the term.
    for (qsizetype hit = scanned.find_in(all_texts); hit >= 0 && index < texts.size();
         hit = scanned.find_in(all_texts, texts.end(index) + 1), ++index) {
      while (texts.end(index) < hit) ++index;
      const SearchRecord& record = catalogue[index];
      if (passes_filters(record) && holds_every_term.found_in(texts.text(index))) kept.append(index);
    }
  }

  // Newest first; undated records after every dated one.
  const auto newest_key = [&](qsizetype index) { return -catalogue[index].date_msecs.value_or(-(qint64(1) << 62)); };
  // Dates are negated so that an ascending sort puts the newest first: 2000 becomes -2000, ahead
  // of -1000. An undated record gets 2^62, which places it last.
  if (terms.isEmpty()) {
    QList<std::pair<qint64, qsizetype>> keyed;
    keyed.reserve(kept.size());
    for (const qsizetype index : kept) keyed.append({newest_key(index), index});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (qsizetype at = 0; at < keyed.size(); ++at) kept[at] = keyed[at].second;
  } else {
    // Terms joined by single spaces have the same form as a normalised name, so extra spaces,
    // capitals or accents in the query do not prevent an exact match.
    const QString phrase = terms.join(QLatin1Char(' '));
    using RankKey = std::tuple<int, int, int, int, qint64>;
    QList<std::pair<RankKey, qsizetype>> keyed;
    keyed.reserve(kept.size());
    for (const qsizetype index : kept) {
      const SearchRecord& record = catalogue[index];
      const QString& name = record.normalized_name;
      const int context_terms = static_cast<int>(std::count_if(terms.begin(), terms.end(), [&](const QString& term) {
        return record.normalized_context.contains(term);
      }));
      // The tuple compares from left to right, smaller first. For "facture mars", the name
      // "facture mars" begins 0,0,0, "facture mars.pdf" 1,0,0 and "ma facture mars.pdf" 1,1,0. The
      // count of terms found in the sender, client or sub-folder is negated so that more comes
      // first, and the date settles what remains.
      keyed.append({{name == phrase ? 0 : 1, name.startsWith(phrase) ? 0 : 1, name.contains(phrase) ? 0 : 1,
                     -context_terms, newest_key(index)},
                    index});
    }
    // Being stable, the sort leaves records with equal keys in catalogue order, so the same query
    // gives the same list each time.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (qsizetype at = 0; at < keyed.size(); ++at) kept[at] = keyed[at].second;
  }

  // The total is taken before the cut: 620 matches with a limit of 500 give a total of 620,
  // truncated set, and 500 records.
  SearchResult result{.total = static_cast<int>(kept.size())};
  result.truncated = result.total > max_shown;
  // A negative limit is treated as zero, which shows no records but still reports the total.
  const qsizetype shown = std::min<qsizetype>(kept.size(), std::max(0, max_shown));
  result.records.reserve(shown);
  // Until here only positions were sorted; full records are copied just for the ones shown.
  for (qsizetype at = 0; at < shown; ++at) result.records.append(catalogue[kept[at]]);
  return result;
}

void log_local_search(const QString& action, const zorva_logging::Fields& fields) {
  QString name = action.trimmed();
  if (name.isEmpty()) name = QStringLiteral("state");
  static const QStringList product_actions = {QStringLiteral("index_zorva_ready"), QStringLiteral("index_finished"),
                                              QStringLiteral("results")};
  // The comparison is exact and case-sensitive after trimming, so an action spelled differently
  // goes to the diagnostic log.
  if (product_actions.contains(name))
    zorva_logging::product_log(QStringLiteral("LOCAL SEARCH"), name, fields);
  else
    zorva_logging::diagnostic_log(QStringLiteral("LOCAL SEARCH"), name, fields);
}

}  // namespace global_local_search_page
