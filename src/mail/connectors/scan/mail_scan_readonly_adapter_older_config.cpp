// The read-only adapter's readings of the older single-account configuration: the filed ids, the account scope and the Bridge user.
#include "mail/connectors/scan/mail_scan_readonly_adapter.h"

#include "mail/accounts/json_value_text.h"
#include "mail/accounts/older_user_config.h"
#include "mail/connectors/gmail/gmail_engine.h"
#include "mail/connectors/gmail/mail_gmail_account_service.h"

#include <mutex>

namespace mail_scan_readonly_adapter {

// Lets a caller handle one kind of absence: an empty profile address and a std::exception from the
// service or the lookup both come back as nullopt.
std::optional<QString> older_gmail_service_profile_address() {
  try {
    const QString address = mail_gmail_account_service::fetch_gmail_profile_email(*gmail_test::get_gmail_service());
    return address.isEmpty() ? std::nullopt : std::optional<QString>(address);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// The process environment is not changed at run time: another thread may read it meanwhile.
std::mutex bridge_user_mutex;
// Read and written only while bridge_user_mutex is held. An empty string stored here still counts
// as an override; only nullopt lets proton_bridge_user() go on to the environment.
std::optional<QString> bridge_user_override;

// A missing key and a blank value both give an empty string, so the callers' fallbacks need a
// single isEmpty() test.
QString config_text(const boost::json::object& config, const char* key) {
  const boost::json::value* value = config.if_contains(key);
  return value ? json_value_text::value_text(*value).trimmed() : QString();
}

QString older_gmail_address(const boost::json::object& config, const OlderScopeOptions& options) {
  // The keys are tried in this order and the first value holding an '@' wins, so a gmail_user of
  // "bob" is passed over for a google_account that is an address.
  for (const char* key : {"gmail_user", "google_account", "google_user"}) {
    const QString address = config_text(config, key);
    if (address.contains(QLatin1Char('@'))) return address;
  }
  try {
    // Reached only when no key held an address. A failed lookup is swallowed and ends in the
    // "Gmail" label.
    if (const auto profile = options.older_gmail_profile_address()) return *profile;
  } catch (const std::exception&) {
  }
  return QStringLiteral("Gmail");
}

}  // namespace

// The scan compares these ids with the results of mail_local_id(), so an entry matches only in
// that same form, such as "gmail:12" or "uid:45". A missing or non-array list means nothing is
// filed.
QSet<QString> load_ranged_ids_readonly() {
  const boost::json::object config = older_user_config::load_user_config_readonly();
  QSet<QString> ids;
  const boost::json::value* list = config.if_contains("pj_ranged_ids");
  if (!list || !list->is_array()) return ids;
  for (const boost::json::value& item : list->as_array()) {
    const QString id = json_value_text::value_text(item).trimmed();
    if (!id.isEmpty()) ids.insert(id);
  }
  return ids;
}

// Builds "provider|label" in lower case without spaces: provider "proton" with label "A @B" gives
// "proton|a@b". An empty result means that no account could be named.
QString get_readonly_scan_account_scope_v0(const OlderScopeOptions& options) {
  const boost::json::object config = older_user_config::load_user_config_readonly();
  const QString provider = older_user_config::older_mail_provider(config);
  if (provider.isEmpty()) return {};
  QString label;
  if (provider == QLatin1String("proton")) {
    QString bridge_user = config_text(config, "proton_bridge_user");
    if (bridge_user.isEmpty()) bridge_user = config_text(config, "username");
    // The getter's documented side effect: the Bridge user name becomes the process-wide override.
    if (!bridge_user.isEmpty()) set_proton_bridge_user_override(bridge_user);
    // The label reads this key alone, not username: a configuration with only username sets the
    // override, yet its label becomes "Proton".
    label = config_text(config, "proton_bridge_user");
    if (label.isEmpty()) label = QStringLiteral("Proton");
  } else if (provider == QLatin1String("imap")) {
    label = config_text(config, "imap_user");
    if (label.isEmpty()) label = QStringLiteral("IMAP");
  } else if (provider == QLatin1String("gmail")) {
    label = older_gmail_address(config, options);
  } else {
    label = QStringLiteral("Gmail");
  }
  label = label.toLower().remove(QLatin1Char(' '));
  // The placeholder labels "Proton", "IMAP" and "Gmail" hold no '@', so this test turns them into
  // an empty scope.
  if (label.isEmpty() || !label.contains(QLatin1Char('@'))) return {};
  return provider + QLatin1Char('|') + label;
}

// The override wins over the environment. The lock covers the copy of the override and is released
// before the environment is read.
QString proton_bridge_user() {
  {
    std::lock_guard lock(bridge_user_mutex);
    if (bridge_user_override) return *bridge_user_override;
  }
  return qEnvironmentVariable("PROTON_BRIDGE_USER");
}

// The last call wins for the whole process, including calls made by
// get_readonly_scan_account_scope_v0().
void set_proton_bridge_user_override(const QString& user) {
  std::lock_guard lock(bridge_user_mutex);
  bridge_user_override = user;
}


}  // namespace mail_scan_readonly_adapter
