#pragma once
// Registry accounts the suites write by hand as entries, and an account's fields read by
// the names its registry entry gives them.

#include "mail/accounts/json_value_text.h"
#include "mail/accounts/mail_account_entry.h"

#include <QString>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include <string_view>

namespace account_entries {

using mail_accounts_registry::MailAccount;

// The account an entry reads as; the entry need not have been validated.
inline MailAccount account_of(const boost::json::object& entry) {
  return mail_accounts_registry::mail_account_from_entry(entry);
}
inline MailAccount account_of(std::string_view json) { return account_of(boost::json::parse(json).as_object()); }

// The text of one field of the account's entry; empty when the entry does not hold it.
inline QString field_of(const MailAccount& account, const char* key) {
  const boost::json::object entry = mail_accounts_registry::mail_account_entry(account);
  const auto* value = entry.if_contains(key);
  return value == nullptr ? QString() : json_value_text::value_text(*value);
}

}  // namespace account_entries
