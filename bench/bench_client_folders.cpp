// The client folders page over 10 000 client folders holding two folders and one file each: the
// time from refresh() to the list shown (the reload run through the event loop), beside a bare
// listing of the same tree by the rules alone and `find -maxdepth 2` over it, in one run.

#include "pages/widgets/client_folders_page.h"
#include "pages/rules/client_folders_rules.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString root;

void make_tree(const QString& base) {
  QDir folder(base);
  for (int index = 0; index < 10000; ++index) {
    const QString client = QStringLiteral("Client %1").arg(index);
    folder.mkpath(client + QStringLiteral("/Actes"));
    folder.mkpath(client + QStringLiteral("/Courriers"));
    QFile file(folder.filePath(client + QStringLiteral("/note.txt")));
    if (file.open(QIODevice::WriteOnly)) file.write("x");
  }
}

void BM_find_maxdepth_2(benchmark::State& state) {
  for (auto _ : state) {
    QProcess process;
    process.start(QStringLiteral("find"), {root, QStringLiteral("-maxdepth"), QStringLiteral("2")});
    process.waitForFinished(-1);
    benchmark::DoNotOptimize(process.readAllStandardOutput());
  }
}

void BM_rules_list_client_folders(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(client_folders_page::list_client_folders(root));
}

void BM_page_refresh_to_list_shown(benchmark::State& state) {
  client_folders_page::ClientFoldersPage page(nullptr, {.get_cabinet_root = [] { return root; }}, {});
  auto* list = page.findChild<QListWidget*>(QStringLiteral("clientFoldersList"));
  for (auto _ : state) {
    page.refresh();
    QCoreApplication::processEvents();
    if (list->count() != 10000) state.SkipWithError("the list is not complete");
  }
}

}  // namespace

BENCHMARK(BM_find_maxdepth_2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rules_list_client_folders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_page_refresh_to_list_shown)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir folder;
  root = folder.path();
  make_tree(root);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
