// The local search over a firm of 1 000 clients x 10 folders x 9 folders (101 000 folders, one
// file in each leaf) and state files of 20 000 filed, 5 000 ignored and 2 000 pending entries:
// the walk beside `find` over the same tree, the copy of the state maps and the catalogue built
// from the copies, the catalogue's text index, and queries over the whole catalogue, in one run.

#include "pages/search/local_search_index.h"
#include "tracking/state/state_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

namespace json = boost::json;
using namespace global_local_search_page;
using state_store::StateFile;

// make_tree, write_state and the count checked in BM_walk all derive from these three sizes, so
// they change together.
constexpr int CLIENTS = 1000;
constexpr int FOLDERS = 10;
constexpr int SUBFOLDERS = 9;

// Filled by main before any benchmark runs, then only read. The text index is built from this very
// catalogue, and the two are passed to search_catalog together.
QString root;
QList<SearchRecord> catalogue;
SearchTextIndex catalogue_texts;

// Must spell the same folder names as the mkpath call in make_tree, because half of the filed
// entries point at these files.
QString leaf_file(int client, int folder, int subfolder) {
  return QStringLiteral("%1/Client %2/Dossier %3/Sous-dossier %4/piece %4.pdf")
      .arg(root)
      .arg(client)
      .arg(folder)
      .arg(subfolder);
}

void make_tree() {
  QDir base(root);
  for (int client = 0; client < CLIENTS; ++client)
    for (int folder = 0; folder < FOLDERS; ++folder)
      for (int subfolder = 0; subfolder < SUBFOLDERS; ++subfolder) {
        // mkpath also creates the missing client and folder levels, so naming the leaf is enough.
        base.mkpath(QStringLiteral("Client %1/Dossier %2/Sous-dossier %3").arg(client).arg(folder).arg(subfolder));
        QFile file(leaf_file(client, folder, subfolder));
        if (file.open(QIODevice::WriteOnly)) file.write("%PDF");
      }
}

// The date key differs by map: ranged_at, ignored_at or mail_date. Senders repeat every 300
// entries and months every 12, zero-padded to two digits: index 13 gives expediteur13 and
// 2024-02-10.
json::object piece(int index, const char* date_field) {
  return json::object{{"original_filename", QStringLiteral("Facture %1.pdf").arg(index).toStdString()},
                      {"sender", QStringLiteral("expediteur%1@exemple.fr").arg(index % 300).toStdString()},
                      {"from_name", QStringLiteral("Expéditeur %1").arg(index % 300).toStdString()},
                      {"match_key", QStringLiteral("m%1").arg(index).toStdString()},
                      {"account_scope", "imap|cabinet@exemple.fr"},
                      {date_field, QStringLiteral("2024-%1-10T09:00:00").arg(1 + index % 12, 2, 10, QLatin1Char('0')).toStdString()}};
}

void write_state() {
  state_store::with_state([](state_store::StateAccess& access) {
    json::object ranged;
    for (int index = 0; index < 20000; ++index) {
      json::object entry = piece(index, "ranged_at");
      const int client = index % CLIENTS;
      const int folder = (index / CLIENTS) % FOLDERS;
      // Even entries point at a file of the tree, odd ones at a path that make_tree never creates.
      // Index 1234 gives client 234, folder 1, subfolder 1, an existing file; 1235 gives "disparu
      // 1235.pdf". Indexes 10 000 apart share client and folder but not subfolder, as 10000 % 9 is
      // 1, so the 10 000 even entries name distinct files.
      const QString target = index % 2 == 0 ? leaf_file(client, folder, index % SUBFOLDERS)
                                            : QStringLiteral("%1/Client %2/Dossier %3/disparu %4.pdf").arg(root).arg(client).arg(folder).arg(index);
      entry["target_pdf_path"] = target.toStdString();
      entry["final_pdf_name"] = QFileInfo(target).fileName().toStdString();
      ranged[QStringLiteral("r%1").arg(index).toStdString()] = std::move(entry);
    }
    json::object ignored;
    // The offsets 20000 and 25000 continue the numbering of the filed entries, so file names and
    // match keys stay unique across the three maps.
    for (int index = 0; index < 5000; ++index) ignored[QStringLiteral("i%1").arg(index).toStdString()] = piece(20000 + index, "ignored_at");
    json::object pending;
    for (int index = 0; index < 2000; ++index) pending[QStringLiteral("p%1").arg(index).toStdString()] = piece(25000 + index, "mail_date");
    // Pointers keep the maps from being copied into the initializer list.
    for (const auto& [file, items] : {std::pair(StateFile::FILED, &ranged), std::pair(StateFile::IGNORED, &ignored),
                                      std::pair(StateFile::PENDING, &pending)}) {
      json::object& state = access.load(file);
      access.replace_map(file, "items", *items);
      access.save(file, state);
    }
  });
}

// Returns by value, so the caller holds its own copy once with_state has returned. A missing or
// non-object "items" gives an empty map.
json::object items_copy(StateFile file) {
  return state_store::with_state([file](state_store::StateAccess& access) {
    const json::value* items = access.load(file).if_contains("items");
    return items != nullptr && items->is_object() ? items->get_object() : json::object{};
  });
}

void run_find(benchmark::State& state, const QStringList& extra) {
  for (auto _ : state) {
    QProcess process;
    process.start(QStringLiteral("find"), QStringList{root} + extra);
    // -1 waits without a time limit. The measured time includes starting the process and
    // collecting its output.
    process.waitForFinished(-1);
    benchmark::DoNotOptimize(process.readAllStandardOutput().size());
  }
}

void BM_find(benchmark::State& state) { run_find(state, {}); }
// %T@ prints the modification time, which find must read for each entry; the bare run prints paths
// alone.
void BM_find_printf(benchmark::State& state) { run_find(state, {QStringLiteral("-printf"), QStringLiteral("%y %T@ %p\n")}); }

void BM_walk(benchmark::State& state) {
  for (auto _ : state) {
    const CabinetScan scan = scan_cabinet_names_readonly(root);
    // Each client gives itself, 10 folders, 90 subfolders and 90 files, or 191 records, so 191 000
    // in all. The root is not counted.
    if (scan.records.size() != CLIENTS * (1 + FOLDERS + 2 * FOLDERS * SUBFOLDERS)) state.SkipWithError("incomplete walk");
    benchmark::DoNotOptimize(scan.records.size());
  }
}

void BM_copy_state_maps(benchmark::State& state) {
  for (auto _ : state) {
    for (StateFile file : {StateFile::PENDING, StateFile::FILED, StateFile::IGNORED})
      benchmark::DoNotOptimize(items_copy(file).size());
  }
}

// The copies are made before the loop, so only the building of the catalogue is timed;
// BM_copy_state_maps measures the copying.
void BM_catalogue_from_copies(benchmark::State& state) {
  const json::object pending = items_copy(StateFile::PENDING);
  const json::object ranged = items_copy(StateFile::FILED);
  const json::object ignored = items_copy(StateFile::IGNORED);
  const QList<QPair<QString, QString>> accounts = {{"imap:cabinet@exemple.fr", "Cabinet"}};
  for (auto _ : state) benchmark::DoNotOptimize(build_zorva_metadata_catalog(pending, ranged, ignored, accounts, root).size());
}

// Each pass gives the same total, so the last one is enough. The "matches" counter shows whether a
// query found what its name promises.
void run_query(benchmark::State& state, const SearchQuery& query) {
  int total = 0;
  for (auto _ : state) total = search_catalog(catalogue, catalogue_texts, query).total;
  state.counters["matches"] = total;
  state.counters["catalogue"] = static_cast<double>(catalogue.size());
}

// Once per catalogue, as the page does after each rebuild.
void BM_text_index(benchmark::State& state) {
  // Builds a temporary index on each pass and leaves catalogue_texts, which the queries use,
  // untouched.
  for (auto _ : state) benchmark::DoNotOptimize(SearchTextIndex(catalogue).size());
}

void BM_query_one_term(benchmark::State& state) { run_query(state, {.text = QStringLiteral("facture")}); }
void BM_query_two_terms(benchmark::State& state) { run_query(state, {.text = QStringLiteral("client 42 dossier")}); }
void BM_query_status_filter(benchmark::State& state) {
  run_query(state, {.filters = {.status = QStringLiteral("ranged")}});
}
// None of the generated names contains this word, so the query runs over the catalogue without
// collecting results.
void BM_query_nothing_matches(benchmark::State& state) { run_query(state, {.text = QStringLiteral("introuvable")}); }

}  // namespace

// The slow benchmarks have a fixed three passes; the others let the library choose the count.
BENCHMARK(BM_find)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_find_printf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_walk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_copy_state_maps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_catalogue_from_copies)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_text_index)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_query_one_term)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_query_two_terms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_query_status_filter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_query_nothing_matches)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QTemporaryDir home;
  // Set before the application object and the first state access, so that folders resolved from
  // these variables fall inside the temporary home and not in the user's own.
  for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    qputenv(variable, (home.path() + QLatin1Char('/') + QString::fromLatin1(variable)).toUtf8());
  QCoreApplication app(argc, argv);
  QTemporaryDir folder;
  // Must be set before make_tree and write_state, which both build their paths from it.
  root = folder.path();
  make_tree();
  write_state();
  const CabinetScan scan = scan_cabinet_names_readonly(root);
  // The 10 000 filed entries whose file exists also appear in the walk's records, so the joined
  // list is deduplicated before it is indexed and queried.
  catalogue = deduplicate_search_results(
      build_zorva_metadata_catalog(items_copy(StateFile::PENDING), items_copy(StateFile::FILED),
                                   items_copy(StateFile::IGNORED), {}, root) +
      scan.records);
  catalogue_texts = SearchTextIndex(catalogue);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
