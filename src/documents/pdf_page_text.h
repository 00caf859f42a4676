#pragma once
// The text of a PDF's pages, read with Poppler rather than Qt PDF: Qt PDF 6.4 leaks the page it
// opened each time a page has no text, and every filing, OCR analysis and recognition reads
// pages without text. The file's page tree is checked first, as before any renderer.

#include <QString>
#include <QStringList>

#include <limits>
#include <optional>

namespace pdf_page_text {

// Each page's text in page order (a page that fails gives an empty text), read until the texts
// hold `character_budget` characters or the pages end; nothing when the file cannot be opened,
// needs a password or has a page tree that is not sound. The pages are read on up to
// `max_readers` threads (never more than the machine's cores nor the pages); the texts are the
// same with one reader.
std::optional<QStringList> page_texts(const QString& pdf_path,
                                      qsizetype character_budget = std::numeric_limits<qsizetype>::max(),
                                      int max_readers = 4);

// The library and version that read the texts, for what keeps texts read earlier.
QString reader_version();

}  // namespace pdf_page_text
