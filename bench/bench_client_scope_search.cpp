// The client-scope search for an equivalent PDF over 1 000 PDFs of about 100 KB with no match,
// with the fingerprint cache cold and then warm, beside sha256sum over the same files in one run.

#include "documents/file_fingerprint_cache.h"
#include "documents/ranging_pdf_bridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Borrowed from a local of main, which sets it before the benchmarks run.
QTemporaryDir* client = nullptr;
QStringList files;
const QString NO_MATCH = QString(64, QLatin1Char('0'));

// The fixed seed gives the same bytes on every run. Integer division puts 100 files in each of ten
// folders: index 99 goes to Dossier0, 100 to Dossier1, 999 to Dossier9.
void make_client_folder() {
  QRandomGenerator random(7);
  for (int index = 0; index < 1000; ++index) {
    const QString folder = client->filePath(QStringLiteral("Dossier%1").arg(index / 100));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("piece_%1.pdf").arg(index));
    QByteArray bytes("%PDF-1.4\n/CreationDate (D:20240101000000)\n");
    QByteArray body(100 * 1024, Qt::Uninitialized);
    // Fills the uninitialized buffer exactly: 102400 bytes are 25600 words of four bytes. A size
    // that is not a multiple of four would leave its last bytes unset.
    random.fillRange(reinterpret_cast<quint32*>(body.data()), body.size() / 4);
    bytes += body + "\n%%EOF\n";
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    files.append(path);
  }
}

void BM_sha256sum(benchmark::State& state) {
  for (auto _ : state) {
    QProcess process;
    // One process takes all the paths, so its start is part of the measured time.
    process.start(QStringLiteral("sha256sum"), files);
    process.waitForFinished(-1);
    benchmark::DoNotOptimize(process.readAllStandardOutput());
  }
}

void BM_search_cold(benchmark::State& state) {
  for (auto _ : state) {
    // Cleared inside the timed loop, so every iteration starts without fingerprints left by the
    // previous one; the system's own file cache is not dropped.
    file_fingerprint_cache::clear();
    benchmark::DoNotOptimize(ranging_pdf_bridge::find_equivalent_pdf_in_client_scope_v0(NO_MATCH, client->path()));
  }
}

void BM_search_warm(benchmark::State& state) {
  file_fingerprint_cache::clear();
  // This untimed search comes before the loop so that the first timed iteration already finds the
  // cache filled.
  ranging_pdf_bridge::find_equivalent_pdf_in_client_scope_v0(NO_MATCH, client->path());
  for (auto _ : state)
    benchmark::DoNotOptimize(ranging_pdf_bridge::find_equivalent_pdf_in_client_scope_v0(NO_MATCH, client->path()));
}

}  // namespace

BENCHMARK(BM_sha256sum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_warm)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  client = &folder;
  make_client_folder();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
