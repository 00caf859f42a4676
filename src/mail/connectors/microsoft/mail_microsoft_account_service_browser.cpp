// The default browser opener of the Microsoft sign-in: the controlled opener, on the GUI thread.
#include "mail/connectors/microsoft/mail_microsoft_account_service.h"

#include "mail/connectors/oauth/mail_oauth_browser_open.h"

#include <QCoreApplication>
#include <QThread>

namespace mail_microsoft_account_service {

BrowserOpening open_in_desktop_browser(const QString& url, const std::function<bool()>& cancelled) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return {};
  BrowserOpening opening;
  const auto open = [&] {
    if (cancelled && cancelled()) return;
    opening.opened = mail_oauth_browser_open::open_authorization_url_controlled_v0(url).first;
  };
  if (QThread::currentThread() == application->thread()) {
    open();
  } else {
    QMetaObject::invokeMethod(application, open, Qt::BlockingQueuedConnection);
  }
  return opening;
}

}  // namespace mail_microsoft_account_service
