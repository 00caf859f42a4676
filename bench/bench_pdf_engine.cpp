// The PDF engine beside the bare tools doing the same work, in one run: merging 500 pages and
// splitting a 500-page PDF against the qpdf command line, rendering 20 A4 pages at 300 dpi
// against pdftoppm, and the hybrid OCR of a 6-page PDF with 3 scanned pages against the bare
// Tesseract runs on the same three images. Input PDFs are written by Ghostscript.

#include "bench_ratios.h"
#include "bench_work_folder.h"
#include "documents/zorva_pdf_engine.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

namespace engine = zorva_pdf_engine;

namespace {

using bench_work::at;

// True only when the program started, ended by itself within ten minutes (600000 ms) and returned
// 0. A program that cannot be started makes waitForFinished return false, so it gives false as
// well.
bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A PDF of `pages` A4 pages of text written by Ghostscript.
QString ghostscript_pdf(const QString& name, int pages, const QString& word) {
  // The file name alone is the cache key: a second call with the same name returns the existing
  // file whatever its page count or word. Two benchmarks that share a name must therefore pass the
  // same arguments, as the two on p500.pdf do, and a new kind of document needs a new name.
  const QString pdf = at(name);
  if (QFile::exists(pdf)) return pdf;
  QByteArray script = "%!PS\n<< /PageSize [595.28 841.89] >> setpagedevice\n/Helvetica findfont 16 scalefont setfont\n";
  for (int page = 1; page <= pages; ++page) {
    for (int line = 0; line < 30; ++line) {
      script += "60 " + QByteArray::number(780 - line * 24) + " moveto (" + word.toLatin1() + " page " +
                QByteArray::number(page) + " ligne " + QByteArray::number(line) + " du dossier) show\n";
    }
    script += "showpage\n";
  }
  QFile source(pdf + QStringLiteral(".ps"));
  source.open(QIODevice::WriteOnly);
  source.write(script);
  // Closing flushes the script to disk; Ghostscript opens it by name just after and would
  // otherwise read a truncated file.
  source.close();
  run(QStringLiteral("gs"), {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                             QStringLiteral("-dSAFER"), QStringLiteral("-sDEVICE=pdfwrite"),
                             QStringLiteral("-sOutputFile=") + pdf, source.fileName()});
  return pdf;
}

// Five files of 100 pages, part0.pdf to part4.pdf. Both merge benchmarks take this list, so they
// read the same inputs in the same order.
QStringList five_hundred_pages() {
  QStringList parts;
  for (int index = 0; index < 5; ++index) parts << ghostscript_pdf(QStringLiteral("part%1.pdf").arg(index), 100, QStringLiteral("Partie"));
  return parts;
}

void BM_merge_500_pages_engine(benchmark::State& state) {
  const QStringList parts = five_hundred_pages();
  // The inputs exist before the loop starts, so only the merge is timed. Every iteration is given
  // the same output path.
  for (auto _ : state) engine::merge_pdfs(parts, at(QStringLiteral("merged_engine.pdf")));
}
// Five repetitions make the library report a mean, a median and a deviation beside the single
// runs. Real time keeps the comparison fair, since the command line's work happens in another
// process.
BENCHMARK(BM_merge_500_pages_engine)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_merge_500_pages_qpdf_cli(benchmark::State& state) {
  const QStringList parts = five_hundred_pages();
  for (auto _ : state) {
    // The argument order matters to qpdf: --empty takes the place of a main input, --pages opens
    // the list of files, -- closes it, and the output name comes last. The time includes starting
    // the process.
    run(QStringLiteral("qpdf"), QStringList{QStringLiteral("--empty"), QStringLiteral("--pages")} + parts +
                                    QStringList{QStringLiteral("--"), at(QStringLiteral("merged_cli.pdf"))});
  }
}
BENCHMARK(BM_merge_500_pages_qpdf_cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_split_500_pages_engine(benchmark::State& state) {
  const QString source = ghostscript_pdf(QStringLiteral("p500.pdf"), 500, QStringLiteral("Dossier"));
  for (auto _ : state) engine::split_pdf(source, at(QStringLiteral("split_engine")));
}
BENCHMARK(BM_split_500_pages_engine)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_split_500_pages_qpdf_cli(benchmark::State& state) {
  const QString source = ghostscript_pdf(QStringLiteral("p500.pdf"), 500, QStringLiteral("Dossier"));
  // qpdf does not create the output folder, so it is made here, once and outside the timing.
  QDir().mkpath(at(QStringLiteral("split_cli")));
  for (auto _ : state) {
    // qpdf replaces %d with the page number, padded with zeros to a common width, and writes one
    // file per page.
    run(QStringLiteral("qpdf"), {QStringLiteral("--split-pages"), source, at(QStringLiteral("split_cli/page-%d.pdf"))});
  }
}
BENCHMARK(BM_split_500_pages_qpdf_cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_render_20_pages_300dpi_engine(benchmark::State& state) {
  const QString source = ghostscript_pdf(QStringLiteral("p20.pdf"), 20, QStringLiteral("Rendu"));
  // At 300 dpi an A4 page of 595.28 by 841.89 points becomes about 2480 by 3508 pixels (595.28 /
  // 72 * 300 = 2480), so each iteration renders twenty images of that size.
  for (auto _ : state) engine::render_all_pages(source, at(QStringLiteral("render_engine")), 300);
}
BENCHMARK(BM_render_20_pages_300dpi_engine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_render_20_pages_300dpi_pdftoppm(benchmark::State& state) {
  const QString source = ghostscript_pdf(QStringLiteral("p20.pdf"), 20, QStringLiteral("Rendu"));
  QDir().mkpath(at(QStringLiteral("render_cli")));
  for (auto _ : state) {
    // The last argument is a prefix, not a file name: pdftoppm adds the page number and the
    // extension to it.
    run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"), source,
                                     at(QStringLiteral("render_cli/page"))});
  }
}
BENCHMARK(BM_render_20_pages_300dpi_pdftoppm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Six pages: text, scan, text, scan, text, scan. The scans are images of Ghostscript pages.
QString six_pages_three_scanned(QStringList* scan_images) {
  const QString text = ghostscript_pdf(QStringLiteral("text3.pdf"), 3, QStringLiteral("Texte"));
  const QString scans = ghostscript_pdf(QStringLiteral("scan3_source.pdf"), 3, QStringLiteral("Numerisation"));
  // Going through images drops the text: the pages of the resulting PDF hold only pixels, which is
  // what makes them need OCR.
  const QStringList images = engine::render_all_pages(scans, at(QStringLiteral("scan_images")), 200);
  const QString scanned = engine::create_pdf_from_images(images, at(QStringLiteral("scan3.pdf")));
  const QString mixed = at(QStringLiteral("mixed6.pdf"));
  // Each file is followed by the page to take from it, so text and scanned pages 1, 2 and 3
  // alternate and the scans end up second, fourth and sixth in the mixed document.
  run(QStringLiteral("qpdf"), {QStringLiteral("--empty"), QStringLiteral("--pages"), text, QStringLiteral("1"), scanned,
                               QStringLiteral("1"), text, QStringLiteral("2"), scanned, QStringLiteral("2"), text,
                               QStringLiteral("3"), scanned, QStringLiteral("3"), QStringLiteral("--"), mixed});
  // The images Tesseract gets from the engine: the scanned pages at 300 dpi, width capped, in grey.
  if (scan_images && scan_images->isEmpty()) {
    // Counted from zero, 1, 3 and 5 are the second, fourth and sixth pages, the scans. The images
    // are made only for a caller that passes an empty list; the engine benchmark passes null and
    // skips this work.
    for (int page : {1, 3, 5}) {
      const QString png = engine::render_page(mixed, page, 300);
      // The image is fully loaded before save runs, so the grey version can replace the colour one
      // under the same path.
      QImage(png).convertToFormat(QImage::Format_Grayscale8).save(png, "png", 90);
      *scan_images << png;
    }
  }
  return mixed;
}

void BM_hybrid_ocr_6_pages_3_scanned_engine(benchmark::State& state) {
  const QString mixed = six_pages_three_scanned(nullptr);
  for (auto _ : state) {
    const engine::OcrHybridResult result = engine::ocr_pdf_hybrid(mixed, at(QStringLiteral("mixed6_ocr.pdf")));
    // The page count is checked as well as success: a run that recognised fewer than the three
    // scans would look fast without having done the same work as Tesseract.
    if (!result.success || result.ocr_pages.size() != 3) state.SkipWithError(result.error.toUtf8().constData());
  }
}
// One iteration per repetition fixes the cost at three OCR runs, instead of letting the library
// choose the number.
BENCHMARK(BM_hybrid_ocr_6_pages_3_scanned_engine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

void BM_hybrid_ocr_3_bare_tesseract_runs(benchmark::State& state) {
  QStringList images;
  // Called for the images alone; the path it returns is not needed. It runs before the loop, so
  // rendering and the conversion to grey are not timed.
  six_pages_three_scanned(&images);
  const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
  for (auto _ : state) {
    for (qsizetype index = 0; index < images.size(); ++index) {
      // The second argument is an output base without extension; the closing pdf asks Tesseract
      // for a searchable PDF and gives bare_0.pdf, bare_1.pdf and bare_2.pdf. run waits for each
      // process, so the images are handled strictly one after another.
      run(tesseract, {images[index], at(QStringLiteral("bare_%1").arg(index)), QStringLiteral("-l"), QStringLiteral("fra"),
                      QStringLiteral("--tessdata-dir"), QStringLiteral("/usr/share/tesseract-ocr/5/tessdata"),
                      QStringLiteral("pdf")});
    }
  }
  // Removed after the timed loop. The list is local, so the next repetition starts with an empty
  // one and renders its images again.
  for (const QString& image : images) QFile::remove(image);
}
BENCHMARK(BM_hybrid_ocr_3_bare_tesseract_runs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  // Each entry pairs a label with benchmarks given by name. BENCHMARK registers a benchmark under
  // its function's name, so renaming a function means changing the string here too. The rendering
  // pair has no entry and appears only as plain timings.
  return bench_ratios::run_benchmarks(
      argc, argv,
      {{"hybrid OCR / bare tesseract, one page after another", "BM_hybrid_ocr_6_pages_3_scanned_engine",
        {"BM_hybrid_ocr_3_bare_tesseract_runs"}, 1.1},
       {"engine merge / qpdf merge", "BM_merge_500_pages_engine", {"BM_merge_500_pages_qpdf_cli"}, 1.3},
       {"engine split / qpdf split", "BM_split_500_pages_engine", {"BM_split_500_pages_qpdf_cli"}, 1.5}});
}
