// The OCR tool's two jobs beside bare Tesseract runs doing the same recognition: the image job
// on a 4000 × 3000 picture of a typed page beside "tesseract picture.png out -l fra pdf" on that
// picture, with the job's image preparation (reading, Lanczos, PNG) also measured alone; and the
// PDF job on three scanned A4 pages beside three bare runs on the PNGs the engine renders plus
// the qpdf assembly of their outputs.

#include "documents/zorva_pdf_engine.h"
#include "toolbox/toolbox_ocr_file_service.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace ocr = toolbox_ocr_file_service;

namespace {

QTemporaryDir* work = nullptr;
int counter = 0;
const QString TESSERACT = QStringLiteral("tesseract");

QString at(const QString& name) { return work->filePath(name); }
// A new path in a new folder.
QString fresh(const QString& name) {
  const QString folder = at(QStringLiteral("run%1").arg(++counter));
  QDir().mkpath(folder);
  return QDir(folder).filePath(name);
}

bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A typed page: lines of French text in black on white.
QImage typed_page(QSize size, int point_size) {
  QImage image(size, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(Qt::black);
  painter.setFont(QFont(QStringLiteral("DejaVu Sans"), point_size));
  QString text;
  for (int line = 1; line <= 30; ++line) {
    text += QStringLiteral("Ligne %1 : le conseil de la partie demanderesse communique les pièces du dossier.\n").arg(line);
  }
  painter.drawText(image.rect().adjusted(size.width() / 12, size.height() / 14, -size.width() / 12, 0),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
  return image;
}

QString picture() {
  const QString path = at(QStringLiteral("picture.png"));
  if (!QFile::exists(path)) typed_page({4000, 3000}, 30).save(path);
  return path;
}

// Three scanned A4 pages (200 dpi images, no text layer) and the PNGs the engine renders of them.
QString scanned_pdf() {
  const QString path = at(QStringLiteral("scanned.pdf"));
  if (QFile::exists(path)) return path;
  QStringList images;
  for (int page = 1; page <= 3; ++page) {
    images << at(QStringLiteral("scan%1.png").arg(page));
    typed_page({1654, 2339}, 10).save(images.last());
  }
  zorva_pdf_engine::create_pdf_from_images(images, path);
  return path;
}

QStringList rendered_pages() {
  QStringList pages;
  for (int page = 0; page < 3; ++page) pages << zorva_pdf_engine::render_page(scanned_pdf(), page);
  return pages;
}

ocr::OcrJobOptions job(const QString& source) {
  return {.source_path = source,
          .output_path = fresh(QStringLiteral("out_OCR.pdf")),
          .tesseract_path = ocr_runtime_resolver::resolve_ocr_runtime().tesseract_path};
}

void BM_image_job_4000x3000(benchmark::State& state) {
  const QString source = picture();
  for (auto _ : state) {
    if (!ocr::OcrFileService().run_ocr(job(source)).success) state.SkipWithError("image job failed");
  }
}
BENCHMARK(BM_image_job_4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_bare_tesseract_on_picture(benchmark::State& state) {
  const QString source = picture();
  for (auto _ : state) {
    if (!run(TESSERACT, {source, fresh(QStringLiteral("out")), QStringLiteral("-l"), QStringLiteral("fra"), QStringLiteral("pdf")})) {
      state.SkipWithError("tesseract failed");
    }
  }
}
BENCHMARK(BM_bare_tesseract_on_picture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_image_preparation_4000x3000(benchmark::State& state) {
  const QString source = picture();
  for (auto _ : state) {
    if (ocr::prepare_image_for_ocr(source, fresh(QStringLiteral("page_0001.png")))) state.SkipWithError("preparation failed");
  }
}
BENCHMARK(BM_image_preparation_4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_pdf_job_three_scanned_pages(benchmark::State& state) {
  const QString source = scanned_pdf();
  for (auto _ : state) {
    if (!ocr::OcrFileService().run_ocr(job(source)).success) state.SkipWithError("PDF job failed");
  }
}
BENCHMARK(BM_pdf_job_three_scanned_pages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_bare_tesseract_three_pages_and_qpdf(benchmark::State& state) {
  const QStringList pages = rendered_pages();
  for (auto _ : state) {
    QStringList outputs;
    for (const QString& page : pages) {
      const QString base = fresh(QStringLiteral("page"));
      run(TESSERACT, {page, base, QStringLiteral("-l"), QStringLiteral("fra"), QStringLiteral("pdf")});
      outputs << base + QStringLiteral(".pdf");
    }
    if (!run(QStringLiteral("qpdf"), QStringList{QStringLiteral("--empty"), QStringLiteral("--pages")} + outputs +
                                         QStringList{QStringLiteral("--"), fresh(QStringLiteral("assembled.pdf"))})) {
      state.SkipWithError("assembly failed");
    }
  }
}
BENCHMARK(BM_bare_tesseract_three_pages_and_qpdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  QTemporaryDir folder;
  work = &folder;
  qputenv("TMPDIR", QFile::encodeName(folder.filePath(QStringLiteral("tmp"))));
  QDir().mkpath(folder.filePath(QStringLiteral("tmp")));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
