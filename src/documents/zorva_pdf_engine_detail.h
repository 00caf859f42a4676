#pragma once
// What the PDF engine's files share: qpdf documents opened leniently, outputs written through a
// temporary file renamed over the target, and page rendering with Qt PDF.

#include "documents/zorva_pdf_engine.h"

#include <QFile>
#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <memory>
#include <set>
#include <utility>

class QPdfDocument;

namespace zorva_pdf_engine::detail {

// The document read leniently (warnings silenced). A user password that the empty password does
// not open, or a file that cannot be read, throws PdfEngineError.
std::unique_ptr<QPDF> open_qpdf(const QString& path);

// A new document without pages.
std::unique_ptr<QPDF> empty_qpdf();

// Appends pages of other documents to `target`; a page appended a second time is appended as a
// new page object sharing its content, so that a page may repeat. The source documents must stay
// open until the target is written.
class PageCopier {
 public:
  explicit PageCopier(QPDF& target);
  void append(QPDFPageObjectHelper page);

 private:
  QPDFPageDocumentHelper target_pages_;
  std::set<std::pair<QPDF*, QPDFObjGen>> copied_;
};

// Throws PdfEngineError unless the page index (from 0) lies within the document's pages.
void check_page_index(qint64 index, qint64 page_count);

// Creates the folder and its parents; PdfEngineError when it cannot.
void make_folder(const QString& folder);

// The file an output is written to until commit(), open for writing. When nothing bears the
// output's name, the output itself, created exclusively (its folder too) and removed again unless
// committed; else a new empty temporary file beside it, renamed over the output by commit() and
// removed otherwise. Writers write through the open file: opening it again by name would truncate
// it, and the file system then flushes it at its closing.
class PendingOutput {
 public:
  explicit PendingOutput(const QString& output_path);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  QFile& file() { return *file_; }
  // Closes the file (PdfEngineError when the system reports a failed write) and puts it in place.
  void commit();

 private:
  QString output_path_;
  std::unique_ptr<QFile> file_;
  bool committed_ = false;
};

// Renames the file over the target (replacing it); on failure removes the file and throws.
void move_over(const QString& file, const QString& target);

// Writes the document to the output through a PendingOutput.
void write_qpdf(QPDF& pdf, const QString& output_path);

// A document loaded by Qt PDF once its page tree proved sound; PdfEngineError "Ouverture QtPdf:
// <error name>" when it cannot be (InvalidFileFormat for a damaged or unreadable tree).
std::unique_ptr<QPdfDocument> load_qt_document(const QString& path);

// The name of Qt's load error ("InvalidFileFormat").
QString qt_error_name(int error);

// Colour PNGs for render_page; grey ones for Tesseract, which reads them faster and works in grey.
enum class PngColours { rgb, grey };

// Renders the page as render_page does into a new PNG created from the QTemporaryFile template
// (which must end in ".png"); returns its path.
QString render_page_to_png(QPdfDocument& document, int page_index, int resolution, const QString& file_template,
                           PngColours colours = PngColours::rgb);

}  // namespace zorva_pdf_engine::detail
