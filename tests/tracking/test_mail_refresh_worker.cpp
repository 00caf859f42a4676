// The refresh worker on its managed thread: which kind of failure it reports for each error of
// the preparation, and the scan's cancellation flag, set from another thread while the scan
// runs, reaching the scan's engine options and ending the run as a failure.

#include "foundation/zorva_qt_managed_task.h"
#include "account_entries.h"
#include "foundation/zorva_storage_runtime.h"
#include "mail/imap_client/imap_client.h"
#include "tracking/refresh/mail_refresh_workers.h"
#include "tracking_fixture.h"

#include <QDeadlineTimer>
#include <QTest>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

using mail_refresh_workers::PreparedPayload;
using mail_refresh_workers::RefreshFailureKind;
using mail_scan_readonly_adapter::ScanOptions;
using mail_scan_readonly_adapter::ScanResult;

namespace {

// Raises the error the stand-in scan fails with.
using Raise = std::function<void()>;

// The account must be complete enough for the worker to reach the scan; the host is a loopback
// address.
mail_accounts_registry::MailAccount imap_account() {
  return account_entries::account_of(R"({"account_id": "imap:a@example.test", "provider": "imap", "email": "a@example.test",
                                         "imap_host": "127.0.0.2", "imap_port": 993, "imap_ssl": true})");
}

// Errors and kinds are appended together by the failure callback, so the same index in both lists
// describes the same failure. A run that ends well fills only the finished list.
struct WorkerRun {
  QList<PreparedPayload> finished;
  QStringList errors;
  QList<RefreshFailureKind> kinds;
};

// Runs one worker on the "mail_refresh" thread; `started` is given the worker's cancellation
// flag before the thread starts.
WorkerRun run_worker(const mail_refresh_preparation::AccountScan& scan,
                     const std::function<void(std::shared_ptr<std::atomic<bool>>)>& started = {}) {
  QObject owner;
  zorva_qt_managed_task::ManagedTaskSlots slots;
  WorkerRun run;
  // Only the scan is replaced, because the runs in this file end inside it, by an exception.
  auto* worker = new mail_refresh_workers::MailRefreshScanWorker(imap_account(), 100, "", {.scan = scan});
  // The flag is fetched while the thread has not started, so the worker is not yet in use
  // elsewhere. Being a shared_ptr, it stays valid for a caller that holds it after the worker is
  // gone.
  if (started) started(worker->scan_cancellation_flag());
  zorva_qt_managed_task::start_on_managed_thread(
      QString::fromLatin1(zorva_qt_managed_task::QT_TASK_MAIL_REFRESH), &owner, slots, worker,
      [&](const PreparedPayload& payload) { run.finished.append(payload); },
      [&](const QString& error, RefreshFailureKind kind) {
        run.errors.append(error);
        run.kinds.append(kind);
      });
  // Waiting this way keeps events flowing, so the callbacks can run. A timeout aborts the program,
  // since returning would destroy the run and the slots while the thread still refers to them.
  if (!QTest::qWaitFor([&] { return slots.thread.isNull(); }, 30000)) qFatal("the refresh worker did not end");
  return run;
}

}  // namespace

// The data table stores this type in a column, which needs it known to Qt's metatype system. The
// macro has to stand outside any namespace, hence its place after the closing brace.
Q_DECLARE_METATYPE(Raise)

class TestMailRefreshWorker : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { tracking_fixture::reset_state(); }
  void failure_kind_data();
  void failure_kind();
  void cancellation_flag_stops_the_running_scan();
};

// Runtime errors, including those of storage and cancellation, keep their text and the
// runtime_error kind. Other exceptions are reported as unexpected_error.
void TestMailRefreshWorker::failure_kind_data() {
  QTest::addColumn<Raise>("raise");
  QTest::addColumn<QString>("error");
  QTest::addColumn<RefreshFailureKind>("kind");

  // The lambda is wrapped in Raise explicitly, because the table checks that the value has exactly
  // the column's type.
  QTest::newRow("scan failure") << Raise([] {
    throw std::runtime_error("Échec lecture mail readonly : Connexion IMAP impossible.");
  }) << "Échec lecture mail readonly : Connexion IMAP impossible." << RefreshFailureKind::runtime_error;
  QTest::newRow("storage error") << Raise([] {
    throw zorva_storage_runtime::StorageLockTimeoutError(QStringLiteral("timeout verrou: pending.lock"));
  }) << "timeout verrou: pending.lock" << RefreshFailureKind::runtime_error;
  QTest::newRow("cancelled scan") << Raise([] {
    throw imap_client::ImapCancelledError("Lecture IMAP annulée.");
  }) << "Lecture IMAP annulée." << RefreshFailureKind::runtime_error;
  QTest::newRow("logic error") << Raise([] { throw std::logic_error("index hors limites"); })
                               << "index hors limites" << RefreshFailureKind::unexpected_error;
  // An int has no what() to read, so a fixed text is expected in place of a message.
  QTest::newRow("not a standard exception")
      << Raise([] { throw 42; }) << "Erreur inattendue." << RefreshFailureKind::unexpected_error;
}

void TestMailRefreshWorker::failure_kind() {
  QFETCH(Raise, raise);
  QFETCH(QString, error);
  QFETCH(RefreshFailureKind, kind);

  // The function is captured by value, so the worker's thread calls its own copy.
  const WorkerRun run = run_worker([raise](const mail_accounts_registry::MailAccount&, const ScanOptions&) -> ScanResult {
    raise();
    // Not reached, as each row's function throws; the lambda still has to return a ScanResult on
    // this path.
    return {};
  });
  QCOMPARE(run.finished.size(), 0);
  // Comparing whole lists also proves that the failure is reported once and not repeated.
  QCOMPARE(run.errors, QStringList{error});
  QCOMPARE(run.kinds, QList<RefreshFailureKind>{kind});
  // A failed scan writes no state file.
  QCOMPARE(QDir(tracking_fixture::state_dir()).entryList(QDir::Files), QStringList());
}

void TestMailRefreshWorker::cancellation_flag_stops_the_running_scan() {
  // The stand-in answers as the IMAP engine does: it runs until the flag of its options is set.
  std::atomic<bool> scan_saw_the_flag = false;
  // Set on the worker's thread and read on the canceller's, which is why it is atomic.
  std::atomic<bool> scan_started = false;
  // Declared out here so that it outlives the setup lambda and can be joined after the run.
  std::thread canceller;
  const WorkerRun run = run_worker(
      [&](const mail_accounts_registry::MailAccount&, const ScanOptions& options) -> ScanResult {
        const std::atomic<bool>* cancelled = options.environment.engine.cancelled;
        scan_saw_the_flag = cancelled != nullptr;
        scan_started = true;
        // At 10 ms a pass the loop gives up after about 20 s, sooner than the 30 s allowed by
        // run_worker. A flag that never arrives thus ends in the logic_error below and not in an
        // abort.
        for (int waited_ms = 0; cancelled != nullptr && waited_ms < 20000; waited_ms += 10) {
          if (cancelled->load()) throw imap_client::ImapCancelledError("Lecture IMAP annulée.");
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::logic_error("le drapeau d'annulation n'est jamais arrivé");
      },
      [&](std::shared_ptr<std::atomic<bool>> flag) {
        QVERIFY(!flag->load());
        // Raised while the scan runs.
        canceller = std::thread([flag, &scan_started] {
          const QDeadlineTimer deadline(10000);
          while (!scan_started && !deadline.hasExpired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          *flag = true;
        });
      });
  // Joined before any check, because a failing check returns from the function and destroying a
  // thread that is still joinable ends the program.
  canceller.join();
  QVERIFY(scan_saw_the_flag);
  QCOMPARE(run.finished.size(), 0);
  QCOMPARE(run.errors, QStringList{"Lecture IMAP annulée."});
  // A cancelled run goes through the failure callback with the ordinary runtime_error kind; there
  // is no separate kind for it here.
  QCOMPARE(run.kinds, QList<RefreshFailureKind>{RefreshFailureKind::runtime_error});
  QCOMPARE(QDir(tracking_fixture::state_dir()).entryList(QDir::Files), QStringList());
}

QTEST_GUILESS_MAIN(TestMailRefreshWorker)
#include "test_mail_refresh_worker.moc"
