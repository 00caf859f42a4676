// Page text with Poppler's C++ interface, in the order of the content streams, as Qt PDF reads it.

#include "documents/pdf_page_text.h"

#include "documents/zorva_pdf_engine.h"

#include <QFile>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <poppler-version.h>

#include <memory>

namespace pdf_page_text {

namespace {

// Poppler reports damaged files on the error stream; the callers only need the text.
void silence_poppler() {
  static const bool silenced = [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    return true;
  }();
  (void)silenced;
}

// Poppler builds its global tables (encodings, character maps) when a first document opens and
// drops them when the last one closes, so that each file read alone would build them again. One
// empty page kept open for the process keeps them.
void keep_global_tables() {
  static const char one_empty_page[] =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 1 1]>>endobj\nxref\n0 4\n0000000000 65535 f \n"
      "0000000009 00000 n \n0000000052 00000 n \n0000000101 00000 n \ntrailer<</Size 4/Root 1 0 R>>\n"
      "startxref\n160\n%%EOF\n";
  static const std::unique_ptr<poppler::document> kept(
      poppler::document::load_from_raw_data(one_empty_page, static_cast<int>(sizeof one_empty_page - 1)));
}

// The lines as Qt PDF gives them: Poppler ends each line, the last one too, with a line break
// and the page with a form feed.
QString text_of(const poppler::page& page) {
  const poppler::byte_array utf8 = page.text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
  QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\f'))) text.chop(1);
  return text;
}

}  // namespace

std::optional<QStringList> page_texts(const QString& pdf_path, qsizetype character_budget) {
  if (!zorva_pdf_engine::page_tree_is_sound(pdf_path)) return std::nullopt;
  silence_poppler();
  keep_global_tables();
  const std::unique_ptr<poppler::document> document(poppler::document::load_from_file(QFile::encodeName(pdf_path).toStdString()));
  if (!document || document->is_locked()) return std::nullopt;
  QStringList texts;
  qsizetype total = 0;
  for (int index = 0; index < document->pages() && total < character_budget; ++index) {
    const std::unique_ptr<poppler::page> page(document->create_page(index));
    texts << (page ? text_of(*page) : QString());
    total += texts.back().size();
  }
  return texts;
}

QString reader_version() { return QStringLiteral("Poppler ") + QString::fromStdString(poppler::version_string()); }

}  // namespace pdf_page_text
