// Runs the application's start with one ready IMAP account whose refresh scan blocks, deaf to
// the cancellation flag, until the file named by the first argument exists; closes the window
// once the refresh runs. Prints "CLOSED ms=<close duration>" and "LOOP_RETURNED" on the standard
// output, "SCAN_RELEASED" when the scan sees the file, then "DRAINED kept=<threads still kept>"
// once the start function has returned.

#include "dashboard/dashboard_application.h"
#include "foundation/zorva_qt_managed_task.h"
#include "mail/accounts/mail_account_identity.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cstdio>

using namespace zorva_pj_dashboard_prototype;

namespace {

void print_line(const QString& line) {
  std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
  std::fflush(stdout);
}

mail_refresh_workers::MailRefreshScanWorker* blocking_worker(const QString& release, const mail_accounts_registry::MailAccount& account,
                                                             int max_mails, const QString& start_date) {
  mail_refresh_preparation::RefreshCollaborators blocking;
  blocking.scan = [release](const mail_accounts_registry::MailAccount& entry, const mail_scan_readonly_adapter::ScanOptions&) {
    while (!QFileInfo::exists(release)) QThread::msleep(20);
    print_line(QStringLiteral("SCAN_RELEASED"));
    return mail_scan_readonly_adapter::ScanResult{
        {}, *mail_account_identity::build_scan_context_from_account(entry), QStringLiteral("imap:avocat@example.test")};
  };
  blocking.source_check = [](const mail_accounts_registry::MailAccount&, const QStringList&,
                             const mail_scan_readonly_adapter::SourceCheckOptions&) {
    return QHash<QString, mail_scan_readonly_adapter::ReadonlyMessageSourceCheckResult>();
  };
  return new mail_refresh_workers::MailRefreshScanWorker(account, max_mails, start_date, blocking);
}

}  // namespace

int main(int argc, char* argv[]) {
  const QString release = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  DashboardStartCollaborators start;
  const MessageBoxPrompt prompt = [](QWidget*, const QString& title, const QString& text) {
    print_line(QStringLiteral("PROMPT=%1|%2").arg(title, text));
  };
  start.window.prompts.warning = prompt;
  start.window.prompts.critical = prompt;
  start.window.prompts.information = prompt;
  start.window.refresh_worker_factory = [release](const mail_accounts_registry::MailAccount& account, int max_mails,
                                                  const QString& start_date) {
    return blocking_worker(release, account, max_mails, start_date);
  };
  start.run_event_loop = [](QApplication& app, PJDashboardWindow& window) {
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
      if (!window.mail_refresh_running()) return;
      poll.stop();
      QElapsedTimer closing;
      closing.start();
      window.close();
      print_line(QStringLiteral("CLOSED ms=%1").arg(closing.elapsed()));
    });
    poll.start();
    const int status = app.exec();
    print_line(QStringLiteral("LOOP_RETURNED"));
    return status;
  };
  const int status = run_dashboard_application(argc, argv, std::move(start));
  print_line(QStringLiteral("DRAINED kept=%1").arg(zorva_qt_managed_task::kept_thread_count()));
  return status;
}
