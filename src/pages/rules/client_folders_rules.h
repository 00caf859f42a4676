#pragma once
// How the system looks into the firm's client-folder tree without changing it: the resolution
// of a path (links followed, a missing tail kept), the containment test every page and the
// filing plan decide with, the classification of links, the two listings in natural order and
// the texts shown for sizes, dates, relative paths and entry types. Nothing here raises.

#include "foundation/console_tags.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <compare>
#include <optional>
#include <utility>

namespace client_folders_page {

inline constexpr const auto& LOG_PREFIX = console_tags::CLIENT_FOLDERS;

// The module's trace lines, informational, disabled unless the logging rules enable
// "zorva.client_folders".
const QLoggingCategory& client_folders_log();
// One trace line "{prefix} {text}", control characters escaped so it stays one line.
void trace(const QString& text);

// Which path rules apply: Windows compares components and drives without letter case and
// accepts "\" as separator. The build's own system unless a caller says otherwise.
enum class PathStyle { posix, windows };
#ifdef Q_OS_WIN
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::windows;
#else
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::posix;
#endif

struct ClientFolderEntry {
  QString name{};
  QString path{};  // the resolved root joined with the name; a link stays a link
  int subdir_count = 0;
  int file_count = 0;
  double mtime = 0;  // seconds since the epoch; 0 when it cannot be read
};

struct BrowseEntry {
  QString name{};
  QString path{};  // the folder as the caller passed it, joined with the name
  bool is_dir = false;
  std::optional<qint64> size_bytes{};
  double mtime = 0;
  bool accessible = true;
  QString reason{};     // "", "internal", "external", "broken" or "permission"
  QString extension{};  // lower case, files only
};

// One piece of a natural sort key: a run of digits (by value) or a piece of other text.
struct NaturalKeyPart {
  bool is_text = false;
  QString value{};  // the text, or the digits without leading zeros
  std::strong_ordering operator<=>(const NaturalKeyPart& other) const;
  bool operator==(const NaturalKeyPart& other) const = default;
};
struct NaturalSortKey {
  QList<NaturalKeyPart> parts{};
  std::strong_ordering operator<=>(const NaturalSortKey& other) const;
  bool operator==(const NaturalSortKey& other) const = default;
};

// Fully case-folded text split into digit runs and other pieces: "Client2" before "Client10",
// a number before text, "Dossier 007" equal to "Dossier 7".
NaturalSortKey natural_sort_key(const QString& text);

// The absolute path with symbolic links followed and "." and ".." removed; the part of the path
// that does not exist is appended as written (folded by text). None on a loop of links or an
// error of the system.
std::optional<QString> resolve_path(const QString& path, PathStyle style = NATIVE_PATH_STYLE);

// The root setting trimmed, "~" expanded and resolved; the plain absolute form when resolving
// fails; none for an empty setting. The folder need not exist.
std::optional<QString> resolve_cabinet_root(const QString& setting);

// True when the resolved candidate is the resolved root or lies below it, component by
// component; letter case ignored on Windows only, different Windows drives never inside one
// another; false when either path cannot be resolved. Neither path needs to exist.
bool is_path_inside_root(const QString& candidate, const QString& root, PathStyle style = NATIVE_PATH_STYLE);

// (accessible, reason): (true, "") for an entry that is not a link, (true, "internal") for a
// link resolving to the root or below it, (false, "external") outside, (false, "broken") for an
// unresolvable target or root, (false, "permission") when the system will not say.
std::pair<bool, QString> classify_symlink(const QString& entry, const QString& root);

// The visible client folders of the root (links outside the root and hidden names skipped), with
// their direct-children counts, in natural order; empty when the root cannot be listed.
QList<ClientFolderEntry> list_client_folders(const QString& root);

// The visible entries of a folder inside the root, folders first then natural order; links that
// may not be followed and entries that cannot be examined are listed as inaccessible. Empty for
// a folder outside the root, missing or refused.
QList<BrowseEntry> list_directory_entries(const QString& folder, const QString& root);

// The name of the error type that refuses listing the folder ("PermissionError",
// "FileNotFoundError", "NotADirectoryError", "OSError"); none when it can be listed.
std::optional<QString> listing_refusal(const QString& folder);

// "512 o", "1.5 Ko", "3.0 Mo"...; "—" for none or a negative count.
QString format_size(std::optional<qint64> bytes);
// "05/03/2024 14:07" in local time; "—" for 0, negative or unconvertible times.
QString format_mtime(double seconds);
// "." for the root, the relative path below it, the last component outside it, "—" without one.
QString relative_display(const QString& path, const QString& root, PathStyle style = NATIVE_PATH_STYLE);
// "Dossier", "Fichier (pdf)", "Fichier", "Lien (hors racine)", "Lien (brisé)", "Inaccessible"...
QString entry_type_label(const BrowseEntry& entry);

}  // namespace client_folders_page
