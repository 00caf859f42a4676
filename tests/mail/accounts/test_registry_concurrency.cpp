// Read-modify-writes of the registry from several threads and several processes lose no
// update; nested updates join the open transaction; a second instance holding the registry
// lock makes a change wait, then fail with the lock time-out, while plain reads go on; writers
// killed before their rename leave temporary files that the next change removes.

#include "registry_fixture.h"
#include "registry_workload.h"
#include "test_support.h"

#include <QProcess>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace mail_accounts_registry;

namespace {

using registry_fixture::registry_path;
using registry_fixture::text_of;

// Accounts each writer makes. Every change is a durable write and every lock wait polls every
// 50 ms: the long runs of the same workload are benchmarks (bench_registry_lock_wait).
constexpr int ACCOUNTS_PER_WRITER = 5;

// Every account of every writer is present once, with all three of its updates.
void verify_workload_results(const QStringList& prefixes, int count) {
  QCOMPARE(list_accounts().size(), std::size_t(prefixes.size() * count));
  const QString lost = registry_workload::first_lost_update(prefixes, count);
  QVERIFY2(lost.isEmpty(), qPrintable(lost));
}

}  // namespace

class RegistryConcurrencyTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { QFile::remove(registry_path()); }

  void threads_lose_no_update() {
    const QStringList prefixes{"t0", "t1", "t2", "t3"};
    QCOMPARE(registry_workload::run_registry_workloads_on_threads(prefixes, ACCOUNTS_PER_WRITER), 0);
    verify_workload_results(prefixes, ACCOUNTS_PER_WRITER);
  }

  // Two other instances and this one run the workload at once: the others start behind this
  // process's registry lock, let go once both are under way.
  void processes_lose_no_update() {
    const QStringList prefixes{"p0", "p1"};
    std::vector<std::unique_ptr<QProcess>> processes;
    {
      RegistryTransaction held;
      for (const QString& prefix : prefixes) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(test_support::helper_program("helper_registry_writer"),
                       {"write", prefix, QString::number(ACCOUNTS_PER_WRITER)});
        QVERIFY(process->waitForStarted());
        processes.push_back(std::move(process));
      }
      for (auto& process : processes) {
        QVERIFY(process->waitForReadyRead(60000));
        QCOMPARE(process->readLine().trimmed(), QByteArray("started"));
      }
    }
    QCOMPARE(registry_workload::run_registry_workload("self", ACCOUNTS_PER_WRITER), 0);
    for (auto& process : processes) {
      QVERIFY(process->waitForFinished(240000));
      QCOMPARE(process->exitStatus(), QProcess::NormalExit);
      QCOMPARE(process->exitCode(), 0);
    }
    verify_workload_results({"p0", "p1", "self"}, ACCOUNTS_PER_WRITER);
  }

  void nested_updates_join_the_open_transaction() {
    std::atomic<bool> other_done = false;
    std::thread other;
    struct JoinOnExit {
      std::thread& thread;
      ~JoinOnExit() {
        if (thread.joinable()) thread.join();
      }
    } join_on_exit{other};
    {
      RegistryTransaction transaction;
      QCOMPARE(upsert_account("gmail", "a@b.fr"), QStringLiteral("gmail:a@b.fr"));
      QVERIFY(update_account_scan_status("gmail:a@b.fr", "ready"));
      QVERIFY(mark_account_reconnect_required_v0("gmail:a@b.fr", "keychain_error"));
      other = std::thread([&other_done] {
        upsert_account("gmail", "other@b.fr");
        other_done = true;
      });
      // While this thread holds the transaction the other cannot have written.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      QVERIFY(!other_done);
      QVERIFY(!account_exists("gmail:other@b.fr"));
    }
    other.join();
    QVERIFY(account_exists("gmail:other@b.fr"));
    QCOMPARE(text_of(*get_account_by_id("gmail:a@b.fr"), "last_error_code"), QStringLiteral("keychain_error"));
  }

  // Each killed writer leaves its temporary file (and the restore point of the file it was
  // replacing); the next change, under the lock, finds no write under way and removes them all.
  void killed_writers_leave_nothing_after_the_next_change() {
    QCOMPARE(upsert_account("gmail", "a@b.fr"), QStringLiteral("gmail:a@b.fr"));
    for (int kill = 0; kill < 3; ++kill) QVERIFY(test_support::kill_paused_writer("helper_registry_writer", {"pause"}));
    QVERIFY(test_support::temporary_files_of(registry_path()).size() >= 3);
    QVERIFY(update_account_scan_status("gmail:a@b.fr", "pending_activation"));
    QCOMPARE(test_support::temporary_files_of(registry_path()), QStringList());
    QCOMPARE(text_of(*get_account_by_id("gmail:a@b.fr"), "scan_status"), QStringLiteral("pending_activation"));
  }

  void another_instance_holding_the_lock() {
    QCOMPARE(upsert_account("gmail", "a@b.fr"), QStringLiteral("gmail:a@b.fr"));
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(test_support::helper_program("helper_registry_writer"), {"hold"});
    QVERIFY(holder.waitForReadyRead(60000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));
    QVERIFY(QFile::exists(QFileInfo(registry_path()).dir().filePath(".mail_accounts_state.json.lock")));

    // Plain reads take no lock.
    QCOMPARE(list_accounts().size(), std::size_t(1));
    const QByteArray before = registry_fixture::read_file_bytes(registry_path());
    try {
      // The default time-out is 30 s; a short one shows the same refusal.
      RegistryTransaction transaction({.lock_timeout_sec = 0.3});
      upsert_account("gmail", "blocked@b.fr");
      QFAIL("the change went through while another instance held the registry lock");
    } catch (const zorva_storage_runtime::StorageLockTimeoutError& error) {
      QCOMPARE(error.message(), QStringLiteral("timeout verrou: .mail_accounts_state.json.lock"));
    }
    QCOMPARE(registry_fixture::read_file_bytes(registry_path()), before);

    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(60000));
    QCOMPARE(holder.exitCode(), 0);
    QCOMPARE(upsert_account("gmail", "after@b.fr"), QStringLiteral("gmail:after@b.fr"));
  }
};

QTEST_GUILESS_MAIN(RegistryConcurrencyTest)
#include "test_registry_concurrency.moc"
