// Where the local Proton Mail Bridge listens for an account.
#include "mail/accounts/bridge_endpoint.h"

#include "mail/accounts/json_value_text.h"

namespace bridge_endpoint {

namespace {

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

BridgeEndpoint resolve_bridge_endpoint(const boost::json::value& host, const boost::json::value& port) {
  QString host_text = json_value_text::value_text(host).trimmed();
  if (host_text.isEmpty()) host_text = QString::fromLatin1(BRIDGE_HOST_HINT);
  int port_number = BRIDGE_PORT_HINT;
  if (const auto converted = json_value_text::to_integer(port); converted && *converted >= 1 && *converted <= 65535)
    port_number = static_cast<int>(*converted);
  return {host_text, port_number};
}

}  // namespace bridge_endpoint
