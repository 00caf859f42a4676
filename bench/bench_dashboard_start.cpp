// Time from the start of main to the first show of a window, one start per child process,
// median of five: a bare QApplication with a QMainWindow (the reference), and the real start
// with tracking settings and no account, phase by phase.
//   bench_dashboard_start            runs both cases as children and prints the medians
//   bench_dashboard_start bare|real  one start, prints "phase=milliseconds" lines

#include "bench_home.h"
#include "dashboard/dashboard_application.h"
#include "foundation/zorva_storage_runtime.h"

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
  QTest::qWaitForWindowExposed(&window);
  print_phase("first_show");
  return 0;
}

int real_start(int argc, char** argv) {
  const QString settings = zorva_storage_runtime::production_path_for(QStringLiteral("tracking_settings.json"));
  QDir().mkpath(QFileInfo(settings).path());
  QFile file(settings);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write("{\"version\": 1, \"tracking_start_date\": \"2026-01-05\", \"mode\": \"from_date\"}\n");
  file.close();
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
  start.run_event_loop = [](QApplication&, PJDashboardWindow& window) {
    print_phase("widget_build");
    QTest::qWaitForWindowExposed(&window);
    print_phase("first_show");
    return 0;
  };
  return run_dashboard_application(argc, argv, std::move(start));
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void run_case(const QString& program, const QString& name) {
  QMap<QString, std::vector<double>> phases;
  QStringList order;
  for (int run = 0; run < 5; ++run) {
    QProcess child;
    child.start(program, {name});
    child.waitForFinished(60000);
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
      const QList<QByteArray> parts = line.split('=');
      if (parts.size() != 2) continue;
      const QString phase = QString::fromUtf8(parts[0]);
      if (!order.contains(phase)) order << phase;
      phases[phase].push_back(parts[1].toDouble());
    }
  }
  std::printf("%s (median of 5, ms after main starts)\n", qPrintable(name));
  for (const QString& phase : order) std::printf("  %-45s %8.2f\n", qPrintable(phase), median(phases[phase]));
}

}  // namespace

int main(int argc, char** argv) {
  since_main.start();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (mode == QLatin1String("bare")) return bare_start(argc, argv);
  if (mode == QLatin1String("real")) {
    BenchHome home;
    return real_start(argc, argv);
  }
  QCoreApplication app(argc, argv);
  const QString program = QCoreApplication::applicationFilePath();
  run_case(program, QStringLiteral("bare"));
  run_case(program, QStringLiteral("real"));
  return 0;
}
