// The existing client file resolver over a client folder of 200 text PDFs and 20 .docx, for a
// .docx source with no equivalent there: the first search (fingerprint cache cold) and the second
// (cache warm), each timed without the source's own LibreOffice conversion, beside pdftotext over
// the same 200 PDFs in the same run.

#include "filing/zorva_existing_client_file_resolver.h"

#include "documents/file_fingerprint_cache.h"
#include "pdf_factory.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace resolver = zorva_existing_client_file_resolver;

namespace {

constexpr int PDF_COUNT = 200;
constexpr int DOCX_COUNT = 20;

QTemporaryDir* work = nullptr;
QString client;
QString source;
QStringList pdfs;

// Three pages of about forty numbered lines, different in every document.
QStringList document_pages(int document) {
  QStringList pages;
  for (int page = 0; page < 3; ++page) {
    QStringList lines;
    for (int line = 0; line < 40; ++line)
      lines.append(QStringLiteral("Pièce %1, page %2, ligne %3 : conclusions et bordereau des pièces communiquées")
                       .arg(document)
                       .arg(page + 1)
                       .arg(line + 1));
    pages.append(lines.join(QLatin1Char('\n')));
  }
  return pages;
}

// .docx files made by LibreOffice from text files, in one run of it.
bool write_docx_files(const QString& folder, int first, int count) {
  const QString texts = work->filePath(QStringLiteral("texts%1").arg(first));
  QDir().mkpath(texts);
  QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--norestore"),
                        QStringLiteral("-env:UserInstallation=file://") + work->filePath(QStringLiteral("lo-profile")),
                        QStringLiteral("--convert-to"), QStringLiteral("docx"), QStringLiteral("--outdir"), folder};
  for (int index = first; index < first + count; ++index) {
    const QString path = QDir(texts).filePath(QStringLiteral("acte_%1.txt").arg(index));
    test_support::write_file(path, document_pages(index).join(QLatin1Char('\n')).toUtf8());
    arguments.append(path);
  }
  return test_support::run_program(QStringLiteral("soffice"), arguments, nullptr, nullptr, 300000) == 0 &&
         QDir(folder).entryList({QStringLiteral("*.docx")}).size() >= count;
}

bool make_client_folder() {
  client = work->filePath(QStringLiteral("cabinet/Dupont"));
  for (int index = 0; index < PDF_COUNT; ++index) {
    const QString folder = QDir(client).filePath(QStringLiteral("Dossier%1").arg(index / 40));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("piece_%1.pdf").arg(index));
    if (!pdf_factory::write_text_pdf(path, document_pages(index))) return false;
    pdfs.append(path);
  }
  const QString office = QDir(client).filePath(QStringLiteral("Actes"));
  QDir().mkpath(office);
  const QString outside = work->filePath(QStringLiteral("source"));
  QDir().mkpath(outside);
  if (!write_docx_files(office, PDF_COUNT, DOCX_COUNT) || !write_docx_files(outside, PDF_COUNT + DOCX_COUNT, 1))
    return false;
  source = QDir(outside).filePath(QStringLiteral("acte_%1.docx").arg(PDF_COUNT + DOCX_COUNT));
  return QFileInfo(source).isFile();
}

// Seconds spent in the real conversions of one search: the source's own, and the candidates'.
struct ConversionTimes {
  double source = 0;
  double candidates = 0;
  int candidate_count = 0;
};

resolver::ResolveOptions timed_options(ConversionTimes& times) {
  resolver::ResolveOptions options;
  // Every candidate converted, however slow LibreOffice is on a loaded machine: the bound on the
  // conversions' time would otherwise leave some for the second search to convert.
  options.max_conversion_seconds = 3600;
  options.convert = [&times](const QString& from, const QString& to, const ranging_pdf_bridge::ConvertOptions& convert_options) {
    QElapsedTimer clock;
    clock.start();
    const conversion_result::ConversionResult record = ranging_pdf_bridge::convert_file_to_pdf_v0(from, to, convert_options);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (from == source) {
      times.source += seconds;
    } else {
      times.candidates += seconds;
      ++times.candidate_count;
    }
    return record;
  };
  return options;
}

// One search, timed without the source's own conversion; its time without any conversion (the
// walk, the exact pass and the text of the PDFs) is the counter "without_conversions_ms".
double search_seconds(benchmark::State& state) {
  ConversionTimes times;
  QElapsedTimer clock;
  clock.start();
  const resolver::ExistingFileResolveResult result =
      resolver::resolve_existing_in_client_folder(source, client, {}, true, timed_options(times));
  const double total = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  if (result.has_matches() || !result.skipped_reason.isEmpty()) state.SkipWithError("unexpected match or skipped search");
  state.counters["candidate_conversions"] = times.candidate_count;
  state.counters["candidate_conversions_ms"] = times.candidates * 1000;
  state.counters["without_conversions_ms"] = (total - times.source - times.candidates) * 1000;
  return total - times.source;
}

void BM_pdftotext(benchmark::State& state) {
  for (auto _ : state) {
    for (const QString& pdf : pdfs) {
      QProcess process;
      process.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
      process.waitForFinished(-1);
      benchmark::DoNotOptimize(process.readAllStandardOutput());
    }
  }
}

void BM_first_search(benchmark::State& state) {
  for (auto _ : state) {
    file_fingerprint_cache::clear();
    state.SetIterationTime(search_seconds(state));
  }
}

void BM_second_search(benchmark::State& state) {
  file_fingerprint_cache::clear();
  ConversionTimes ignored;
  resolver::resolve_existing_in_client_folder(source, client, {}, true, timed_options(ignored));
  for (auto _ : state) state.SetIterationTime(search_seconds(state));
}

}  // namespace

BENCHMARK(BM_pdftotext)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_first_search)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_second_search)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QTemporaryDir folder;
  work = &folder;
  if (!make_client_folder()) {
    std::fprintf(stderr, "the client folder could not be made (LibreOffice or the PDF writer failed)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
