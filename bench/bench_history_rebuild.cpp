// One rebuild of the history view over 20 000 filed and 5 000 ignored entries, in the view's
// order: forget the filed and ignored caches and reload them from disk, build the sender
// groups, hide the pieces that active cards show, apply the 90-day period and a search. The
// reload's share is reported apart ("reload_ms"), beside the whole rebuild ("rebuild_ms").
//
// The program works in a data folder of its own (HOME and XDG_DATA_HOME point into a
// temporary folder), never in the user's.
#include "account_scopes.h"
#include "history_model.h"
#include "main_view_context.h"
#include "state_store.h"
#include "zorva_json_text.h"
#include "zorva_storage_runtime.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <chrono>
#include <string>

namespace json = boost::json;
using attachment_records::Attachment;
using attachment_records::Sender;

namespace {

constexpr int FILED_ENTRIES = 20000;
constexpr int IGNORED_ENTRIES = 5000;
// Fewer senders than entries, so that groups hold several pieces: 20 000 filed entries give 13 or
// 14 to each sender.
constexpr int SENDERS = 1500;
// Kept below SENDERS, so that each card has a sender of its own.
constexpr int ACTIVE_CARDS = 60;
// The provider and mailbox of the entries joined by "|". The entries, the active scope and the
// groups asked for all use this one value.
const QString SCOPE = QStringLiteral("gmail|cabinet@avocats-exemple.fr");

// Gives stable keys of 64 hexadecimal digits; the different text prefixes of the callers keep
// keys, fingerprints and contents apart.
std::string sha(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

std::string sender_of(int index) { return "contact" + std::to_string(index % SENDERS) + "@client-exemple.fr"; }

// A local date-time spread over two years before mid-2026; one entry in ten carries "Z".
std::string moment_of(int index) {
  // Steps of 52 min 11 s back in time: index 0 gives 2026-06-01T09:00:00Z, index 1 gives
  // 2026-06-01T08:07:49, and index 19999 lies about 725 days back. Some 2 480 filed entries thus
  // fall within 90 days.
  const QDateTime moment = QDateTime(QDate(2026, 6, 1), QTime(9, 0)).addSecs(-static_cast<qint64>(index) * 3131);
  return moment.toString(Qt::ISODate).toStdString() + (index % 10 == 0 ? "Z" : "");
}

// Two neighbouring indexes share a message: with prefix "r", 6 and 7 both give message rm3, with
// attachments ra6 and ra7. The prefix keeps filed and ignored pieces apart, and active_cards()
// rebuilds the "r" ids by the same rule.
json::object source_of(const std::string& prefix, int index, const std::string& sender) {
  return {{"provider", "gmail"},       {"mailbox", "cabinet@avocats-exemple.fr"},
          {"message_id", prefix + "m" + std::to_string(index / 2)},
          {"attachment_id", prefix + "a" + std::to_string(index)},
          {"subject", "Pièces du dossier " + std::to_string(index)},
          {"filename", "Pièce " + std::to_string(index)}, {"file_ext", "pdf"},
          {"from_name", "Contact " + std::to_string(index % SENDERS)}, {"from_email", sender}};
}

// SENDERS is a multiple of the 300 client folders, so all the pieces of one sender go to the same
// folder, and five senders share each folder.
json::object filed_entry(int index) {
  const std::string sender = sender_of(index);
  const std::string name = "Pièce " + std::to_string(index) + ".pdf";
  return {{"fingerprint", sha("fp" + std::to_string(index))},
          {"match_key", sender + "|" + name + "|" + moment_of(index) + "|120"},
          {"original_filename", name},
          {"target_pdf_path", "/home/avocat/Clients/Client " + std::to_string(index % 300) + "/" + name},
          {"destination_folder", "/home/avocat/Clients/Client " + std::to_string(index % 300)},
          {"sender", sender},
          {"mail_date", moment_of(index)},
          {"size", 120},
          {"ranged_at", moment_of(index)},
          {"account_scope", SCOPE.toStdString()},
          {"provider", "gmail"},
          {"mailbox", "cabinet@avocats-exemple.fr"},
          {"source", source_of("r", index, sender)}};
}

// The factor 7 has no common divisor with SENDERS, so the entries still reach every sender, 3 or 4
// each. Name and content hash both come from index % 40: each of the 40 logos is ignored 125
// times, under fingerprints that differ.
json::object ignored_entry(int index) {
  const std::string sender = sender_of(index * 7);
  return {{"fingerprint", sha("ig" + std::to_string(index))},
          {"original_filename", "logo" + std::to_string(index % 40) + ".png"},
          {"sender", sender},
          {"mail_date", moment_of(index * 3)},
          {"size", 4},
          {"ignored_at", moment_of(index * 3)},
          {"content_sha256", sha("bytes" + std::to_string(index % 40))},
          {"account_scope", SCOPE.toStdString()},
          {"provider", "gmail"},
          {"mailbox", "cabinet@avocats-exemple.fr"},
          {"source", source_of("i", index, sender)}};
}

// Writes where the program itself looks for the document, so the environment set by main must
// already be in place. An older document is replaced; when the file cannot be opened, nothing is
// written.
void write_document(const QString& name, const json::object& document) {
  const QString path = zorva_storage_runtime::production_path_for(name);
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(zorva_json_text::dumps(document));
}

void write_states() {
  json::object filed;
  for (int index = 0; index < FILED_ENTRIES; ++index) filed[sha("key" + std::to_string(index))] = filed_entry(index);
  json::object ignored;
  for (int index = 0; index < IGNORED_ENTRIES; ++index) ignored[sha("ign" + std::to_string(index))] = ignored_entry(index);
  write_document(QStringLiteral("ranged_attachments_state.json"), {{"version", 1}, {"items", filed}});
  write_document(QStringLiteral("ignored_attachments_state.json"),
                 {{"version", 1}, {"items", ignored}, {"content_rules", json::object{}}, {"occurrence_content_sha", json::object{}}});
}

// Active cards: a piece to file each, and one filed piece shown on the card.
std::vector<Sender> active_cards() {
  std::vector<Sender> senders;
  for (int index = 0; index < ACTIVE_CARDS; ++index) {
    Sender sender;
    sender.email = QString::fromStdString(sender_of(index));
    Attachment to_file;
    to_file.filename = QStringLiteral("Nouveau %1").arg(index);
    to_file.extension = QStringLiteral("pdf");
    to_file.message_id = QStringLiteral("new-m%1").arg(index);
    to_file.attachment_id = QStringLiteral("new-a%1").arg(index);
    to_file.account_scope = SCOPE;
    // Copied once the name, extension and scope are set; only the status and the ids change below.
    Attachment filed = to_file;
    filed.status = piece_status::PieceStatus::DEJA_RANGEE;
    // The ids source_of("r", index) gives: card 5 shows rm2 and ra5, which is filed entry 5 of the
    // same sender. The card filter therefore has filed pieces to hide.
    filed.message_id = QStringLiteral("rm%1").arg(index / 2);
    filed.attachment_id = QStringLiteral("ra%1").arg(index);
    sender.attachments = {to_file, filed};
    senders.push_back(std::move(sender));
  }
  return senders;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The files, the scope and the cards are prepared once, outside the timed loop; each iteration
// then reads the same files again.
void BM_HistoryRebuild(benchmark::State& state) {
  write_states();
  account_scopes::set_active_account_scope_v0(SCOPE);
  const std::vector<Sender> senders = active_cards();
  double reload_total = 0;
  double rebuild_total = 0;
  std::size_t shown = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Comes before the loads, which are meant to read from disk and not from what the previous
    // iteration left in memory.
    history_model::reload_history_local_state_cache_v0();
    state_store::with_state([](state_store::StateAccess& access) {
      access.load_ranged_state_v0();
      access.load_ignored_state_v0();
    });
    // Same start as the rebuild's time below, so the reload is counted in both figures and
    // reload_ms is a part of rebuild_ms.
    reload_total += milliseconds_since(start);
    auto groups = history_model::build_history_groups_v0(SCOPE);
    groups = main_view_context::filter_history_groups_for_active_cards_v0(groups, senders);
    // A fixed "now", three hours after the newest entry, keeps the same entries in the period
    // whatever day the benchmark runs.
    groups = history_model::filter_history_groups_by_period_v0(groups, history_model::HISTORY_DEFAULT_PERIOD_DAYS,
                                                               QDateTime(QDate(2026, 6, 1), QTime(12, 0)));
    shown = 0;
    // Each matching group adds one: this counts groups, not pieces.
    for (const auto& group : groups) shown += history_model::history_group_matches_query_v0(group, QStringLiteral("rang"));
    rebuild_total += milliseconds_since(start);
    benchmark::DoNotOptimize(shown);
  }
  const double iterations = static_cast<double>(state.iterations());
  // Totals divided by the iterations give the mean milliseconds of one rebuild; groups_shown is
  // the count of the last iteration, since it restarts in each.
  state.counters["reload_ms"] = reload_total / iterations;
  state.counters["rebuild_ms"] = rebuild_total / iterations;
  state.counters["groups_shown"] = static_cast<double>(shown);
}

BENCHMARK(BM_HistoryRebuild)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

// The folders are redirected before any benchmark asks for a path. Without a temporary folder the
// program stops at once, before writing anything, and the folder lives until main returns.
int main(int argc, char** argv) {
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral(".local/share"))));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
