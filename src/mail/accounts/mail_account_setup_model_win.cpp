// Windows: the host system the setup model reports.
#include "mail/accounts/mail_account_setup_model.h"

namespace mail_account_setup_model {

HostSystem current_host_system() { return HostSystem::windows; }

}  // namespace mail_account_setup_model
