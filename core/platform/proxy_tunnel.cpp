#include "core/platform/proxy_tunnel.hpp"

#include <curl/curl.h>

#include <memory>

#include "core/platform/url_parts.hpp"

namespace tessary::platform {

std::string host_and_port(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return url;
  }
  const std::string port = urlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return urlPart(handle.get(), CURLUPART_HOST) + (port.empty() ? "" : ":" + port);
}

std::string tunnel_failure_text(const ProxyRoute& route, const std::string& target, int curl_code,
                                long tunnel_status, const std::string& curl_text) {
  const std::string text = route.scrub(curl_text);
  if (tunnel_status >= 300) {
    std::string status = std::to_string(tunnel_status);
    // Some proxies answer 401 rather than 407 to credentials they refuse.
    if (tunnel_status == 407 || tunnel_status == 401) status += ": it asks for credentials";
    if (tunnel_status == 403) status += ": not allowed";
    return "The proxy " + route.shown + " refused the connection to " + target + " (status " + status + ")";
  }
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "Cannot find the proxy " + route.shown + ": " + text;
    case CURLE_COULDNT_CONNECT:
      // Through a proxy, curl's own connection is only ever to the proxy.
      return "Cannot connect to the proxy " + route.shown + ": " + text;
    case CURLE_OPERATION_TIMEDOUT:
      if (tunnel_status == 0) return "No answer from the proxy " + route.shown + ": " + text;
      break;
    default:
      break;
  }
  return text + " (through the proxy " + route.shown + ")";
}

std::optional<std::string> probe_tunnel(const ProxyRoute& route, const std::string& target,
                                        std::chrono::milliseconds limit) {
  if (route.direct()) return std::nullopt;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::string("Out of memory");
  CURL* h = handle.get();
  char error_text[CURL_ERROR_SIZE] = {};
  // A plain URL through a forced tunnel: curl stops once the proxy has answered CONNECT and
  // nothing is sent to the host itself.
  const std::string url = "http://" + target + "/";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, route.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count()));
  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &status);
  return tunnel_failure_text(route, target, static_cast<int>(code), status,
                             error_text[0] ? error_text : curl_easy_strerror(code));
}

}  // namespace tessary::platform
