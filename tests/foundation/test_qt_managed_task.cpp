// Managed worker threads with real QThreads: the lifecycle and its events, the worker's outcome
// at its owner, a release that runs once, and owners closed while their worker still runs, at
// close and at exit (also when the worker never ends).

#include "managed_task_fixture.h"
#include "output_capture.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>

#include <stdexcept>

using namespace managed_task_fixture;

namespace {

// Keeps only the tagged lines, so anything else written to the captured stream cannot upset the
// exact list comparisons below.
QStringList task_lines(const QByteArray& output) {
  return test_support::lines_starting_with(output, "[QT TASK]");
}

// The state fills two fields because %2 occurs twice: line("mail_refresh", "created") gives "[QT
// TASK] action=created state=created task=mail_refresh".
QString line(const QString& name, const QString& state) {
  return QStringLiteral("[QT TASK] action=%2 state=%2 task=%1").arg(name, state);
}

}  // namespace

// Two levers set the timing. A semaphore holds the worker inside its body, and wait() blocks this
// thread without running its event loop. Between them a test decides whether the thread has ended
// and whether its queued release has been delivered. The task's QPointers turn null when an object
// is deleted, so isNull() is the proof of deletion.
class TestQtManagedTask : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void a_task_is_released_from_its_thread_finished() {
    Owner owner;
    int extra_clears = 0;
    test_support::OutputCapture capture;
    const StartedTask task = start_task(owner, QStringLiteral("mail_refresh"), [] {},
                                        {.extra_clear = [&] { ++extra_clears; }});
    // Nothing can have emptied the slots yet, even if the empty body is already over: the release
    // is queued to this thread, whose event loop has not run since the start.
    QCOMPARE(owner.slots.thread, task.thread);
    QCOMPARE(owner.slots.worker, task.worker);
    QCOMPARE(owner.slots.cleanup, task.cleanup);
    // QTRY_VERIFY runs the event loop while it polls, and that delivers the queued release and the
    // deferred deletes. A plain QVERIFY would fail here.
    QTRY_VERIFY(task.worker.isNull());
    QTRY_VERIFY(task.cleanup.isNull());
    // Read only once the cleanup object is gone, so the last line has been written. Comparing the
    // whole list fixes the order of the events as well as their number.
    const QStringList lines = task_lines(capture.finish());
    QCOMPARE(lines, (QStringList{line("mail_refresh", "created"), line("mail_refresh", "started"),
                                 line("mail_refresh", "worker_finished"), line("mail_refresh", "thread_finished"),
                                 line("mail_refresh", "references_released")}));
    QVERIFY(owner.slots.thread.isNull() && owner.slots.worker.isNull() && owner.slots.cleanup.isNull());
    QCOMPARE(extra_clears, 1);
    // The thread object stays with its parent.
    QVERIFY(!task.thread.isNull());
    // The release empties the owner's slots but does not delete the thread, which still has the
    // owner as parent and is destroyed with it.
    QCOMPARE(task.thread->parent(), &owner);
    QVERIFY(task.thread->isFinished());
  }

  void finished_delivered_twice_releases_once() {
    Owner owner;
    // Has no parent: the task takes it over, and bridge_pointer turning null further down shows
    // that the release deleted it.
    auto* bridge_object = new QObject;
    const QPointer<QObject> bridge_pointer = bridge_object;
    QSemaphore gate;
    test_support::OutputCapture capture;
    const StartedTask task = start_task(owner, QStringLiteral("ignore_content_rule"), [&] { gate.acquire(); },
                                        {.bridge = bridge_object});
    QCOMPARE(owner.slots.bridge, bridge_pointer);
    // The thread ends without this thread's event loop running: the queued release is pending.
    gate.release();
    // wait() blocks without processing events, so whatever the ending thread posts to this one
    // stays in the queue.
    task.thread->quit();
    QVERIFY(task.thread->wait());
    QVERIFY(!task.cleanup->released());
    // Two direct deliveries, then the queued one.
    task.cleanup->on_thread_finished();
    // The first call does the release; this one and the queued one must find it done and change
    // nothing. The counts of 1 below would otherwise be 2 or 3.
    task.cleanup->on_thread_finished();
    // A notice that comes after the release must not add a second worker_finished line either.
    task.cleanup->note_worker_finished();
    QTRY_VERIFY(task.cleanup.isNull());
    QTRY_VERIFY(task.worker.isNull() && bridge_pointer.isNull());
    const QStringList lines = task_lines(capture.finish());
    QCOMPARE(lines.count(line("ignore_content_rule", "thread_finished")), 1);
    QCOMPARE(lines.count(line("ignore_content_rule", "references_released")), 1);
    QCOMPARE(lines.count(line("ignore_content_rule", "worker_finished")), 1);
    QVERIFY(owner.slots.bridge.isNull());
  }

  void a_worker_already_deleted_is_skipped() {
    Owner owner;
    QSemaphore gate;
    const StartedTask task = start_task(owner, QStringLiteral("local_search_cabinet"), [&] { gate.acquire(); });
    // A plain pointer, taken while the worker still exists, for the delete below.
    QObject* const worker = task.worker;
    gate.release();
    task.thread->quit();
    QVERIFY(task.thread->wait());
    // Handed back to this thread as its thread ended: deleted here before the release runs.
    QCOMPARE(worker->thread(), QThread::currentThread());
    // Qt allows a QObject to be deleted directly only in the thread it belongs to, hence the check
    // just above. The release still in the queue must then meet a null reference, not a dangling
    // one.
    delete worker;
    // Capturing starts late, after the task's first events, so the test looks for the release line
    // alone and not for the whole sequence.
    test_support::OutputCapture capture;
    QTRY_VERIFY(task.cleanup.isNull());
    QVERIFY(task_lines(capture.finish()).contains(line("local_search_cabinet", "references_released")));
    QVERIFY(owner.slots.thread.isNull() && owner.slots.worker.isNull());
  }

  // The owner starts its next task once the thread has ended, before the release runs: the
  // late release leaves the next task's references in the slots.
  void a_late_release_leaves_the_next_task_alone() {
    Owner owner;
    auto* first_bridge = new QObject;
    auto* second_bridge = new QObject;
    QSemaphore first_gate;
    // Stays closed until the slots have been checked, so the second task is certain to be running
    // when the first one's release arrives.
    QSemaphore second_gate;
    const StartedTask first = start_task(owner, QStringLiteral("mail_refresh"), [&] { first_gate.acquire(); },
                                         {.bridge = first_bridge});
    first_gate.release();
    first.thread->quit();
    QVERIFY(first.thread->wait());
    QVERIFY(!first.cleanup->released());
    // Overwrites the slots while the first cleanup object is still waiting for its delivery.
    const StartedTask second = start_task(owner, QStringLiteral("mail_refresh"), [&] { second_gate.acquire(); },
                                          {.bridge = second_bridge});
    QTRY_VERIFY(first.cleanup.isNull());
    // A release may empty a slot only if the slot still refers to its own task. Clearing without
    // that comparison would leave the owner with no reference to a running thread.
    QCOMPARE(owner.slots.thread, second.thread);
    QCOMPARE(owner.slots.worker, second.worker);
    QCOMPARE(owner.slots.bridge, QPointer<QObject>(second_bridge));
    QCOMPARE(owner.slots.cleanup, second.cleanup);
    // The second task's own release does empty the slots, so the late one has not disturbed its
    // cleanup.
    second_gate.release();
    QTRY_VERIFY(second.cleanup.isNull());
    QVERIFY(owner.slots.thread.isNull() && owner.slots.worker.isNull() && owner.slots.bridge.isNull());
  }

  void an_extra_clear_that_throws_does_not_stop_the_release() {
    Owner owner;
    test_support::OutputCapture capture;
    const StartedTask task = start_task(owner, QStringLiteral("mail_refresh"), [] {},
                                        {.extra_clear = [] { throw std::runtime_error("échec"); }});
    // The release runs from the event loop, and Qt does not support exceptions leaving a slot. The
    // throw therefore has to be caught inside the release, which goes on to clear the slots and
    // delete the worker.
    QTRY_VERIFY(task.cleanup.isNull());
    QVERIFY(task_lines(capture.finish()).contains(line("mail_refresh", "references_released")));
    QVERIFY(owner.slots.thread.isNull());
    QTRY_VERIFY(task.worker.isNull());
  }

  // The answer is true only for a thread that is running. No thread, one not started, one already
  // ended and one deleted all give false.
  void safe_request_thread_quit_answers() {
    QVERIFY(!zorva_qt_managed_task::safe_request_thread_quit(nullptr));
    QThread thread;
    QVERIFY(!zorva_qt_managed_task::safe_request_thread_quit(&thread));
    thread.start();
    QTRY_VERIFY(thread.isRunning());
    QVERIFY(zorva_qt_managed_task::safe_request_thread_quit(&thread));
    // QThread's default run() is just an event loop, so the quit request is enough to end it.
    QVERIFY(thread.wait());
    QVERIFY(!zorva_qt_managed_task::safe_request_thread_quit(&thread));
    QThread* vanished = new QThread;
    const QPointer<QThread> pointer = vanished;
    delete vanished;
    // The QPointer became null with the delete, so the call is given no thread instead of a stale
    // address.
    QVERIFY(!zorva_qt_managed_task::safe_request_thread_quit(pointer));
  }

  void make_managed_qthread_parents_when_asked() {
    QObject parent;
    QCOMPARE(zorva_qt_managed_task::make_managed_qthread(&parent)->parent(), &parent);
    // Without a parent the caller owns the thread, hence the unique_ptr; the one above goes with
    // its parent.
    std::unique_ptr<QThread> orphan(zorva_qt_managed_task::make_managed_qthread());
    QCOMPARE(orphan->parent(), nullptr);
  }

  void log_qt_task_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("expected");
    // Six characters over the limit: 70 go in and 64 come out, with no ellipsis added.
    const QString long_name = QString(70, QLatin1Char('n'));
    QTest::newRow("long name cut to 64") << long_name << "created"
                                         << line(QString(64, QLatin1Char('n')), QStringLiteral("created"));
    // The name must not split the event over two lines, or its second half would lose the tag by
    // which lines are found.
    QTest::newRow("line breaks become blanks") << "a\nb" << "created" << "[QT TASK] action=created state=created task=a b";
    QTest::newRow("empty name") << QString() << "started" << line(QStringLiteral("unknown"), QStringLiteral("started"));
    // With no state the action falls back to the word "state" and the state field is left out, a
    // shape that line() cannot build.
    QTest::newRow("empty state") << "mail_refresh" << QString() << "[QT TASK] action=state task=mail_refresh";
  }

  void log_qt_task() {
    QFETCH(QString, name);
    QFETCH(QString, state);
    QFETCH(QString, expected);
    test_support::OutputCapture capture;
    zorva_qt_managed_task::log_qt_task(name, state);
    QCOMPARE(task_lines(capture.finish()), QStringList{expected});
  }

  void an_owner_closed_while_its_worker_runs() {
    // On the heap, so that it can be destroyed while the worker is still blocked.
    auto* owner = new Owner;
    QSemaphore gate;
    test_support::OutputCapture capture;
    const StartedTask task = start_task(*owner, QStringLiteral("mail_refresh"), [&] { gate.acquire(); });
    QTRY_VERIFY(task.thread->isRunning());
    // False means that the thread was still running when the close stopped waiting. The thread is
    // then kept outside the owner.
    QVERIFY(!close_owner_task(owner, owner->slots));
    delete owner;
    QCOMPARE(zorva_qt_managed_task::kept_thread_count(), 1);
    QVERIFY(task.thread->isRunning());
    // Destroying a running QThread is fatal in Qt. The close must therefore take the thread away
    // from its parent before the owner is deleted.
    QCOMPARE(task.thread->parent(), nullptr);
    gate.release();
    QTRY_COMPARE(zorva_qt_managed_task::kept_thread_count(), 0);
    // Here the thread object goes too, since no parent is left to hold it.
    QTRY_VERIFY(task.worker.isNull() && task.cleanup.isNull() && task.thread.isNull());
    const QStringList lines = task_lines(capture.finish());
    QCOMPARE(lines.count(line("mail_refresh", "thread_finished")), 1);
    QCOMPARE(lines.count(line("mail_refresh", "references_released")), 1);
  }

  // A window closed and deleted later: until it goes, its handlers and its extra clear (which may
  // start the next job) must not run for a task it gave up.
  void a_closed_owner_that_lives_on_hears_nothing_more() {
    Owner owner;
    int extra_clears = 0;
    QSemaphore gate;
    const StartedTask task = start_task(owner, QStringLiteral("ignore_content_rule"), [&] { gate.acquire(); },
                                        {.extra_clear = [&] { ++extra_clears; }});
    QTRY_VERIFY(task.thread->isRunning());
    QVERIFY(!close_owner_task(&owner, owner.slots));
    // The slots are emptied by the close itself, while the worker is still blocked on the gate.
    QVERIFY(owner.slots.thread.isNull() && owner.slots.worker.isNull() && owner.slots.cleanup.isNull());
    gate.release();
    QTRY_VERIFY(task.worker.isNull() && task.cleanup.isNull() && task.thread.isNull());
    // Checked only after all three objects are gone, so no late delivery can still raise these
    // numbers.
    QCOMPARE(owner.finished_from.size(), 0);
    QCOMPARE(extra_clears, 0);
  }

  void closing_an_owner_whose_worker_has_ended() {
    Owner owner;
    QSemaphore ended;
    // The release is the last act of the body: once acquire() returns the work is done, though the
    // thread may still be winding down.
    const StartedTask task = start_task(owner, QStringLiteral("local_search_cabinet"), [&] { ended.release(); });
    // The work is over, its release not yet delivered: the close's wait sees the thread stop.
    ended.acquire();
    // True means that the thread stopped within the bound, so nothing had to be kept.
    QVERIFY(close_owner_task(&owner, owner.slots, std::chrono::seconds(30)));
    QCOMPARE(zorva_qt_managed_task::kept_thread_count(), 0);
    QTRY_VERIFY(task.worker.isNull() && task.cleanup.isNull());
    // The stopped thread stays with its owner and goes with it.
    QCOMPARE(task.thread->parent(), &owner);
    // An owner without a task closes as well.
    Owner idle;
    QVERIFY(close_owner_task(&idle, idle.slots));
  }

  void an_application_quitting_while_a_worker_runs() {
    QByteArray output;
    QByteArray errors;
    // Run as a separate process, because what happens at application exit cannot be checked from
    // inside the application that exits.
    const int exit_code = test_support::run_program(test_support::helper_program(QStringLiteral("helper_managed_thread_exit")),
                                                    {}, &output, &errors);
    QVERIFY2(exit_code == 0, (output + errors).constData());
    QCOMPARE(output, QByteArray("running_at_quit=1 drained=1 kept=0 thread_left=0 worker_left=0 cleanup_left=0\n"));
    QCOMPARE(task_lines(errors).count(line("mail_refresh", "references_released")), 1);
  }

  // The worker hangs for ten minutes: the process still ends, once the drain's bound is over.
  void an_application_quitting_while_a_worker_hangs() {
    QByteArray output;
    QByteArray errors;
    QElapsedTimer clock;
    clock.start();
    const int exit_code = test_support::run_program(test_support::helper_program(QStringLiteral("helper_managed_thread_exit")),
                                                    {QStringLiteral("--hung")}, &output, &errors, 30000);
    QVERIFY2(exit_code == 0, (output + errors).constData());
    // Ten minutes are 600,000 ms, so ending below 30,000 shows that the process did not wait for
    // the worker.
    QVERIFY(clock.elapsed() < 30000);
    // The three objects are left in place: the thread still runs, and destroying it would abort
    // the process instead of giving exit code 0.
    QCOMPARE(output, QByteArray("running_at_quit=1 drained=0 kept=1 thread_left=1 worker_left=1 cleanup_left=1\n"));
    QCOMPARE(task_lines(errors).filter(QStringLiteral("drain_timeout")),
             QStringList{QStringLiteral("[QT TASK] action=drain_timeout count=1 tasks=mail_refresh")});
    QCOMPARE(task_lines(errors).count(line("mail_refresh", "references_released")), 0);
  }

  void the_worker_outcome_reaches_the_owner_on_its_thread_data() {
    QTest::addColumn<bool>("fails");
    QTest::newRow("finished") << false;
    QTest::newRow("failed") << true;
  }

  void the_worker_outcome_reaches_the_owner_on_its_thread() {
    QFETCH(bool, fails);
    Owner owner;
    const StartedTask task = start_task(owner, QStringLiteral("mail_refresh"), [fails] {
      if (fails) throw std::runtime_error("lecture refusée");
    });
    QTRY_VERIFY(task.cleanup.isNull());
    // One entry means that exactly one handler ran, and it ran on this thread although the outcome
    // arose on the worker's.
    QCOMPARE(owner.handled_on, QList<QThread*>{QThread::currentThread()});
    if (fails) {
      QCOMPARE(owner.failures, QStringList{QStringLiteral("lecture refusée")});
      QVERIFY(owner.finished_from.isEmpty());
    } else {
      QVERIFY(owner.failures.isEmpty());
      // Holds the task's thread where handled_on holds this one, which tells where the work ran
      // from where it was handled.
      QCOMPARE(owner.finished_from, QList<QThread*>{task.thread.data()});
    }
    QVERIFY(owner.slots.thread.isNull());
    // The thread carries the task's name. It can still be read after the release because the owner
    // keeps the thread object.
    QCOMPARE(task.thread->objectName(), QStringLiteral("mail_refresh"));
  }
};

// A QCoreApplication is enough: the tests need an event loop for queued calls and deferred
// deletes, but no display.
QTEST_GUILESS_MAIN(TestQtManagedTask)
#include "test_qt_managed_task.moc"
#include "moc_managed_task_fixture.cpp"
