// Full Unicode case folding through ICU.

#include "foundation/unicode_case_folding.h"

#include <unicode/unistr.h>

namespace unicode_case_folding {

QString fold_case(const QString& text) {
  icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
  unicode.foldCase();
  return QString(reinterpret_cast<const QChar*>(unicode.getBuffer()), unicode.length());
}

}  // namespace unicode_case_folding
