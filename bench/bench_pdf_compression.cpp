// The compression job end to end (checks, page count, Ghostscript watched every 100 ms, checks of
// the result, the move into place) beside the bare Ghostscript command with the same arguments,
// in one run: on three scanned pages (about 2 MB, /ebook) and on a 500-page text PDF.

#include "bench_work_folder.h"
#include "pdf_factory.h"
#include "toolbox/toolbox_pdf_compression_service.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

namespace compression = toolbox_pdf_compression_service;

namespace {

// Shared by both sides of the comparison and raised once per output path, so service runs and bare
// runs draw from one sequence of numbers.
int counter = 0;

using bench_work::at;
// The number goes in front of the name: the first call gives run1_out.pdf, the next run2_out.pdf.
// An iteration therefore never reuses the output path of an earlier one in the same process.
QString fresh(const QString& name) { return at(QStringLiteral("run%1_").arg(++counter) + name); }

QString scanned_three_pages() {
  const QString pdf = at(QStringLiteral("scan3.pdf"));
  // The benchmark library may call a benchmark function several times while it settles the
  // iteration count; this test keeps the source from being written again each time.
  if (!QFile::exists(pdf)) {
    pdf_factory::write_grainy_scan_pdf(pdf, {QStringLiteral("Bail commercial\nPage 1"), QStringLiteral("Page 2"),
                                         QStringLiteral("Page 3")});
  }
  return pdf;
}

QString text_500_pages() {
  const QString pdf = at(QStringLiteral("text500.pdf"));
  if (!QFile::exists(pdf)) {
    QStringList pages;
    for (int page = 1; page <= 500; ++page) pages << QStringLiteral("Page %1 du dossier\nConclusions et pièces").arg(page);
    pdf_factory::write_ghostscript_pdf(pdf, pages);
  }
  return pdf;
}

compression::DependencyInfo ghostscript() {
  compression::DependencyInfo info;
  info.dependency_id = QStringLiteral("ghostscript");
  info.installed = true;
  info.path = QStandardPaths::findExecutable(QStringLiteral("gs"));
  return info;
}

// The service is built inside the loop, so its construction and the search for gs count in the
// measured time.
void service_run(benchmark::State& state, const QString& source) {
  for (auto _ : state) {
    compression::PdfCompressionService service(ghostscript());
    const compression::PdfCompressionResult result =
        service.compress({.input_path = source, .output_path = fresh(QStringLiteral("out.pdf")), .keep_only_if_smaller = false});
    if (!result.success) state.SkipWithError(result.user_message.toUtf8().constData());
  }
}

void bare_run(benchmark::State& state, const QString& source) {
  for (auto _ : state) {
    // The search for gs and the building of the command are timed here too, as in service_run. The
    // list starts with the program, which is why it is split into first() and mid(1) below.
    const QStringList argv =
        compression::build_ghostscript_command(ghostscript().path, source, fresh(QStringLiteral("bare.pdf")), QStringLiteral("/ebook"));
    QProcess process;
    process.start(argv.first(), argv.mid(1));
    if (!process.waitForFinished(600000) || process.exitCode() != 0) state.SkipWithError("gs failed");
  }
}

// The source PDF is made while the argument is evaluated, before the timed loop begins.
void BM_service_scan_3_pages(benchmark::State& state) { service_run(state, scanned_three_pages()); }
void BM_bare_gs_scan_3_pages(benchmark::State& state) { bare_run(state, scanned_three_pages()); }
void BM_service_text_500_pages(benchmark::State& state) { service_run(state, text_500_pages()); }
void BM_bare_gs_text_500_pages(benchmark::State& state) { bare_run(state, text_500_pages()); }
// Ghostscript works in a child process, so wall-clock time is used: this process's own CPU time
// would leave most of the work out.
BENCHMARK(BM_service_scan_3_pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_bare_gs_scan_3_pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_service_text_500_pages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_bare_gs_text_500_pages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin when the application object is built, so this must come first.
  // The offscreen plugin needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return bench_work::run_benchmarks(argc, argv);
}
