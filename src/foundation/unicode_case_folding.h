#pragma once
// Full Unicode case folding ("Straße" and "STRASSE" fold alike), which Qt's own folding lacks.

#include <QString>

namespace unicode_case_folding {

// The text with full case folding applied (ICU's default folding).
QString fold_case(const QString& text);

}  // namespace unicode_case_folding
