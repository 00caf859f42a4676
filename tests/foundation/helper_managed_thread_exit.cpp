// An application whose window closes while its worker still runs, and which then quits: main()
// drains the kept thread after its event loop. With "--hung" the worker never ends and the drain
// gives up at its bound. Prints what was left; exits 0 when that is what was expected.

#include "managed_task_fixture.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>

int main(int argc, char* argv[]) {
  using namespace managed_task_fixture;
  QCoreApplication app(argc, argv);
  const bool hung = app.arguments().contains(QStringLiteral("--hung"));
  auto* owner = new Owner;
  const StartedTask task = start_task(*owner, QStringLiteral("mail_refresh"), [hung] {
    // A network call that never answers, or one that ends a little after the window has gone.
    if (hung)
      QThread::sleep(600);
    else
      QThread::msleep(300);
  });
  QTimer::singleShot(0, &app, [&] {
    close_owner_task(owner, owner->slots);
    delete owner;
    app.quit();
  });
  const int exit_code = app.exec();
  const bool still_running = task.thread && task.thread->isRunning();
  const bool drained = hung ? zorva_qt_managed_task::drain_kept_threads(std::chrono::milliseconds(200))
                            : zorva_qt_managed_task::drain_kept_threads();
  std::printf("running_at_quit=%d drained=%d kept=%d thread_left=%d worker_left=%d cleanup_left=%d\n",
              still_running ? 1 : 0, drained ? 1 : 0, zorva_qt_managed_task::kept_thread_count(),
              task.thread ? 1 : 0, task.worker ? 1 : 0, task.cleanup ? 1 : 0);
  std::fflush(stdout);
  const bool clean = still_running && (hung ? !drained : drained && !task.thread && !task.worker && !task.cleanup);
  return exit_code == 0 && clean ? 0 : 1;
}

#include "moc_managed_task_fixture.cpp"
