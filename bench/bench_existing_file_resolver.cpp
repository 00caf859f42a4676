// The existing client file resolver over a client folder of 200 text PDFs and 20 .docx, for a
// .docx source with no equivalent there, each search timed without the source's own LibreOffice
// conversion: the first search converting one candidate at a time (the sequential search), the
// first search converting side by side, a search in a new process whose fingerprint store holds
// 20 000 entries (the store's load time apart), and a second search in the same process; beside
// pdftotext over the same 200 PDFs in the same run.

#include "filing/zorva_existing_client_file_resolver.h"

#include "bench_fingerprint_store.h"
#include "bench_home.h"
#include "documents/file_fingerprint_cache.h"
#include "filing/existing_file_fingerprint_store.h"
#include "pdf_factory.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>

namespace resolver = zorva_existing_client_file_resolver;

namespace {

constexpr int PDF_COUNT = 200;
constexpr int DOCX_COUNT = 20;

namespace store = existing_file_fingerprint_store;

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

// Seconds spent in the real conversions of one search: the source's own, and the candidates'
// from the start of the first to the end of the last (they run side by side). Filled from the
// conversions' threads.
struct ConversionTimes {
  std::mutex mutex;
  QElapsedTimer clock;
  double source = 0;
  double candidates_from = -1;
  double candidates_to = 0;
  int candidate_count = 0;
  ConversionTimes() { clock.start(); }
  double candidates() const { return candidates_from < 0 ? 0 : candidates_to - candidates_from; }
};

// The store a new process finds: the 20 candidates' fingerprints among 20 000 entries.
QString full_store_folder() { return work->filePath(QStringLiteral("full_store")); }

resolver::ResolveOptions timed_options(ConversionTimes& times, store::FingerprintStore* fingerprints,
                                       int parallel_conversions = 4) {
  resolver::ResolveOptions options;
  options.fingerprint_store = fingerprints;
  options.parallel_conversions = parallel_conversions;
  // Every candidate converted, however slow LibreOffice is on a loaded machine: the bound on the
  // conversions' time would otherwise leave some for the second search to convert.
  options.max_conversion_seconds = 3600;
  options.convert = [&times](const QString& from, const QString& to, const ranging_pdf_bridge::ConvertOptions& convert_options) {
    const double start = static_cast<double>(times.clock.nsecsElapsed()) / 1e9;
    const conversion_result::ConversionResult record = ranging_pdf_bridge::convert_file_to_pdf_v0(from, to, convert_options);
    const double end = static_cast<double>(times.clock.nsecsElapsed()) / 1e9;
    const std::lock_guard lock(times.mutex);
    if (from == source) {
      times.source += end - start;
    } else {
      if (times.candidates_from < 0) times.candidates_from = start;
      times.candidates_to = std::max(times.candidates_to, end);
      ++times.candidate_count;
    }
    return record;
  };
  return options;
}

// One search, timed without the source's own conversion; its time without any conversion (the
// walk, the exact pass and the text of the PDFs) is the counter "without_conversions_ms".
double search_seconds(benchmark::State& state, store::FingerprintStore* fingerprints, int parallel_conversions = 4) {
  ConversionTimes times;
  QElapsedTimer clock;
  clock.start();
  const resolver::ExistingFileResolveResult result = resolver::resolve_existing_in_client_folder(
      source, client, {}, true, timed_options(times, fingerprints, parallel_conversions));
  const double total = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  if (result.has_matches() || !result.skipped_reason.isEmpty()) state.SkipWithError("unexpected match or skipped search");
  state.counters["candidate_conversions"] = times.candidate_count;
  state.counters["candidate_conversions_ms"] = times.candidates() * 1000;
  state.counters["without_conversions_ms"] = (total - times.source - times.candidates()) * 1000;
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

void BM_sequential_first_search(benchmark::State& state) {
  for (auto _ : state) {
    file_fingerprint_cache::clear();
    state.SetIterationTime(search_seconds(state, nullptr, 1));
  }
}

void BM_first_search(benchmark::State& state) {
  for (auto _ : state) {
    file_fingerprint_cache::clear();
    QTemporaryDir empty;
    store::FingerprintStore fingerprints(empty.path());
    state.SetIterationTime(search_seconds(state, &fingerprints));
  }
}

// A new process: nothing in memory, the store read from its file at the first lookup.
void BM_new_process_search_full_store(benchmark::State& state) {
  for (auto _ : state) {
    file_fingerprint_cache::clear();
    store::FingerprintStore fingerprints(full_store_folder());
    QElapsedTimer clock;
    clock.start();
    state.counters["store_entries"] = fingerprints.size();
    const double load = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    state.counters["store_load_ms"] = load * 1000;
    state.SetIterationTime(load + search_seconds(state, &fingerprints));
  }
}

void BM_second_search(benchmark::State& state) {
  file_fingerprint_cache::clear();
  ConversionTimes ignored;
  resolver::resolve_existing_in_client_folder(source, client, {}, true, timed_options(ignored, nullptr));
  for (auto _ : state) state.SetIterationTime(search_seconds(state, nullptr));
}

// The first search's fingerprints, then other entries up to the store's bound.
bool fill_store() {
  file_fingerprint_cache::clear();
  store::FingerprintStore fingerprints(full_store_folder());
  ConversionTimes ignored;
  resolver::resolve_existing_in_client_folder(source, client, {}, true, timed_options(ignored, &fingerprints));
  const QString version = resolver::ResolveOptions{}.converter_version();
  return fill_fingerprint_store_to_bound(fingerprints, version);
}

}  // namespace

BENCHMARK(BM_pdftotext)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_sequential_first_search)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3)->ComputeStatistics("min", smallest);
BENCHMARK(BM_first_search)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3)->ComputeStatistics("min", smallest);
BENCHMARK(BM_new_process_search_full_store)
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(5)->ComputeStatistics("min", smallest);
BENCHMARK(BM_second_search)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const BenchHome home;
  QTemporaryDir folder;
  work = &folder;
  if (!make_client_folder()) {
    std::fprintf(stderr, "the client folder could not be made (LibreOffice or the PDF writer failed)\n");
    return 1;
  }
  if (!fill_store()) {
    std::fprintf(stderr, "the fingerprint store could not be filled\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
