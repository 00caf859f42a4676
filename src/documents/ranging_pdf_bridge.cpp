// Names of the files the filing step writes: readable PDF names, the name guard, technical
// folder names and unique names.

#include "documents/ranging_pdf_bridge.h"

#include "foundation/path_containment.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <filesystem>

namespace ranging_pdf_bridge {

namespace {

const QString PDF_NAME_FORBIDDEN = QStringLiteral("\\/:*?\"<>|");
const QString PDF_NAME_STRIPPED = QStringLiteral(" ._");

QString strip_both_ends(const QString& text, const QString& characters) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && characters.contains(text.at(start))) ++start;
  while (end > start && characters.contains(text.at(end - 1))) --end;
  return text.mid(start, end - start);
}

bool is_windows_device_name(const QString& upper) {
  static const QStringList plain{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                 QStringLiteral("NUL")};
  if (plain.contains(upper)) return true;
  static const QRegularExpression numbered(QStringLiteral("^(COM|LPT)[1-9]$"));
  return numbered.match(upper).hasMatch();
}

QString last_component(const QString& name) {
  const qsizetype separator = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  return name.mid(separator + 1);
}

QString or_document(const QString& text) { return text.isEmpty() ? QStringLiteral("document") : text; }

// The stem's base and the counter to start from: "acte_5" gives ("acte", 5); a counter is 2 to 9
// or two or more digits without a leading zero, so "acte_1" and "acte_05" have none (0).
std::pair<QString, int> base_and_start(const QString& stem) {
  const QString trimmed = or_document(stem.trimmed());
  static const QRegularExpression counted(QStringLiteral("^(.*)_([2-9]|[1-9][0-9]+)$"),
                                          QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch match = counted.match(trimmed);
  if (!match.hasMatch()) return {trimmed, 0};
  bool fits = false;
  const int start = match.captured(2).toInt(&fits);
  if (!fits) return {trimmed, 0};
  return {or_document(match.captured(1).trimmed()), start};
}

// The counters to try, in order, for a stem.
template <typename IsFree>
std::optional<QString> first_free_counted(const QString& stem, IsFree is_free) {
  const auto [base, start] = base_and_start(stem);
  for (int counter = std::max(start, 2); counter < 10000; ++counter) {
    const QString candidate = base + QLatin1Char('_') + QString::number(counter);
    if (is_free(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

bool is_technical_dir_name(const QString& component) {
  const QString upper = component.toUpper();
  return TECHNICAL_DIR_NAMES.contains(component) || upper == QLatin1String("PDF") || upper == QLatin1String("ORIG");
}

bool path_has_technical_component(const QString& path) {
  const QStringList components =
      path_containment::normalized_absolute_path(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return std::any_of(components.begin(), components.end(), is_technical_dir_name);
}

bool name_taken(const QString& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path.toStdU16String(), error));
}

QString unique_ranged_filename_v0(const QString& directory, const QString& filename) {
  const QString folder = directory.isEmpty() ? QString() : path_containment::normalized_absolute_path(directory);
  const QString name = or_document(last_component(QString(filename).remove(QChar(u'\0'))).trimmed());
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const bool has_extension = dot > 0;
  const QString stem = or_document((has_extension ? name.left(dot) : name).trimmed());
  const QString extension = has_extension ? name.mid(dot) : QString();
  const auto is_free = [&](const QString& candidate_stem) {
    return !name_taken(QDir(folder).filePath(candidate_stem + extension));
  };
  if (folder.isEmpty() || is_free(stem)) return stem + extension;
  if (auto free_stem = first_free_counted(stem, is_free)) return *free_stem + extension;
  throw UniqueNameError(QStringLiteral("Impossible d'allouer un nom de fichier unique pour le rangement"));
}

QString unique_ranged_path_v0(const QString& target_path) {
  const QFileInfo target(path_containment::normalized_absolute_path(target_path));
  return QDir(target.path()).filePath(unique_ranged_filename_v0(target.path(), target.fileName()));
}

QString unique_ranged_stem_for_extensions_v0(const QString& directory, const QString& stem,
                                             const QStringList& extensions) {
  QStringList normalized;
  for (const QString& extension : extensions) {
    QString word = extension.trimmed().toLower();
    if (word.isEmpty()) continue;
    if (!word.startsWith(QLatin1Char('.'))) word.prepend(QLatin1Char('.'));
    if (!normalized.contains(word)) normalized.append(word);
  }
  if (normalized.isEmpty()) normalized.append(QString());
  const QString folder = directory.isEmpty() ? QString() : path_containment::normalized_absolute_path(directory);
  const auto is_free = [&](const QString& candidate_stem) {
    return std::none_of(normalized.begin(), normalized.end(), [&](const QString& extension) {
      return name_taken(QDir(folder).filePath(candidate_stem + extension));
    });
  };
  const QString own = or_document(stem.trimmed());
  if (folder.isEmpty() || is_free(own)) return own;
  if (auto free_stem = first_free_counted(own, is_free)) return *free_stem;
  throw UniqueNameError(QStringLiteral("Impossible d'allouer un nom unique pour le rangement"));
}

QString safe_pdf_name_from_original(const QString& original_name) {
  QString name = last_component(original_name.trimmed()).remove(QChar(u'\0'));
  for (QChar& character : name)
    if (PDF_NAME_FORBIDDEN.contains(character)) character = QLatin1Char(' ');
  static const QRegularExpression blank_runs(QStringLiteral("\\s+"));
  name = strip_both_ends(name.replace(blank_runs, QStringLiteral(" ")), PDF_NAME_STRIPPED);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  QString stem = strip_both_ends(dot >= 0 ? name.left(dot) : name, PDF_NAME_STRIPPED);
  if (stem.isEmpty()) stem = QStringLiteral("document");
  return stem + QString::fromLatin1(PDF_EXT);
}

std::optional<QString> reserved_file_system_name_error(const QString& name, const QString& label) {
  if (name.isEmpty()) return std::nullopt;
  if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
    return QStringLiteral("%1 ne peut pas se terminer par un point ou un espace.").arg(label);
  QString device = name.left(name.indexOf(QLatin1Char('.')));
  while (!device.isEmpty() && (device.endsWith(QLatin1Char(' ')) || device.endsWith(QLatin1Char('.')))) device.chop(1);
  if (is_windows_device_name(device.toUpper()))
    return QStringLiteral("%1 « %2 » est un nom réservé Windows.").arg(label, name);
  return std::nullopt;
}

std::optional<QString> target_name_guard_error(const QString& base_name) {
  if (auto reserved = reserved_file_system_name_error(base_name, QString::fromUtf8(TARGET_NAME_LABEL))) return reserved;
#ifdef Q_OS_WIN
  const bool too_long = base_name.size() > 255;
#else
  const bool too_long = base_name.toUtf8().size() > 255;
#endif
  if (too_long) return QStringLiteral("Le nom de fichier est trop long pour le système de fichiers ; raccourcissez-le.");
  return std::nullopt;
}

}  // namespace ranging_pdf_bridge
