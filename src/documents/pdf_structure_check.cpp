// The check runs as qpdf's own: faults are collected as warnings by a silenced document, errors
// end the check, and either fails it.

#include "documents/pdf_structure_check.h"

#include "documents/qpdf_file_input.h"

#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>

namespace pdf_structure_check {

namespace {

// Parses the content streams without looking at what they draw.
class IgnoredContent : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QPDFObjectHandle) override {}
  void handleEOF() override {}
};

// A logger that prints nothing: the linearization check writes its findings to it.
std::shared_ptr<QPDFLogger> silent_logger() {
  auto logger = QPDFLogger::create();
  auto nowhere = std::make_shared<Pl_Discard>();
  logger->setInfo(nowhere);
  logger->setWarn(nowhere);
  logger->setError(nowhere);
  return logger;
}

// Every object written nowhere, every stream decoded on the way.
void write_decoded_to_nowhere(QPDF& pdf) {
  Pl_Discard nowhere;
  QPDFWriter writer(pdf);
  writer.setOutputPipeline(&nowhere);
  writer.setDecodeLevel(qpdf_dl_all);
  writer.write();
}

// The first page whose content streams do not parse, in qpdf's words; empty when all parse.
QString first_unparsable_page(QPDF& pdf) {
  IgnoredContent ignored;
  int page_number = 0;
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    ++page_number;
    try {
      page.parseContents(&ignored);
    } catch (const QPDFExc& error) {
      return QStringLiteral("page %1: %2").arg(page_number).arg(QString::fromStdString(error.what()));
    }
  }
  return {};
}

}  // namespace

StructureReport check_pdf_structure(const QString& path) {
  QPDF pdf;
  pdf.setLogger(silent_logger());
  pdf.setSuppressWarnings(true);
  QString error;
  try {
    pdf.processInputSource(qpdf_file_input::open_file_input(path), "");
    if (pdf.isLinearized()) pdf.checkLinearization();
    write_decoded_to_nowhere(pdf);
    error = first_unparsable_page(pdf);
  } catch (const std::exception& thrown) {
    error = QString::fromStdString(thrown.what());
  }
  if (!error.isEmpty()) return {false, error};
  if (pdf.anyWarnings()) return {false, QString::fromStdString(pdf.getWarnings().front().what())};
  return {true, {}};
}

}  // namespace pdf_structure_check
