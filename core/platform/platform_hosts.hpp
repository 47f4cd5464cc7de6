#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tessary::platform {

// The hosts a request may go to, over https: the platform's domain (PUSH_BASE_URL's value) and
// every host below it, compared on whole labels ("files.example.com" is below "example.com",
// "badexample.com" is not), plus the API base URL's own host and the hosts below it. Every
// request checks its URL here before anything is sent, so a token never reaches another host.
class PlatformHosts {
 public:
  // This build's: its platform domain and its API base URL.
  static PlatformHosts of_build();
  // The platform's domain (a bare host name) and the API base URL; throws HttpError when either
  // names no host.
  static PlatformHosts of_platform(std::string_view api_base_url, std::string_view domain);
  // The API base URL's host and the hosts below it only; throws HttpError when it names no host.
  static PlatformHosts of_base_url(std::string_view api_base_url);

  // Tests only: also admits plain http to the loopback address (a local test server).
  // Never used by the program itself.
  PlatformHosts with_plain_loopback() const;

  bool allows_host(std::string_view host) const;

  // Throws HttpError when url is not an absolute URL, or names a scheme or host outside the
  // platform's. Nothing is sent in that case.
  void check(const std::string& url) const;

  bool plain_loopback() const { return plain_loopback_; }

 private:
  PlatformHosts(std::vector<std::string> domains, bool plain_loopback)
      : domains_(std::move(domains)), plain_loopback_(plain_loopback) {}

  std::vector<std::string> domains_;  // lower case, no trailing dot
  bool plain_loopback_ = false;
};

}  // namespace tessary::platform
