#pragma once
#include <string>
#include <string_view>

namespace tessary::platform {

// The hosts a request may go to: the host of the API base URL and its subdomains, compared on
// the whole host name, over https. Every request checks its URL here before anything is sent,
// so a token never reaches another host.
class PlatformHosts {
 public:
  // The hosts of this build's API base URL.
  static PlatformHosts of_build();
  // The hosts of the given API base URL; throws HttpError when it names no host.
  static PlatformHosts of_base_url(std::string_view api_base_url);

  // Tests only: also admits plain http to the loopback address (a local test server).
  // Never used by the program itself.
  PlatformHosts with_plain_loopback() const;

  bool allows_host(std::string_view host) const;

  // Throws HttpError when url is not an absolute URL, or names a scheme or host outside the
  // platform's. Nothing is sent in that case.
  void check(const std::string& url) const;

  const std::string& host() const { return host_; }
  bool plain_loopback() const { return plain_loopback_; }

 private:
  PlatformHosts(std::string host, bool plain_loopback)
      : host_(std::move(host)), plain_loopback_(plain_loopback) {}

  std::string host_;  // lower case, no trailing dot
  bool plain_loopback_ = false;
};

}  // namespace tessary::platform
