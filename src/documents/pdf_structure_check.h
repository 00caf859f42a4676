#pragma once
// The structural check of a PDF that qpdf's command line makes with --check, through the library:
// the file is read (a repair counts as a fault), its linearization checked when it has one, every
// object written to a null pipeline with every stream decoded, and every page's content streams
// parsed. Nothing is written anywhere and no stream is held beyond its own decoding.

#include <QString>

namespace pdf_structure_check {

struct StructureReport {
  bool passed = false;
  QString problem;  // qpdf's words for the first fault found, empty when the file passed
};

StructureReport check_pdf_structure(const QString& path);

}  // namespace pdf_structure_check
