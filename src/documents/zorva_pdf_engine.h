#pragma once
// The one place through which the application reads, renders, assembles and recognises PDF
// documents: free operations over a single engine that loads, sizes and renders pages with Qt
// PDF, reads their text with Poppler (pdf_page_text), reads and writes page structure with qpdf,
// builds PDFs from images with QPdfWriter and recognises text with Tesseract.
//
// Every operation first selects the engine named by ZORVA_PDF_ENGINE (read at every call) and
// keeps no state. A new output is created in place and removed again when writing fails; an
// existing file of that name is replaced through a temporary file in its folder renamed over
// it. A failure never leaves a partial file, and callers that must never overwrite hand the
// engine a private folder.
//
// Errors: PdfEngineError (French text) for the engine's own failures, the PDF library's read and
// write errors included. validate_pdf, is_pdf_encrypted and ocr_pdf_hybrid report on documents
// instead of throwing; like every operation they throw for a refused engine name, except
// ocr_pdf_hybrid, which never throws. The application object is the caller's business: Qt PDF
// and QPdfWriter need none, and the engine never changes the environment.

#include "documents/ocr_runtime_resolver.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace zorva_pdf_engine {

inline constexpr int OCR_DPI_DEFAULT = 300;
inline constexpr int OCR_MAX_IMAGE_WIDTH = 2400;
inline constexpr int MIN_SELECTABLE_TEXT_CHARS = 32;
inline const QString ENV_PDF_ENGINE = QStringLiteral("ZORVA_PDF_ENGINE");
inline const QString MIN_PATH = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");
inline const QString PDF_ENGINE_NAME = QStringLiteral("qt_pdf_library");
inline constexpr double TESSERACT_PAGE_TIMEOUT_S = 180.0;

class PdfEngineError : public std::runtime_error {
 public:
  explicit PdfEngineError(const QString& message);
  QString message() const;
};

struct PdfValidation {
  bool ok = false;
  bool encrypted = false;
  int page_count = 0;
  QString error;
};

struct PageDimensions {
  double width_pt = 0;   // as Qt PDF reports the page
  double height_pt = 0;
  int rotation = 0;      // the page's /Rotate in degrees, 0 when absent or unreadable
};

struct OcrHybridResult {
  bool success = false;
  QString output_path;          // empty unless successful
  int page_count = 0;
  QList<int> preserved_pages;   // zero-based, ascending
  QList<int> ocr_pages;
  QList<int> ocr_failed_pages;
  QList<int> ocr_no_text_pages;
  double duration_s = 0;
  QString error;                // empty on success
  QString engine;
  QStringList notes;
};

// How ocr_pdf_hybrid finds Tesseract; the default looks the runtime up on this computer.
using OcrRuntimeLookup = std::function<ocr_runtime_resolver::OcrRuntimeResolution()>;

struct OcrHybridOptions {
  double tesseract_timeout = TESSERACT_PAGE_TIMEOUT_S;  // seconds per page
  OcrRuntimeLookup resolve_runtime = [] { return ocr_runtime_resolver::resolve_ocr_runtime(); };
};

// The file name of a split's page, from its 1-based number and the document's page count.
using PageFileName = std::function<QString(int page_number, int page_count)>;
// "page_0001.pdf", "page_0002.pdf" …
QString numbered_page_file_name(int page_number, int page_count);

// The single engine; every operation of the facade below goes through a fresh one.
class QtPdfLibraryEngine {
 public:
  PdfValidation validate_pdf(const QString& path) const;
  bool is_pdf_encrypted(const QString& path) const;
  int get_page_count(const QString& path) const;
  PageDimensions get_page_dimensions(const QString& path, int page_index) const;
  QString render_page(const QString& path, int page_index, int resolution) const;
  QStringList render_all_pages(const QString& path, const QString& output_folder, int resolution) const;
  QString merge_pdfs(const QStringList& paths, const QString& output_path) const;
  QStringList split_pdf(const QString& path, const QString& output_folder, const PageFileName& file_name) const;
  QString extract_pages(const QString& path, const QList<int>& page_indexes, const QString& output_path) const;
  QString rotate_pages(const QString& path, const QMap<int, int>& degrees_by_page, const QString& output_path) const;
  QString create_pdf_from_images(const QStringList& image_paths, const QString& output_path) const;
  OcrHybridResult ocr_pdf_hybrid(const QString& input_path, const QString& output_path, const QString& language,
                                 const OcrHybridOptions& options) const;
};

// What walking a document's page tree with the PDF library finds, before any renderer sees the
// file. Qt PDF spins for ever on a tree that loops (a /Kids entry pointing back at an ancestor)
// or nests more page nodes than its own limit, MAX_PAGE_TREE_DEPTH: both are `damaged`.
// `unreadable`: the PDF library cannot open the file, or fails inside its tree.
enum class PageTreeCheck { sound, damaged, unreadable };
inline constexpr int MAX_PAGE_TREE_DEPTH = 1024;
PageTreeCheck check_page_tree(const QString& path);
// Only a file whose tree is sound may be opened by Qt PDF or another PDF reader.
inline bool page_tree_is_sound(const QString& path) { return check_page_tree(path) == PageTreeCheck::sound; }

// "qt_pdf_library" when ZORVA_PDF_ENGINE is unset, blank or names it (any case, blanks around);
// PdfEngineError "ZORVA_PDF_ENGINE inconnu: '<value>' (attendu: qt_pdf_library)" otherwise.
QString get_pdf_engine_name();
QtPdfLibraryEngine get_pdf_engine();

// In order: "Fichier introuvable.", "PDF invalide." (no "%PDF-" header), "PDF protégé." with
// `encrypted`, "Ouverture QtPdf: <Qt error name>" (InvalidFileFormat for a page tree that is not
// sound), "PDF sans pages.", else ok with the count.
PdfValidation validate_pdf(const QString& path);
// Encrypted and not opened by the empty password; false for a file that cannot be read.
bool is_pdf_encrypted(const QString& path);
int get_page_count(const QString& path);
PageDimensions get_page_dimensions(const QString& path, int page_index);
// A new PNG "zorva_qt_render_*.png" in the system's temporary folder, owned by the caller: the page
// at `resolution` dpi, at most OCR_MAX_IMAGE_WIDTH pixels wide, its effective resolution recorded.
QString render_page(const QString& path, int page_index, int resolution = OCR_DPI_DEFAULT);
// Every page as page_0001.png ... in the folder (created), replacing files of those names.
QStringList render_all_pages(const QString& path, const QString& output_folder, int resolution = OCR_DPI_DEFAULT);
// Every page of each input, inputs in list order.
QString merge_pdfs(const QStringList& paths, const QString& output_path);
// Each page as its own document in the folder (created), named page_0001.pdf ... unless other
// names are given, replacing files of those names; the paths in page order. The source is read
// once for all the pages.
QStringList split_pdf(const QString& path, const QString& output_folder,
                      const PageFileName& file_name = numbered_page_file_name);
// The pages at the zero-based indexes, in the order given (an index may repeat); an index out
// of range throws and writes nothing.
QString extract_pages(const QString& path, const QList<int>& page_indexes, const QString& output_path);
// Every page copied, the listed ones turned clockwise by their degrees (multiples of 90, added to
// the page's /Rotate).
QString rotate_pages(const QString& path, const QMap<int, int>& degrees_by_page, const QString& output_path);
// One page per image, in list order, each page's size in points equal to its size in pixels;
// "Aucune image." for an empty list.
QString create_pdf_from_images(const QStringList& image_paths, const QString& output_path);

// Copies the pages that carry text (MIN_SELECTABLE_TEXT_CHARS letters and digits or more) and
// replaces the others by Tesseract's searchable page when it recognises text. Never throws.
// When every page sent to Tesseract failed the call fails ("OCR impossible : …") and writes nothing.
OcrHybridResult ocr_pdf_hybrid(const QString& input_path, const QString& output_path,
                               const QString& language = ocr_runtime_resolver::DEFAULT_OCR_LANGUAGE_CODE,
                               const OcrHybridOptions& options = {});

}  // namespace zorva_pdf_engine
