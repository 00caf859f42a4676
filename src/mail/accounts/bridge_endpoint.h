#pragma once
// Where the local Proton Mail Bridge listens: the account's host and port when usable,
// else the Bridge's loopback defaults. Pure: no network, no file.

#include <QString>

#include <boost/json/value.hpp>

namespace bridge_endpoint {

inline constexpr char BRIDGE_HOST_HINT[] = "127.0.0.1";
inline constexpr int BRIDGE_PORT_HINT = 1143;

struct BridgeEndpoint {
  const QString host;
  const int port;
};

// Host: the given value trimmed, else BRIDGE_HOST_HINT. Port: the given number or numeric
// text when it lies in 1..65535, else BRIDGE_PORT_HINT (also when absent or blank).
BridgeEndpoint resolve_bridge_endpoint(const boost::json::value& host = nullptr,
                                       const boost::json::value& port = nullptr);

}  // namespace bridge_endpoint
