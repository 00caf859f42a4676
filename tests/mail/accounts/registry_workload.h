#pragma once
// The registry workload that the concurrency suite runs on several threads and, through
// helper_registry_writer, in several processes at once.

#include "mail/accounts/mail_accounts_registry.h"

#include <QString>

namespace registry_workload {

inline QString account_email(const QString& prefix, int index) {
  return QStringLiteral("%1-%2@cabinet.fr").arg(prefix).arg(index);
}

// For each of `count` new accounts: register it, record a failed connection test, make it
// scan-ready and make it active. Gives the number of operations that did not succeed.
inline int run_registry_workload(const QString& prefix, int count) {
  using namespace mail_accounts_registry;
  int failures = 0;
  for (int index = 0; index < count; ++index) {
    const QString account_id = upsert_account(QStringLiteral("imap"), account_email(prefix, index));
    if (account_id.isEmpty()) ++failures;
    if (!update_account_connection_metadata(account_id, false, QStringLiteral("ssl_error"))) ++failures;
    if (!update_account_scan_status(account_id, QStringLiteral("ready"))) ++failures;
    if (!set_active_account(account_id)) ++failures;
  }
  return failures;
}

}  // namespace registry_workload
