// The client-folder listings in natural order, link classification, trace lines and the texts
// shown for sizes, dates and entry types.

#include "foundation/unicode_case_folding.h"
#include "pages/rules/client_folders_internal.h"
#include "pages/rules/client_folders_rules.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace client_folders_page {

// Turns folders on disk into sorted rows, and their values into display texts. Both listings
// resolve the root, check that the folder exists and can be opened, walk its visible children,
// judge links against the resolved root and sort by natural key. They differ on a link that may
// not be followed: the client listing drops it with a trace line, while the browse listing keeps
// it as an inaccessible row whose reason later selects its label.
Q_LOGGING_CATEGORY(client_folders_category, "zorva.client_folders", QtWarningMsg)

const QLoggingCategory& client_folders_log() { return client_folders_category(); }

void trace(const QString& text) {
  if (!client_folders_category().isInfoEnabled()) return;
  QString line;
  line.reserve(text.size());
  for (const QChar character : text) {
    if (character.category() == QChar::Other_Control || character == QChar::LineSeparator ||
        character == QChar::ParagraphSeparator)
      line += QStringLiteral("\\u%1").arg(character.unicode(), 4, 16, QLatin1Char('0'));
    else
      line += character;
  }
  // noquote() stops QDebug from adding quotes and escaping the backslashes a second time.
  qCInfo(client_folders_category).noquote() << LOG_PREFIX << line;
}

std::strong_ordering NaturalKeyPart::operator<=>(const NaturalKeyPart& other) const {
  if (is_text != other.is_text) return is_text <=> other.is_text;  // a number before text
  // With leading zeros gone, fewer digits means a smaller number: "2" comes before "10" by length,
  // and equal lengths compare digit by digit. No conversion to an integer takes place, so long
  // digit runs cannot overflow.
  if (!is_text && value.size() != other.value.size()) return value.size() <=> other.value.size();
  const int order = QString::compare(value, other.value, Qt::CaseSensitive);
  return order <=> 0;
}

// When one key is the beginning of the other, the shorter comes first: "Client" sorts before
// "Client2".
std::strong_ordering NaturalSortKey::operator<=>(const NaturalSortKey& other) const {
  return std::lexicographical_compare_three_way(parts.begin(), parts.end(), other.parts.begin(), other.parts.end());
}

// Cuts the folded text wherever digits and other characters meet: "A012b" gives the text "a", the
// number "12" and the text "b".
NaturalSortKey natural_sort_key(const QString& text) {
  const QString folded = unicode_case_folding::fold_case(text);
  NaturalSortKey key;
  QString piece;
  bool piece_is_digits = false;
  const auto flush = [&] {
    // Covers empty text and text that starts with a digit, where the flag changes before anything
    // has been collected.
    if (piece.isEmpty()) return;
    if (piece_is_digits) {
      // The last digit is kept even when it is zero, so "000" becomes "0" and not an empty value.
      qsizetype zeros = 0;
      while (zeros + 1 < piece.size() && piece.at(zeros) == QLatin1Char('0')) ++zeros;
      piece = piece.mid(zeros);
    }
    key.parts.append({.is_text = !piece_is_digits, .value = piece});
    piece.clear();
  };
  for (const QChar character : folded) {
    const bool digit = character.category() == QChar::Number_DecimalDigit;
    // The flush must come before the flag changes, because it labels the finished piece with the
    // old value.
    if (digit != piece_is_digits) flush();
    piece_is_digits = digit;
    // Decimal digits of other scripts are rewritten as 0 to 9, so they compare by value with
    // ordinary ones.
    piece += digit ? QChar(u'0' + character.digitValue()) : character;
  }
  flush();
  return key;
}

namespace {

// Each direct child of a folder with the type the listing gives (examined further by Qt only
// when the listing does not say), hidden names skipped.
template <typename Visit>
void for_each_visible_child(const QString& folder, Visit visit) {
  // Hidden and system entries are requested so that the leading dot alone decides what is skipped,
  // and so that dangling links are seen too. The order is unspecified; callers sort the result.
  QDirIterator children(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  while (children.hasNext()) {
    children.next();
    const QFileInfo info = children.fileInfo();
    const QString name = info.fileName();
    if (name.startsWith(QLatin1Char('.'))) continue;
    visit(name, info);
  }
}

// Takes the root already resolved, so a listing resolves it once rather than for each link.
std::pair<bool, QString> classify_against(const QString& entry, const std::optional<QString>& resolved_root) {
  const NodeStatus status = examine_node(entry, false);
  // An entry that has vanished is not a permission problem: its kind is not a link, so it passes
  // as accessible.
  if (status.error_type && status.error_type != QLatin1String("FileNotFoundError") &&
      status.error_type != QLatin1String("NotADirectoryError"))
    return {false, QStringLiteral("permission")};
  if (status.kind != NodeKind::link) return {true, QString()};
  // A missing target still resolves, so a dangling link is judged by where it points. "broken" is
  // left for link loops, unreadable targets and an unresolved root.
  const auto target = resolve_path(entry);
  if (!target || !resolved_root) return {false, QStringLiteral("broken")};
  if (resolved_inside(*target, *resolved_root, NATIVE_PATH_STYLE)) return {true, QStringLiteral("internal")};
  return {false, QStringLiteral("external")};
}

// The time with links followed, else of the link itself, else 0.
double safe_mtime(const QString& path) {
  // The second pass serves dangling links, whose target has no time to read.
  for (const bool follow : {true, false}) {
    const NodeStatus status = examine_node(path, follow);
    if (!status.error_type) return status.mtime;
  }
  return 0;
}

std::pair<int, int> count_children(const QString& folder, const std::optional<QString>& resolved_root) {
  int folders = 0;
  int files = 0;
  for_each_visible_child(folder, [&](const QString&, const QFileInfo& info) {
    // Links leading outside the root are not counted. isDir() and isFile() follow the remaining
    // links, so a dangling one adds to neither count.
    if (info.isSymLink() && !classify_against(info.filePath(), resolved_root).first) return;
    if (info.isDir())
      ++folders;
    else if (info.isFile())
      ++files;
  });
  return {folders, files};
}

QString extension_of(const QString& name) {
  // "archive.tar.gz" gives "gz"; a name without a dot, or ending in one, gives an empty text.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// Stable sort by a key computed once per item.
template <typename Item, typename KeyOf>
void sort_by_key(QList<Item>& items, KeyOf key_of) {
  using Key = decltype(key_of(items.front()));
  QList<std::pair<Key, qsizetype>> keyed;
  keyed.reserve(items.size());
  // Keys are built once here because folding and splitting a name in every comparison would be
  // costly. The index leads back to the item after sorting.
  for (qsizetype index = 0; index < items.size(); ++index) keyed.append({key_of(items[index]), index});
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<Item> sorted;
  sorted.reserve(items.size());
  // Moving out of items is sound because each index occurs once in keyed.
  for (const auto& [key, index] : keyed) sorted.append(std::move(items[index]));
  items = std::move(sorted);
}

}  // namespace

std::pair<bool, QString> classify_symlink(const QString& entry, const QString& root) {
  return classify_against(entry, resolve_path(root));
}

QList<ClientFolderEntry> list_client_folders(const QString& root) {
  const auto resolved_root = resolve_path(root);
  // A root that does not exist still resolves, so it is this kind check that turns it away.
  if (!resolved_root || examine_node(*resolved_root, true).kind != NodeKind::folder) return {};
  if (const auto refusal = listing_refusal(*resolved_root)) {
    trace(QStringLiteral("list_client_folders denied (%1)").arg(*refusal));
    return {};
  }
  QList<ClientFolderEntry> clients;
  for_each_visible_child(*resolved_root, [&](const QString& name, const QFileInfo& info) {
    const QString path = join_path(*resolved_root, name);
    if (info.isSymLink()) {
      const auto [accessible, reason] = classify_against(path, resolved_root);
      if (!accessible) {
        trace(QStringLiteral("skip external/broken symlink name=%1 reason=%2").arg(name, reason));
        return;
      }
    }
    // isDir() follows links, so a link to a folder inside the root is listed as a client, while
    // files and dangling links are dropped.
    if (!info.isDir()) return;
    const auto [folders, files] = count_children(path, resolved_root);
    clients.append({.name = name, .path = path, .subdir_count = folders, .file_count = files, .mtime = safe_mtime(path)});
  });
  sort_by_key(clients, [](const ClientFolderEntry& client) { return natural_sort_key(client.name); });
  return clients;
}

QList<BrowseEntry> list_directory_entries(const QString& folder, const QString& root) {
  const auto resolved_folder = resolve_path(folder);
  const auto resolved_root = resolve_path(root);
  if (!resolved_folder || !resolved_root) return {};
  // The comparison uses resolved forms, so a folder reached through ".." or a link is judged by
  // where it really lies.
  if (!resolved_inside(*resolved_folder, *resolved_root, NATIVE_PATH_STYLE)) {
    trace(QStringLiteral("list_directory_entries refused outside root"));
    return {};
  }
  if (examine_node(*resolved_folder, true).kind != NodeKind::folder) return {};
  // From here on the folder is used as the caller wrote it, which keeps the row paths in the
  // caller's spelling.
  if (const auto refusal = listing_refusal(folder)) {
    trace(QStringLiteral("list_directory_entries denied (%1)").arg(*refusal));
    return {};
  }
  QList<BrowseEntry> entries;
  for_each_visible_child(folder, [&](const QString& name, const QFileInfo& info) {
    const QString path = join_path(folder, name);
    if (info.isSymLink()) {
      const auto [accessible, reason] = classify_against(path, resolved_root);
      if (!accessible) {
        // The row keeps is_dir false, so a refused link sorts among the files even when it points
        // to a folder.
        entries.append({.name = name, .path = path, .mtime = safe_mtime(path), .accessible = false, .reason = reason});
        return;
      }
    }
    // Links are followed here, so an accepted link shows the type, size and time of its target.
    const NodeStatus status = examine_node(path, true);
    const bool missing = status.error_type == QLatin1String("FileNotFoundError");
    if (status.error_type && info.isSymLink()) {
      if (!missing)
        entries.append({.name = name, .path = path, .accessible = false, .reason = QStringLiteral("permission")});
      return;  // a dangling link whose target would lie inside the root
    }
    if (missing && (info.isDir() || info.isFile())) {
      // Gone between the listing and its examination: the type the listing gave, without size
      // or time.
      entries.append({.name = name, .path = path, .is_dir = info.isDir(), .extension = info.isDir() ? QString() : extension_of(name)});
    } else if (status.error_type) {
      entries.append({.name = name, .path = path, .accessible = false, .reason = QStringLiteral("permission")});
    } else if (status.kind == NodeKind::folder) {
      entries.append({.name = name, .path = path, .is_dir = true, .mtime = status.mtime});
    } else if (status.kind == NodeKind::file) {
      // A socket, pipe or device matches none of these branches and gets no row.
      entries.append(
          {.name = name, .path = path, .size_bytes = status.size, .mtime = status.mtime, .extension = extension_of(name)});
    }
  });
  // Names the system cannot decode cannot be opened: shown as inaccessible under a lossy name.
  QStringList undecodable;
  // The returned names are ignored, since the walk above has already handled them; this second
  // reading serves to collect the lossy names.
  read_folder_names(folder, &undecodable);
  for (const QString& name : undecodable)
    if (!name.startsWith(QLatin1Char('.')))
      entries.append({.name = name, .path = join_path(folder, name), .accessible = false, .reason = QStringLiteral("permission")});
  // false sorts before true, so negating is_dir puts folders first; the natural key decides within
  // each group.
  sort_by_key(entries, [](const BrowseEntry& entry) { return std::pair(!entry.is_dir, natural_sort_key(entry.name)); });
  return entries;
}

QString format_size(std::optional<qint64> bytes) {
  if (!bytes || *bytes < 0) return QStringLiteral("—");
  static const char* const units[] = {"o", "Ko", "Mo", "Go", "To"};
  double amount = static_cast<double>(*bytes);
  int unit = 0;
  // 2621440 bytes become 2560, then 2.5, and print as "2.5 Mo". The bound on unit stops at the
  // last name, so larger amounts stay in "To".
  while (amount >= 1024 && unit + 1 < 5) {
    amount /= 1024;
    ++unit;
  }
  // Plain bytes are printed from the integer, without a decimal.
  if (unit == 0) return QStringLiteral("%1 o").arg(*bytes);
  return QStringLiteral("%1 %2").arg(amount, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString format_mtime(double seconds) {
  // The limits come before the cast because converting NaN, an infinity or a value too large for
  // qint64 is undefined. Zero is also what the listings store for an unreadable time.
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > 1e14) return QStringLiteral("—");
  const QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds));
  if (!local.isValid()) return QStringLiteral("—");
  return local.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString entry_type_label(const BrowseEntry& entry) {
  // Accessibility is tested first because an inaccessible row has no reliable type: its is_dir and
  // extension keep their defaults.
  if (!entry.accessible) {
    if (entry.reason == QLatin1String("external")) return QStringLiteral("Lien (hors racine)");
    if (entry.reason == QLatin1String("broken")) return QStringLiteral("Lien (brisé)");
    if (entry.reason == QLatin1String("permission")) return QStringLiteral("Inaccessible");
    return QStringLiteral("Non accessible");
  }
  if (entry.is_dir) return QStringLiteral("Dossier");
  if (!entry.extension.isEmpty()) return QStringLiteral("Fichier (%1)").arg(entry.extension);
  return QStringLiteral("Fichier");
}

}  // namespace client_folders_page
