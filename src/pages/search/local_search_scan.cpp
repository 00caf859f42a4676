// The read-only walk of the firm's folder names: client folders, then each client's tree breadth
// first. Each entry is examined once; a non-link child's resolved path is its parent's resolved
// path and its name. Each folder is entered once, by its identity on the file system: the root
// and the client folders count as entered from the start, and a folder met again (through a
// link, or a second link to one folder) is recorded under its own name but not walked.

#include "pages/rules/client_folders_internal.h"
#include "pages/rules/client_folders_rules.h"
#include "pages/search/local_search_index.h"
#include "pages/search/local_search_records.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>

#include <deque>
#include <iterator>
#include <vector>

namespace global_local_search_page {

namespace {

using client_folders_page::NodeKind;
using client_folders_page::NodeStatus;

struct PendingFolder {
  QString path;  // as reached (through links under their names)
  QString relative_path;
  QString resolved;
  int depth = 1;
};

// One child examined: its kind with links followed, its time, its resolved path and the
// identity of what it names.
struct Child {
  NodeKind kind = NodeKind::missing;
  double mtime = 0;
  QString resolved;
  bool is_link = false;
  QString identity;
};

// Modification times as local ISO texts to the second; the zone's offset is looked up once per
// quarter of an hour (zones change their offset on such boundaries), not once per entry.
class LocalTimes {
 public:
  QString iso(double seconds) {
    if (!(seconds > 0) || seconds > 1e12) return {};
    const qint64 whole = static_cast<qint64>(seconds);
    const qint64 quarter = whole / 900;
    auto offset = offsets_.constFind(quarter);
    if (offset == offsets_.constEnd())
      offset = offsets_.insert(quarter, QDateTime::fromSecsSinceEpoch(quarter * 900).offsetFromUtc());
    const qint64 local = whole + *offset;
    const QDate date = QDate(1970, 1, 1).addDays(local / 86400);
    const int of_day = static_cast<int>(local % 86400);
    if (!date.isValid()) return {};
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", date.year(), date.month(), date.day(), of_day / 3600,
                             of_day / 60 % 60, of_day % 60);
  }

 private:
  QHash<qint64, int> offsets_;
};

class Walk {
 public:
  Walk(QString resolved_root, const std::atomic<bool>* stop) : root_(std::move(resolved_root)), stop_(stop) {}

  CabinetScan run(int max_depth) {
    const auto names = read_names(root_);
    if (!names) return {.incomplete = true};
    entered_.insert(client_folders_page::examine_node(root_, true).identity);
    struct Client {
      QString name;
      QString path;
      Child child;
    };
    std::vector<Client> clients;
    for (const QString& name : *names) {
      if (name.startsWith(QLatin1Char('.'))) continue;
      const QString path = client_folders_page::join_path(root_, name);
      auto child = examine(path, path);
      if (!child || child->kind != NodeKind::folder) continue;
      entered_.insert(child->identity);
      clients.push_back({name, path, std::move(*child)});
    }
    QSet<QString> walked_clients;
    for (const Client& client : clients) {
      add_folder_record(QStringLiteral("client:"), QStringLiteral("client_folder"), QStringLiteral("Dossier client"),
                        client.name, client.name, client.name, client.child);
      if (walked_clients.contains(client.child.identity)) continue;  // a second name of one client folder
      walked_clients.insert(client.child.identity);
      std::deque<PendingFolder> queue{{.path = client.path, .relative_path = client.name, .resolved = client.child.resolved}};
      while (!queue.empty()) {
        if (stop_ != nullptr && stop_->load()) return {.records = std::move(records_), .incomplete = true};
        PendingFolder folder = std::move(queue.front());
        queue.pop_front();
        list_folder(folder, client.name, max_depth, queue);
      }
    }
    return {.records = std::move(records_), .incomplete = incomplete_};
  }

 private:
  // The names of a folder; one the system cannot decode leaves the walk incomplete.
  std::optional<QStringList> read_names(const QString& folder) {
    QStringList undecodable;
    auto names = client_folders_page::read_folder_names(folder, &undecodable);
    if (!undecodable.isEmpty()) incomplete_ = true;
    return names;
  }

  // The child at `path` whose resolved path, unless it is a link, is `plain_resolved`; none for a
  // link that is not accepted or an entry that cannot be examined (which marks the walk
  // incomplete).
  std::optional<Child> examine(const QString& path, const QString& plain_resolved) {
    const NodeStatus status = client_folders_page::examine_node(path, false);
    if (status.error_type) {
      if (status.error_type != QLatin1String("FileNotFoundError")) incomplete_ = true;
      return std::nullopt;
    }
    if (status.kind != NodeKind::link) {
      return Child{.kind = status.kind, .mtime = status.mtime, .resolved = plain_resolved, .identity = status.identity};
    }
    if (!client_folders_page::classify_symlink(path, root_).first) return std::nullopt;
    const NodeStatus target = client_folders_page::examine_node(path, true);
    if (target.error_type) return std::nullopt;  // a dangling link whose target would lie inside
    const auto resolved = client_folders_page::resolve_path(path);
    if (!resolved) return std::nullopt;
    return Child{.kind = target.kind, .mtime = target.mtime, .resolved = *resolved, .is_link = true, .identity = target.identity};
  }

  void list_folder(const PendingFolder& folder, const QString& client, int max_depth, std::deque<PendingFolder>& queue) {
    if (folder.depth > max_depth) {
      incomplete_ = true;
      return;
    }
    const auto names = read_names(folder.path);
    if (!names) {
      incomplete_ = true;
      return;
    }
    // Records in listing order; then the real folders claim their identity before the links.
    std::vector<std::pair<QString, Child>> folders;
    std::vector<std::pair<QString, Child>> links;
    for (const QString& name : *names) {
      if (name.startsWith(QLatin1Char('.'))) continue;
      const QString path = client_folders_page::join_path(folder.path, name);
      auto child = examine(path, client_folders_page::join_path(folder.resolved, name));
      if (!child) continue;
      const QString relative = relative_of(folder, name);
      if (child->kind == NodeKind::folder) {
        add_folder_record(QStringLiteral("subdir:"), QStringLiteral("cabinet_subfolder"), QStringLiteral("Sous-dossier"),
                          name, client, relative, *child);
        (child->is_link ? links : folders).emplace_back(name, std::move(*child));
      } else if (child->kind == NodeKind::file) {
        add_file_record(name, client, folder.relative_path, relative, *child);
      }
    }
    folders.insert(folders.end(), std::make_move_iterator(links.begin()), std::make_move_iterator(links.end()));
    for (const auto& [name, child] : folders) {
      if (entered_.contains(child.identity)) continue;
      entered_.insert(child.identity);
      queue.push_back({.path = client_folders_page::join_path(folder.path, name),
                       .relative_path = relative_of(folder, name),
                       .resolved = child.resolved,
                       .depth = folder.depth + 1});
    }
  }

  static QString relative_of(const PendingFolder& folder, const QString& name) {
    QString relative = folder.relative_path + QLatin1Char('/') + name;
    return relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
  }

  // A client folder (its relative path its name) or a sub-folder.
  void add_folder_record(const QString& id_prefix, const QString& source, const QString& status, const QString& name,
                         const QString& client, const QString& relative, const Child& child) {
    const bool is_client = source == QLatin1String("client_folder");
    auto [date, msecs] = dated(child.mtime);
    SearchRecord record{.record_id = id_prefix + relative,
                        .source_type = source,
                        .name = name,
                        .status_label = status,
                        .sender_or_client = client,
                        .date_iso = std::move(date),
                        .account_label = QStringLiteral("—"),
                        .client = client,
                        .subfolder = is_client ? QString() : relative,
                        .relative_path = relative,
                        .local_path = child.resolved,
                        .can_open_folder = true,
                        .can_navigate_client_folders = true,
                        .file_exists = true,
                        .dedupe_key = QStringLiteral("dir:") + child.resolved};
    record.date_msecs = msecs;
    finish_search_record(record, is_client ? QStringList{name, client, status} : QStringList{name, client, relative, status},
                         normalizer_);
    records_.append(std::move(record));
  }

  void add_file_record(const QString& name, const QString& client, const QString& folder_relative, const QString& relative,
                       const Child& child) {
    auto [date, msecs] = dated(child.mtime);
    SearchRecord record{.record_id = QStringLiteral("file:") + relative,
                        .source_type = QStringLiteral("cabinet_file"),
                        .name = name,
                        .status_label = QStringLiteral("Fichier du cabinet"),
                        .sender_or_client = client,
                        .date_iso = std::move(date),
                        .account_label = QStringLiteral("—"),
                        .client = client,
                        .subfolder = folder_relative,
                        .relative_path = relative,
                        .local_path = child.resolved,
                        .extension = extension_from_name(name),
                        .can_open_file = true,
                        .can_open_folder = true,
                        .can_navigate_client_folders = true,
                        .file_exists = true,
                        .dedupe_key = QStringLiteral("path:") + child.resolved};
    record.date_msecs = msecs;
    finish_search_record(record, {name, client, folder_relative, record.extension, record.status_label}, normalizer_);
    records_.append(std::move(record));
  }

  // The local date and its milliseconds since the epoch; none without a readable time.
  std::pair<QString, std::optional<qint64>> dated(double mtime) {
    QString iso = times_.iso(mtime);
    if (iso.isEmpty()) return {};
    return {std::move(iso), static_cast<qint64>(mtime) * 1000};
  }

  QString root_;
  const std::atomic<bool>* stop_;
  LocalTimes times_;
  TextNormalizer normalizer_;
  QList<SearchRecord> records_;
  QSet<QString> entered_;  // identities of the folders entered
  bool incomplete_ = false;
};

}  // namespace

CabinetScan scan_cabinet_names_readonly(const QString& cabinet_root_setting, int max_depth,
                                        const std::atomic<bool>* stop) {
  const auto root = client_folders_page::resolve_cabinet_root(cabinet_root_setting);
  if (!root) return {};
  const auto resolved = client_folders_page::resolve_path(*root);
  if (!resolved) return {.incomplete = true};
  if (client_folders_page::examine_node(*resolved, true).kind != NodeKind::folder) return {};
  return Walk(*resolved, stop).run(max_depth);
}

}  // namespace global_local_search_page
