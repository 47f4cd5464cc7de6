/*
 * Works out how the push connection reaches its broker, directly or through an HTTP proxy, and
 * keeps the environment from overruling that choice.
 */
#include "core/push/broker_route.hpp"

#include <cstdlib>

#include "core/platform/http_error.hpp"
#include "core/platform/proxy_tunnel.hpp"

namespace tessary::push {

BrokerRoute brokerRoute(const std::string& address, const platform::ProxySettings& proxies) {
  BrokerRoute out;
  out.target = platform::host_and_port(address);
  out.route = proxies.route(address);
  if (out.route.direct()) return out;
  static constexpr std::string_view http = "http://";
  if (out.route.proxy.compare(0, http.size(), http) != 0) {
    throw platform::HttpError("The push connection cannot go through the proxy " + out.route.shown +
                                  ": only an HTTP proxy can carry it",
                              {{"proxy", out.route.shown}});
  }
  out.pahoProxy = out.route.proxy.substr(http.size());
  return out;
}

void keepLibraryOffEnvironmentProxy() {
  const char* lower = std::getenv("https_proxy");
  // With no lower-case name, an existing HTTPS_PROXY stays untouched; an empty value is still
  // moved.
  if (lower == nullptr) return;
  // The lower-case name wins for the resolver, so its value is the one kept.
  const std::string value(lower);
  ::setenv("HTTPS_PROXY", value.c_str(), 1);
  ::unsetenv("https_proxy");
}

}  // namespace tessary::push
