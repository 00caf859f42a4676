#pragma once
// A disk-image installer the test drives: it makes the reports it is given (pausing after those
// marked so until the test resumes it), may wait for the dialog's cancel, and ends with the given
// result. It records how many attempts ran, whether the cancel was asked and when it returned.

#include "installers/widgets/libreoffice_setup_dialog.h"

#include <QDeadlineTimer>
#include <QList>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>

namespace scripted_installer {

using zorva_libreoffice_installer::InstallResult;

struct Report {
  QString key;
  QString label;
  double fraction = 0;
  bool pause = false;  // wait for resume() before going on
};

struct Script {
  QList<Report> reports;
  InstallResult result{};
  bool end_on_cancel = false;  // after the reports, wait for the cancel and end as cancelled

  QSemaphore resumed;
  std::atomic<int> runs{0};
  std::atomic<bool> cancel_seen{false};
  std::atomic<bool> returned{false};

  void resume() { resumed.release(); }
};

inline InstallResult cancelled_result() {
  return {.error_code = QStringLiteral("cancelled"), .cancelled = true};
}

inline libreoffice_setup_dialog::InstallerRun run_of(const std::shared_ptr<Script>& script) {
  return [script](const zorva_libreoffice_installer::CancelCheck& cancel_check,
                  const zorva_libreoffice_installer::ProgressCallback& progress) {
    ++script->runs;
    for (const Report& report : script->reports) {
      progress(report.key, report.label, report.fraction);
      if (report.pause) script->resumed.tryAcquire(1, 20000);
    }
    InstallResult result = script->result;
    if (script->end_on_cancel) {
      const QDeadlineTimer deadline(20000);
      while (!cancel_check() && !deadline.hasExpired()) QThread::msleep(5);
      result = cancelled_result();
    }
    script->cancel_seen = cancel_check();
    script->returned = true;
    return result;
  };
}

}  // namespace scripted_installer
