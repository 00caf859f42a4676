#pragma once
// The history view's model: the pieces of one mail account that were filed or ignored, read
// from the local filed and ignored state files without any mail access, grouped by sender,
// ordered newest first, limited to a period and searched; the labels the view shows; and the
// source block that an ignored entry keeps of the mail its attachment came from.
//
// Times are compared as instants: a stored date-time with an offset (or "Z") and a local one
// without offset compare by the moment they name. An item whose dates all fail to read has no
// action time (an invalid QDateTime): it is never inside a limited period and sorts last.

#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking/record_fields.h"

#include <QDateTime>
#include <QString>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QByteArray>
#include <QHash>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace history_model {

inline const QString HISTORY_STATUS_FILED = QStringLiteral("ranged");
inline const QString HISTORY_STATUS_IGNORED = QStringLiteral("ignored");

struct HistoryItem {
  QString item_id;
  QString status;  // HISTORY_STATUS_FILED or HISTORY_STATUS_IGNORED
  QString original_filename;
  QString sender;
  QString mail_date;
  QString action_date;
  QString destination_folder;  // filed only
  QString target_pdf_path;     // filed only
  QString account_scope;
  // A copy of the whole entry, shared by the copies of the item; null for none.
  std::shared_ptr<const boost::json::value> raw_entry;
  // The action time, set when the model builds the item so that it is read once; computed
  // from the fields above when absent.
  std::optional<QDateTime> action_time;
};

struct HistorySenderGroup {
  QString email;
  QString display_name;
  QString account_scope;
  int ranged_count = 0;
  int ignored_count = 0;
  QDateTime last_action_at;  // invalid when no item has a known action time
  std::vector<HistoryItem> items;  // newest action first
};

struct HistoryPeriodOption {
  QString key;
  QString label;
  std::optional<int> days;  // none: no limit
};

// "30", "90", "120", "365" and "all", in this order.
const std::vector<HistoryPeriodOption>& history_period_options();
// The option the view preselects: 90 days.
inline constexpr int HISTORY_DEFAULT_PERIOD_DAYS = 90;

struct HistoryScopeSources {
  // The account scope of the older single-account configuration; may raise.
  std::function<QString()> older_configuration_scope = [] {
    return mail_scan_readonly_adapter::get_readonly_scan_account_scope_v0();
  };
};

// The scope the history shows: the active registry account's, else the process-wide active
// scope, else (with real data shown) the older configuration's; "" without mail accounts.
QString history_active_account_scope_v0(bool real_data_shown, const HistoryScopeSources& sources = {});

HistoryItem history_item_from_ranged_entry_v0(const QString& key, const boost::json::object& entry);
HistoryItem history_item_from_ignored_entry_v0(const QString& key, const boost::json::object& entry);

// The first of action date, mail date and the raw entry's ranged_at, ignored_at, handled_at,
// created_at that reads as a mail date-time, as a UTC instant; invalid when none does.
QDateTime history_item_action_datetime_v0(const HistoryItem& item);

// Filed, then ignored entries of an equivalent scope, grouped by normalised sender; no group
// for an unreliable scope.
std::vector<HistorySenderGroup> build_history_groups_v0(const QString& account_scope);

// A group with the same address, name and scope holding `items`, newest first, its counts
// and latest action time recomputed.
HistorySenderGroup regroup_history_items(const HistorySenderGroup& group, std::vector<HistoryItem> items);
// Newest latest action first, groups without a known action time last, ties in their order.
void sort_history_groups(std::vector<HistorySenderGroup>& groups);
// The same address, name, scope, counts and latest action time over the same items: of the
// same entry copies (shared, as the builds of HistoryGroupsCache share an unchanged entry's),
// keys and statuses. Holding the groups keeps their entries, so equal copies mean one entry.
bool same_history_group(const HistorySenderGroup& left, const HistorySenderGroup& right);

// Now defaults to the current local time.
bool history_item_within_period_v0(const HistoryItem& item, std::optional<int> days,
                                   const std::optional<QDateTime>& now = std::nullopt);
std::vector<HistorySenderGroup> filter_history_groups_by_period_v0(const std::vector<HistorySenderGroup>& groups,
                                                                   std::optional<int> days,
                                                                   const std::optional<QDateTime>& now = std::nullopt);

bool history_group_matches_query_v0(const HistorySenderGroup& group, const QString& query);

QString format_history_account_label_v0(const QString& scope);
QString format_history_period_label_v0(std::optional<int> days);
QString format_history_date_display_v0(const QString& value);

// Absolute path of the filed PDF when that file exists, else "".
QString ranged_file_path_from_history_item_v0(const HistoryItem& item);

// Forgets the filed and ignored states so that the next read comes from disk.
void reload_history_local_state_cache_v0();
// Forgets the filed and ignored states whose files changed since the store read or wrote them
// (state_store::StateAccess::reset_if_file_changed): the next read gives what a read from disk
// would, without parsing an unchanged file again.
void reload_changed_history_local_state();

// The groups of build_history_groups_v0, built again only when the scope, the filed, ignored or
// pending document (the display names read the pending queue) or the local time zone changed
// since the last build; otherwise the same groups as that build. After a change of the filed or
// ignored document only, the items of the unchanged entries and the groups whose items are all
// unchanged are taken over from the last build: the same groups as a whole build, in its order.
class HistoryGroupsCache {
 public:
  const std::vector<HistorySenderGroup>& groups(const QString& account_scope);
  // The next groups() call builds them again.
  bool outdated(const QString& account_scope) const;

 private:
  struct Key {
    QString account_scope;
    std::array<std::uint64_t, 3> change_counts{};  // filed, ignored, pending
    QByteArray time_zone;
    bool operator==(const Key&) const = default;
  };
  // The raw entries of a group's items, in the order the build collected them, and the
  // group's place in groups_.
  struct BuiltGroup {
    std::vector<const boost::json::value*> entries;
    std::size_t index = 0;
  };
  static Key current_key(const QString& account_scope);
  void build(const Key& key);
  std::optional<Key> key_;
  std::array<std::vector<HistoryItem>, 2> items_;  // filed, ignored: the last build's, in stored order
  QHash<QString, BuiltGroup> built_groups_;         // by normalised sender
  std::vector<HistorySenderGroup> groups_;
};
// Forgets the pending, filed, ignored and tracking-settings states.
void reset_all_attachment_state_caches_v0();

// None unless the attachment has both a message id and an attachment id. The from name is the
// given one, else the sender's own name; the address the given sender, else its `from_email`.
std::optional<boost::json::object> ignored_source_snapshot_from_attachment_v0(
    const record_fields::RecordFields& attachment, const QString& sender = {}, const QString& from_name = {});

}  // namespace history_model
