// The recursive subfolder listing of one client folder of 2 000 subfolders on four levels,
// beside `find <client> -mindepth 1 -type d` over the same tree in the same run.

#include "filing/client_subfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString client;

// 20 folders, 3 in each, 4 in each of those and 7 in each of the last: 20 + 60 + 240 + 1 680.
void make_tree() {
  for (int a = 0; a < 20; ++a)
    for (int b = 0; b < 3; ++b)
      for (int c = 0; c < 4; ++c)
        for (int d = 0; d < 7; ++d)
          QDir(client).mkpath(QStringLiteral("Année %1/Dossier %2/Pièce %3/Sous %4").arg(a).arg(b).arg(c).arg(d));
}

void BM_find(benchmark::State& state) {
  for (auto _ : state) {
    QProcess process;
    process.start(QStringLiteral("find"), {client, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                           QStringLiteral("-type"), QStringLiteral("d")});
    process.waitForFinished(-1);
    benchmark::DoNotOptimize(process.readAllStandardOutput());
  }
}

void BM_list_client_subfolders_recursive(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(client_subfolders::list_client_subfolders_recursive(client));
}

}  // namespace

BENCHMARK(BM_find)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_client_subfolders_recursive)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  client = folder.filePath(QStringLiteral("Dupont"));
  make_tree();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
