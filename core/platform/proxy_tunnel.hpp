#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "core/platform/proxy_settings.hpp"

namespace tessary::platform {

// The message of an exchange through `route` to `target` ("host:port") that libcurl ended with
// `curl_code` and its text, `tunnel_status` being the proxy's answer to CONNECT (0 when none
// came). It names the proxy, never its credentials: "The proxy http://p:3128 refused the
// connection to api.example.com:443 (status 407: it asks for credentials)", "Cannot connect to
// the proxy http://p:3128: ...", or libcurl's text followed by " (through the proxy ...)".
std::string tunnel_failure_text(const ProxyRoute& route, const std::string& target, int curl_code,
                                long tunnel_status, const std::string& curl_text);

// Asks the proxy of `route` for a tunnel to `target` ("host:port") and closes it at once: nothing when the
// proxy opens it, otherwise why not (as tunnel_failure_text). Bounded by `limit`. For libraries
// that only say "connect failure" (the push connection's).
std::optional<std::string> probe_tunnel(const ProxyRoute& route, const std::string& target,
                                        std::chrono::milliseconds limit);

// "host:port" of a URL (its scheme's default port when it names none), or the URL itself when
// it cannot be read.
std::string host_and_port(const std::string& url);

}  // namespace tessary::platform
