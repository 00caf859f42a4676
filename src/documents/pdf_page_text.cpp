// Page text with Poppler's C++ interface, in the order of the content streams, as Qt PDF reads it.

#include "documents/pdf_page_text.h"

#include "documents/zorva_pdf_engine.h"

#include <QFile>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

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

}  // namespace pdf_page_text
