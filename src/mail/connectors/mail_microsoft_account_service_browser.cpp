// The default browser opener of the Microsoft sign-in: the desktop's, on the GUI thread.
#include "mail/connectors/mail_microsoft_account_service.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QThread>
#include <QUrl>

namespace mail_microsoft_account_service {

BrowserOpening open_in_desktop_browser(const QString& url, const std::function<bool()>& cancelled) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return {};
  BrowserOpening opening;
  const auto open = [&] {
    if (cancelled && cancelled()) return;
    opening.opened = QDesktopServices::openUrl(QUrl(url));
  };
  if (QThread::currentThread() == application->thread()) {
    open();
  } else {
    QMetaObject::invokeMethod(application, open, Qt::BlockingQueuedConnection);
  }
  return opening;
}

}  // namespace mail_microsoft_account_service
