#pragma once
// What the pages of a PDF read, for the suites that mark each page with one word.

#include <QPdfDocument>
#include <QPdfSelection>
#include <QString>
#include <QStringList>

namespace pdf_pages {

// The trimmed text of every page; empty when the file does not load.
inline QStringList page_markers(const QString& pdf) {
  QPdfDocument document;
  if (document.load(pdf) != QPdfDocument::Error::None) return {};
  QStringList markers;
  for (int page = 0; page < document.pageCount(); ++page) markers << document.getAllText(page).text().trimmed();
  return markers;
}

}  // namespace pdf_pages
