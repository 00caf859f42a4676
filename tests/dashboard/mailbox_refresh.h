/*
 * Makes a factory that gives each refresh a new worker whose scan, source check and fetch run the
 * real read-only mail functions with the supplied environment, while the account, mail limit and
 * start date pass through unchanged.
 */
#pragma once
// The real refresh worker reaching a test mailbox: its scan, source checks and fetches given the
// connector environment (password store, trusted authority) of the test.

#include "dashboard/dashboard_window_collaborators.h"

namespace mailbox_refresh {

inline zorva_pj_dashboard_prototype::RefreshWorkerFactory refresh_factory(
    const mail_scan_readonly_adapter::ConnectorEnvironment& env) {
  // The environment is captured by copy here and again in each inner lambda, so none of them
  // refers to the caller's argument, which may be gone when a refresh runs.
  return [env](const mail_accounts_registry::MailAccount& account, int max_mails, const QString& start_date) {
    mail_refresh_preparation::RefreshCollaborators reach;
    reach.scan = [env](const mail_accounts_registry::MailAccount& entry, const mail_scan_readonly_adapter::ScanOptions& options) {
      mail_scan_readonly_adapter::ScanOptions with_env = options;
      with_env.environment = env;
      // The assignment above replaces the whole environment, including the cancellation pointer
      // that came with the options. Restoring it must come second, otherwise cancelling the
      // refresh would no longer reach the scan.
      with_env.environment.engine.cancelled = options.environment.engine.cancelled;
      return mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(entry, with_env);
    };
    reach.source_check = [env](const mail_accounts_registry::MailAccount& entry, const QStringList& ids,
                               const mail_scan_readonly_adapter::SourceCheckOptions& options) {
      mail_scan_readonly_adapter::SourceCheckOptions with_env = options;
      with_env.environment = env;
      return mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(entry, ids, with_env);
    };
    reach.fetch = [env](const attachment_records::ScannedAttachment& item) {
      return mail_scan_readonly_adapter::fetch_attachment_to_temp_readonly_v0(
          item.mail, env);
    };
    return new mail_refresh_workers::MailRefreshScanWorker(account, max_mails, start_date, reach);
  };
}

}  // namespace mailbox_refresh
