// Where the local Proton Mail Bridge listens for an account.
#include "mail/accounts/bridge_endpoint.h"

#include "mail/accounts/json_value_text.h"

namespace bridge_endpoint {

BridgeEndpoint resolve_bridge_endpoint(const boost::json::value& host, const boost::json::value& port) {
  QString host_text = json_value_text::value_text(host).trimmed();
  if (host_text.isEmpty()) host_text = QString::fromLatin1(BRIDGE_HOST_HINT);
  int port_number = BRIDGE_PORT_HINT;
  if (const auto converted = json_value_text::to_integer(port); converted && *converted >= 1 && *converted <= 65535)
    port_number = static_cast<int>(*converted);
  return {host_text, port_number};
}

}  // namespace bridge_endpoint
