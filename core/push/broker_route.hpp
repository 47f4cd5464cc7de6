#pragma once
#include <string>

#include "core/platform/http_error.hpp"
#include "core/platform/proxy_settings.hpp"

namespace tessary::push {

// The push connection's way to the broker, as the system's proxy settings decide for the
// broker's address (a secure WebSocket is asked as https://host:port).
struct BrokerRoute {
  platform::ProxyRoute route;
  // What the MQTT library takes as its HTTPS proxy: "[user:password@]host:port", empty for
  // a direct connection. A secret like the route's proxy.
  std::string pahoProxy;
  // "host:port" of the broker, for messages.
  std::string target;
};

// Throws HttpError when the settings cannot be read, or name a proxy that cannot carry the
// connection (the MQTT library tunnels through HTTP proxies only): then nothing is tried,
// rather than a direct connection the settings ruled out.
BrokerRoute brokerRoute(const std::string& address,
                        const platform::ProxySettings& proxies = platform::ProxySettings::system());

// The MQTT library falls back to the environment's https_proxy whenever it is given no proxy,
// which would overrule settings that say direct (no_proxy, the desktop's). The value moves to
// HTTPS_PROXY, which the system's resolver reads the same way and the library never reads.
// Called once, before the client first connects.
void keepLibraryOffEnvironmentProxy();

}  // namespace tessary::push
