// An application whose window closes while its worker still runs, and which then quits: main()
// drains the kept thread after its event loop. Prints what was left; exits 0 when nothing was.

#include "managed_task_fixture.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
  using namespace managed_task_fixture;
  QCoreApplication app(argc, argv);
  auto* owner = new Owner;
  const StartedTask task = start_task(*owner, QStringLiteral("mail_refresh"), [] { QThread::msleep(300); });
  QTimer::singleShot(0, &app, [&] {
    close_owner(owner);
    app.quit();
  });
  const int exit_code = app.exec();
  const bool still_running = task.thread && task.thread->isRunning();
  zorva_qt_managed_task::drain_kept_threads();
  std::printf("running_at_quit=%d kept=%d thread_left=%d worker_left=%d cleanup_left=%d\n", still_running ? 1 : 0,
              zorva_qt_managed_task::kept_thread_count(), task.thread ? 1 : 0, task.worker ? 1 : 0,
              task.cleanup ? 1 : 0);
  const bool clean = still_running && !task.thread && !task.worker && !task.cleanup;
  return exit_code == 0 && clean ? 0 : 1;
}
