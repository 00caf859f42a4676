// Pinned installer downloads of 20 MiB and 200 MiB from a loopback HTTPS server: throughput and
// the process's peak resident memory after each size.
#include "download_fixture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

using namespace toolbox_windows_installer_service;

namespace {

// One MiB (1 << 20 bytes) that stands for the whole body by repetition, in the route and in the
// digest, so this benchmark builds no 200 MiB buffer that would count in the peak memory it
// reports.
const QByteArray BLOCK = download_fixture::payload(1 << 20);

// The local statics start the server once, on the first call, and both sizes then share it.
download_fixture::DownloadServer& fixture() {
  static download_fixture::DownloadServer server;
  static const bool started = server.start();
  if (!started) std::abort();
  return server;
}

// Feeds the hash block by block; the repeat count must equal the route's body_repeat, or the
// download fails its digest check.
QString repeated_block_sha256(qint64 repeats) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (qint64 i = 0; i < repeats; ++i) hash.addData(BLOCK);
  return QString::fromLatin1(hash.result().toHex());
}

void pinned_download(benchmark::State& state) {
  const qint64 mebibytes = state.range(0);
  test_support::HttpsRoute route = test_support::HttpsRoute::text(200, "OK", BLOCK);
  route.body_repeat = mebibytes;
  const QByteArray path = "/file" + QByteArray::number(mebibytes);
  fixture().server().set_route(path, route);
  const QString digest = repeated_block_sha256(mebibytes);
  QTemporaryDir folder;
  const QString destination = folder.filePath(QStringLiteral("setup.exe"));
  for (auto _ : state) {
    // The size shift turns MiB into bytes: 20 << 20 is 20,971,520.
    const WindowsDownloadResult result = fixture().downloader().download(
        fixture().url(QString::fromLatin1(path)), destination,
        {.allowed_hosts = QStringList{QStringLiteral("localhost")}, .expected_bytes = mebibytes << 20,
         .expected_sha256 = digest, .diagnostic_path = folder.filePath(QStringLiteral("diag.log"))});
    if (!result.success) state.SkipWithError(qPrintable(result.error_code + QLatin1Char(' ') + result.technical_details));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.SetBytesProcessed(state.iterations() * (mebibytes << 20));
  // Linux gives ru_maxrss in KiB, hence the division. It is a high-water mark that never falls, so
  // the 20 MiB run has to come before the 200 MiB one.
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

BENCHMARK(pinned_download)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
