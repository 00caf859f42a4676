#pragma once
// The registry workload that the concurrency suite runs on several threads and, through
// helper_registry_writer, in several processes at once; its long run across processes is a
// benchmark (bench_registry_lock_wait).

#include "account_entries.h"
#include "mail/accounts/mail_accounts_registry.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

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

// The workloads of `prefixes` at the same time, one thread each; gives the number of operations
// that did not succeed (a workload that raised counts 1000).
inline int run_registry_workloads_on_threads(const QStringList& prefixes, int count) {
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (const QString& prefix : prefixes)
    threads.emplace_back([prefix, count, &failures] {
      try {
        failures += run_registry_workload(prefix, count);
      } catch (const std::exception&) {
        failures += 1000;
      }
    });
  for (auto& thread : threads) thread.join();
  return failures.load();
}

// What the registry lost of the workloads run under `prefixes`: the first account missing or
// missing one of its three updates, or an active account that is none of theirs; empty when
// everything was kept.
inline QString first_lost_update(const QStringList& prefixes, int count) {
  using namespace mail_accounts_registry;
  QHash<QString, MailAccount> by_id;
  for (const auto& entry : list_accounts()) by_id.insert(account_entries::field_of(entry, "account_id"), entry);
  for (const QString& prefix : prefixes) {
    for (int index = 0; index < count; ++index) {
      const QString id = QStringLiteral("imap:") + account_email(prefix, index);
      if (!by_id.contains(id)) return id + QStringLiteral(" missing");
      const MailAccount& entry = by_id[id];
      if (account_entries::field_of(entry, "connection_status") != QLatin1String("error") ||
          account_entries::field_of(entry, "last_error_code") != QLatin1String("ssl_error") ||
          account_entries::field_of(entry, "scan_status") != QLatin1String("ready"))
        return id + QStringLiteral(" lost an update");
    }
  }
  const auto active = get_active_account();
  if (!active || !by_id.contains(account_entries::field_of(*active, "account_id")))
    return QStringLiteral("the active account is none of the workloads'");
  return {};
}

}  // namespace registry_workload
