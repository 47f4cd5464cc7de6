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
  return of_base_url(build_config::api_base_url);
}

PlatformHosts PlatformHosts::of_base_url(std::string_view api_base_url) {
  return PlatformHosts(parse(std::string(api_base_url)).host, false);
}

PlatformHosts PlatformHosts::with_plain_loopback() const { return PlatformHosts(host_, true); }

bool PlatformHosts::allows_host(std::string_view raw_host) const {
  const std::string host = normalise_host(std::string(raw_host));
  if (host == host_) return true;
  // Subdomains only for a name: "x.127.0.0.1" is not a part of 127.0.0.1.
  if (is_ip_literal(host_)) return false;
  return host.size() > host_.size() + 1 && host.ends_with(host_) &&
         host[host.size() - host_.size() - 1] == '.';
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
