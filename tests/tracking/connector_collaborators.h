/*
 * Gives the refresh a scan and a source check that run the real connector functions against a
 * test's own environment. The refresh calls them like any other collaborators, and the environment
 * is put into the options on each call.
 */
#pragma once
// The refresh's scan and source checks through the real connectors, with the suite's own
// environment (its servers, its password store) in place of the machine's.

#include "mail/connectors/scan/mail_scan_readonly_adapter.h"
#include "tracking/refresh/mail_refresh_preparation.h"

#include <QStringList>

#include <boost/json.hpp>

namespace connector_collaborators {

inline mail_refresh_preparation::RefreshCollaborators in_environment(
    const mail_scan_readonly_adapter::ConnectorEnvironment& env) {
  mail_refresh_preparation::RefreshCollaborators collaborators;
  // The environment is captured by value, so the collaborators stay usable after the caller's
  // `env` is gone.
  collaborators.scan = [env](const mail_accounts_registry::MailAccount& account, const mail_scan_readonly_adapter::ScanOptions& options) {
    // The caller's options are const, so a copy takes the environment; every other option passes
    // through as given.
    mail_scan_readonly_adapter::ScanOptions with_env = options;
    with_env.environment = env;
    return mail_scan_readonly_adapter::scan_mailbox_attachments_readonly_for_account_v0(account, with_env);
  };
  collaborators.source_check = [env](const mail_accounts_registry::MailAccount& account, const QStringList& ids,
                                     const mail_scan_readonly_adapter::SourceCheckOptions& options) {
    // Same substitution as for the scan, so both look at the same servers and password store.
    mail_scan_readonly_adapter::SourceCheckOptions with_env = options;
    with_env.environment = env;
    return mail_scan_readonly_adapter::check_message_sources_status_batch_readonly_for_account_v0(account, ids,
                                                                                                  with_env);
  };
  return collaborators;
}

}  // namespace connector_collaborators
