// Time from the start of main to the first show of a window, one start per child process,
// min and median of five: a bare QApplication with a QMainWindow (the reference), the real start with
// tracking settings and no account, and the real start with one ready IMAP account whose state
// files hold 20 000 filed, 5 000 ignored and 200 pending entries over 40 senders, until its
// local pending pieces are shown and the event loop is idle. For the account case a sixth run,
// with diagnostic events on, counts the parses of each data file; after the show the child
// also times the registry and the three state loads again from disk, caches reset.
//   bench_dashboard_start                    runs the cases as children and prints the medians
//   bench_dashboard_start bare|real|account  one start, prints "phase=milliseconds" lines

#include "bench_home.h"
#include "bench_state_seed.h"
#include "dashboard/dashboard_application.h"
#include "foundation/zorva_storage_runtime.h"
#include "mail/accounts/mail_accounts_registry.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMainWindow>
#include <QMap>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace zorva_pj_dashboard_prototype;

namespace {

QElapsedTimer since_main;

void print_phase(const char* phase) {
  std::printf("%s=%.2f\n", phase, static_cast<double>(since_main.nsecsElapsed()) / 1e6);
  std::fflush(stdout);
}

int bare_start(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.resize(1250, 820);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  print_phase("first_show");
  return 0;
}

const QString MAILBOX = QStringLiteral("avocat@example.test");
constexpr int SENDERS = 40;

void write_tracking_settings() {
  const QString settings = zorva_storage_runtime::production_path_for(QStringLiteral("tracking_settings.json"));
  QDir().mkpath(QFileInfo(settings).path());
  QFile file(settings);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write("{\"version\": 1, \"tracking_start_date\": \"2026-01-05\", \"mode\": \"from_date\"}\n");
}

// One ready IMAP account, active, its scan metadata complete; its state files at full size, the
// pending entries spread over the senders.
void seed_account() {
  boost::json::array accounts;
  accounts.push_back({{"provider", "imap"}, {"email", MAILBOX.toStdString()}, {"imap_host", "127.0.0.2"},
                      {"imap_port", 993}, {"imap_ssl", true}, {"scan_status", "ready"}});
  mail_accounts_registry::save_registry(
      boost::json::object{{"version", 1}, {"active_account_id", "imap:" + MAILBOX.toStdString()}, {"accounts", accounts}});
  std::vector<attachment_records::ScannedAttachment> items;
  for (int index = 0; index < 12 * SENDERS; ++index) {
    items.push_back(bench_state_seed::piece(index, index % SENDERS, MAILBOX));
  }
  bench_state_seed::seed_state_files(items, QStringLiteral("imap|") + MAILBOX, QStringLiteral("0").repeated(64),
                                     {.filed = 20000, .ignored = 5000, .pending = 200});
  boost::json::object pending = bench_state_seed::stored(state_store::StateFile::PENDING);
  int index = 0;
  for (auto& [key, entry] : pending["items"].as_object()) {
    const std::string sender = "client" + std::to_string(index++ % SENDERS) + "@exemple.fr";
    entry.as_object()["sender"] = sender;
    if (auto* source = entry.as_object().if_contains("source"); source && source->is_object()) {
      source->as_object()["from_email"] = sender;
    }
  }
  bench_state_seed::store(state_store::StateFile::PENDING, pending);
}

// The registry and the three state files loaded again from disk, caches reset.
void time_loads_again() {
  QElapsedTimer timer;
  timer.start();
  mail_accounts_registry::registry_data();
  std::printf("again_registry=%.2f\n", static_cast<double>(timer.nsecsElapsed()) / 1e6);
  for (const auto& [file, name] : bench_state_seed::files()) {
    state_store::with_state([file = file](state_store::StateAccess& access) { access.reset(file); });
    timer.restart();
    state_store::with_state([file = file](state_store::StateAccess& access) { access.load(file); });
    std::printf("again_parse_%s=%.2f\n", qPrintable(QString(name).section('.', 0, 0)),
                static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }
}

// `reload_after_show`: the account case times the loads again once the window is shown.
int real_start(int argc, char** argv, bool reload_after_show) {
  DashboardStartCollaborators start;
  start.startup_self_check = [] {
    print_phase("before_application");
    return std::optional<int>();
  };
  const ToolboxPageFactory real_toolbox = start.window.toolbox_page_factory;
  start.window.toolbox_page_factory = [real_toolbox](QWidget* parent, toolbox_page::ToolboxPageOptions options) {
    print_phase("application_catalogue_and_tracking_settings");
    return real_toolbox(parent, std::move(options));
  };
  const SearchPageFactory real_search = start.window.search_page_factory;
  start.window.search_page_factory = [real_search](QWidget* parent,
                                                   global_local_search_page::GlobalLocalSearchPageCallbacks callbacks) {
    global_local_search_page::GlobalLocalSearchPage* page = real_search(parent, std::move(callbacks));
    print_phase("widget_build");
    return page;
  };
  start.run_event_loop = [reload_after_show](QApplication&, PJDashboardWindow& window) {
    print_phase("registry_state_loads_first_render");
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    QCoreApplication::processEvents();
    print_phase("first_show");
    std::printf("senders_shown=%d\n", static_cast<int>(window.filtered_senders().size()));
    if (reload_after_show) time_loads_again();
    std::fflush(stdout);
    return 0;
  };
  return run_dashboard_application(argc, argv, std::move(start));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// The parses of each data file during one start, read from the diagnostic events of a run.
void print_parse_counts(const QString& program, const QString& name) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("ZORVA_DIAGNOSTIC"), QStringLiteral("1"));
  child.setProcessEnvironment(environment);
  child.start(program, {name, QStringLiteral("count")});
  child.waitForFinished(60000);
  QMap<QString, int> reads;
  for (const QByteArray& line : child.readAllStandardError().split('\n')) {
    if (!line.startsWith("[STORAGE] action=read")) continue;
    const int at = line.indexOf("resource=");
    if (at >= 0) ++reads[QString::fromUtf8(line.mid(at + 9).split(' ').front())];
  }
  std::printf("  parses during the start:\n");
  for (auto it = reads.cbegin(); it != reads.cend(); ++it) std::printf("    %-43s %8d\n", qPrintable(it.key()), it.value());
}

void run_case(const QString& program, const QString& name) {
  QMap<QString, std::vector<double>> phases;
  QStringList order;
  for (int run = 0; run < 5; ++run) {
    QProcess child;
    child.start(program, {name});
    child.waitForFinished(120000);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
      std::fprintf(stderr, "%s: run %d did not show its window, left out\n", qPrintable(name), run + 1);
      continue;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
      const QList<QByteArray> parts = line.split('=');
      if (parts.size() != 2) continue;
      const QString phase = QString::fromUtf8(parts[0]);
      if (!order.contains(phase)) order << phase;
      phases[phase].push_back(parts[1].toDouble());
    }
  }
  std::printf("%s (min and median of 5, ms after main starts)\n", qPrintable(name));
  for (const QString& phase : order) {
    const std::vector<double>& values = phases[phase];
    std::printf("  %-45s %8.2f %8.2f\n", qPrintable(phase), *std::min_element(values.begin(), values.end()),
                median(values));
  }
  if (name == QLatin1String("account")) print_parse_counts(program, name);
}

}  // namespace

int main(int argc, char** argv) {
  since_main.start();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (mode == QLatin1String("bare")) return bare_start(argc, argv);
  // The parent gives each case's children a data folder of its own, seeded before they run.
  if (mode == QLatin1String("real")) return real_start(argc, argv, false);
  if (mode == QLatin1String("account")) return real_start(argc, argv, argc < 3);
  QCoreApplication app(argc, argv);
  const QString program = QCoreApplication::applicationFilePath();
  run_case(program, QStringLiteral("bare"));
  {
    BenchHome home;
    write_tracking_settings();
    run_case(program, QStringLiteral("real"));
  }
  {
    BenchHome home;
    seed_account();  // empties the state folder first: the tracking settings come after
    write_tracking_settings();
    run_case(program, QStringLiteral("account"));
  }
  return 0;
}
