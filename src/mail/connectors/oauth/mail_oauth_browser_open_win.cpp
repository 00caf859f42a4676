// The Windows shell's open action, which starts the default handler of the URL's scheme.
#include "mail/connectors/oauth/mail_oauth_browser_open.h"

#include <windows.h>
#include <shellapi.h>

namespace mail_oauth_browser_open {

bool shell_open_url(const QString& url) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(url.utf16()), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace mail_oauth_browser_open
