#pragma once
// Numbers and counted nouns in the program's own French texts: digits grouped by three with a
// narrow no-break space (12 500), the singular for 0 and 1 and the plural from 2, and a no-break
// space between a number and what it counts, so that the two never part at a line break.

#include <QString>

namespace french_numbers {

inline constexpr char16_t GROUP_SEPARATOR = u'\u202F';
inline constexpr char16_t NUMBER_SPACE = u'\u00A0';

// The whole number with its digits grouped by three from the right (1234567 gives 1 234 567).
QString format_integer(qint64 value);

// The number and the noun that agrees with it: "0 page", "1 page", "2 pages", "12 500 pixels".
QString count_with_noun(qint64 count, const QString& singular, const QString& plural);

}  // namespace french_numbers
