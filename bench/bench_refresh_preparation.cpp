// Steady-state cost of preparing one mail refresh, with no network: the scan stand-in returns
// 600 recorded attachments (200 mails of one account), the source-check stand-in answers
// EXISTS, the fetch stand-in writes fixed bytes. The state holds 2 000 and then 20 000 filed
// entries, 5 000 ignored entries with as many content rules, and 2 000 pending entries.
//
// Per size: one warm-up refresh (entries upgraded, digests learnt, pending queue synchronised),
// then each measured preparation runs in a fresh refresh context. Printed: the first load of the
// state files (apart), the preparation time, the saves of each state file during the measured
// runs, and the ratio of the two preparation times.
//
// Then one rebuild of the history view over 20 000 filed and 5 000 ignored entries, in the
// view's order: forget the filed and ignored caches and reload them from disk, build the sender
// groups, hide the pieces that active cards show, apply the 90-day period and a search; the
// reload's share ("reload_ms") apart from the whole rebuild ("rebuild_ms"), and the time of each
// later stage ("groups_ms", "hiding_ms", "period_search_ms").
//
// The program works in a data folder of its own (HOME and XDG_* point into a temporary folder).
#include "bench_state_seed.h"
#include "tracking/account_scopes.h"
#include "tracking/history_model.h"
#include "tracking/state/ignored_state.h"
#include "tracking/refresh/mail_refresh_preparation.h"
#include "tracking/main_view_context.h"
#include "tracking/state/pending_queue.h"
#include "tracking/state/filed_run_set.h"
#include "tracking/state/ranged_state.h"
#include "tracking/state/state_store.h"
#include "foundation/zorva_json_text.h"
#include "foundation/zorva_refresh_execution_context.h"
#include "foundation/zorva_storage_runtime.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace json = boost::json;
using attachment_records::ScannedAttachment;
using mail_scan_readonly_adapter::ReadonlyScannedAttachment;
using state_store::StateFile;

namespace {

const QString MAILBOX = QStringLiteral("avocat@example.test");
const QByteArray FIXED_BYTES = "%PDF-1.4 contenu fixe";
constexpr int MAILS = 200;
constexpr int PER_MAIL = 3;
constexpr int IGNORED = 5000;
constexpr int PENDING = 2000;

// Bound to a function's static map, which is built on first use, so the order in which globals are
// initialised does not matter.
const std::map<StateFile, QString>& FILES = bench_state_seed::files();
using bench_state_seed::production_path;

mail_accounts_registry::MailAccount account() {
  return {.account_id = "imap:" + MAILBOX, .provider = "imap", .email = MAILBOX, .imap_host = "127.0.0.2", .imap_port = 993, .imap_ssl = true};
}

// Uids run from 1001 to 1200 and parts from 2 to 4, so mail 1 yields 1001|2, 1001|3 and 1001|4.
// Each of the 40 clients sends five mails, one mail an hour. The result is the same at each call,
// which lets seeded entries and scanned pieces agree on their ids.
QList<ReadonlyScannedAttachment> recorded_scan() {
  QList<ReadonlyScannedAttachment> records;
  for (int mail = 1; mail <= MAILS; ++mail) {
    for (int part = 2; part < 2 + PER_MAIL; ++part) {
      const QString uid = QString::number(1000 + mail);
      records.append({.provider = "imap", .mailbox = MAILBOX, .message_id = uid,
                      .attachment_id = uid + "|" + QString::number(part), .from_name = "Client",
                      .from_email = QStringLiteral("client%1@exemple.fr").arg(mail % 40),
                      .received_at = QDateTime(QDate(2026, 11, 1), QTime(8, 0)).addSecs(mail * 3600),
                      .subject = "Dossier " + uid, .filename = QStringLiteral("piece-%1-%2").arg(mail).arg(part),
                      .file_ext = "pdf", .size_kb = 40, .status = mail_scan_readonly_adapter::STATUS_A_RANGER,
                      .mime_type = "application/pdf", .declared_size_bytes = 40960, .disposition = "attachment",
                      .uidvalidity = "7", .folder = "INBOX"});
    }
  }
  return records;
}

// The records are built once here and captured by value, so building them stays out of the
// measured time and the callbacks outlive this function's locals.
mail_refresh_preparation::RefreshCollaborators stand_ins(const QString& fetch_folder) {
  const QList<ReadonlyScannedAttachment> records = recorded_scan();
  return {.scan =
              [records](const mail_accounts_registry::MailAccount& entry, const mail_scan_readonly_adapter::ScanOptions&) {
                return mail_scan_readonly_adapter::ScanResult{
                    .items = records,
                    .context = *mail_account_identity::build_scan_context_from_account(entry),
                    .account_id = "imap:" + MAILBOX};
              },
          .source_check =
              [](const mail_accounts_registry::MailAccount&, const QStringList& ids, const mail_scan_readonly_adapter::SourceCheckOptions&) {
                QHash<QString, mail_scan_readonly_adapter::ReadonlyMessageSourceCheckResult> results;
                for (const QString& id : ids) results.insert(id, {"EXISTS", "stand_in"});
                return results;
              },
          .fetch = [fetch_folder](const ScannedAttachment& item) {
            // Piece 1001|2 is written to 1001-1001_2. replace works in place, hence the copy of
            // the const item's id. Fetching a piece again overwrites its file.
            const QString path = fetch_folder + "/" + item.mail.message_id + "-" + QString(item.mail.attachment_id).replace('|', '_');
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(FIXED_BYTES);
            return path;
          }};
}

// The real entries of a few scan pieces through the state modules, then the copies that
// bring each file to its size.
void seed_state(int filed_count, const QString& fetch_folder) {
  const auto identity = mail_account_identity::resolve_scan_account_identity_from_account(account());
  const std::vector<ScannedAttachment> items =
      mail_refresh_preparation::readonly_items_to_scan_results_v0(recorded_scan(), identity);
  const QString sha = QString::fromLatin1(QCryptographicHash::hash(FIXED_BYTES, QCryptographicHash::Sha256).toHex());
  bench_state_seed::seed_state_files(items, "imap|" + MAILBOX, sha,
                                     {.filed = filed_count, .ignored = IGNORED, .pending = PENDING});
  QDir(fetch_folder).removeRecursively();
  QDir().mkpath(fetch_folder);
}

// Gives an empty set while the folder does not exist. The seeding deletes the state folder and
// this one with it, so a snapshot is good for one size only.
QSet<QString> backups() {
  const QString folder = QFileInfo(production_path(StateFile::FILED)).path() + "/backups";
  const QStringList names = QDir(folder).entryList(QDir::Files);
  return QSet<QString>(names.begin(), names.end());
}

// Takes a save to show as a new backup file: names absent from the earlier snapshot that begin
// with the state file's own name are counted. A backup removed again before this call goes
// uncounted.
int saves_since(const QSet<QString>& before, StateFile file) {
  int count = 0;
  for (const QString& name : backups() - before) count += name.startsWith(FILES.at(file)) ? 1 : 0;
  return count;
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Mean time by filed count; a repeated run of a size replaces its earlier value.
std::map<int, double> preparation_ms;

void prepare_refresh(benchmark::State& state) {
  const int filed_count = static_cast<int>(state.range(0));
  const QString fetch_folder = QDir::tempPath() + "/bench_refresh_fetch";
  seed_state(filed_count, fetch_folder);
  const auto collaborators = stand_ins(fetch_folder);

  // Seeding ends with the caches forgotten, so this reads the three files from disk. It has to
  // come before run_once, which would otherwise load them first.
  const double load_start = now_ms();
  state_store::with_state([](state_store::StateAccess& access) {
    for (const auto& [file, name] : FILES) access.load(file);
  });
  state.counters["first_load_ms"] = now_ms() - load_start;

  // Runs on a worker thread, as the refresh does (downloads are refused on the GUI thread).
  auto run_once = [&] {
    // The scope is a named local, so it lasts through the preparation and ends with the thread.
    // The captured references stay valid because the join comes before run_once returns.
    std::thread worker([&] {
      auto scope = zorva_refresh_execution_context::refresh_execution_context("imap");
      benchmark::DoNotOptimize(
          mail_refresh_preparation::prepare_mail_refresh_payload_v0(account(), 200, "", collaborators).scan_results.size());
    });
    worker.join();
  };
  run_once();  // warm-up

  // Taken after the warm-up, so that the warm-up's saves stay out of the counters.
  const QSet<QString> before = backups();
  double total = 0;
  for (auto _ : state) {
    const double start = now_ms();
    run_once();
    total += now_ms() - start;
  }
  preparation_ms[filed_count] = total / static_cast<double>(state.iterations());
  state.counters["prepare_ms"] = preparation_ms[filed_count];
  // Totals over the measured runs, not means: one save in each of the five iterations shows as 5.
  state.counters["saves_filed"] = saves_since(before, StateFile::FILED);
  state.counters["saves_ignored"] = saves_since(before, StateFile::IGNORED);
  state.counters["saves_pending"] = saves_since(before, StateFile::PENDING);
}

// With a fixed iteration count the library does not call the function again to search for one, so
// seeding and warm-up happen once per size and repetition.
BENCHMARK(prepare_refresh)->Arg(2000)->Arg(20000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The history rebuild.
namespace history_rebuild {

using attachment_records::Attachment;
using attachment_records::Sender;


constexpr int FILED_ENTRIES = 20000;
constexpr int IGNORED_ENTRIES = 5000;
constexpr int SENDERS = 1500;
constexpr int ACTIVE_CARDS = 60;
const QString SCOPE = QStringLiteral("gmail|cabinet@avocats-exemple.fr");

std::string sha(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

std::string sender_of(int index) { return "contact" + std::to_string(index % SENDERS) + "@client-exemple.fr"; }

// A local date-time spread over two years before mid-2026; one entry in ten carries "Z".
std::string moment_of(int index) {
  // Steps of 3,131 seconds, about 52 minutes, put index 19,999 some 725 days back. A 90-day period
  // therefore keeps roughly the first 2,480 filed entries, one in eight, which still cover all
  // 1,500 senders.
  const QDateTime moment = QDateTime(QDate(2026, 6, 1), QTime(9, 0)).addSecs(-static_cast<qint64>(index) * 3131);
  return moment.toString(Qt::ISODate).toStdString() + (index % 10 == 0 ? "Z" : "");
}

// Two neighbours share a mail: with prefix r, indexes 6 and 7 both give rm3, but ra6 and ra7 as
// attachments. The prefix keeps filed and ignored ids apart. active_cards spells out the same r
// ids, so the two formats must change together.
json::object source_of(const std::string& prefix, int index, const std::string& sender) {
  return {{"provider", "gmail"},       {"mailbox", "cabinet@avocats-exemple.fr"},
          {"message_id", prefix + "m" + std::to_string(index / 2)},
          {"attachment_id", prefix + "a" + std::to_string(index)},
          {"subject", "Pièces du dossier " + std::to_string(index)},
          {"filename", "Pièce " + std::to_string(index)}, {"file_ext", "pdf"},
          {"from_name", "Contact " + std::to_string(index % SENDERS)}, {"from_email", sender}};
}

// The match key repeats the entry's own sender, name, date and size, so its 120 must follow the
// size field. The 300 client folders hold 66 or 67 pieces each.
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

// 7 shares no factor with 1,500, so the senders are all reached, in scattered order. Tripling the
// index spreads the entries over about 18 months. The 40 names and digests repeat together, 125
// entries for each pair.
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

// Goes straight to the file, past the state modules, so a cache already filled does not change
// until it is reset.
void write_document(const QString& name, const json::object& document) {
  const QString path = zorva_storage_runtime::production_path_for(name);
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(zorva_json_text::dumps(document));
}

// Keys are digests of distinct texts, so no entry replaces another and the counts hold.
// content_rules stays empty here, whereas the refresh benchmark fills it.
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
    // Starts as a copy of the piece to file, then takes the ids of the filed entry with the same
    // index: card 5 gets rm2 and ra5, as source_of writes them. The file name stays the new
    // piece's, so the ids are what ties the card to the history.
    Attachment filed = to_file;
    filed.status = piece_status::PieceStatus::DEJA_RANGEE;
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

void BM_HistoryRebuild(benchmark::State& state) {
  write_states();
  // The refresh benchmark, when it ran first, left another scope active.
  account_scopes::set_active_account_scope_v0(SCOPE);
  const std::vector<Sender> senders = active_cards();
  double reload_total = 0;
  double groups_total = 0;
  double hiding_total = 0;
  double period_search_total = 0;
  double rebuild_total = 0;
  std::size_t shown = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    history_model::reload_history_local_state_cache_v0();
    // Loading inside this span charges reading and parsing to reload_ms rather than to the first
    // later stage that needs the entries.
    state_store::with_state([](state_store::StateAccess& access) {
      access.load_ranged_state_v0();
      access.load_ignored_state_v0();
    });
    reload_total += milliseconds_since(start);
    auto stage = std::chrono::steady_clock::now();
    // Each stage works on the output of the one before, so changing their order changes the times
    // themselves.
    auto groups = history_model::build_history_groups_v0(SCOPE);
    groups_total += milliseconds_since(stage);
    stage = std::chrono::steady_clock::now();
    groups = main_view_context::filter_history_groups_for_active_cards_v0(groups, senders);
    hiding_total += milliseconds_since(stage);
    stage = std::chrono::steady_clock::now();
    // A fixed present, three hours after the newest entry, keeps the share of entries in the
    // period the same whatever day the benchmark runs.
    groups = history_model::filter_history_groups_by_period_v0(groups, history_model::HISTORY_DEFAULT_PERIOD_DAYS,
                                                               QDateTime(QDate(2026, 6, 1), QTime(12, 0)));
    // Reset in each iteration, so groups_shown is the count of the last pass, not a sum.
    shown = 0;
    for (const auto& group : groups) shown += history_model::history_group_matches_query_v0(group, QStringLiteral("rang"));
    period_search_total += milliseconds_since(stage);
    rebuild_total += milliseconds_since(start);
    benchmark::DoNotOptimize(shown);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["reload_ms"] = reload_total / iterations;
  state.counters["groups_ms"] = groups_total / iterations;
  state.counters["hiding_ms"] = hiding_total / iterations;
  state.counters["period_search_ms"] = period_search_total / iterations;
  state.counters["rebuild_ms"] = rebuild_total / iterations;
  state.counters["groups_shown"] = static_cast<double>(shown);
}

BENCHMARK(BM_HistoryRebuild)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace history_rebuild

}  // namespace

int main(int argc, char** argv) {
  // Declared first so that it outlives the run, as its destructor deletes the folder. The
  // variables are set before the application object exists and before any benchmark asks for a
  // path.
  QTemporaryDir home;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    qputenv(name, (home.path() + "/" + name).toUtf8());
    QDir().mkpath(home.path() + "/" + name);
  }
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A command-line filter can leave a size out; operator[] would then insert a zero and spoil the
  // ratio, hence the checks with count.
  if (preparation_ms.count(2000) && preparation_ms.count(20000)) {
    std::printf("ratio 20000/2000 filed entries: %.2f\n", preparation_ms[20000] / preparation_ms[2000]);
  }
  return 0;
}
