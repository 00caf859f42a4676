// The history view's model: one account's filed and ignored pieces.
#include "tracking/history_model.h"

#include "tracking/account_scopes.h"
#include "tracking/attachment_records.h"
#include "mail/accounts/mail_account_identity.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/record_fields.h"
#include "tracking/state/state_store.h"
#include "tracking/tracking_settings.h"
#include "tracking/keys/tracking_match_keys.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <boost/json/monotonic_resource.hpp>

#include <algorithm>
#include <future>

namespace history_model {
namespace {

using boost::json::object;
using record_fields::json_field;
using record_fields::value_text;

QString entry_text(const object& entry, std::string_view name) { return value_text(json_field(entry, name)).trimmed(); }

QString first_entry_text(const object& entry, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    const QString text = entry_text(entry, name);
    if (!text.isEmpty()) return text;
  }
  return {};
}

QString entry_scope(const boost::json::value& entry) {
  const QString own = entry_text(entry.get_object(), "account_scope");
  return own.isEmpty() ? account_scopes::state_entry_account_scope_v0(entry) : own;
}

// A stored date-time read as a UTC instant; invalid when it does not read.
using InstantReader = std::function<QDateTime(const record_fields::FieldValue&)>;

QDateTime instant_of(const record_fields::FieldValue& value) {
  const std::optional<QDateTime> moment = tracking_settings::parse_mail_datetime_v0(value);
  return moment ? moment->toUTC() : QDateTime();
}

// How the items of one build read their entries: the dates, where the copies of the entries
// live, and which entry scopes were already compared with the history's scope.
struct EntryReading {
  InstantReader read;
  std::shared_ptr<boost::json::monotonic_resource> arena = {};
  QHash<QString, bool> equivalent_scopes = {};
};

// A copy of `entry` for an item. With an arena the copy lives in it: its memory is handed back
// with the arena's, freed whole when the last item made from it goes, so the copy is never
// taken apart value by value.
std::shared_ptr<const boost::json::value> entry_copy(const object& entry,
                                                     const std::shared_ptr<boost::json::monotonic_resource>& arena) {
  if (!arena) return std::make_shared<const boost::json::value>(entry);
  void* place = arena->allocate(sizeof(boost::json::value), alignof(boost::json::value));
  const auto* copy = new (place) boost::json::value(object(entry, boost::json::storage_ptr(arena.get())));
  return {arena, copy};
}

HistoryItem item_from_entry(const QString& key, const object& entry, const QString& status,
                            const std::shared_ptr<boost::json::monotonic_resource>& arena) {
  HistoryItem item;
  item.item_id = key;
  item.status = status;
  item.original_filename = entry_text(entry, "original_filename");
  item.sender = entry_text(entry, "sender");
  item.mail_date = entry_text(entry, "mail_date");
  item.raw_entry = entry_copy(entry, arena);
  item.account_scope = entry_scope(*item.raw_entry);
  return item;
}

const object& raw_entry_of(const HistoryItem& item) {
  static const object none;
  return item.raw_entry ? item.raw_entry->get_object() : none;
}

// Reads the dates of one rebuild as instant_of() does, faster: a local date-time without
// offset takes the UTC offset of its calendar day, asked of the system once per day instead of
// twice per date (each ask re-reads the system's zone file). A day qualifies when the offset
// is the same at every half day from 18 hours before it until 18 hours after it, which covers
// every instant its local times can name whatever the offset; no zone changes its offset and
// back within 12 hours. Other days, dates with an offset and anything unusual go through
// instant_of(). One reader serves one rebuild, so that a change of zone shows at the next one.
class DayOffsetInstantReader {
 public:
  QDateTime operator()(const record_fields::FieldValue& value) {
    if (std::holds_alternative<QDateTime>(value)) return instant_of(value);
    const QString text = record_fields::value_text(value).trimmed();
    if (text.isEmpty()) return {};
    if (!text.contains(QLatin1Char('T'))) {
      const std::optional<QDate> date = tracking_settings::parse_iso_date_v0(text);
      if (!date) return {};
      return shifted(QDateTime(*date, QTime(0, 0), Qt::UTC), value);
    }
    static const QRegularExpression local_form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,6})?)?$"));
    if (!local_form.match(text).hasMatch()) return instant_of(value);
    // The same reading with "Z": the wall-clock date and time, as UTC.
    return shifted(QDateTime::fromString(text + QLatin1Char('Z'), Qt::ISODateWithMs), value);
  }

 private:
  static constexpr qint64 HOUR_MS = 3600 * 1000;

  // The instant of a wall-clock time (held as UTC) on a day of known offset.
  QDateTime shifted(const QDateTime& wall, const record_fields::FieldValue& value) {
    if (!wall.isValid()) return instant_of(value);
    const std::optional<int> offset = day_offset(wall.date());
    return offset ? wall.addSecs(-*offset) : instant_of(value);
  }

  std::optional<int> day_offset(const QDate& day) {
    const auto known = offsets_of_day_.constFind(day.toJulianDay());
    if (known != offsets_of_day_.constEnd()) return *known;
    std::optional<int> offset;
    if (day.year() > 1970 && day.year() < 2038) {
      const qint64 start = QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
      offset = offset_at(start - 18 * HOUR_MS);
      for (qint64 moment = start - 6 * HOUR_MS; offset && moment <= start + 42 * HOUR_MS; moment += 12 * HOUR_MS) {
        if (offset_at(moment) != *offset) offset.reset();
      }
    }
    offsets_of_day_.insert(day.toJulianDay(), offset);
    return offset;
  }

  int offset_at(qint64 epoch_ms) {
    const auto known = offsets_at_.constFind(epoch_ms);
    if (known != offsets_at_.constEnd()) return *known;
    const int offset = QDateTime::fromMSecsSinceEpoch(epoch_ms, Qt::LocalTime).offsetFromUtc();
    offsets_at_.insert(epoch_ms, offset);
    return offset;
  }

  QHash<qint64, std::optional<int>> offsets_of_day_;
  QHash<qint64, int> offsets_at_;
};

// The first of action date, mail date and the raw entry's ranged_at, ignored_at, handled_at,
// created_at that reads as a date-time, as a UTC instant.
QDateTime action_instant(const HistoryItem& item, const InstantReader& read) {
  for (const QString& text : {item.action_date, item.mail_date}) {
    if (const QDateTime moment = read(text); moment.isValid()) return moment;
  }
  for (const std::string_view name : {"ranged_at", "ignored_at", "handled_at", "created_at"}) {
    if (const QDateTime moment = read(json_field(raw_entry_of(item), name)); moment.isValid()) return moment;
  }
  return {};
}

// `left` is a later instant than `right`; an unknown (invalid) time is earlier than any known one.
bool instant_is_later(const QDateTime& left, const QDateTime& right) {
  if (!left.isValid()) return false;
  if (!right.isValid()) return true;
  return left > right;
}

// Newer first; an item without action time after every other; ties keep their order.
void sort_items_newest_first(std::vector<HistoryItem>& items) {
  std::vector<std::pair<QDateTime, HistoryItem>> timed;
  timed.reserve(items.size());
  for (HistoryItem& item : items) timed.emplace_back(history_item_action_datetime_v0(item), std::move(item));
  std::stable_sort(timed.begin(), timed.end(), [](const auto& left, const auto& right) {
    return instant_is_later(left.first, right.first);
  });
  items.clear();
  for (auto& [moment, item] : timed) items.push_back(std::move(item));
}

HistoryItem filed_item(const QString& key, const object& entry, const EntryReading& reading) {
  HistoryItem item = item_from_entry(key, entry, HISTORY_STATUS_FILED, reading.arena);
  item.action_date = first_entry_text(entry, {"ranged_at", "handled_at", "action_date", "created_at"});
  item.destination_folder = entry_text(entry, "destination_folder");
  item.target_pdf_path = entry_text(entry, "target_pdf_path");
  item.action_time = action_instant(item, reading.read);
  return item;
}

HistoryItem ignored_item(const QString& key, const object& entry, const EntryReading& reading) {
  HistoryItem item = item_from_entry(key, entry, HISTORY_STATUS_IGNORED, reading.arena);
  item.action_date = first_entry_text(entry, {"ignored_at", "handled_at", "action_date", "created_at"});
  item.action_time = action_instant(item, reading.read);
  return item;
}

// Equal JSON values, as ==, faster on objects whose members come in the same order (a document
// read again from the same writer): they are walked side by side, and compared by lookup only
// from the first member out of order.
bool same_value(const boost::json::value& left, const boost::json::value& right) {
  if (!left.is_object() || !right.is_object()) return left == right;
  const object& first = left.get_object();
  const object& second = right.get_object();
  if (first.size() != second.size()) return false;
  for (auto one = first.begin(), other = second.begin(); one != first.end(); ++one, ++other) {
    if (one->key() != other->key()) return first == second;
    if (!same_value(one->value(), other->value())) return false;
  }
  return true;
}

// The items of an earlier build, in their stored order, handed over for the entries that did
// not change since. A document read again from the same writer keeps its order: each entry is
// looked for beside the earlier items, and by key from the first one out of order.
class EarlierItems {
 public:
  EarlierItems() = default;
  explicit EarlierItems(std::vector<HistoryItem>& items) : items_(&items) {}

  bool empty() const { return items_ == nullptr || items_->empty(); }

  // The place of the earlier item of `key`, if any; keys are looked for in the document's order.
  std::optional<std::size_t> position(const QString& key) {
    if (empty()) return std::nullopt;
    std::optional<std::size_t> at;
    if (next_ < items_->size() && (*items_)[next_].item_id == key) {
      at = next_;
    } else {
      if (by_key_.isEmpty()) {
        for (std::size_t index = 0; index < items_->size(); ++index) by_key_.insert((*items_)[index].item_id, index);
      }
      const auto found = by_key_.constFind(key);
      if (found != by_key_.constEnd()) at = *found;
    }
    if (at) next_ = *at + 1;
    return at;
  }

  // The earlier item at `at` holds an entry equal to `entry`. Reads only: safe from several threads.
  bool holds(std::size_t at, const boost::json::value& entry) const {
    const HistoryItem& before = (*items_)[at];
    return before.raw_entry && same_value(*before.raw_entry, entry);
  }

  HistoryItem take(std::size_t at) { return std::move((*items_)[at]); }

 private:
  std::vector<HistoryItem>* items_ = nullptr;
  std::size_t next_ = 0;
  QHash<QString, std::size_t> by_key_;
};

// Appends the history items of every entry of `items` whose scope is equivalent to `scope`; an
// entry equal to the raw entry of its key's earlier item gives that item. The comparisons with
// the earlier entries are shared with a second thread: they read a document just parsed, and
// wait on memory more than on the processor.
void collect_items(const object& state, const QString& scope, const QString& status, EntryReading& reading,
                   std::vector<HistoryItem>& out, EarlierItems earlier = {}) {
  const object& items = [&]() -> const object& {
    static const object none;
    const boost::json::value* map = state.if_contains("items");
    return map != nullptr && map->is_object() ? map->get_object() : none;
  }();
  struct Entry {
    const boost::json::key_value_pair* member;
    QString key;
    std::optional<std::size_t> earlier;
  };
  std::vector<Entry> entries;
  entries.reserve(items.size());
  for (const auto& member : items) {
    if (!member.value().is_object()) continue;
    QString key = QString::fromUtf8(member.key().data(), static_cast<qsizetype>(member.key().size()));
    const std::optional<std::size_t> at = earlier.position(key);
    entries.push_back({&member, std::move(key), at});
  }
  std::vector<char> unchanged(entries.size(), 0);
  if (!earlier.empty()) {
    const auto compare = [&](std::size_t from, std::size_t to) {
      for (std::size_t index = from; index < to; ++index) {
        const Entry& entry = entries[index];
        unchanged[index] = entry.earlier && earlier.holds(*entry.earlier, entry.member->value()) ? 1 : 0;
      }
    };
    const std::size_t half = entries.size() / 2;
    std::future<void> second = std::async(std::launch::async, compare, half, entries.size());
    compare(0, half);
    second.get();
  }
  out.reserve(entries.size());
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const Entry& found = entries[index];
    // An unchanged entry has the scope it had.
    if (unchanged[index] != 0) {
      out.push_back(earlier.take(*found.earlier));
      continue;
    }
    const object& entry = found.member->value().get_object();
    const QString entry_scope = account_scopes::state_entry_account_scope_v0(entry);
    auto equivalent = reading.equivalent_scopes.constFind(entry_scope);
    if (equivalent == reading.equivalent_scopes.constEnd()) {
      equivalent = reading.equivalent_scopes.insert(entry_scope, mail_account_identity::scopes_equivalent(entry_scope, scope));
    }
    if (!*equivalent) continue;
    out.push_back(status == HISTORY_STATUS_FILED ? filed_item(found.key, entry, reading)
                                                  : ignored_item(found.key, entry, reading));
  }
}

// The items of each normalised sender, senders in order of first appearance; items whose
// normalised sender is empty are left out.
struct ItemsBySender {
  QStringList sender_keys;
  QHash<QString, std::vector<const HistoryItem*>> items;
};

ItemsBySender items_by_sender(std::initializer_list<const std::vector<HistoryItem>*> lists) {
  ItemsBySender by_sender;
  // Many items share a sender: each stored form is normalised once.
  QHash<QString, QString> key_of_sender;
  for (const std::vector<HistoryItem>* list : lists) {
    for (const HistoryItem& item : *list) {
      auto known = key_of_sender.constFind(item.sender);
      if (known == key_of_sender.constEnd()) {
        known = key_of_sender.insert(item.sender, tracking_match_keys::normalize_sender_for_match_v0(item.sender));
      }
      const QString& sender_key = *known;
      if (sender_key.isEmpty()) continue;
      auto found = by_sender.items.find(sender_key);
      if (found == by_sender.items.end()) {
        by_sender.sender_keys << sender_key;
        found = by_sender.items.insert(sender_key, {});
      }
      found->push_back(&item);
    }
  }
  return by_sender;
}

std::vector<HistoryItem> copies_of(const std::vector<const HistoryItem*>& items) {
  std::vector<HistoryItem> copies;
  copies.reserve(items.size());
  for (const HistoryItem* item : items) copies.push_back(*item);
  return copies;
}

// Name and address of a sender from the candidates of its history items: the pending queue's
// name for that sender first, then each raw entry's names and addresses, the item's sender as
// a further address, and the sender key as the last one.
attachment_records::DisplayIdentity history_display_identity(const std::vector<HistoryItem>& items,
                                                             const QString& sender_key, const QString& scope) {
  QStringList names;
  QStringList addresses;
  if (!sender_key.isEmpty() && !scope.isEmpty()) {
    names << attachment_records::lookup_display_name_in_pending_for_sender_v0(sender_key, scope);
  }
  for (const HistoryItem& item : items) {
    static const boost::json::value none = object();
    const attachment_records::SenderCandidates own =
        attachment_records::entry_sender_metadata_v0(item.raw_entry ? *item.raw_entry : none);
    names << own.names;
    addresses << own.addresses << item.sender;
  }
  if (!sender_key.isEmpty()) addresses << sender_key;
  const QString email = attachment_records::resolve_sender_display_email_v0(addresses);
  return {attachment_records::resolve_sender_display_name_v0(names, email), email};
}

HistorySenderGroup group_of(const QString& sender_key, const QString& scope, std::vector<HistoryItem> items) {
  HistorySenderGroup group;
  group.account_scope = scope;
  const attachment_records::DisplayIdentity identity = history_display_identity(items, sender_key, scope);
  group.display_name = identity.name;
  group.email = identity.email == QLatin1String("Adresse non disponible") ? sender_key : identity.email;
  return regroup_history_items(group, std::move(items));
}

QDateTime period_limit(int days, const std::optional<QDateTime>& now) {
  return now.value_or(QDateTime::currentDateTime()).addDays(-days).toUTC();
}

// The item's action time is known and not earlier than the limit.
bool within_limit(const HistoryItem& item, const QDateTime& limit) {
  const QDateTime moment = history_item_action_datetime_v0(item);
  return moment.isValid() && moment >= limit;
}

bool contains_lowered(const QString& text, const QString& lowered_query) {
  return text.toLower().contains(lowered_query);
}

}  // namespace

const std::vector<HistoryPeriodOption>& history_period_options() {
  static const std::vector<HistoryPeriodOption> options{
      {QStringLiteral("30"), QStringLiteral("30 derniers jours"), 30},
      {QStringLiteral("90"), QStringLiteral("90 derniers jours"), 90},
      {QStringLiteral("120"), QStringLiteral("120 derniers jours"), 120},
      {QStringLiteral("365"), QStringLiteral("1 an"), 365},
      {QStringLiteral("all"), QStringLiteral("Tout"), std::nullopt},
  };
  return options;
}

QString history_active_account_scope_v0(bool real_data_shown, const HistoryScopeSources& sources) {
  if (!mail_accounts_registry::has_configured_accounts()) return {};
  if (const auto active = mail_accounts_registry::get_active_account()) {
    const QString scope = active->account_id.trimmed();
    if (account_scopes::account_scope_is_reliable_v0(scope)) return scope;
    const QString account_id = mail_account_identity::build_account_id(active->provider, active->email);
    if (!account_id.isEmpty()) return account_id;
  }
  const std::optional<QString> process_scope = account_scopes::active_account_scope();
  if (process_scope && account_scopes::account_scope_is_reliable_v0(*process_scope)) return *process_scope;
  if (real_data_shown && sources.older_configuration_scope) {
    try {
      const QString older = sources.older_configuration_scope();
      if (account_scopes::account_scope_is_reliable_v0(older)) return older;
    } catch (const std::exception&) {
      // An unreadable older configuration names no account.
    }
  }
  return {};
}

HistoryItem history_item_from_ranged_entry_v0(const QString& key, const object& entry) {
  return filed_item(key, entry, {.read = instant_of});
}

HistoryItem history_item_from_ignored_entry_v0(const QString& key, const object& entry) {
  return ignored_item(key, entry, {.read = instant_of});
}

QDateTime history_item_action_datetime_v0(const HistoryItem& item) {
  return item.action_time ? *item.action_time : action_instant(item, instant_of);
}

std::vector<HistorySenderGroup> build_history_groups_v0(const QString& account_scope) {
  if (!account_scopes::account_scope_is_reliable_v0(account_scope)) return {};
  std::vector<HistoryItem> ranged;
  std::vector<HistoryItem> ignored;
  // The copies of the entries share one arena, kept alive by every copy made of them: one
  // allocation for many and almost nothing to free.
  EntryReading reading{.read = DayOffsetInstantReader(),
                       .arena = std::make_shared<boost::json::monotonic_resource>()};
  state_store::with_state([&](state_store::StateAccess& access) {
    collect_items(access.load_ranged_state_v0(), account_scope, HISTORY_STATUS_FILED, reading, ranged);
    collect_items(access.load_ignored_state_v0(), account_scope, HISTORY_STATUS_IGNORED, reading, ignored);
  });
  ItemsBySender by_sender = items_by_sender({&ranged, &ignored});
  std::vector<HistorySenderGroup> groups;
  groups.reserve(static_cast<std::size_t>(by_sender.sender_keys.size()));
  for (const QString& sender_key : by_sender.sender_keys) {
    groups.push_back(group_of(sender_key, account_scope, copies_of(by_sender.items[sender_key])));
  }
  sort_history_groups(groups);
  return groups;
}

HistorySenderGroup regroup_history_items(const HistorySenderGroup& group, std::vector<HistoryItem> items) {
  HistorySenderGroup result;
  result.email = group.email;
  result.display_name = group.display_name;
  result.account_scope = group.account_scope;
  sort_items_newest_first(items);
  for (const HistoryItem& item : items) {
    if (item.status == HISTORY_STATUS_FILED) ++result.ranged_count;
    if (item.status == HISTORY_STATUS_IGNORED) ++result.ignored_count;
    const QDateTime moment = history_item_action_datetime_v0(item);
    if (instant_is_later(moment, result.last_action_at)) result.last_action_at = moment;
  }
  result.items = std::move(items);
  return result;
}

void sort_history_groups(std::vector<HistorySenderGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const HistorySenderGroup& left, const HistorySenderGroup& right) {
    return instant_is_later(left.last_action_at, right.last_action_at);
  });
}

bool same_history_group(const HistorySenderGroup& left, const HistorySenderGroup& right) {
  const auto same_item = [](const HistoryItem& one, const HistoryItem& other) {
    return one.raw_entry == other.raw_entry && one.item_id == other.item_id && one.status == other.status;
  };
  return left.email == right.email && left.display_name == right.display_name &&
         left.account_scope == right.account_scope && left.ranged_count == right.ranged_count &&
         left.ignored_count == right.ignored_count && left.last_action_at == right.last_action_at &&
         std::equal(left.items.begin(), left.items.end(), right.items.begin(), right.items.end(), same_item);
}

bool history_item_within_period_v0(const HistoryItem& item, std::optional<int> days,
                                   const std::optional<QDateTime>& now) {
  if (!days) return true;
  return within_limit(item, period_limit(*days, now));
}

std::vector<HistorySenderGroup> filter_history_groups_by_period_v0(const std::vector<HistorySenderGroup>& groups,
                                                                   std::optional<int> days,
                                                                   const std::optional<QDateTime>& now) {
  if (!days) return groups;
  const QDateTime limit = period_limit(*days, now);
  std::vector<HistorySenderGroup> kept;
  for (const HistorySenderGroup& group : groups) {
    std::vector<HistoryItem> items;
    for (const HistoryItem& item : group.items) {
      if (within_limit(item, limit)) items.push_back(item);
    }
    if (!items.empty()) kept.push_back(regroup_history_items(group, std::move(items)));
  }
  sort_history_groups(kept);
  return kept;
}

bool history_group_matches_query_v0(const HistorySenderGroup& group, const QString& query) {
  const QString needle = query.trimmed().toLower();
  if (needle.isEmpty()) return true;
  if (contains_lowered(group.display_name, needle) || contains_lowered(group.email, needle)) return true;
  static const QString filed_word = QStringLiteral("déjà rangée");
  static const QString ignored_word = QStringLiteral("ignorée");
  return std::any_of(group.items.begin(), group.items.end(), [&](const HistoryItem& item) {
    return contains_lowered(item.original_filename, needle) || contains_lowered(item.destination_folder, needle) ||
           contains_lowered(item.target_pdf_path, needle) ||
           (item.status == HISTORY_STATUS_FILED && filed_word.contains(needle)) ||
           (item.status == HISTORY_STATUS_IGNORED && ignored_word.contains(needle));
  });
}

QString format_history_account_label_v0(const QString& scope) {
  if (scope.isEmpty()) return QStringLiteral("non identifié");
  const qsizetype bar = scope.indexOf(QLatin1Char('|'));
  if (bar < 0) return scope;
  const QString provider = scope.left(bar);
  const QString label =
      provider.isEmpty() ? QStringLiteral("compte") : provider.left(1).toUpper() + provider.mid(1).toLower();
  return label + QLatin1Char(' ') + scope.mid(bar + 1);
}

QString format_history_period_label_v0(std::optional<int> days) {
  if (!days) return QStringLiteral("Tout l'historique local");
  for (const HistoryPeriodOption& option : history_period_options()) {
    if (option.days == days) return option.label;
  }
  return QStringLiteral("%1 derniers jours").arg(*days);
}

QString format_history_date_display_v0(const QString& value) {
  if (const std::optional<QDateTime> moment = tracking_settings::parse_mail_datetime_v0(value)) {
    return moment->date().toString(QStringLiteral("dd/MM/yyyy"));
  }
  const QString text = value.trimmed();
  return text.size() >= 10 ? text.left(10) : QStringLiteral("—");
}

QString ranged_file_path_from_history_item_v0(const HistoryItem& item) {
  if (item.target_pdf_path.isEmpty()) return {};
  const QFileInfo info(item.target_pdf_path);
  return info.isFile() ? info.absoluteFilePath() : QString();
}

void reload_history_local_state_cache_v0() {
  state_store::with_state([](state_store::StateAccess& access) {
    access.reset_ranged_state_cache_v0();
    access.reset_ignored_state_cache_v0();
  });
}

void reload_changed_history_local_state() {
  state_store::with_state([](state_store::StateAccess& access) {
    access.reset_if_file_changed(state_store::StateFile::FILED);
    access.reset_if_file_changed(state_store::StateFile::IGNORED);
  });
}

HistoryGroupsCache::Key HistoryGroupsCache::current_key(const QString& account_scope) {
  return state_store::with_state([&](state_store::StateAccess& access) {
    using state_store::StateFile;
    return Key{account_scope,
               {access.change_count(StateFile::FILED), access.change_count(StateFile::IGNORED),
                access.change_count(StateFile::PENDING)},
               QTimeZone::systemTimeZoneId()};
  });
}

const std::vector<HistorySenderGroup>& HistoryGroupsCache::groups(const QString& account_scope) {
  // One scope for the check and the build: no other thread changes a document in between, and
  // the key taken after the build counts the build's own loads.
  state_store::with_state([&](state_store::StateAccess&) {
    const Key key = current_key(account_scope);
    if (key_ == key) return;
    build(key);
    key_ = current_key(account_scope);
  });
  return groups_;
}

bool HistoryGroupsCache::outdated(const QString& account_scope) const { return key_ != current_key(account_scope); }

void HistoryGroupsCache::build(const Key& key) {
  // Which of the filed, ignored and pending documents are those of the last build.
  std::array<bool, 3> unchanged{};
  if (key_ && key_->account_scope == key.account_scope && key_->time_zone == key.time_zone) {
    for (std::size_t document = 0; document < unchanged.size(); ++document) {
      unchanged[document] = key_->change_counts[document] == key.change_counts[document];
    }
  } else {
    items_ = {};
    built_groups_.clear();
  }
  key_.reset();
  if (!account_scopes::account_scope_is_reliable_v0(key.account_scope)) {
    items_ = {};
    built_groups_.clear();
    groups_.clear();
    return;
  }
  // The items of a changed document are made again, but for its unchanged entries.
  std::array<std::vector<HistoryItem>, 2> items;
  EntryReading reading{.read = DayOffsetInstantReader(),
                       .arena = std::make_shared<boost::json::monotonic_resource>()};
  state_store::with_state([&](state_store::StateAccess& access) {
    for (std::size_t document = 0; document < items.size(); ++document) {
      if (unchanged[document]) {
        items[document] = std::move(items_[document]);
        continue;
      }
      const bool ranged = document == 0;
      collect_items(ranged ? access.load_ranged_state_v0() : access.load_ignored_state_v0(), key.account_scope,
                    ranged ? HISTORY_STATUS_FILED : HISTORY_STATUS_IGNORED, reading, items[document],
                    EarlierItems(items_[document]));
    }
  });
  items_ = std::move(items);

  // A group whose items are those of the last build, in the same order, and whose display
  // names the pending queue cannot have changed is the last build's group.
  const ItemsBySender by_sender = items_by_sender({&items_[0], &items_[1]});
  std::vector<HistorySenderGroup> earlier_groups = std::move(groups_);
  const QHash<QString, BuiltGroup> earlier_built = std::move(built_groups_);
  std::vector<std::pair<QString, BuiltGroup>> built;
  std::vector<HistorySenderGroup> groups;
  built.reserve(static_cast<std::size_t>(by_sender.sender_keys.size()));
  groups.reserve(built.capacity());
  for (const QString& sender_key : by_sender.sender_keys) {
    const std::vector<const HistoryItem*>& sender_items = by_sender.items[sender_key];
    BuiltGroup group{.entries = {}, .index = groups.size()};
    group.entries.reserve(sender_items.size());
    for (const HistoryItem* item : sender_items) group.entries.push_back(item->raw_entry.get());
    const auto earlier = earlier_built.constFind(sender_key);
    if (unchanged[2] && earlier != earlier_built.constEnd() && earlier->entries == group.entries) {
      groups.push_back(std::move(earlier_groups[earlier->index]));
    } else {
      groups.push_back(group_of(sender_key, key.account_scope, copies_of(sender_items)));
    }
    built.emplace_back(sender_key, std::move(group));
  }
  std::stable_sort(built.begin(), built.end(), [&groups](const auto& left, const auto& right) {
    return instant_is_later(groups[left.second.index].last_action_at, groups[right.second.index].last_action_at);
  });
  built_groups_.clear();
  groups_.clear();
  groups_.reserve(built.size());
  for (auto& [sender_key, group] : built) {
    groups_.push_back(std::move(groups[group.index]));
    group.index = groups_.size() - 1;
    built_groups_.insert(sender_key, std::move(group));
  }
}

void reset_all_attachment_state_caches_v0() {
  state_store::with_state([](state_store::StateAccess& access) {
    access.reset_pending_state_cache_v0();
    access.reset_ranged_state_cache_v0();
    access.reset_ignored_state_cache_v0();
    access.reset_tracking_settings_cache_v0();
  });
}

std::optional<boost::json::object> ignored_source_snapshot_from_attachment_v0(
    const record_fields::RecordFields& attachment, const QString& sender, const QString& from_name) {
  const QString message_id = attachment.text("message_id");
  const QString attachment_id = attachment.text("attachment_id");
  if (message_id.isEmpty() || attachment_id.isEmpty()) return std::nullopt;
  QString filename = attachment.text("filename");
  QString extension = attachment.text("extension");
  if (extension.isEmpty()) extension = attachment.text("file_ext");
  while (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
  const QString full_name = attachment.text("full_name");
  if (filename.isEmpty() && !full_name.isEmpty()) {
    const qsizetype dot = full_name.lastIndexOf(QLatin1Char('.'));
    filename = dot < 0 ? full_name : full_name.left(dot);
    extension = dot < 0 ? QString() : full_name.mid(dot + 1);
  }
  const QString name =
      from_name.isEmpty() ? attachment_records::sender_from_name_for_history_v0(&attachment, sender) : from_name;
  QString subject = attachment.text("mail_subject");
  if (subject.isEmpty()) subject = attachment.text("subject");
  const QString address = sender.isEmpty() ? attachment.text("from_email") : sender;
  return boost::json::object{{"provider", attachment.text("provider").toStdString()},
                             {"mailbox", attachment.text("mailbox").toStdString()},
                             {"message_id", message_id.toStdString()},
                             {"attachment_id", attachment_id.toStdString()},
                             {"subject", subject.toStdString()},
                             {"filename", filename.toStdString()},
                             {"file_ext", extension.toStdString()},
                             {"from_name", name.toStdString()},
                             {"from_email", address.toStdString()}};
}

}  // namespace history_model
