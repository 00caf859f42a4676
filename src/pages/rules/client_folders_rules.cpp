// Resolution of paths and containment below the firm's root folder.

#include "pages/rules/client_folders_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace client_folders_page {

namespace {

// More link expansions than this on one path is a loop.
constexpr int MAX_LINK_EXPANSIONS = 40;

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity PATH_CASE = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity PATH_CASE = Qt::CaseSensitive;
#endif

// (root of the file system, components) of an absolute, "/"-separated path.
std::pair<QString, QStringList> split_absolute(const QString& absolute) {
  QString prefix = QStringLiteral("/");
  QString rest = absolute;
  if (absolute.size() >= 2 && absolute.at(1) == QLatin1Char(':')) {  // a Windows drive
    prefix = absolute.left(2) + QLatin1Char('/');
    rest = absolute.mid(2);
  } else if (absolute.startsWith(QLatin1String("//"))) {  // a Windows share: //server/share
    const QStringList parts = absolute.mid(2).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    prefix = QStringLiteral("//") + parts.mid(0, 2).join(QLatin1Char('/')) + QLatin1Char('/');
    return {prefix, parts.mid(2)};
  }
  return {prefix, rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)};
}

QString join(const QString& base, const QString& name) {
  return base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
}

QString parent_of(const QString& path, const QString& prefix) {
  if (path.size() <= prefix.size()) return prefix;
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < prefix.size() ? prefix : path.left(slash);
}

}  // namespace

std::optional<QString> resolve_path(const QString& path) {
  if (path.trimmed().isEmpty()) return std::nullopt;
  const QString absolute = QDir::fromNativeSeparators(QDir::current().absoluteFilePath(path));
  auto [prefix, pending] = split_absolute(absolute);
  QString current = prefix;
  int expansions = 0;
  while (!pending.isEmpty()) {
    const QString component = pending.takeFirst();
    if (component == QLatin1String(".")) continue;
    if (component == QLatin1String("..")) {
      current = parent_of(current, prefix);
      continue;
    }
    const QString next = join(current, component);
    const QFileInfo info(next);
    if (info.isSymLink()) {
      if (++expansions > MAX_LINK_EXPANSIONS) return std::nullopt;
      const QString target = QDir::fromNativeSeparators(QFile::symLinkTarget(next));
      if (target.isEmpty()) return std::nullopt;
      auto [target_prefix, target_components] = split_absolute(target);
      prefix = target_prefix;
      current = target_prefix;
      pending = target_components + pending;
      continue;
    }
    if (!info.exists()) {
      // The missing tail is kept as written, "." and ".." folded by text.
      return QDir::cleanPath(join(current, (QStringList{component} + pending).join(QLatin1Char('/'))));
    }
    current = next;
  }
  return current;
}

bool is_path_inside_root(const QString& candidate, const QString& root) {
  const auto resolved_candidate = resolve_path(candidate);
  const auto resolved_root = resolve_path(root);
  if (!resolved_candidate || !resolved_root) return false;
  const auto [candidate_prefix, candidate_parts] = split_absolute(*resolved_candidate);
  const auto [root_prefix, root_parts] = split_absolute(*resolved_root);
  if (QString::compare(candidate_prefix, root_prefix, PATH_CASE) != 0) return false;
  if (root_parts.size() > candidate_parts.size()) return false;
  for (qsizetype index = 0; index < root_parts.size(); ++index)
    if (QString::compare(root_parts[index], candidate_parts[index], PATH_CASE) != 0) return false;
  return true;
}

}  // namespace client_folders_page
