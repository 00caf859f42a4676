// Where the local Proton Mail Bridge listens for an account.
#include "mail/accounts/bridge_endpoint.h"

#include "mail/accounts/json_value_text.h"

namespace bridge_endpoint {

namespace {

// The member pointer selects which refusal column counts, so the engine and registry checks share
// one scan. Matching is by substring: "mail.proton.me" is caught by "proton.me", while
// "protonmail.ch" meets only the "protonmail" entry and so is refused for the engine but not for
// the registry.
bool holds_fragment(const QString& host, bool PublicMailHostFragment::*refused) {
  const QString lowered = host.toLower();
  for (const PublicMailHostFragment& entry : PUBLIC_MAIL_HOST_FRAGMENTS) {
    if (entry.*refused && lowered.contains(QLatin1String(entry.fragment.data(), qsizetype(entry.fragment.size()))))
      return true;
  }
  return false;
}

}  // namespace

bool is_public_mail_host_for_engine(const QString& host) {
  return holds_fragment(host, &PublicMailHostFragment::refused_by_engine);
}

bool is_public_mail_host_for_registry(const QString& host) {
  return holds_fragment(host, &PublicMailHostFragment::refused_by_registry);
}

BridgeEndpoint resolve_bridge_endpoint(const QString& host, std::optional<long long> port) {
  QString host_text = host.trimmed();
  if (host_text.isEmpty()) host_text = QString::fromLatin1(BRIDGE_HOST_HINT);
  // The range is tested on the wide number before the cast to int, so 4294968439 falls back to the
  // default port instead of wrapping round to 1143.
  const bool port_usable = port && *port >= 1 && *port <= 65535;
  return {host_text, port_usable ? static_cast<int>(*port) : BRIDGE_PORT_HINT};
}

BridgeEndpoint resolve_bridge_endpoint(const boost::json::value& host, const boost::json::value& port) {
  // A value that is no integer arrives as an absent port and so takes the default.
  return resolve_bridge_endpoint(json_value_text::value_text(host), json_value_text::to_integer(port));
}

}  // namespace bridge_endpoint
