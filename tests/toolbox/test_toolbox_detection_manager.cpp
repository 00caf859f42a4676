// The manager of detected components: its worker thread, the stop rules, the failure fallback
// and the shutdown that leaves a stuck probe to the thread keeper.

#include "foundation/zorva_qt_managed_task.h"
#include "test_support.h"
#include "toolbox/detection/toolbox_dependency_manager_worker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace toolbox_dependency_manager;

namespace {

// A folder on the PATH holding only a fake "gs": the other programs are absent, so a full probe
// runs this one program only. `body` runs after the run is logged, with the system's own tools.
class FakePath {
 public:
  // PATH belongs to the whole process, so it is saved before being replaced and put back by the
  // destructor. The tests declare the FakePath before the manager: locals are destroyed in reverse
  // order, so the manager goes before the old PATH returns and the folder is removed.
  explicit FakePath(const QString& body) : old_path_(qgetenv("PATH")) {
    write(body);
    qputenv("PATH", dir_.path().toUtf8());
  }
  ~FakePath() { qputenv("PATH", old_path_); }
  void write(const QString& body) {
    QFile file(dir_.filePath(QStringLiteral("gs")));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The run is logged before `body`, so a held or slow body is already counted. The script
    // resets PATH itself because it inherits one with nothing but this folder, where touch and
    // sleep would not be found. The two-argument arg() fills both places in one pass, so a percent
    // sign in the body is left alone.
    file.write(QStringLiteral("#!/bin/sh\necho run >> '%1'\nPATH=/usr/bin:/bin\n%2\n").arg(log(), body).toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QString log() const { return dir_.filePath(QStringLiteral("runs.log")); }
  // A log that cannot be opened counts as zero runs, which is the normal case before the script
  // has first run.
  int runs() const {
    QFile file(log());
    return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count("run\n")) : 0;
  }

 private:
  QTemporaryDir dir_;
  QByteArray old_path_;
};

// First run held until the file "release" appears in `folder`, the others at once.
QString held_first_run(const QString& folder) {
  // The marker "held" is what makes the hold happen once: the first run creates it and then polls
  // every 50 ms for "release", while a later run finds the marker and goes straight to printing
  // 10.0.
  return QStringLiteral("if [ ! -e '%1/held' ]; then touch '%1/held'; while [ ! -e '%1/release' ]; do sleep 0.05; done; fi; "
                        "echo 10.0")
      .arg(folder);
}

// Must be called on the test's own thread, since that thread is captured here. The same runner
// then throws inside the worker but works normally when the manager falls back to probing on the
// calling thread.
zorva_windows_external_process::ProcessRunner throwing_off_the_gui_thread() {
  QThread* gui = QThread::currentThread();
  return [gui](const QStringList& argv, const zorva_windows_external_process::ProcessRunOptions& options) {
    if (QThread::currentThread() != gui) throw std::runtime_error("probe failed");
    return zorva_windows_external_process::run_external_process_v0(argv, options);
  };
}

}  // namespace

class TestToolboxDetectionManager : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void probe_fills_cache_in_component_order() {
    FakePath fake(QStringLiteral("echo 10.0"));
    ToolboxDependencyManager manager;
    QSignalSpy updated(&manager, &ToolboxDependencyManager::dependencies_updated);
    manager.start_async_probe();
    QVERIFY(manager.checking());
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 1, 20000);
    // Waited for separately, so the test does not depend on the flag having dropped by the time
    // the signal arrives.
    QTRY_VERIFY(!manager.checking());
    QStringList ids;
    for (const DependencyInfo& info : manager.all_dependencies()) ids << info.dependency_id;
    QCOMPARE(ids, COMPONENT_IDS);
    QCOMPARE(manager.get(QStringLiteral("ghostscript"))->status, QStringLiteral("installed"));
    QCOMPARE(manager.get(QStringLiteral("libreoffice"))->status, QStringLiteral("absent"));
    QVERIFY(!manager.get(QStringLiteral("poppler")));
    // The signal's first argument is a map with one entry per component, present or not: eight in
    // all, although a single program exists on the PATH.
    QCOMPARE(updated.at(0).at(0).toMap().size(), 8);
  }

  void start_during_a_long_probe_starts_nothing() {
    QTemporaryDir state;
    FakePath fake(held_first_run(state.path()));
    ToolboxDependencyManager manager;
    // The version timeout has to outlast the wait inside the second start, otherwise the held run
    // would be cut short and the old probe would end too early.
    manager.set_probe_kwargs({.version_timeout = 20});
    QSignalSpy updated(&manager, &ToolboxDependencyManager::dependencies_updated);
    manager.start_async_probe();
    // Waiting for the logged run makes sure that the probe is really inside the held script before
    // the second start.
    QTRY_COMPARE(fake.runs(), 1);
    manager.start_async_probe();  // waits 3 s, the old probe still runs
    QVERIFY(manager.checking());
    QVERIFY(test_support::write_file(state.filePath(QStringLiteral("release")), {}));
    QTRY_VERIFY_WITH_TIMEOUT(!manager.checking(), 20000);
    // The old probe ran to its end, yet its result is not announced: the second start has already
    // given it up.
    QCOMPARE(updated.size(), 0);
    QCOMPARE(fake.runs(), 2);  // the old probe's own runs, no new probe
  }

  void cancel_then_start_after_the_old_probe_ended() {
    QTemporaryDir state;
    FakePath fake(held_first_run(state.path()));
    ToolboxDependencyManager manager;
    QSignalSpy updated(&manager, &ToolboxDependencyManager::dependencies_updated);
    manager.start_async_probe();
    QTRY_COMPARE(fake.runs(), 1);
    manager.cancel_probe(0);
    // The script is released only after cancel_prob has returned, so cancelling must not wait for
    // the held run to end.
    QVERIFY(test_support::write_file(state.filePath(QStringLiteral("release")), {}));
    QTRY_VERIFY_WITH_TIMEOUT(!manager.checking(), 10000);
    QCOMPARE(updated.size(), 0);
    // The "held" marker still exists, so this probe is not blocked. Its update is the only one
    // counted, the cancelled probe having sent none.
    manager.start_async_probe();
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 1, 20000);
  }

  void worker_failure_keeps_or_fills_the_cache() {
    FakePath fake(QStringLiteral("echo 10.0"));
    ToolboxDependencyManager manager;
    manager.set_probe_kwargs({.runner = throwing_off_the_gui_thread()});
    QSignalSpy updated(&manager, &ToolboxDependencyManager::dependencies_updated);
    // Empty cache: filled by a probe on the calling thread.
    manager.start_async_probe();
    // The worker has thrown, so this update can come only from the fallback.
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 1, 20000);
    QCOMPARE(manager.all_dependencies().size(), 8);

    // Filled cache: kept, and carried by the notification, although a new probe would read
    // another version.
    const QList<DependencyInfo> before = manager.all_dependencies();
    QCOMPARE(manager.get(QStringLiteral("ghostscript"))->version, QStringLiteral("10.0"));
    fake.write(QStringLiteral("echo 10.1"));
    manager.start_async_probe();
    QTRY_COMPARE_WITH_TIMEOUT(updated.size(), 2, 20000);
    QCOMPARE(manager.all_dependencies(), before);
    // The payload is nested: component id, then field name. Reading the version here checks the
    // map that was sent, not just the manager's cache.
    QCOMPARE(updated.at(1).at(0).toMap().value(QStringLiteral("ghostscript")).toMap().value(QStringLiteral("version")),
             QVariant(QStringLiteral("10.0")));
  }

  void shutdown_leaves_a_stuck_probe_to_the_keeper() {
    QTemporaryDir state;
    FakePath fake(held_first_run(state.path()));
    // The script stays held until "release" is written, so any short limit is sure to expire. 100
    // ms keeps the test quick.
    constexpr int shutdown_wait_ms = 100;
    auto manager = std::make_unique<ToolboxDependencyManager>(nullptr, shutdown_wait_ms);
    manager->set_probe_kwargs({.version_timeout = 30});
    QSignalSpy updated(manager.get(), &ToolboxDependencyManager::dependencies_updated);
    manager->start_async_probe();
    QTRY_COMPARE(fake.runs(), 1);
    QElapsedTimer clock;
    clock.start();
    manager->shutdown();
    // A shorter time would mean that shutdown gave up on the thread without granting it the full
    // wait.
    QVERIFY(clock.elapsed() >= shutdown_wait_ms);
    // This count is absolute, so no earlier test in this program may leave a thread with the
    // keeper.
    QCOMPARE(zorva_qt_managed_task::kept_thread_count(), 1);
    // The manager is destroyed while the script is still held, and only then is the script
    // released. The probe therefore ends with no manager left, which is the case under test.
    manager.reset();
    QVERIFY(test_support::write_file(state.filePath(QStringLiteral("release")), {}));
    QVERIFY(zorva_qt_managed_task::drain_kept_threads(std::chrono::milliseconds(20000)));
    QCOMPARE(zorva_qt_managed_task::kept_thread_count(), 0);
    QCOMPARE(updated.size(), 0);
  }
};

QTEST_GUILESS_MAIN(TestToolboxDetectionManager)
#include "test_toolbox_detection_manager.moc"
