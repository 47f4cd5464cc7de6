#include "core/platform/proxy_settings.hpp"

#include <curl/curl.h>
#include <gio/gio.h>

#include <algorithm>
#include <memory>

#include "core/platform/http_error.hpp"
#include "core/platform/url_parts.hpp"

namespace tessary::platform {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "scheme://host:port" of the URL the resolver is asked about: nothing of the path or query
// (a PAC script has no business with them), a WebSocket as its HTTP counterpart.
std::string lookup_key(const std::string& url) {
  std::string text = url;
  const std::string scheme = lower(text.substr(0, text.find("://")));
  if (scheme == "wss") text = "https" + text.substr(3);
  if (scheme == "ws") text = "http" + text.substr(2);
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    throw HttpError("Invalid URL: \"" + url + "\"");
  }
  const std::string host = urlPart(handle.get(), CURLUPART_HOST);
  const std::string port = urlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (host.empty()) throw HttpError("Invalid URL: \"" + url + "\"");
  return lower(urlPart(handle.get(), CURLUPART_SCHEME)) + "://" + lower(host) + (port.empty() ? "" : ":" + port);
}

}  // namespace

std::vector<std::string> ProxySettings::ask_system(const std::string& url) {
  // Owned by GIO for the process; safe to use from any thread.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &error);
  if (!proxies) {
    const std::string why = error ? error->message : "no answer";
    g_clear_error(&error);
    throw HttpError("Cannot read the system's proxy settings for " + url + ": " + why);
  }
  std::vector<std::string> out;
  for (gchar** proxy = proxies; *proxy; ++proxy) out.emplace_back(*proxy);
  g_strfreev(proxies);
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The user information of a URL ("user:password"), empty when it has none.
std::string_view user_info(std::string_view url) {
  const std::size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  const std::string_view rest = url.substr(start + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? std::string_view{} : authority.substr(0, at);
}

void replace_all(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
}

}  // namespace

std::string proxy_without_credentials(std::string_view proxy_url) {
  const std::size_t start = proxy_url.find("://");
  const std::string_view scheme = start == std::string_view::npos ? std::string_view{} : proxy_url.substr(0, start);
  std::string_view rest = start == std::string_view::npos ? proxy_url : proxy_url.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  return (scheme.empty() ? std::string("http") : std::string(scheme)) + "://" + std::string(rest);
}

std::string ProxyRoute::scrub(std::string text) const {
  const std::string_view info = user_info(proxy);
  if (info.empty()) return text;
  replace_all(text, info);
  const std::size_t colon = info.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view password = info.substr(colon + 1);
    replace_all(text, password);
    replace_all(text, percent_decoded(password));
  }
  return text;
}

ProxyRoute route_of_proxy_uri(const std::string& uri) {
  const std::size_t start = uri.find("://");
  const std::string scheme = lower(uri.substr(0, start));
  if (scheme == "direct") return {};
  std::string rest = start == std::string::npos ? std::string() : uri.substr(start + 3);
  std::string curl_scheme;
  if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a") {
    curl_scheme = scheme;
  } else if (scheme == "socks" || scheme == "socks5") {
    curl_scheme = "socks5h";
  }
  if (curl_scheme.empty() || rest.empty()) {
    throw HttpError("The system's proxy settings name a proxy this program cannot use: " +
                        proxy_without_credentials(uri),
                    {{"proxy", proxy_without_credentials(uri)}});
  }
  // No trailing slash: a proxy is a host and a port.
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  ProxyRoute route;
  route.proxy = curl_scheme + "://" + rest;
  route.shown = proxy_without_credentials(route.proxy);
  return route;
}

const ProxySettings& ProxySettings::system() {
  // Left to the process's end, like GIO's resolver it asks.
  static const ProxySettings* settings = new ProxySettings(&ProxySettings::ask_system);
  return *settings;
}

ProxySettings::ProxySettings(Lookup lookup, std::chrono::milliseconds keep)
    : lookup_(std::move(lookup)), keep_(keep) {}

ProxyRoute ProxySettings::route(const std::string& url) const {
  const std::string key = lookup_key(url);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard guard(mutex_);
    const auto found = kept_.find(key);
    if (found != kept_.end() && found->second.until > now) return found->second.route;
  }
  // Asked outside the lock: a PAC script may take a while, and other hosts need not wait.
  const std::vector<std::string> answer = lookup_(key);
  if (answer.empty()) {
    throw HttpError("The system's proxy settings give no route to " + key);
  }
  ProxyRoute route = route_of_proxy_uri(answer.front());
  std::lock_guard guard(mutex_);
  kept_[key] = Kept{route, std::chrono::steady_clock::now() + keep_};
  return route;
}

}  // namespace tessary::platform
