#pragma once
// Where the local Proton Mail Bridge listens: the account's host and port when usable,
// else the Bridge's loopback defaults. Pure: no network, no file.

#include <QString>

#include <boost/json/value.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace bridge_endpoint {

inline constexpr char BRIDGE_HOST_HINT[] = "127.0.0.1";
inline constexpr int BRIDGE_PORT_HINT = 1143;

struct BridgeEndpoint {
  const QString host;
  const int port;
};

// Host fragments of the provider's public mail service (its published domains), compared
// with the host lower-cased: the Bridge engine refuses a host holding one of its fragments
// before any connection; the registry and the add-account wizard refuse one holding one of
// theirs when an account is saved.
struct PublicMailHostFragment {
  std::string_view fragment;
  bool refused_by_engine;
  bool refused_by_registry;
};
inline constexpr std::array<PublicMailHostFragment, 3> PUBLIC_MAIL_HOST_FRAGMENTS = {{
    {"proton.me", true, true},
    {"protonmail.com", true, true},  // the engine's "protonmail" covers it
    {"protonmail", true, false},     // the former one-word brand: protonmail.com, protonmail.ch
}};
bool is_public_mail_host_for_engine(const QString& host);
bool is_public_mail_host_for_registry(const QString& host);

// Host: the given value trimmed, else BRIDGE_HOST_HINT. Port: the given number or numeric
// text when it lies in 1..65535, else BRIDGE_PORT_HINT (also when absent or blank).
BridgeEndpoint resolve_bridge_endpoint(const QString& host, std::optional<long long> port);
// The same for loosely typed values: any value's text as the host, a number or numeric text as the port.
BridgeEndpoint resolve_bridge_endpoint(const boost::json::value& host = nullptr,
                                       const boost::json::value& port = nullptr);

}  // namespace bridge_endpoint
