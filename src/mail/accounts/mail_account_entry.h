#pragma once
// The registry entry form of a MailAccount, for the registry's own reads and writes.

#include "mail/accounts/mail_account.h"

#include <boost/json/object.hpp>

namespace mail_accounts_registry {

// The account of an entry the sanitiser kept.
MailAccount mail_account_from_entry(const boost::json::object& entry);
// The entry of an account: the base keys, then the present optional keys in the order the
// registry writes them.
boost::json::object mail_account_entry(const MailAccount& account);

}  // namespace mail_accounts_registry
