// The analysis telling which pages of a document need OCR, the meaningful-character counts and
// the page statistics of a PDF job.

#include "toolbox/toolbox_ocr_file_service.h"

#include "documents/pdf_page_text.h"

#include <QFileInfo>

namespace toolbox_ocr_file_service {

namespace merge = toolbox_pdf_merge_service;

namespace {

// Sorts the pages of a document into those with enough selectable text and those that need OCR,
// and turns the page counts of a PDF job into result fields and a warning. The analysis resolves
// the path, validates the file, checks the PDF engine and only then reads the page texts. A
// failing step returns early through a helper that marks the result invalid but keeps the fields
// and the diagnostic set so far. One count of letters and digits decides about a page and also
// gives a PDF's character total.
OcrAnalysisResult invalid(OcrAnalysisResult result, const QString& code, const QString& message, const QString& details = {}) {
  result.valid = false;
  result.error_code = code;
  result.user_message = message;
  result.technical_details = merge::truncate_text(details);
  return result;
}

}  // namespace

int meaningful_text_length(const QString& text) {
  int count = 0;
  // Going through UTF-32 counts a character outside the basic plane once instead of as two
  // surrogates; blanks and punctuation do not count.
  for (const char32_t code_point : text.toUcs4()) {
    if (QChar::isLetterOrNumber(code_point)) ++count;
  }
  return count;
}

// A page holding just "Page 3 / 12" counts 4 letters and 3 digits, 7 in all, so it stays below 32
// and is sent to OCR.
bool page_has_selectable_text_from_extract(const QString& page_text) {
  return meaningful_text_length(page_text) >= MIN_SELECTABLE_TEXT_CHARS;
}

int count_pdf_text_chars(const QString& pdf_path) {
  int count = 0;
  for (const QString& text : pdf_page_text::page_texts(pdf_path).value_or(QStringList())) count += meaningful_text_length(text);
  return count;
}

OcrAnalysisResult analyze_document(const QString& path) {
  OcrAnalysisResult result;
  result.source_path = resolve_source_path(path);
  const QString extension = extension_of(result.source_path);
  result.source_format = extension.mid(1);
  if (const auto refused = validate_input_file(result.source_path, true)) {
    return invalid(result, QStringLiteral("invalid_input"), *refused);
  }
  try {
    // Called directly before pdf_engine_ready, because that test reduces the exception to false
    // and its message would be lost to technical_details.
    zorva_pdf_engine::get_pdf_engine_name();
  } catch (const zorva_pdf_engine::PdfEngineError& error) {
    result.diagnostic = DIAGNOSTIC_DEPENDENCY_MISSING;
    return invalid(result, QStringLiteral("dependency_missing"), QStringLiteral("L'OCR n'est pas disponible pour le moment."),
                   error.message());
  }
  if (!pdf_engine_ready()) {
    result.diagnostic = DIAGNOSTIC_DEPENDENCY_MISSING;
    return invalid(result, QStringLiteral("dependency_missing"),
                   QStringLiteral("Une composante requise pour l'OCR n'est pas disponible."));
  }
  result.source_size = std::max<qint64>(0, QFileInfo(result.source_path).size());

  // An image has no text layer to read, so it counts as one page, index 0, that needs OCR.
  if (extension != merge::PDF_EXTENSION) {
    result.page_count = 1;
    result.pages_needing_ocr = {0};
    result.valid = true;
    result.diagnostic = DIAGNOSTIC_OCR_RECOMMENDED;
    result.user_message = QStringLiteral("OCR recommandé");
    return result;
  }

  const std::optional<QStringList> texts = pdf_page_text::page_texts(result.source_path);
  if (!texts) {
    return invalid(result, QStringLiteral("analyze_failed"), QStringLiteral("Impossible d'analyser le PDF."),
                   QStringLiteral("Lecture du PDF impossible"));
  }
  result.page_count = static_cast<int>(texts->size());
  for (int page = 0; page < result.page_count; ++page) {
    if (page_has_selectable_text_from_extract(texts->at(page))) {
      result.pages_with_text << page;
    } else {
      result.pages_needing_ocr << page;
    }
  }
  result.valid = true;
  // An empty list means "already searchable" only because validate_input_file has refused PDFs
  // counted at zero pages.
  if (result.pages_needing_ocr.isEmpty()) {
    result.diagnostic = DIAGNOSTIC_ALREADY_SEARCHABLE;
    result.user_message = ALREADY_SEARCHABLE_MESSAGE;
  } else if (!result.pages_with_text.isEmpty()) {
    result.diagnostic = DIAGNOSTIC_PARTIAL;
    result.user_message = QStringLiteral("Certaines pages nécessitent un OCR.");
  } else {
    result.diagnostic = DIAGNOSTIC_OCR_RECOMMENDED;
    result.user_message = QStringLiteral("OCR recommandé");
  }
  return result;
}

void OcrPdfPageStats::apply_to_result(OcrFileResult& result) const {
  result.page_count = total_pages;
  result.pages_existing_text_preserved = pages_existing_text_preserved;
  result.pages_ocr_attempted = pages_ocr_attempted;
  result.pages_ocr_success = pages_ocr_success;
  result.pages_preserved_without_text = pages_preserved_without_text;
  result.pages_page_errors = pages_page_errors;
  result.preserved_text_page_count = pages_existing_text_preserved;
  result.ocr_page_count = pages_ocr_success;
}

// With 2 pages of existing text, 1 page kept without text and 1 page error, the cover warning and
// the error count are joined. Without existing text, one successful OCR page is enough to leave
// out the no-text warning.
QString OcrPdfPageStats::build_warning() const {
  QStringList parts;
  if (pages_preserved_without_text > 0) {
    if (pages_existing_text_preserved > 0) {
      parts << HYBRID_COVER_WARNING;
    } else if (pages_ocr_success == 0) {
      parts << NO_TEXT_ADDED_WARNING;
    }
  }
  if (pages_page_errors > 0) {
    parts << QStringLiteral("%1 page(s) ont rencontré une erreur technique et ont été conservées visuellement.")
                 .arg(pages_page_errors);
  }
  return parts.join(u' ');
}

}  // namespace toolbox_ocr_file_service
