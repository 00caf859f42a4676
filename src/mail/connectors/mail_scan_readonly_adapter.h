#pragma once
// What the scan reads of the older single-account configuration ("user_config.json"): the
// older filed list and the older account scope; and the Bridge user name the older
// configuration names, kept in the process for the Bridge readers.

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace mail_scan_readonly_adapter {

// "pj_ranged_ids" as a set of texts, trimmed, empty ones dropped; empty unless it is a list.
QSet<QString> load_ranged_ids_readonly();

struct OlderScopeOptions {
  // The address of the older single-account Gmail service's profile, when it can give one.
  std::function<std::optional<QString>()> older_gmail_profile_address = [] { return std::optional<QString>(); };
};

// The older account scope, provider, "|" and address; empty when no reliable address is
// known. For "proton" it also records the Bridge user name (see proton_bridge_user).
QString get_readonly_scan_account_scope_v0(const OlderScopeOptions& options = {});

// The Bridge user name: the one recorded from the older configuration during this run, else
// the environment variable PROTON_BRIDGE_USER. Safe from any thread.
QString proton_bridge_user();
void set_proton_bridge_user_override(const QString& user);

}  // namespace mail_scan_readonly_adapter
