#pragma once
// PDFs for the document tests: text pages drawn with QPdfWriter, image-only "scanned" pages,
// chosen page sizes, and copies changed by the qpdf command line (rotation, encryption, no page,
// truncation); plus a second producer, Ghostscript, so that not only Qt's output is tested.
// The drawing factories need a QGuiApplication (fonts).

#include <QSizeF>
#include <QString>
#include <QStringList>

namespace pdf_factory {

inline const QSizeF A4_POINTS{595, 842};

// One page per text, each drawn as selectable text (lines split at "\n").
bool write_text_pdf(const QString& path, const QStringList& page_texts, QSizeF page_size = A4_POINTS);

// One page per text, each an image of the typed words (no selectable text); an empty text gives
// a blank white page.
bool write_scanned_pdf(const QString& path, const QStringList& page_texts, QSizeF page_size = A4_POINTS);

// As write_scanned_pdf, at 300 dpi on a grainy grey paper (a fixed pseudo-random grain), so that
// the pages weigh what a real scanner's do and a downsampling recompression shrinks them.
bool write_grainy_scan_pdf(const QString& path, const QStringList& page_texts, QSizeF page_size = A4_POINTS);

// A PDF written by Ghostscript from PostScript: one page per text, page size in points.
bool write_ghostscript_pdf(const QString& path, const QStringList& page_texts, QSizeF page_size = {595.28, 841.89});

// qpdf's "--rotate=<angle>:<pages>" applied to a copy ("+90:1", "270:2").
bool rotated_copy(const QString& source, const QString& target, const QString& rotation);
// An AES-256 copy with a user password (opening needs it) and an owner password.
bool user_password_copy(const QString& source, const QString& target);
// An AES-256 copy with only an owner password (opens with the empty password).
bool owner_password_copy(const QString& source, const QString& target);
// "qpdf --empty": a valid PDF without pages.
bool zero_page_pdf(const QString& target);
// The first `fraction` of the bytes.
bool truncated_copy(const QString& source, const QString& target, double fraction = 0.5);

// A copy whose page at `page_index` has a content stream of corrupt FlateDecode bytes: the file
// opens and counts its pages, and "qpdf --check" rejects it. Source and target may be one file.
bool damaged_stream_copy(const QString& source, const QString& target, int page_index = 0);
// A copy whose first embedded font file is corrupt FlateDecode bytes: the pages' content parses,
// and only a decoding of that stream finds the fault.
bool damaged_font_file_copy(const QString& source, const QString& target);

// The text of the one page of the page-tree PDFs below.
inline const QString PAGE_TREE_TEXT = QStringLiteral("Dossier Durand : bail commercial du 12 mars");
// Hand-written PDFs whose one text page sits below `depth` nested /Pages nodes: a sound deep tree,
// and one whose deepest node lists the root again before the page, a loop on which Qt PDF spins
// for ever (never hand that one to Qt PDF directly).
bool deep_page_tree_pdf(const QString& target, int depth);
bool looping_page_tree_pdf(const QString& target, int depth = 100);

// The page count and "WxH pts" sizes and rotations that pdfinfo reports, "" when it fails.
QString pdfinfo_field(const QString& path, const QString& field, int page = 0);
// "qpdf --check" exits 0.
bool qpdf_check(const QString& path);

}  // namespace pdf_factory
