/*
 * Builds the digits of a number with their separators from left to right, and puts a noun behind
 * them in the form the count calls for.
 */
#include "foundation/french_numbers.h"

namespace french_numbers {

QString format_integer(qint64 value) {
  // Adding 1 before negating avoids overflow for the smallest qint64, whose magnitude does not fit
  // in a qint64.
  const quint64 magnitude = value < 0 ? static_cast<quint64>(-(value + 1)) + 1 : static_cast<quint64>(value);
  const QString digits = QString::number(magnitude);
  QString grouped;
  grouped.reserve(digits.size() + digits.size() / 3 + 1);
  if (value < 0) grouped += QLatin1Char('-');
  for (qsizetype index = 0; index < digits.size(); ++index) {
    // For 12500 the separator falls before index 2, where three digits remain.
    if (index > 0 && (digits.size() - index) % 3 == 0) grouped += QChar(GROUP_SEPARATOR);
    grouped += digits.at(index);
  }
  return grouped;
}

QString count_with_noun(qint64 count, const QString& singular, const QString& plural) {
  const bool one = count >= -1 && count <= 1;
  return format_integer(count) + QChar(NUMBER_SPACE) + (one ? singular : plural);
}

}  // namespace french_numbers
