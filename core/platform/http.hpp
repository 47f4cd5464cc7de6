#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/platform/http_error.hpp"
#include "core/platform/platform_hosts.hpp"
#include "core/platform/proxy_settings.hpp"

namespace tessary::platform {

// Header fields in the order they are sent.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Produces a streamed body chunk by chunk: fills up to `size` bytes of `buffer` and answers
// how many it wrote, 0 at the end, or -1 when the source failed (the exchange is aborted).
using ByteSource = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

// One part of a multipart/form-data body, in the order given. A text part when `source` is
// empty; otherwise a streamed part of undeclared length, announced with `filename`.
struct FormPart {
  std::string name;
  std::string text;
  std::optional<std::string> filename;
  ByteSource source;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Appended to the URL's query, names and values percent-encoded.
  std::vector<std::pair<std::string, std::string>> query;
  HttpHeaders headers;
  std::optional<std::string> body;
  // A multipart body when not empty (method POST); `body` is then ignored.
  std::vector<FormPart> form;
  // Called on the sending thread a few times a second while the exchange runs; what it throws
  // ends the exchange at once and reaches the caller unchanged (a pass the user stopped).
  std::function<void()> interruption;
  // A new connection for this exchange instead of a kept one (a second try after a kept
  // connection closed under a POST).
  bool fresh_connection = false;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Receives the body of a final answer chunk by chunk, with its status; false aborts the
// exchange (it then fails with the client's text for an aborted write).
using BodySink = std::function<bool(std::string_view chunk, long status)>;

// Every HTTP request of the program goes through here: libcurl over TLS with verification,
// to the platform's hosts only (checked before anything is sent, redirects included),
// connections kept between exchanges. A POST is never sent twice by the client on its own:
// when a kept connection closes under it, it fails with HttpError data {"reused": true} and
// the caller decides. Safe to use from any thread; blocks the caller.
// An exchange in which no byte moves either way for the stall limit fails with HttpError
// "The transfer stalled: nothing received or sent for ..." (a peer that stopped answering
// would otherwise hold the caller for ever).
// The system's proxy settings decide the route of each exchange (`proxies`): through the proxy
// they name, as a tunnel (CONNECT) even for plain http, or direct; never direct when they name
// a proxy. A proxy that refuses fails the exchange with a message naming it (never its
// credentials) and data {"proxy"}.
class Http {
 public:
  static constexpr std::chrono::milliseconds default_stall_limit{60000};

  explicit Http(PlatformHosts hosts = PlatformHosts::of_build(),
                std::chrono::milliseconds stall_limit = default_stall_limit,
                const ProxySettings& proxies = ProxySettings::system());

  // The answer with its body in memory: for the platform's JSON answers.
  HttpResponse send(const HttpRequest& request) const;

  // The answer's body streamed to sink; gives the final status. Redirects of a GET within the
  // platform's hosts are followed (at most 5); their bodies never reach the sink.
  long send(const HttpRequest& request, const BodySink& sink) const;

  const PlatformHosts& hosts() const { return hosts_; }
  std::chrono::milliseconds stall_limit() const { return stall_limit_; }

 private:
  PlatformHosts hosts_;
  std::chrono::milliseconds stall_limit_;
  const ProxySettings* proxies_;  // outlives every client (the system's lives as long as the process)
};

// Throws HttpError when a header name is not an HTTP token or a value holds a line break or
// another control character, which would let a value add header fields of its own.
void check_header(const std::string& name, const std::string& value);

}  // namespace tessary::platform
