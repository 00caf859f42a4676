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
// The program works in a data folder of its own (HOME and XDG_* point into a temporary folder).

#include "bench_home.h"
#include "bench_state_seed.h"
#include "dashboard/dashboard_window.h"
#include "mail/accounts/mail_accounts_registry.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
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
    window.set_displaying_real_data(true);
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
  benchmark::RunSpecifiedBenchmarks();
  pages.clear();
  if (model_ms.count(2000) && model_ms.count(20000)) {
    std::printf("ratio model 20000/2000 filed entries: %.2f\n", model_ms[20000] / model_ms[2000]);
  }
  benchmark::Shutdown();
  return 0;
}
