// The shell open action, which only Windows has.
#include "mail/connectors/oauth/mail_oauth_browser_open.h"

namespace mail_oauth_browser_open {

bool shell_open_url(const QString&) { return false; }

}  // namespace mail_oauth_browser_open
