// Cost of the managed JSON files on filed-state documents of 2 000 and 20 000 entries: the
// protected write beside its stages and beside a bare write+fsync of the same bytes, the
// read, and parse and serialisation alone (compare_json_python.py gives Python's figures
// for the same files: run this program with --write-documents DIR first).
//
// The program works in a data folder of its own (HOME and XDG_DATA_HOME point into a
// temporary folder), never in the user's.
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_storage_runtime.h"

#include "bench_home.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace json = boost::json;
namespace runtime = zorva_storage_runtime;

namespace {

// Times the protected JSON write as a whole and then stage by stage on the same synthetic
// documents, so a slow stage can be told apart from the disk's own cost. A fixture is generated
// from entry numbers alone, which makes the bytes repeatable between runs, and is kept for the
// life of the process. Benchmarks that need a file first seed it through destination_with, outside
// the timed loop, and then work on the path it returns. With --write-documents, main saves the
// fixture texts and runs no benchmark.
const QString FILED = QStringLiteral("ranged_attachments_state.json");

std::string hex_digest(const std::string& text, QCryptographicHash::Algorithm algorithm) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), algorithm).toHex().toStdString();
}

// One filed entry with every key the filed state writes, in its order.
json::object filed_entry(int index) {
  // The values depend only on index, with remainders making clients and senders recur as in a real
  // list. Index 13 gives client number 13, day "2024-2-23" (month 1 + 13 % 12, day 10 + 13 % 18)
  // and size 113.5; the month has no leading zero.
  const std::string n = std::to_string(index);
  const std::string client = "Société Dupont & Fils " + std::to_string(index % 250);
  const std::string sender = "contact" + std::to_string(index % 400) + "@client-exemple.fr";
  const std::string folder = "/home/avocat/Cabinet/Clients/" + client + "/Pièces reçues";
  const std::string day = "2024-" + std::to_string(1 + index % 12) + "-" + std::to_string(10 + index % 18);
  const std::string original = "Facture n°" + n + " — relevé d'honoraires.docx";
  const std::string pdf = day + " Facture n°" + n + ".pdf";
  // Hashing the entry number gives a distinct key per entry, so filed_state ends with as many
  // items as it was asked for.
  const std::string fingerprint = hex_digest("fp" + n, QCryptographicHash::Sha1);
  json::object entry;
  entry["fingerprint"] = fingerprint;
  entry["match_key"] = "gmail|cabinet@avocats-exemple.fr|" + sender + "|" + original + "|" + day + "t09:1" +
                       std::to_string(index % 10) + ":00+01:00|" + std::to_string(100 + index % 900);
  entry["original_filename"] = original;
  entry["final_pdf_name"] = pdf;
  entry["target_pdf_path"] = folder + "/" + pdf;
  entry["destination_folder"] = folder;
  entry["client_name"] = client;
  entry["manual_mark"] = false;
  entry["sender"] = sender;
  entry["mail_date"] = day + "T09:1" + std::to_string(index % 10) + ":00+01:00";
  // The half keeps this a floating-point number, so number formatting and parsing are measured on
  // more than integers.
  entry["size"] = 100.5 + index % 900;
  entry["ranged_at"] = day + "T14:3" + std::to_string(index % 10) + ":12";
  entry["status"] = "ranged";
  entry["manually_marked_ranged"] = true;
  entry["content_sha256"] = hex_digest("content" + n, QCryptographicHash::Sha256);
  entry["existing_client_file_resolved"] = true;
  entry["existing_match_kind"] = "content_sha256";
  entry["from_name"] = "Jean-Étienne Dupont";
  entry["sender_name"] = "Jean-Étienne Dupont";
  entry["final_office_name"] = day + " Facture n°" + n + ".docx";
  entry["target_office_path"] = folder + "/" + day + " Facture n°" + n + ".docx";
  entry["account_scope"] = "gmail|cabinet@avocats-exemple.fr";
  entry["provider"] = "gmail";
  entry["mailbox"] = "cabinet@avocats-exemple.fr";
  return entry;
}

json::value filed_state(int entries) {
  json::object items;
  // Sizing the table up front avoids repeated growth while up to 20 000 entries are inserted.
  items.reserve(entries);
  for (int i = 0; i < entries; ++i) {
    json::object entry = filed_entry(i);
    // The key is copied out before the entry is moved into the table; a reference into the entry
    // would not survive the move.
    const json::string key = entry["fingerprint"].as_string();
    items[key] = std::move(entry);
  }
  return json::object{{"version", 1}, {"items", std::move(items)}};
}

// The document of each size, built once, with its text form.
struct Fixture {
  // Input of the serialising and writing benchmarks.
  json::value document;
  // The dumps output for document, used by the parse and bare-write benchmarks and as the byte
  // count for throughput.
  QByteArray text;
};
// Returns a reference into a static map. Map nodes do not move, so a reference to the 2000-entry
// fixture stays valid after the 20000-entry one is added.
const Fixture& fixture(int entries) {
  static std::map<int, Fixture> fixtures;
  auto found = fixtures.find(entries);
  if (found == fixtures.end()) {
    json::value document = filed_state(entries);
    // Serialised before the document is moved into the map on the next line.
    QByteArray text = zorva_json_text::dumps(document);
    found = fixtures.emplace(entries, Fixture{std::move(document), std::move(text)}).first;
  }
  return found->second;
}

// Seeds the managed file with the fixture and returns its path. Calling it before the loop also
// builds the fixture there, which keeps generation out of the timing.
QString destination_with(int entries) {
  const QString destination = runtime::production_path_for(FILED);
  runtime::write_managed_json(FILED, fixture(entries).document);
  return destination;
}

// Call this after the loop, when iterations() holds the final count. Throughput is iterations
// times text size; MB is the size of one document in decimal megabytes, so 2 500 000 bytes show as
// 2.5.
void set_bytes_counter(benchmark::State& state, int entries) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fixture(entries).text.size());
  state.counters["MB"] = fixture(entries).text.size() / 1e6;
}

// The baseline truncates and rewrites the file in place, with no lock, backup or check.
void write_and_fsync(const QString& path, const QByteArray& bytes) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The tests run left to right, so nothing is written to a descriptor that failed to open. A
  // short write counts as a failure too, and aborting prevents a figure for incomplete work.
  if (fd < 0 || ::write(fd, bytes.constData(), bytes.size()) != bytes.size() || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

// Aborts when the file cannot be opened, so a failed read never passes for a very fast one.
QByteArray read_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) std::abort();
  return file.readAll();
}

void BM_ProtectedWrite(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const QString destination = destination_with(entries);
  // The file already exists at this point, so the first timed write has a digest to present as its
  // basis.
  std::optional<QString> basis = runtime::file_content_sha256(destination);
  for (auto _ : state) {
    runtime::write_managed_json(FILED, fixture(entries).document,
                                {.expected_content_sha = basis, .create_backup_if_exists = true, .require_basis_if_exists = true});
    state.PauseTiming();
    // The next write must present the digest of what is now on disk. Taking it while the clock is
    // paused keeps this extra hash out of the result.
    basis = runtime::file_content_sha256(destination);
    state.ResumeTiming();
  }
  set_bytes_counter(state, entries);
}

void BM_BareWriteFsync(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  // Placed beside the managed file, so both writes go to the same folder and disk.
  const QString path = QFileInfo(destination_with(entries)).path() + QStringLiteral("/bare.json");
  for (auto _ : state) write_and_fsync(path, fixture(entries).text);
  set_bytes_counter(state, entries);
}

void BM_StageLock(benchmark::State& state) {
  const QString destination = destination_with(static_cast<int>(state.range(0)));
  // The lock is a loop-local object, so its construction and destruction are both timed. No byte
  // count is set because the document's content plays no part here.
  for (auto _ : state) runtime::ManagedWriteInterprocessLock lock(destination);
}

void BM_StageBasisSha(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const QString destination = destination_with(entries);
  // DoNotOptimize keeps the compiler from discarding a result that nothing else uses.
  for (auto _ : state) benchmark::DoNotOptimize(runtime::file_content_sha256(destination));
  set_bytes_counter(state, entries);
}

void BM_StageBackup(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const QString destination = destination_with(entries);
  // The source file is not rewritten between iterations, so the same content is backed up each
  // time.
  for (auto _ : state) benchmark::DoNotOptimize(runtime::backup_managed_state_file(destination));
  set_bytes_counter(state, entries);
}

void BM_StageSerialise(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  // Works from the document in memory and touches no file.
  for (auto _ : state) benchmark::DoNotOptimize(zorva_json_text::dumps(fixture(entries).document));
  set_bytes_counter(state, entries);
}

// Each of the write's two checks: map the file and validate it without building it.
void BM_StageVerifyingParse(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const QString destination = destination_with(entries);
  for (auto _ : state) {
    // Opened inside the loop so that opening, mapping and unmapping count as part of the check.
    QFile file(destination);
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    const uchar* mapped = file.map(0, file.size());
    // fromRawData wraps the mapped bytes without copying them, so the array must not outlive the
    // QFile, whose destruction removes the mapping.
    zorva_json_text::validate_strict(QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), file.size()));
  }
  set_bytes_counter(state, entries);
}

// The read's parse: read the file back and build the document.
void BM_ValidatingParse(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const QString destination = destination_with(entries);
  // The file read is inside the timing; the gap between this and BM_ParseOnly is roughly its cost.
  for (auto _ : state) benchmark::DoNotOptimize(zorva_json_text::parse_strict(read_file(destination)));
  set_bytes_counter(state, entries);
}

void BM_Read(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  // Called only to seed the file: the read below goes by the managed name and not by the path.
  destination_with(entries);
  for (auto _ : state) benchmark::DoNotOptimize(runtime::read_managed_json(FILED));
  set_bytes_counter(state, entries);
}

// Parse alone, from bytes in memory (Python's json.loads of the same file beside it).
void BM_ParseOnly(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  // The text is held by the fixture, so no file access enters the figure.
  for (auto _ : state) benchmark::DoNotOptimize(zorva_json_text::parse_strict(fixture(entries).text));
  set_bytes_counter(state, entries);
}

// Expands to the calls chained onto BENCHMARK's result. Each Arg becomes state.range(0), so a
// benchmark runs once per document size and reports milliseconds.
#define ZORVA_SIZES ->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ProtectedWrite) ZORVA_SIZES;
BENCHMARK(BM_BareWriteFsync) ZORVA_SIZES;
BENCHMARK(BM_StageLock) ZORVA_SIZES;
BENCHMARK(BM_StageBasisSha) ZORVA_SIZES;
BENCHMARK(BM_StageBackup) ZORVA_SIZES;
BENCHMARK(BM_StageSerialise) ZORVA_SIZES;
BENCHMARK(BM_StageVerifyingParse) ZORVA_SIZES;
BENCHMARK(BM_ValidatingParse) ZORVA_SIZES;
BENCHMARK(BM_Read) ZORVA_SIZES;
BENCHMARK(BM_ParseOnly) ZORVA_SIZES;

}  // namespace

int main(int argc, char** argv) {
  // Created before any managed path is resolved and kept until main returns, so the benchmarks
  // stay inside it from first to last.
  const BenchHome home;
  if (!home.valid()) return 1;

  // The option is recognised only as the sole option followed by one folder; other command lines
  // go on to the benchmark library.
  if (argc == 3 && std::strcmp(argv[1], "--write-documents") == 0) {
    QDir().mkpath(QString::fromLocal8Bit(argv[2]));
    for (const int entries : {2000, 20000}) {
      QFile file(QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("filed_state_%1.json").arg(entries)));
      // Writes the same bytes the benchmarks use, which is what makes figures from another program
      // comparable. A failure returns 1 before the path is printed.
      if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(fixture(entries).text) < 0) return 1;
      std::printf("%s\n", qPrintable(file.fileName()));
    }
    return 0;
  }
  // Takes the library's own flags out of argv, so it has to come before the run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
