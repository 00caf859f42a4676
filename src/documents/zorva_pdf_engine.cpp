// The PDF engine's facade, its name, validation and the page operations done with qpdf.

#include "documents/zorva_pdf_engine.h"

#include "documents/qpdf_file_input.h"
#include "documents/zorva_pdf_engine_detail.h"
#include "foundation/french_numbers.h"
#include "foundation/zorva_storage_runtime.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QSet>
#include <QTemporaryFile>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>


namespace zorva_pdf_engine {

using detail::empty_qpdf;
using detail::open_qpdf;
using detail::PageCopier;
using detail::write_qpdf;

PdfEngineError::PdfEngineError(const QString& message) : std::runtime_error(message.toStdString()) {}

QString PdfEngineError::message() const { return QString::fromStdString(what()); }

namespace detail {

std::unique_ptr<QPDF> open_qpdf(const QString& path) {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  try {
    pdf->processInputSource(qpdf_file_input::open_file_input(path), "");
  } catch (const QPDFExc& error) {
    if (error.getErrorCode() == qpdf_e_password) throw PdfEngineError(QStringLiteral("PDF protégé."));
    throw PdfEngineError(QStringLiteral("PDF illisible : ") + QString::fromStdString(error.what()));
  } catch (const std::exception& error) {
    throw PdfEngineError(QStringLiteral("PDF illisible : ") + QString::fromStdString(error.what()));
  }
  return pdf;
}

void make_folder(const QString& folder) {
  if (!QDir().mkpath(folder)) throw PdfEngineError(QStringLiteral("Impossible de créer le dossier : ") + folder);
}

PendingOutput::PendingOutput(const QString& output_path) : output_path_(QFileInfo(output_path).absoluteFilePath()) {
  const QFileInfo output(output_path_);
  make_folder(output.absolutePath());
  if (auto direct = std::make_unique<QFile>(output_path_); direct->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    file_ = std::move(direct);
    return;
  }
  auto temporary = std::make_unique<QTemporaryFile>(output.absolutePath() + QStringLiteral("/.") + output.fileName() +
                                                    QStringLiteral(".XXXXXX.part"));
  temporary->setAutoRemove(false);
  if (!temporary->open()) {
    throw PdfEngineError(QStringLiteral("Écriture impossible dans %1 : %2").arg(output.absolutePath(), temporary->errorString()));
  }
  file_ = std::move(temporary);
}

PendingOutput::~PendingOutput() {
  if (committed_) return;
  file_->close();
  QFile::remove(file_->fileName());
}

void PendingOutput::commit() {
  file_->close();
  if (file_->error() != QFileDevice::NoError) {
    throw PdfEngineError(QStringLiteral("Écriture impossible de %1 : %2").arg(output_path_, file_->errorString()));
  }
  committed_ = true;  // move_over removes the temporary file when it fails
  if (file_->fileName() != output_path_) move_over(file_->fileName(), output_path_);
}

void move_over(const QString& file, const QString& target) {
  const int error = zorva_storage_runtime::system_managed_file_api().replace(file, target);
  if (error == 0) return;
  QFile::remove(file);
  throw PdfEngineError(QStringLiteral("Écriture impossible de %1 : %2").arg(target, qt_error_string(error)));
}

namespace {

// QPDFWriter's output into an open file.
class FilePipeline : public Pipeline {
 public:
  explicit FilePipeline(QFile& file) : Pipeline("output file", nullptr), file_(file) {}
  void write(unsigned char const* data, size_t length) override {
    const auto size = static_cast<qint64>(length);
    if (file_.write(reinterpret_cast<const char*>(data), size) != size) throw std::runtime_error(file_.errorString().toStdString());
  }
  void finish() override {
    if (!file_.flush()) throw std::runtime_error(file_.errorString().toStdString());
  }

 private:
  QFile& file_;
};

}  // namespace

void write_qpdf(QPDF& pdf, const QString& output_path) {
  PendingOutput output(output_path);
  try {
    FilePipeline pipeline(output.file());
    QPDFWriter writer(pdf);
    writer.setOutputPipeline(&pipeline);
    writer.write();
  } catch (const std::exception& error) {
    throw PdfEngineError(QStringLiteral("Écriture PDF impossible : ") + QString::fromStdString(error.what()));
  }
  output.commit();
}

PageCopier::PageCopier(QPDF& target) : target_pages_(target) {}

void PageCopier::append(QPDFPageObjectHelper page) {
  const auto key = std::make_pair(page.getObjectHandle().getOwningQPDF(), page.getObjectHandle().getObjGen());
  if (copied_.contains(key)) page = page.shallowCopyPage();
  copied_.insert(key);
  target_pages_.addPage(page, false);
}

std::unique_ptr<QPDF> empty_qpdf() {
  auto pdf = std::make_unique<QPDF>();
  pdf->setSuppressWarnings(true);
  pdf->emptyPDF();
  return pdf;
}

void check_page_index(qint64 index, qint64 page_count) {
  if (index < 0 || index >= page_count) {
    throw PdfEngineError(QStringLiteral("Page hors limites : %1 (le document a %2)")
                             .arg(french_numbers::format_integer(index),
                                  french_numbers::count_with_noun(page_count, QStringLiteral("page"),
                                                                  QStringLiteral("pages"))));
  }
}

}  // namespace detail

namespace {

std::vector<QPDFPageObjectHelper> pages_of(QPDF& pdf) { return QPDFPageDocumentHelper(pdf).getAllPages(); }


QString numbered_name(int page_number, const char* extension) {
  return QStringLiteral("page_%1.%2").arg(page_number, 4, 10, QLatin1Char('0')).arg(QLatin1String(extension));
}

// Protected: encrypted and not opened by the empty password, or failing to decrypt its first page.
bool protected_document(const QString& path) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  try {
    pdf.processInputSource(qpdf_file_input::open_file_input(path), "");
  } catch (const QPDFExc& error) {
    return error.getErrorCode() == qpdf_e_password;
  } catch (const std::exception&) {
    return false;
  }
  if (!pdf.isEncrypted()) return false;
  // Opened with the empty password: decrypting the first content stream proves it.
  try {
    std::vector<QPDFPageObjectHelper> pages = pages_of(pdf);
    if (pages.empty()) return false;
    QPDFObjectHandle contents = pages.front().getObjectHandle().getKey("/Contents");
    if (contents.isArray() && contents.getArrayNItems() > 0) contents = contents.getArrayItem(0);
    if (contents.isStream()) contents.getStreamData(qpdf_dl_generalized);
  } catch (const std::exception&) {
    return true;
  }
  return false;
}

}  // namespace

QString get_pdf_engine_name() {
  const QString value = qEnvironmentVariable(ENV_PDF_ENGINE.toUtf8().constData());
  const QString name = value.trimmed().toLower();
  if (name.isEmpty() || name == PDF_ENGINE_NAME) return PDF_ENGINE_NAME;
  throw PdfEngineError(QStringLiteral("%1 inconnu: '%2' (attendu: %3)").arg(ENV_PDF_ENGINE, name, PDF_ENGINE_NAME));
}

QtPdfLibraryEngine get_pdf_engine() {
  get_pdf_engine_name();
  return {};
}

PdfValidation QtPdfLibraryEngine::validate_pdf(const QString& path) const {
  PdfValidation result;
  if (!QFileInfo(path).isFile()) {
    result.error = QStringLiteral("Fichier introuvable.");
    return result;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.read(5) != "%PDF-") {
    result.error = QStringLiteral("PDF invalide.");
    return result;
  }
  file.close();
  if (is_pdf_encrypted(path)) {
    result.encrypted = true;
    result.error = QStringLiteral("PDF protégé.");
    return result;
  }
  std::unique_ptr<QPdfDocument> document;
  try {
    document = detail::load_qt_document(path);
  } catch (const PdfEngineError& error) {
    result.error = error.message();
    return result;
  }
  if (document->pageCount() <= 0) {
    result.error = QStringLiteral("PDF sans pages.");
    return result;
  }
  result.ok = true;
  result.page_count = document->pageCount();
  return result;
}

bool QtPdfLibraryEngine::is_pdf_encrypted(const QString& path) const { return protected_document(path); }

int QtPdfLibraryEngine::get_page_count(const QString& path) const {
  const std::unique_ptr<QPDF> pdf = open_qpdf(path);
  // The page tree's own count costs one read; the walk over every page is the fallback for a
  // tree whose count is missing, zero or out of range.
  QPDFObjectHandle tree = pdf->getRoot().getKey("/Pages");
  if (tree.isDictionary()) {
    QPDFObjectHandle count = tree.getKey("/Count");
    if (count.isInteger() && count.getIntValue() > 0 && count.getIntValue() <= 1'000'000) {
      return static_cast<int>(count.getIntValue());
    }
  }
  return static_cast<int>(pages_of(*pdf).size());
}

PageDimensions QtPdfLibraryEngine::get_page_dimensions(const QString& path, int page_index) const {
  const std::unique_ptr<QPdfDocument> document = detail::load_qt_document(path);
  detail::check_page_index(page_index, document->pageCount());
  const QSizeF size = document->pagePointSize(page_index);
  PageDimensions dimensions{size.width(), size.height(), 0};
  try {
    const std::unique_ptr<QPDF> pdf = open_qpdf(path);
    std::vector<QPDFPageObjectHelper> pages = pages_of(*pdf);
    if (static_cast<std::size_t>(page_index) < pages.size()) {
      QPDFObjectHandle rotate = pages[page_index].getAttribute("/Rotate", false);
      if (rotate.isInteger()) dimensions.rotation = static_cast<int>(rotate.getIntValue());
    }
  } catch (const std::exception&) {
    // An unreadable /Rotate counts as none.
  }
  return dimensions;
}

QString QtPdfLibraryEngine::merge_pdfs(const QStringList& paths, const QString& output_path) const {
  std::vector<std::unique_ptr<QPDF>> inputs;
  std::unique_ptr<QPDF> merged = empty_qpdf();
  PageCopier copier(*merged);
  for (const QString& path : paths) {
    inputs.push_back(open_qpdf(path));
    for (const QPDFPageObjectHelper& page : pages_of(*inputs.back())) copier.append(page);
  }
  write_qpdf(*merged, output_path);
  return output_path;
}

QString numbered_page_file_name(int page_number, int) { return numbered_name(page_number, "pdf"); }

QStringList QtPdfLibraryEngine::split_pdf(const QString& path, const QString& output_folder,
                                          const PageFileName& file_name) const {
  const std::unique_ptr<QPDF> source = open_qpdf(path);
  detail::make_folder(output_folder);
  QStringList written;
  const std::vector<QPDFPageObjectHelper> pages = pages_of(*source);
  for (std::size_t index = 0; index < pages.size(); ++index) {
    std::unique_ptr<QPDF> single = empty_qpdf();
    PageCopier(*single).append(pages[index]);
    const QString target =
        QDir(output_folder).filePath(file_name(static_cast<int>(index) + 1, static_cast<int>(pages.size())));
    write_qpdf(*single, target);
    written << target;
  }
  return written;
}

QString QtPdfLibraryEngine::extract_pages(const QString& path, const QList<int>& page_indexes,
                                          const QString& output_path) const {
  const std::unique_ptr<QPDF> source = open_qpdf(path);
  const std::vector<QPDFPageObjectHelper> pages = pages_of(*source);
  for (int index : page_indexes) detail::check_page_index(index, static_cast<qint64>(pages.size()));
  std::unique_ptr<QPDF> extracted = empty_qpdf();
  PageCopier copier(*extracted);
  for (int index : page_indexes) copier.append(pages[index]);
  write_qpdf(*extracted, output_path);
  return output_path;
}

QString QtPdfLibraryEngine::rotate_pages(const QString& path, const QMap<int, int>& degrees_by_page,
                                         const QString& output_path) const {
  const std::unique_ptr<QPDF> pdf = open_qpdf(path);
  std::vector<QPDFPageObjectHelper> pages = pages_of(*pdf);
  for (auto it = degrees_by_page.cbegin(); it != degrees_by_page.cend(); ++it) {
    detail::check_page_index(it.key(), static_cast<qint64>(pages.size()));
    if (it.value() % 90 != 0) {
      throw PdfEngineError(QStringLiteral("Rotation invalide : %1 degrés (multiple de 90 attendu)").arg(it.value()));
    }
  }
  for (auto it = degrees_by_page.cbegin(); it != degrees_by_page.cend(); ++it) {
    if (it.value() % 360 != 0) pages[it.key()].rotatePage(it.value(), true);
  }
  write_qpdf(*pdf, output_path);
  return output_path;
}

// The facade: each call selects the engine again.

PdfValidation validate_pdf(const QString& path) { return get_pdf_engine().validate_pdf(path); }
bool is_pdf_encrypted(const QString& path) { return get_pdf_engine().is_pdf_encrypted(path); }
int get_page_count(const QString& path) { return get_pdf_engine().get_page_count(path); }
PageDimensions get_page_dimensions(const QString& path, int page_index) {
  return get_pdf_engine().get_page_dimensions(path, page_index);
}
QString render_page(const QString& path, int page_index, int resolution) {
  return get_pdf_engine().render_page(path, page_index, resolution);
}
QStringList render_all_pages(const QString& path, const QString& output_folder, int resolution) {
  return get_pdf_engine().render_all_pages(path, output_folder, resolution);
}
QString merge_pdfs(const QStringList& paths, const QString& output_path) {
  return get_pdf_engine().merge_pdfs(paths, output_path);
}
QStringList split_pdf(const QString& path, const QString& output_folder, const PageFileName& file_name) {
  return get_pdf_engine().split_pdf(path, output_folder, file_name);
}
QString extract_pages(const QString& path, const QList<int>& page_indexes, const QString& output_path) {
  return get_pdf_engine().extract_pages(path, page_indexes, output_path);
}
QString rotate_pages(const QString& path, const QMap<int, int>& degrees_by_page, const QString& output_path) {
  return get_pdf_engine().rotate_pages(path, degrees_by_page, output_path);
}
QString create_pdf_from_images(const QStringList& image_paths, const QString& output_path) {
  return get_pdf_engine().create_pdf_from_images(image_paths, output_path);
}

OcrHybridResult ocr_pdf_hybrid(const QString& input_path, const QString& output_path, const QString& language,
                               const OcrHybridOptions& options) {
  try {
    return get_pdf_engine().ocr_pdf_hybrid(input_path, output_path, language, options);
  } catch (const PdfEngineError& error) {
    OcrHybridResult result;
    result.error = error.message();
    return result;
  }
}

}  // namespace zorva_pdf_engine
