// Resolution of paths and containment below the firm's root folder.

#include "pages/rules/client_folders_rules.h"

#include "pages/rules/client_folders_internal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace client_folders_page {

namespace {

// More link expansions than this on one path is a loop.
constexpr int MAX_LINK_EXPANSIONS = 40;

Qt::CaseSensitivity case_rule(PathStyle style) {
  return style == PathStyle::windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

// An absolute POSIX path starts with "/", not a letter, so split_absolute can call this without
// knowing the path style.
bool has_drive(const QString& path) {
  return path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter();
}

// The absolute, "/"-separated form of a path: Windows rules take "\" as a separator and a drive
// or a share as already absolute.
QString absolute_form(const QString& path, PathStyle style) {
  if (style == PathStyle::windows) {
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if ((has_drive(slashed) && slashed.mid(2, 1) == QLatin1String("/")) || slashed.startsWith(QLatin1String("//")))
      return slashed;
    if (has_drive(slashed)) return slashed.left(2) + QLatin1Char('/') + slashed.mid(2);
  }
  // A relative path is taken from the process's current folder, so its result depends on that
  // folder at the time of the call.
  return QDir::fromNativeSeparators(QDir::current().absoluteFilePath(path));
}

}  // namespace

// (root of the file system, components) of an absolute, "/"-separated path.
std::pair<QString, QStringList> split_absolute(const QString& absolute) {
  QString prefix = QStringLiteral("/");
  QString rest = absolute;
  if (has_drive(absolute)) {
    // "C:/a/b" splits into the prefix "C:/" and the components "a" and "b".
    prefix = absolute.left(2) + QLatin1Char('/');
    rest = absolute.mid(2);
  } else if (absolute.startsWith(QLatin1String("//"))) {  // a Windows share: //server/share
    const QStringList parts = absolute.mid(2).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Server and share both belong to the prefix: "//server/share/a" leaves the single component
    // "a", and ".." cannot climb above the share.
    prefix = QStringLiteral("//") + parts.mid(0, 2).join(QLatin1Char('/')) + QLatin1Char('/');
    return {prefix, parts.mid(2)};
  }
  return {prefix, rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)};
}

QString join_path(const QString& base, const QString& name) {
  // Prefixes already end in "/". Adding another would turn "/" and "a" into "//a", which
  // split_absolute reads as a share.
  return base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
}

namespace {

// Does not go above the prefix: "/a/b" gives "/a", while "/a" and "/" both give "/".
QString parent_of(const QString& path, const QString& prefix) {
  if (path.size() <= prefix.size()) return prefix;
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < prefix.size() ? prefix : path.left(slash);
}

}  // namespace

// Walks the path one component at a time: current holds the part already resolved, free of links
// and dots, and pending holds what is still to be read.
std::optional<QString> resolve_path(const QString& path, PathStyle style) {
  if (path.trimmed().isEmpty()) return std::nullopt;
  auto [prefix, pending] = split_absolute(absolute_form(path, style));
  QString current = prefix;
  int expansions = 0;
  while (!pending.isEmpty()) {
    const QString component = pending.takeFirst();
    if (component == QLatin1String(".")) continue;
    if (component == QLatin1String("..")) {
      // current has had its links followed, so ".." after a link leads to the parent of the link's
      // target, not of the link.
      current = parent_of(current, prefix);
      continue;
    }
    const QString next = join_path(current, component);
    const QFileInfo info(next);
    if (info.isSymLink()) {
      // The count runs over the whole path, so links that point at one another end here instead of
      // looping forever.
      if (++expansions > MAX_LINK_EXPANSIONS) return std::nullopt;
      const QString target = QDir::fromNativeSeparators(QFile::symLinkTarget(next));
      if (target.isEmpty()) return std::nullopt;
      auto [target_prefix, target_components] = split_absolute(target);
      // symLinkTarget gives an absolute path, so the walk restarts at the target's own root. With
      // "/a/l" linking to "/b/c" and "d" left to read, pending becomes "b", "c", "d". The prefix
      // changes too, so that a later ".." stops at the right drive or share.
      prefix = target_prefix;
      current = target_prefix;
      pending = target_components + pending;
      continue;
    }
    if (!info.exists()) {
      // The missing tail is kept as written, "." and ".." folded by text.
      return QDir::cleanPath(join_path(current, (QStringList{component} + pending).join(QLatin1Char('/'))));
    }
    current = next;
  }
  return current;
}

bool resolved_inside(const QString& resolved_candidate, const QString& resolved_root, PathStyle style) {
  const auto [candidate_prefix, candidate_parts] = split_absolute(resolved_candidate);
  const auto [root_prefix, root_parts] = split_absolute(resolved_root);
  const Qt::CaseSensitivity rule = case_rule(style);
  if (QString::compare(candidate_prefix, root_prefix, rule) != 0) return false;
  if (root_parts.size() > candidate_parts.size()) return false;
  // Comparing whole components keeps "/data/clients2" out of "/data/clients", which a comparison
  // of text beginnings would let in. Equal paths count as inside.
  for (qsizetype index = 0; index < root_parts.size(); ++index)
    if (QString::compare(root_parts[index], candidate_parts[index], rule) != 0) return false;
  return true;
}

bool is_path_inside_root(const QString& candidate, const QString& root, PathStyle style) {
  const auto resolved_candidate = resolve_path(candidate, style);
  const auto resolved_root = resolve_path(root, style);
  if (!resolved_candidate || !resolved_root) return false;
  return resolved_inside(*resolved_candidate, *resolved_root, style);
}

std::optional<QString> resolve_cabinet_root(const QString& setting) {
  QString text = setting.trimmed();
  if (text.isEmpty()) return std::nullopt;
  // "~" expands alone or before a separator; a form such as "~name" stays an ordinary relative
  // name.
  if (text == QLatin1String("~") || text.startsWith(QLatin1String("~/")) || text.startsWith(QLatin1String("~\\")))
    text = QDir::homePath() + text.mid(1);
  if (auto resolved = resolve_path(text)) return resolved;
  // Reached when links cannot be resolved, for instance in a loop; the path is then cleaned as
  // text without following them.
  const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(text));
  if (absolute.isEmpty()) return std::nullopt;
  return absolute;
}

QString relative_display(const QString& path, const QString& root, PathStyle style) {
  // Works on the text without following links, so it still gives a name when resolving fails:
  // "/x/a/../b" gives "b".
  const auto last_component = [&] {
    const QStringList parts = split_absolute(absolute_form(path, style)).second;
    QStringList kept;
    for (const QString& part : parts)
      if (part == QLatin1String("..")) {
        if (!kept.isEmpty()) kept.removeLast();
      } else if (part != QLatin1String(".")) {
        kept.append(part);
      }
    return path.trimmed().isEmpty() || kept.isEmpty() ? QStringLiteral("—") : kept.last();
  };
  const auto resolved_path = resolve_path(path, style);
  const auto resolved_root = resolve_path(root, style);
  if (!resolved_path || !resolved_root || !resolved_inside(*resolved_path, *resolved_root, style))
    return last_component();
  // Containment was checked above, so the path has at least as many components as the root. Below
  // "/srv/c", "/srv/c/a/b.pdf" loses its first two and leaves "a/b.pdf".
  const QStringList below = split_absolute(*resolved_path).second.mid(split_absolute(*resolved_root).second.size());
  if (below.isEmpty()) return QStringLiteral(".");
  return below.join(style == PathStyle::windows ? QLatin1Char('\\') : QLatin1Char('/'));
}

}  // namespace client_folders_page
