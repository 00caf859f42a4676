// The name a filed attachment gets.

#include "filing/rules/target_filename.h"


#include <QRegularExpression>

#include <algorithm>

namespace zorva_pj_dashboard_prototype {
namespace {

bool is_control(QChar character) { return character.unicode() < 0x20 || character.unicode() == 0x7F; }

bool is_forbidden(QChar character) { return INVALID_TARGET_NAME_CHARS.contains(character); }

// The second argument is a set of characters, not a prefix: with " ." the text ". .a" gives "a".
QString strip_leading(QString text, const QString& characters) {
  qsizetype start = 0;
  while (start < text.size() && characters.contains(text.at(start))) ++start;
  return text.mid(start);
}

QString strip_trailing(QString text, const QString& characters) {
  qsizetype end = text.size();
  while (end > 0 && characters.contains(text.at(end - 1))) --end;
  return text.left(end);
}

// An extension from outside input made safe to end a file name with.
QString clean_extension(const QString& extension) {
  // Blanks and leading dots go first, so ".PDF" and "pdf" both give "pdf", and join_name can add
  // its own single dot.
  QString cleaned = strip_leading(extension.trimmed().toLower(), QStringLiteral("."));
  for (QChar& character : cleaned) {
    if (is_forbidden(character) || is_control(character)) character = QLatin1Char('_');
  }
  // One pass over the set of dot and blank removes any mix of the two, so "pdf. ." ends as "pdf".
  return strip_trailing(cleaned, QStringLiteral(". "));
}

QString join_name(const QString& stem, const QString& extension) {
  return extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension;
}

}  // namespace

std::pair<QString, QString> attachment_stem_and_ext(const attachment_records::Attachment& attachment) {
  QString extension = clean_extension(attachment.extension);
  QString stem = attachment.filename.trimmed();
  // With an empty file name the base name of the full name decides: "mail/Facture.PDF" gives
  // "Facture" and "pdf". A base name without a dot keeps the extension cleaned above, and one that
  // only starts with a dot, such as ".env", gives an empty stem and "env".
  if (stem.isEmpty()) {
    const QString full_name = attachment.full_name();
    // With no separator both searches give -1, so the base name starts at 0 and is the whole name.
    const qsizetype separator =
        std::max(full_name.lastIndexOf(QLatin1Char('/')), full_name.lastIndexOf(QLatin1Char('\\')));
    const QString base = full_name.mid(separator + 1);
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
      stem = base.left(dot);
      extension = clean_extension(base.mid(dot + 1));
    } else {
      stem = base;
    }
  }
  return {stem, extension};
}

QString propose_target_filename(const attachment_records::Attachment& attachment) {
  const auto [raw_stem, extension] = attachment_stem_and_ext(attachment);
  static const QRegularExpression slash_runs(QStringLiteral("[/\\\\]+"));
  static const QRegularExpression blank_runs(QStringLiteral("\\s+"));
  QString stem = raw_stem;
  // Slashes are also forbidden characters, so they must be replaced before the loop, which would
  // otherwise make "a//b" into "a__b" instead of "a-b".
  stem.replace(slash_runs, QStringLiteral("-"));
  for (QChar& character : stem) {
    // Blanks among the control characters (tab, line breaks) are collapsed below instead.
    if (is_forbidden(character) || (is_control(character) && !character.isSpace())) character = QLatin1Char('_');
  }
  stem.replace(blank_runs, QStringLiteral(" "));
  // Trimming comes after the blanks are collapsed, and the fallback stem is tested last because a
  // stem such as " .. " is empty only now.
  stem = strip_trailing(strip_leading(stem, QStringLiteral(" .")), QStringLiteral(" ."));
  if (stem.isEmpty()) stem = QString::fromLatin1(TARGET_FILENAME_FALLBACK_STEM);
  return join_name(stem, extension);
}

// The test runs on the trimmed stem, the same form build_target_filename writes, so blanks around
// a typed name are no error.
std::optional<QString> validate_target_stem(const QString& stem) {
  const QString trimmed = stem.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("Le nom de fichier ne peut pas être vide.");
  for (const QChar character : trimmed) {
    if (is_forbidden(character)) {
      return QStringLiteral("Le nom contient des caractères non autorisés (/ \\ : * ? \" < > |).");
    }
  }
  return std::nullopt;
}

QString build_target_filename(const QString& stem, const QString& extension) {
  return join_name(stem.trimmed(), clean_extension(extension));
}

}  // namespace zorva_pj_dashboard_prototype
