// Names of the files the filing step writes.

#include "documents/ranging_pdf_bridge.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace ranging_pdf_bridge {

namespace {

// Cleans a file name into a readable PDF name, and separately tells whether a name may be written.
// The cleaning replaces, collapses and trims characters, while the two guards leave the name alone
// and return a refusal or none. The cleaning does not consult the guards: "con.txt" becomes
// "con.pdf", which target_name_guard_error then refuses, so a name about to be written has to pass
// the guard as well.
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

}  // namespace

QString safe_pdf_name_from_original(const QString& original_name) {
  QString name = original_name.trimmed();
  // Both separators count on every platform. Without either, both searches give -1 and the whole
  // name is kept.
  const qsizetype separator = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  name = name.mid(separator + 1).remove(QChar(u'\0'));
  for (QChar& character : name)
    if (PDF_NAME_FORBIDDEN.contains(character)) character = QLatin1Char(' ');
  static const QRegularExpression blank_runs(QStringLiteral("\\s+"));
  name = strip_both_ends(name.replace(blank_runs, QStringLiteral(" ")), PDF_NAME_STRIPPED);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // Trimmed a second time because cutting the extension can bare a new blank or dot: "a:b .docx"
  // becomes "a b .docx", then "a b ", and ends as "a b.pdf".
  QString stem = strip_both_ends(dot >= 0 ? name.left(dot) : name, PDF_NAME_STRIPPED);
  if (stem.isEmpty()) stem = QStringLiteral("document");
  return stem + QString::fromLatin1(PDF_EXT);
}

std::optional<QString> reserved_file_system_name_error(const QString& name, const QString& label) {
  if (name.isEmpty()) return std::nullopt;
  if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
    return QStringLiteral("%1 ne peut pas se terminer par un point ou un espace.").arg(label);
  // Without a dot, left(-1) returns the whole name, so a bare "nul" is examined too.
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
  // Bytes count here: 200 letters "é" make 400 bytes and are refused, while on Windows they are
  // 200 units and fit.
  const bool too_long = base_name.toUtf8().size() > 255;
#endif
  if (too_long) return QStringLiteral("Le nom de fichier est trop long pour le système de fichiers ; raccourcissez-le.");
  return std::nullopt;
}

}  // namespace ranging_pdf_bridge
