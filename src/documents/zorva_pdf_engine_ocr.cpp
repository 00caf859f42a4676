// The hybrid OCR: pages that carry text are copied, the others are rendered and replaced by
// Tesseract's searchable page when it recognises text.

#include "documents/zorva_pdf_engine.h"
#include "documents/zorva_pdf_engine_detail.h"

#include "documents/pdf_page_text.h"
#include "foundation/external_process.h"
#include "foundation/runtime_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <future>
#include <map>
#include <optional>
#include <vector>

namespace zorva_pdf_engine {

namespace {

namespace ep = zorva_windows_external_process;

const QString TEXT_DETECTION_NOTE = QStringLiteral(
    "Détection du texte par l'extraction de texte de Poppler : une page d'au moins %1 lettres et chiffres est "
    "conservée telle quelle.")
                                        .arg(MIN_SELECTABLE_TEXT_CHARS);

int letters_and_digits(const QString& text) {
  int count = 0;
  for (const char32_t code_point : text.toUcs4()) {
    if (QChar::isLetterOrNumber(code_point)) ++count;
  }
  return count;
}

// The Tesseract program and data folder of one OCR call.
struct TesseractSetup {
  QString program;
  QString tessdata;
  QString error;             // set when neither the runtime nor the staging layout can be used
  QString runtime_message;   // the lookup's message when it found no program or data folder
};

TesseractSetup find_tesseract(const OcrHybridOptions& options) {
  TesseractSetup setup;
  try {
    const ocr_runtime_resolver::OcrRuntimeResolution runtime = options.resolve_runtime();
    if (!runtime.tesseract_path.isEmpty() && !runtime.tessdata_path.isEmpty()) {
      setup.program = runtime.tesseract_path;
      setup.tessdata = runtime.tessdata_path;
      return setup;
    }
    setup.runtime_message = runtime.user_message;
  } catch (const std::exception&) {
    // A failed lookup falls back to the staging layout like an empty one.
  }
  const QDir program_folder(runtime_env::program_folder());
  const QString program = program_folder.filePath(QStringLiteral("packaging/macos_arm64/staging/Frameworks/bin/tesseract"));
  const QString tessdata = program_folder.filePath(QStringLiteral("packaging/macos_arm64/staging/Resources/tessdata"));
  if (!QFileInfo(program).isFile()) {
    setup.error = QStringLiteral("Tesseract staging introuvable: ") + program;
  } else if (!QFileInfo(tessdata).isDir()) {
    setup.error = QStringLiteral("tessdata staging introuvable: ") + tessdata;
  } else {
    setup.program = program;
    setup.tessdata = tessdata;
    setup.runtime_message.clear();
  }
  return setup;
}

// Exactly the variables Tesseract needs, nothing else of the application's environment.
QProcessEnvironment tesseract_environment(const QString& tessdata) {
  const QProcessEnvironment parent = QProcessEnvironment::systemEnvironment();
  QProcessEnvironment environment;
  environment.insert(QStringLiteral("PATH"), MIN_PATH);
  for (const QString& name : {QStringLiteral("HOME"), QStringLiteral("TMPDIR")}) {
    environment.insert(name, parent.value(name, QStringLiteral("/tmp")));
  }
  environment.insert(QStringLiteral("TESSDATA_PREFIX"), tessdata);
#ifdef _WIN32
  // A Windows process cannot start without its system folder.
  environment.insert(QStringLiteral("SystemRoot"), parent.value(QStringLiteral("SystemRoot"), QStringLiteral("C:\\Windows")));
#else
  environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
#endif
  return environment;
}

// Runs Tesseract on the image; the path of its one-page PDF.
QString run_tesseract(const TesseractSetup& setup, const QString& image, const QString& output_base,
                      const QString& language, double timeout) {
  if (!setup.error.isEmpty()) throw PdfEngineError(setup.error);
  const QStringList argv{setup.program,        image,          output_base, QStringLiteral("-l"), language,
                         QStringLiteral("--tessdata-dir"), setup.tessdata, QStringLiteral("pdf")};
  const ep::ExternalProcessResultV0 run = ep::run_external_process_v0(
      argv, {.cwd = QFileInfo(output_base).absolutePath(), .timeout = timeout, .env = tesseract_environment(setup.tessdata)});
  const QString pdf = output_base + QStringLiteral(".pdf");
  if (run.returncode != 0 || !QFileInfo(pdf).isFile()) {
    const QString errors = run.stderr_text.trimmed().isEmpty() ? run.technical : run.stderr_text;
    throw PdfEngineError(QStringLiteral("Tesseract staging échec rc=%1 stderr=%2").arg(run.returncode).arg(errors.right(400)));
  }
  return pdf;
}

// Removes a file when the scope ends.
struct RemovedAtEnd {
  QString path;
  ~RemovedAtEnd() { QFile::remove(path); }
};

// What Tesseract made of one rendered page.
struct Recognition {
  enum class Outcome { text, no_text, failed };
  Outcome outcome = Outcome::failed;
  std::shared_ptr<QPDF> pdf;  // the searchable page, with Outcome::text
  QString error;              // with Outcome::failed
};

// Runs Tesseract on the image (removed afterwards) and reads its page.
Recognition recognise(const TesseractSetup& setup, const QString& image, const QString& output_base,
                      const QString& language, double timeout) {
  const RemovedAtEnd removed{image};
  try {
    const QString pdf = run_tesseract(setup, image, output_base, language, timeout);
    std::shared_ptr<QPDF> page_pdf = detail::open_qpdf(pdf);
    if (QPDFPageDocumentHelper(*page_pdf).getAllPages().empty()) throw PdfEngineError(QStringLiteral("PDF Tesseract sans page"));
    const std::optional<QStringList> recognised_text = pdf_page_text::page_texts(pdf, 1);
    if (!recognised_text || recognised_text->isEmpty() || letters_and_digits(recognised_text->first()) == 0) {
      return {Recognition::Outcome::no_text, {}, {}};
    }
    return {Recognition::Outcome::text, std::move(page_pdf), {}};
  } catch (const std::exception& error) {
    return {Recognition::Outcome::failed, {}, QString::fromStdString(error.what())};
  }
}

// Tesseract recognises the pages one after another on a thread of its own while the caller renders
// the next page, so that rendering takes no time beside Tesseract's. The runtime is looked up once,
// beside the first rendering. While a page renders, at most RECOGNITIONS_AHEAD recognitions are
// unfinished: the rendered images held at once stay bounded.
class RecognitionQueue {
 public:
  static constexpr std::size_t RECOGNITIONS_AHEAD = 1;

  RecognitionQueue(const OcrHybridOptions& options, const QString& language) : options_(options), language_(language) {}
  RecognitionQueue(const RecognitionQueue&) = delete;
  RecognitionQueue& operator=(const RecognitionQueue&) = delete;
  ~RecognitionQueue() {
    for (const auto& recognition : queued_) recognition.wait();
  }

  // Before a page renders: the lookup started, room made for one more image.
  void before_rendering() {
    if (!setup_.valid()) setup_ = std::async(std::launch::async, [this] { return find_tesseract(options_); }).share();
    while (queued_.size() - finished_ > RECOGNITIONS_AHEAD) queued_[finished_++].wait();
  }

  // The page's image goes to Tesseract once the pages queued before it are recognised.
  void queue(int page_index, const QString& image, const QString& output_base) {
    const std::shared_future<Recognition> previous = queued_.empty() ? std::shared_future<Recognition>() : queued_.back();
    queued_.push_back(std::async(std::launch::async, [setup = setup_, previous, image, output_base, this] {
                        if (previous.valid()) previous.wait();
                        return recognise(setup.get(), image, output_base, language_, options_.tesseract_timeout);
                      }).share());
    pages_.push_back(page_index);
  }

  // Every queued page's recognition by page index, once all of them are done.
  std::map<int, Recognition> results() const {
    std::map<int, Recognition> by_page;
    for (std::size_t index = 0; index < queued_.size(); ++index) by_page[pages_[index]] = queued_[index].get();
    return by_page;
  }

  // The lookup's answer, when a page needed Tesseract.
  std::optional<TesseractSetup> setup() const { return setup_.valid() ? std::optional(setup_.get()) : std::nullopt; }

 private:
  const OcrHybridOptions& options_;
  const QString language_;
  std::shared_future<TesseractSetup> setup_;
  std::vector<std::shared_future<Recognition>> queued_;
  std::vector<int> pages_;
  std::size_t finished_ = 0;
};

}  // namespace

OcrHybridResult QtPdfLibraryEngine::ocr_pdf_hybrid(const QString& input_path, const QString& output_path,
                                                   const QString& language, const OcrHybridOptions& options) const {
  QElapsedTimer clock;
  clock.start();
  OcrHybridResult result;
  result.engine = PDF_ENGINE_NAME;
  result.notes << TEXT_DETECTION_NOTE;
  QTemporaryDir work(QDir::temp().filePath(QStringLiteral("zorva_ocr_work_XXXXXX")));
  try {
    if (!work.isValid()) throw PdfEngineError(QStringLiteral("Dossier de travail OCR impossible : ") + work.errorString());
    if (is_pdf_encrypted(input_path)) throw PdfEngineError(QStringLiteral("PDF protégé."));
    const std::unique_ptr<QPDF> source = detail::open_qpdf(input_path);
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(*source).getAllPages();
    result.page_count = static_cast<int>(pages.size());
    const std::unique_ptr<QPdfDocument> document = detail::load_qt_document(input_path);
    const QStringList texts = pdf_page_text::page_texts(input_path).value_or(QStringList());

    RecognitionQueue tesseract(options, language);
    for (int index = 0; index < result.page_count; ++index) {
      if (letters_and_digits(texts.value(index)) >= MIN_SELECTABLE_TEXT_CHARS) continue;
      tesseract.before_rendering();
      const QString image = detail::render_page_to_png(*document, index, OCR_DPI_DEFAULT,
                                                       work.filePath(QStringLiteral("render_XXXXXX.png")),
                                                       detail::PngColours::grey);
      tesseract.queue(index, image, work.filePath(QStringLiteral("ocr_%1").arg(index + 1, 4, 10, QLatin1Char('0'))));
    }
    const std::map<int, Recognition> recognised = tesseract.results();  // kept open until the output is written

    std::unique_ptr<QPDF> output = detail::empty_qpdf();
    detail::PageCopier copier(*output);
    QString first_failure;
    for (int index = 0; index < result.page_count; ++index) {
      const auto found = recognised.find(index);
      if (found == recognised.end()) {
        copier.append(pages[index]);
        result.preserved_pages << index;
        continue;
      }
      const Recognition& recognition = found->second;
      if (recognition.outcome == Recognition::Outcome::text) {
        copier.append(QPDFPageDocumentHelper(*recognition.pdf).getAllPages().front());
        result.ocr_pages << index;
        continue;
      }
      copier.append(pages[index]);
      if (recognition.outcome == Recognition::Outcome::no_text) {
        result.ocr_no_text_pages << index;
      } else {
        result.ocr_failed_pages << index;
        if (first_failure.isEmpty()) first_failure = recognition.error;
      }
    }
    const std::optional<TesseractSetup> setup = tesseract.setup();
    if (!result.ocr_failed_pages.isEmpty() && result.ocr_pages.isEmpty() && result.ocr_no_text_pages.isEmpty()) {
      const bool nothing_found = setup && !setup->error.isEmpty() && !setup->runtime_message.isEmpty();
      throw PdfEngineError(QStringLiteral("OCR impossible : ") + (nothing_found ? setup->runtime_message : first_failure));
    }
    detail::write_qpdf(*output, output_path);
    result.success = true;
    result.output_path = output_path;
  } catch (const std::exception& error) {
    result.error = QString::fromStdString(error.what());
  }
  work.remove();
  result.duration_s = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  return result;
}

}  // namespace zorva_pdf_engine
