// The pieces page of the real window under the offscreen platform: 600 scan results over 150
// senders (40 for the active one), 200 pending entries, 5 000 ignored entries with their content
// rules, 2 000 then 20 000 filed entries.
//
// Measured, each time until the posted events (layout passes, deletions) have run:
//   cards     the sender cards grid rebuilt and laid out
//   rows      the active sender's attachment rows rebuilt
//   model     the sender rebuild from the scan results
//   widgets   the re-render that follows it
//   prune     one pruning after an action
// Printed at the end: the ratio of the model time at 20 000 filed entries to the one at 2 000.
//
// Then the history page over 20 000 filed and 5 000 ignored entries of 300 senders, about
// 2 000 entries of 150 senders in the last 90 days, beside a pieces view of 40 active senders:
// the page rendered end to end (the model, then the cards and the selected sender's rows, laid
// out, events processed), the model and the widget parts apart:
//   history_enter    "90 derniers jours", the page entered again, files unchanged
//   history_period   the change from "30 derniers jours" to "90 derniers jours", files unchanged
//   history_filter   a text typed in the filter field
//   history_all      "Tout", the page entered again, files unchanged
//   history_changed  the page entered again after another writer rewrote the filed file
// And the search page over the same state files (no firm root: no walk), shown by the window:
//   search_rebuild      shown again after the pending queue was read again from disk
//   search_shown_again  shown again, nothing changed since the last showing
// Printed at the end: the history cases to history_period and search_shown_again to
// search_rebuild, on the fastest repetitions and on the medians.
//
// The program works in a data folder of its own (HOME and XDG_* point into a temporary folder).

#include "bench_home.h"
#include "bench_ratios.h"
#include "bench_state_seed.h"
#include "dashboard/dashboard_window.h"
#include "pages/widgets/global_local_search_page.h"
#include "mail/accounts/mail_accounts_registry.h"
#include "tracking/state/state_file_stamp.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>

using namespace zorva_pj_dashboard_prototype;
using attachment_records::ScannedAttachment;

namespace {

const QString MAILBOX = QStringLiteral("avocat@example.test");
constexpr int SENDERS = 150;
constexpr int PIECES = 600;
constexpr int ACTIVE_PIECES = 40;

std::vector<ScannedAttachment> scan_results() {
  std::vector<ScannedAttachment> scan;
  for (int index = 0; index < PIECES; ++index) {
    const int sender = index < ACTIVE_PIECES ? 0 : 1 + (index - ACTIVE_PIECES) % (SENDERS - 1);
    scan.push_back(bench_state_seed::piece(index, sender, MAILBOX));
  }
  return scan;
}

void settle() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// The window of the benchmark, rebuilt for each size of the filed state.
struct Page {
  explicit Page(int filed) {
    bench_state_seed::seed_state_files(
        scan, QStringLiteral("imap|") + MAILBOX,
        QString::fromLatin1(QCryptographicHash::hash("contenu ignoré", QCryptographicHash::Sha256).toHex()),
        {.filed = filed, .ignored = 5000, .pending = 200});
    window.resize(1400, 900);
    window.show();
    window.pieces_model().set_displaying_real_data(true);
    window.reload_senders_from_scan_results(scan);
    window.refresh_all();
    window.on_sender_selected(*find_sender_by_email(window.senders(), QStringLiteral("client0@exemple.fr")));
    settle();
  }
  const std::vector<ScannedAttachment> scan = scan_results();
  PJDashboardWindow window;
};

std::map<int, std::unique_ptr<Page>> pages;
std::map<int, double> model_ms;

Page& page_for(const benchmark::State& state) {
  const int filed = static_cast<int>(state.range(0));
  if (!pages.count(filed)) {
    pages.clear();
    pages[filed] = std::make_unique<Page>(filed);
  }
  return *pages[filed];
}

void cards(benchmark::State& state) {
  Page& page = page_for(state);
  for (auto _ : state) {
    page.window.rebuild_sender_cards();
    settle();
  }
  state.counters["cards"] = static_cast<double>(page.window.sender_cards().size());
}

void rows(benchmark::State& state) {
  Page& page = page_for(state);
  for (auto _ : state) {
    page.window.rebuild_attachment_list();
    settle();
  }
  state.counters["rows"] = static_cast<double>(page.window.visible_attachments_for_active().size());
}

void model_and_widgets(benchmark::State& state) {
  Page& page = page_for(state);
  double model = 0;
  double widgets = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    page.window.reload_senders_from_scan_results(page.scan);
    const qint64 after_model = timer.nsecsElapsed();
    page.window.refresh_all();
    settle();
    model += static_cast<double>(after_model) / 1e6;
    widgets += static_cast<double>(timer.nsecsElapsed() - after_model) / 1e6;
  }
  const double runs = static_cast<double>(state.iterations());
  model_ms[static_cast<int>(state.range(0))] = model / runs;
  state.counters["model_ms"] = model / runs;
  state.counters["widgets_ms"] = widgets / runs;
}

void prune(benchmark::State& state) {
  Page& page = page_for(state);
  for (auto _ : state) {
    page.window.prune_senders_for_main_view_v0();
    settle();
  }
}

BENCHMARK(cards)->Arg(2000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(rows)->Arg(2000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(prune)->Arg(2000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(model_and_widgets)->Arg(2000)->Arg(20000)->Iterations(5)->Unit(benchmark::kMillisecond);

// The history page, after the pieces page's cases (it writes state files of its own).
namespace history_page {

namespace json = boost::json;
using state_store::StateFile;

constexpr int FILED = 20000;
constexpr int IGNORED = 5000;
constexpr int HISTORY_SENDERS = 300;
constexpr int RECENT = 2000;  // filed entries of the last 90 days
constexpr int RECENT_SENDERS = 150;
constexpr int ACTIVE_SENDERS = 40;

std::string sha(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
}

std::string sender_of(int sender) { return "client" + std::to_string(sender) + "@exemple.fr"; }

// `days` days before now, at a time of day that follows the index.
std::string days_ago(int days, int index) {
  return QDateTime::currentDateTime().addDays(-days).addSecs(-(index % 600) * 60).toString(Qt::ISODate).toStdString();
}

json::object entry(const std::string& key, int sender, const std::string& when, const std::string& name) {
  const std::string address = sender_of(sender);
  return {{"fingerprint", sha("fp" + key)},
          {"original_filename", name},
          {"sender", address},
          {"mail_date", when},
          {"account_scope", "imap|" + MAILBOX.toStdString()},
          {"provider", "imap"},
          {"mailbox", MAILBOX.toStdString()},
          {"source", json::object{{"provider", "imap"}, {"mailbox", MAILBOX.toStdString()},
                                  {"message_id", "m" + key}, {"attachment_id", "m" + key + "|2"},
                                  {"from_name", "Client " + std::to_string(sender)}, {"from_email", address}}}};
}

// The first RECENT filed entries within 85 days over the first 150 senders, the rest between
// 100 and 700 days back over all 300; the ignored ones between 100 and 400 days back.
void write_states() {
  json::object filed;
  for (int index = 0; index < FILED; ++index) {
    const bool recent = index < RECENT;
    const int sender = recent ? index % RECENT_SENDERS : index % HISTORY_SENDERS;
    const std::string when = days_ago(recent ? index % 85 : 100 + index % 600, index);
    const std::string name = "Pièce " + std::to_string(index) + ".pdf";
    json::object item = entry("r" + std::to_string(index), sender, when, name);
    item["ranged_at"] = when;
    item["destination_folder"] = "/home/avocat/Clients/Client " + std::to_string(sender);
    item["target_pdf_path"] = "/home/avocat/Clients/Client " + std::to_string(sender) + "/" + name;
    filed[sha("filed" + std::to_string(index))] = std::move(item);
  }
  json::object ignored;
  for (int index = 0; index < IGNORED; ++index) {
    const std::string when = days_ago(100 + index % 300, index);
    json::object item = entry("i" + std::to_string(index), index % HISTORY_SENDERS, when,
                              "logo" + std::to_string(index % 40) + ".png");
    item["ignored_at"] = when;
    item["content_sha256"] = sha("logo" + std::to_string(index % 40));
    ignored[sha("ignored" + std::to_string(index))] = std::move(item);
  }
  bench_state_seed::store(StateFile::FILED, {{"version", 1}, {"items", filed}});
  bench_state_seed::store(StateFile::IGNORED, {{"version", 1},
                                               {"items", ignored},
                                               {"content_rules", json::object{}},
                                               {"occurrence_content_sha", json::object{}}});
  state_store::with_state([](state_store::StateAccess& access) {
    for (const auto& [file, name] : bench_state_seed::files()) access.reset(file);
  });
}

// One piece to file for each of the first 40 history senders: their cards are shown on the
// pieces page with the filed entries of the sender, which the history then hides.
std::vector<ScannedAttachment> active_pieces() {
  std::vector<ScannedAttachment> scan;
  for (int sender = 0; sender < ACTIVE_SENDERS; ++sender) scan.push_back(bench_state_seed::piece(sender, sender, MAILBOX));
  return scan;
}

struct HistoryPage {
  HistoryPage() {
    QDir(QFileInfo(bench_state_seed::production_path(StateFile::FILED)).path()).removeRecursively();
    QDir().mkpath(QFileInfo(bench_state_seed::production_path(StateFile::FILED)).path());
    write_states();
    // Files older than the file system's time granularity, as a firm's files are between two
    // renders: an unchanged stamp is then trusted without reading the bytes.
    QThread::msleep(static_cast<unsigned long>(state_file_stamp::TIME_GRANULARITY_NS / 1'000'000 + 100));
    window.resize(1400, 900);
    window.show();
    window.pieces_model().set_displaying_real_data(true);
    window.reload_senders_from_scan_results(active_pieces());
    window.go_to_history_view();
    settle();
  }

  void choose_period(const QString& label) {
    QComboBox* periods = window.history_period_combo();
    periods->setCurrentIndex(periods->findText(label));
    settle();
  }

  PJDashboardWindow window;
};

std::unique_ptr<HistoryPage> page;

HistoryPage& history_page() {
  if (!page) page = std::make_unique<HistoryPage>();
  return *page;
}

// Runs `render` once per iteration, timed with the widget part measured again right after it;
// `prepare` runs before each, untimed.
void measure(benchmark::State& state, const std::function<void()>& prepare, const std::function<void()>& render) {
  HistoryPage& shown = history_page();
  double model = 0;
  double widgets = 0;
  for (auto _ : state) {
    prepare();
    QElapsedTimer timer;
    timer.start();
    render();
    settle();
    const double total = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    shown.window.apply_history_filter(shown.window.search_input()->text());
    settle();
    const double widget_part = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    widgets += widget_part;
    model += total - widget_part;
    state.SetIterationTime(total / 1e3);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["model_ms"] = model / runs;
  state.counters["widgets_ms"] = widgets / runs;
  state.counters["cards"] = static_cast<double>(shown.window.history_cards().size());
  state.counters["entries"] = [&] {
    double entries = 0;
    for (const auto& group : shown.window.filtered_history_groups()) entries += static_cast<double>(group.items.size());
    return entries;
  }();
}

void nothing() {}

void history_enter(benchmark::State& state) {
  HistoryPage& shown = history_page();
  shown.choose_period(QStringLiteral("90 derniers jours"));
  measure(state, nothing, [&] { shown.window.load_and_render_history_v0(); });
}

void history_period(benchmark::State& state) {
  HistoryPage& shown = history_page();
  measure(
      state, [&] { shown.choose_period(QStringLiteral("30 derniers jours")); },
      [&] {
        QComboBox* periods = shown.window.history_period_combo();
        periods->setCurrentIndex(periods->findText(QStringLiteral("90 derniers jours")));
      });
}

void history_filter(benchmark::State& state) {
  HistoryPage& shown = history_page();
  shown.choose_period(QStringLiteral("90 derniers jours"));
  measure(
      state, [&] { shown.window.search_input()->clear(); settle(); },
      [&] { shown.window.search_input()->setText(QStringLiteral("client4")); });
  shown.window.search_input()->clear();
}

// Another writer rewrites the filed file in place, one file name changed each time.
void history_changed(benchmark::State& state) {
  HistoryPage& shown = history_page();
  shown.choose_period(QStringLiteral("90 derniers jours"));
  QByteArray bytes = [] {
    QFile in(bench_state_seed::production_path(StateFile::FILED));
    in.open(QIODevice::ReadOnly);
    return in.readAll();
  }();
  // The attachment number of one entry, which an earlier repetition may have left at 3.
  const qsizetype at = bytes.indexOf("\"mr1|") + 5;
  measure(
      state,
      [&] {
        bytes[at] = bytes[at] == '2' ? '3' : '2';
        QFile out(bench_state_seed::production_path(StateFile::FILED));
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(bytes);
      },
      [&] { shown.window.load_and_render_history_v0(); });
}

void history_all(benchmark::State& state) {
  HistoryPage& shown = history_page();
  shown.choose_period(QStringLiteral("Tout"));
  measure(state, nothing, [&] { shown.window.load_and_render_history_v0(); });
}

BENCHMARK(history_enter)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(history_period)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(history_filter)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
// Last: the rewritten file stays too recent for its stamp alone for a while.
BENCHMARK(history_all)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(history_changed)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void show_search_page(benchmark::State& state, const std::function<void()>& prepare) {
  HistoryPage& shown = history_page();
  global_local_search_page::GlobalLocalSearchPage* search = shown.window.search_view();
  search->on_page_shown();
  settle();
  for (auto _ : state) {
    prepare();
    QElapsedTimer timer;
    timer.start();
    search->on_page_shown();
    settle();
    state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
  }
}

void search_rebuild(benchmark::State& state) {
  show_search_page(state, [] {
    state_store::with_state([](state_store::StateAccess& access) { access.reset(StateFile::PENDING); });
  });
}

void search_shown_again(benchmark::State& state) { show_search_page(state, nothing); }

BENCHMARK(search_rebuild)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(search_shown_again)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace history_page

}  // namespace

int main(int argc, char** argv) {
  BenchHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  mail_accounts_registry::save_registry(boost::json::object{
      {"version", 1},
      {"active_account_id", ("imap:" + MAILBOX).toStdString()},
      {"accounts", boost::json::array{{{"provider", "imap"}, {"email", MAILBOX.toStdString()}, {"imap_host", "127.0.0.2"},
                                       {"imap_port", 993}, {"imap_ssl", true}, {"scan_status", "ready"}}}}});
  benchmark::Initialize(&argc, argv);
  bench_ratios::RatioReporter reporter(
      {{"history_changed / history_period", "history_changed", {"history_period"}, 1.2},
       {"history_all / history_period", "history_all", {"history_period"}, 1.5},
       {"search_shown_again / search_rebuild", "search_shown_again", {"search_rebuild"}, 0.05}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  pages.clear();
  history_page::page.reset();
  if (model_ms.count(2000) && model_ms.count(20000)) {
    std::printf("ratio model 20000/2000 filed entries: %.2f\n", model_ms[20000] / model_ms[2000]);
  }
  benchmark::Shutdown();
  return 0;
}
