#include "core/platform/platform_hosts.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "core/platform/http_error.hpp"
#include "tessary/build_config.hpp"

namespace tessary::platform {

namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
};

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string take_part(CURLU* url, CURLUPart what) {
  char* text = nullptr;
  if (curl_url_get(url, what, &text, 0) != CURLUE_OK || !text) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

// Host names compare without regard to case and to a final dot ("Example.COM." is example.com).
std::string normalise_host(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

UrlParts parse(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  if (!handle) throw HttpError("Invalid URL: out of memory");
  // Only absolute URLs with a scheme are accepted; curl would otherwise guess "http://".
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) {
    throw HttpError(std::string("Invalid URL: ") + curl_url_strerror(code));
  }
  UrlParts parts{normalise_host(take_part(handle.get(), CURLUPART_SCHEME)),
                 normalise_host(take_part(handle.get(), CURLUPART_HOST))};
  if (parts.host.empty()) throw HttpError("Invalid URL: no host name");
  return parts;
}

bool is_ip_literal(std::string_view host) {
  if (host.starts_with('[')) return true;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool is_loopback(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

}  // namespace

PlatformHosts PlatformHosts::of_build() {
  return of_platform(build_config::api_base_url, build_config::push_base_url);
}

PlatformHosts PlatformHosts::of_platform(std::string_view api_base_url, std::string_view domain) {
  // The domain is a bare host name (no scheme, port or path); read as the host of a URL, it is
  // normalised the same way as the hosts it is compared with.
  const bool bare = !domain.empty() && std::all_of(domain.begin(), domain.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
  if (!bare) throw HttpError("Invalid platform domain: \"" + std::string(domain) + "\"");
  std::vector<std::string> domains{parse("https://" + std::string(domain) + "/").host};
  const std::string api_host = parse(std::string(api_base_url)).host;
  if (api_host != domains.front()) domains.push_back(api_host);
  return PlatformHosts(std::move(domains), false);
}

PlatformHosts PlatformHosts::of_base_url(std::string_view api_base_url) {
  return PlatformHosts({parse(std::string(api_base_url)).host}, false);
}

PlatformHosts PlatformHosts::with_plain_loopback() const { return PlatformHosts(domains_, true); }

bool PlatformHosts::allows_host(std::string_view raw_host) const {
  const std::string host = normalise_host(std::string(raw_host));
  return std::any_of(domains_.begin(), domains_.end(), [&host](const std::string& domain) {
    if (host == domain) return true;
    // Subdomains only for a name: "x.127.0.0.1" is not a part of 127.0.0.1.
    if (is_ip_literal(domain)) return false;
    return host.size() > domain.size() + 1 && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
  });
}

void PlatformHosts::check(const std::string& url) const {
  const UrlParts parts = parse(url);
  const bool plain_allowed = plain_loopback_ && is_loopback(parts.host);
  if (parts.scheme != "https" && !(parts.scheme == "http" && plain_allowed)) {
    throw HttpError("Refused to send a request over " + parts.scheme + " to " + parts.host +
                        ": only https to the platform is allowed",
                    {{"host", parts.host}});
  }
  if (!allows_host(parts.host)) {
    throw HttpError("Refused to send a request to " + parts.host + ": not a host of the platform",
                    {{"host", parts.host}});
  }
}

}  // namespace tessary::platform
