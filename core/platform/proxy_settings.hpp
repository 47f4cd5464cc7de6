#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::platform {

// How a connection to one host goes out: straight, or through a proxy.
struct ProxyRoute {
  // Empty for a direct connection; otherwise the proxy's URL as libcurl takes it, credentials
  // included ("http://user:password@proxy:3128"). A secret: never log it, show `shown`.
  std::string proxy;
  // The proxy's scheme, host and port, without credentials or path: for messages and logs.
  std::string shown;

  bool direct() const { return proxy.empty(); }
  // `text` with the proxy's credentials (user:password, the password alone, raw and decoded)
  // replaced by "***": for messages a library wrote with the proxy's URL in them.
  std::string scrub(std::string text) const;

  friend bool operator==(const ProxyRoute&, const ProxyRoute&) = default;
};

// "scheme://host:port" of a proxy URL, its user, password and path left out.
std::string proxy_without_credentials(std::string_view proxy_url);

// The system's proxy settings, asked per URL. The program's instance asks GIO's default proxy
// resolver, which reads the desktop's settings (GNOME) or, without them, the environment
// (http_proxy, https_proxy, no_proxy). Its answer decides: a proxy it names is used, and a
// connection is never made directly when it names one. Answers are kept per scheme, host
// and port for `keep` (a lookup may run a PAC script). Thread-safe.
class ProxySettings {
 public:
  // The resolver's answer for a URL: proxy URIs in order of preference ("direct://",
  // "http://host:port", "socks5://..."). Throws HttpError when it cannot answer.
  using Lookup = std::function<std::vector<std::string>(const std::string& url)>;
  static constexpr std::chrono::seconds default_keep{30};

  // The program's: GIO's default resolver.
  static const ProxySettings& system();
  // GIO's default resolver asked once, nothing kept (a Lookup).
  static std::vector<std::string> ask_system(const std::string& url);

  explicit ProxySettings(Lookup lookup, std::chrono::milliseconds keep = default_keep);

  // The route to the host of `url` (http, https, ws, wss; a WebSocket is asked as its HTTP
  // counterpart, as a browser does). The first answer of the resolver is taken. Throws
  // HttpError when the resolver fails or names a proxy libcurl cannot use; the caller then
  // sends nothing rather than going direct.
  ProxyRoute route(const std::string& url) const;

 private:
  Lookup lookup_;
  std::chrono::milliseconds keep_;
  struct Kept {
    ProxyRoute route;
    std::chrono::steady_clock::time_point until;
  };
  mutable std::mutex mutex_;
  mutable std::map<std::string, Kept> kept_;
};

// A proxy URI of GIO turned into a route: "direct://" -> direct; http and https proxies as they
// are; "socks"/"socks5" -> "socks5h" (names resolved by the proxy, as GIO does); "socks4",
// "socks4a" as they are. Throws HttpError for any other kind.
ProxyRoute route_of_proxy_uri(const std::string& uri);

}  // namespace tessary::platform
