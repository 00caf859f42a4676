// Four processes making 500 registry updates each at the same time: the longest time one of them
// waited for the registry lock (polled every 50 ms), and the median of the four processes'
// longest waits. Each process is this program started again with "--worker <account id>".
// The concurrency suite's registry workload on 50 accounts each, run at the same time by three
// processes ("--workload <prefix>") and by four threads of one process: how long they take, and
// every update kept.

#include "bench_home.h"
#include "registry_workload.h"

#include "mail/accounts/mail_accounts_registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

namespace registry = mail_accounts_registry;

constexpr int PROCESSES = 4;
constexpr int UPDATES = 500;

QString account_email(int worker) { return QStringLiteral("associe%1@cabinet.fr").arg(worker); }

// The updates of one process; prints its longest lock wait in microseconds.
int run_worker(const QString& account_id) {
  qint64 longest_us = 0;
  for (int update = 0; update < UPDATES; ++update) {
    QElapsedTimer waited;
    waited.start();
    registry::RegistryTransaction transaction;
    longest_us = std::max(longest_us, waited.nsecsElapsed() / 1000);
    if (!registry::update_account_connection_metadata(account_id, update % 2 == 0, QStringLiteral("ssl_error")))
      return 1;
  }
  std::printf("%lld\n", static_cast<long long>(longest_us));
  return 0;
}

void BM_registry_lock_wait_4x500(benchmark::State& state) {
  std::vector<double> longest_ms;
  for (auto _ : state) {
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int worker = 0; worker < PROCESSES; ++worker) {
      workers.push_back(std::make_unique<QProcess>());
      workers.back()->start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--worker"), QStringLiteral("imap:") + account_email(worker)});
    }
    for (const auto& worker : workers) {
      if (!worker->waitForFinished(-1) || worker->exitCode() != 0) {
        state.SkipWithError("a worker failed");
        return;
      }
      longest_ms.push_back(worker->readAllStandardOutput().trimmed().toDouble() / 1000.0);
    }
  }
  std::sort(longest_ms.begin(), longest_ms.end());
  state.counters["longest_wait_ms"] = longest_ms.back();
  state.counters["median_process_longest_wait_ms"] = longest_ms[longest_ms.size() / 2];
  state.counters["updates"] = double(PROCESSES * UPDATES);
}

constexpr int WORKLOAD_ACCOUNTS = 50;

void BM_registry_workload_3x50(benchmark::State& state) {
  const QStringList prefixes{QStringLiteral("w0"), QStringLiteral("w1"), QStringLiteral("w2")};
  for (auto _ : state) {
    std::vector<std::unique_ptr<QProcess>> workers;
    for (const QString& prefix : prefixes) {
      workers.push_back(std::make_unique<QProcess>());
      workers.back()->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--workload"), prefix});
    }
    for (const auto& worker : workers) {
      if (!worker->waitForFinished(-1) || worker->exitCode() != 0) {
        state.SkipWithError("a workload failed");
        return;
      }
    }
  }
  const QString lost = registry_workload::first_lost_update(prefixes, WORKLOAD_ACCOUNTS);
  if (!lost.isEmpty()) state.SkipWithError(lost.toStdString().c_str());
  state.counters["updates"] = double(prefixes.size() * WORKLOAD_ACCOUNTS * 4);
}

void BM_registry_workload_4_threads_x50(benchmark::State& state) {
  const QStringList prefixes{QStringLiteral("t0"), QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")};
  for (auto _ : state) {
    if (registry_workload::run_registry_workloads_on_threads(prefixes, WORKLOAD_ACCOUNTS) != 0) {
      state.SkipWithError("a workload failed");
      return;
    }
  }
  const QString lost = registry_workload::first_lost_update(prefixes, WORKLOAD_ACCOUNTS);
  if (!lost.isEmpty()) state.SkipWithError(lost.toStdString().c_str());
  state.counters["updates"] = double(prefixes.size() * WORKLOAD_ACCOUNTS * 4);
}

}  // namespace

BENCHMARK(BM_registry_lock_wait_4x500)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_registry_workload_3x50)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_registry_workload_4_threads_x50)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 3 && QByteArray(argv[1]) == "--worker") return run_worker(QString::fromLocal8Bit(argv[2]));
  if (argc == 3 && QByteArray(argv[1]) == "--workload")
    return registry_workload::run_registry_workload(QString::fromLocal8Bit(argv[2]), WORKLOAD_ACCOUNTS) == 0 ? 0 : 1;
  BenchHome home;
  if (!home.valid()) return 1;
  for (int worker = 0; worker < PROCESSES; ++worker) registry::upsert_account(QStringLiteral("imap"), account_email(worker));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
