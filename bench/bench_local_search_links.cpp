// The local search walk over link fan-outs: a client folder holding a chain of nested folders,
// each with one file and links to the next two folders of the chain (16 folders and 29 links,
// 18 folders and 33 links). Each folder is entered once, so the walk lists each file once.

#include "pages/search/local_search_index.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void make_fan_out(const QString& root, int depth) {
  QString folder = root + QStringLiteral("/Client");
  QStringList chain;
  for (int level = 1; level <= depth; ++level) chain << (folder += QStringLiteral("/D%1").arg(level));
  QDir().mkpath(chain.last());
  for (int level = 0; level < depth; ++level) {
    QFile file(chain[level] + QStringLiteral("/piece.txt"));
    if (file.open(QIODevice::WriteOnly)) file.write("x");
    for (int step = 1; step <= 2 && level + step < depth; ++step)
      QFile::link(chain[level + step], chain[level] + QStringLiteral("/vers_%1").arg(step));
  }
}

void BM_walk_link_fan_out(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  QTemporaryDir base;
  make_fan_out(base.path(), depth);
  for (auto _ : state) {
    const global_local_search_page::CabinetScan scan = global_local_search_page::scan_cabinet_names_readonly(base.path());
    // The client, each folder and each link once, each file once.
    if (scan.records.size() != 1 + depth + (2 * depth - 3) + depth) state.SkipWithError("a folder walked twice");
    benchmark::DoNotOptimize(scan.records.size());
  }
}
BENCHMARK(BM_walk_link_fan_out)->Arg(16)->Arg(18)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
