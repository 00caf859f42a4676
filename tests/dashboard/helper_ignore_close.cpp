// Runs the application's start in its own process, ignores two pieces whose digests are unknown
// (the first job downloads slowly, the second waits) and closes the window while the first job
// runs. Prints "FETCH=<message id>" for each download begun and "QUEUED=<n>" before the close.

#include "tracking/tracking_fixture.h"

#include "dashboard/dashboard_application.h"
#include "foundation/zorva_qt_managed_task.h"
#include "tracking/state/pending_queue.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>

using namespace zorva_pj_dashboard_prototype;

namespace {

void print_line(const QString& line) {
  std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
  std::fflush(stdout);
}

std::atomic<int> fetches{0};
std::atomic<bool> window_closed{false};

// A download that lasts until the window has closed (at most 10 s).
QString slow_fetch(const attachment_records::ScannedAttachment& item) {
  print_line(QStringLiteral("FETCH=") + item.mail.message_id);
  ++fetches;
  const QDeadlineTimer deadline(10000);
  while (!window_closed && !deadline.hasExpired()) QThread::msleep(5);
  static QTemporaryDir folder;
  const QString path = folder.filePath(item.mail.message_id + QStringLiteral(".bin"));
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(item.mail.message_id.toUtf8());
  return path;
}

attachment_records::Attachment* shown(PJDashboardWindow& window, const QString& message_id) {
  for (attachment_records::Sender& sender : window.senders()) {
    for (attachment_records::Attachment& attachment : sender.attachments) {
      if (attachment.message_id == message_id) return &attachment;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
  DashboardStartCollaborators start;
  const MessageBoxPrompt prompt = [](QWidget*, const QString& title, const QString&) { print_line("PROMPT=" + title); };
  start.window.prompts.warning = prompt;
  start.window.prompts.critical = prompt;
  start.window.prompts.information = prompt;
  start.tracking_settings.critical = prompt;
  start.window.ignore_worker_factory = [](const boost::json::object& job) {
    return new mail_refresh_workers::IgnoreContentRuleWorkerV0(job, slow_fetch);
  };
  start.run_event_loop = [](QApplication&, PJDashboardWindow& window) {
    const std::vector<attachment_records::ScannedAttachment> scan{tracking_fixture::scan_item("1", "avis", "pdf"),
                                                                   tracking_fixture::scan_item("2", "bilan", "pdf")};
    for (const auto& item : scan) pending_queue::register_attachment_pending_v0(item);
    window.pieces_model().set_displaying_real_data(true);
    window.reload_senders_from_scan_results(scan);
    window.refresh_all();
    for (const char* id : {"1", "2"}) {
      if (attachment_records::Attachment* piece = shown(window, id)) window.on_attachment_ignore_action(*piece);
    }
    QElapsedTimer clock;
    clock.start();
    while (fetches == 0 && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    print_line(QStringLiteral("QUEUED=%1").arg(window.ignore_v2_queued_count()));
    window.close();
    window_closed = true;
    // The running job ends and its late result is delivered; a job started after the close
    // would be waited for too.
    clock.restart();
    while (zorva_qt_managed_task::kept_thread_count() > 0 && clock.elapsed() < 10000)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
    return 0;
  };
  return run_dashboard_application(argc, argv, std::move(start));
}
