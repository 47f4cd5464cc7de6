// The route of each exchange as the system's proxy settings decide it: the resolver's answers,
// what is kept of them, credentials kept out of every message, and an HTTP exchange through a
// proxy that refuses (a local stand-in proxy; the real one is in the integration tests).
#include "core/platform/proxy_settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "core/platform/http.hpp"
#include "core/platform/http_error.hpp"
#include "core/platform/proxy_tunnel.hpp"
#include "core/push/broker_route.hpp"
#include "unit/support/local_http_server.hpp"

namespace tessary::platform {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;
using testing::RawAnswer;
using testing::RawRequest;

TEST(ProxyRoutes, ResolverAnswersBecomeRoutes) {
  struct Case {
    const char* uri;
    const char* proxy;  // "" direct
    const char* shown;
  };
  const Case cases[] = {
      {"direct://", "", ""},
      {"http://proxy.example:3128", "http://proxy.example:3128", "http://proxy.example:3128"},
      {"http://proxy.example:3128/", "http://proxy.example:3128", "http://proxy.example:3128"},
      {"http://ann:pa%40ss@proxy.example:3128", "http://ann:pa%40ss@proxy.example:3128", "http://proxy.example:3128"},
      {"https://proxy.example:443", "https://proxy.example:443", "https://proxy.example:443"},
      // GIO's socks proxies resolve names themselves; curl's socks5h is that.
      {"socks://proxy.example:1080", "socks5h://proxy.example:1080", "socks5h://proxy.example:1080"},
      {"socks5://u:p@proxy.example:1080", "socks5h://u:p@proxy.example:1080", "socks5h://proxy.example:1080"},
      {"socks4a://proxy.example:1080", "socks4a://proxy.example:1080", "socks4a://proxy.example:1080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const ProxyRoute route = route_of_proxy_uri(c.uri);
    EXPECT_EQ(route.proxy, c.proxy);
    EXPECT_EQ(route.shown, c.shown);
  }
  // A kind nothing here can speak is refused, not taken for a direct route.
  try {
    route_of_proxy_uri("ftp://ann:secret@proxy.example:21");
    FAIL() << "an unusable proxy was accepted";
  } catch (const HttpError& failure) {
    EXPECT_EQ(failure.message(), "The system's proxy settings name a proxy this program cannot use: ftp://proxy.example:21");
  }
}

TEST(ProxyRoutes, ScrubRemovesTheCredentialsInEveryForm) {
  const ProxyRoute route = route_of_proxy_uri("http://ann:s3cr%40t@proxy.example:3128");
  EXPECT_EQ(route.scrub("via ann:s3cr%40t@proxy.example, password s3cr@t, again s3cr%40t"),
            "via ***@proxy.example, password ***, again ***");
  EXPECT_EQ(route_of_proxy_uri("http://proxy.example:3128").scrub("ann:s3cr@t"), "ann:s3cr@t");
  EXPECT_EQ(proxy_without_credentials("http://ann:x@proxy.example:3128/path?q"), "http://proxy.example:3128");
}

TEST(ProxyRoutes, OneLookupPerSchemeHostAndPortWhileKept) {
  std::vector<std::string> asked;
  std::mutex mutex;
  ProxySettings settings([&](const std::string& url) {
    std::lock_guard guard(mutex);
    asked.push_back(url);
    return std::vector<std::string>{"http://proxy.example:3128", "direct://"};
  });
  EXPECT_EQ(settings.route("https://api.example.com/api/boxes?page=2&token=x").shown, "http://proxy.example:3128");
  settings.route("https://API.example.com/api/other");
  settings.route("https://api.example.com:443/files/1");
  settings.route("wss://api.example.com:8883/ws");
  settings.route("https://files.example.com/1");
  // Neither path nor query reaches the resolver (a PAC script sees the host only); the
  // WebSocket is asked as https.
  EXPECT_EQ(asked, (std::vector<std::string>{"https://api.example.com:443", "https://api.example.com:8883",
                                             "https://files.example.com:443"}));

  ProxySettings unkept([&](const std::string& url) {
    std::lock_guard guard(mutex);
    asked.push_back(url);
    return std::vector<std::string>{"direct://"};
  }, 0ms);
  asked.clear();
  EXPECT_TRUE(unkept.route("https://api.example.com/a").direct());
  EXPECT_TRUE(unkept.route("https://api.example.com/b").direct());
  EXPECT_EQ(asked.size(), 2u);
}

TEST(ProxyRoutes, ResolverFailureSendsNothing) {
  std::atomic<int> requests{0};
  LocalHttpServer platform([&](const RawRequest&) {
    ++requests;
    return RawAnswer(200, "{}");
  });
  ProxySettings broken([](const std::string&) -> std::vector<std::string> {
    throw HttpError("Cannot read the system's proxy settings for http://127.0.0.1: PAC failed");
  });
  const Http http(PlatformHosts::of_base_url("http://127.0.0.1/api").with_plain_loopback(), 5s, broken);
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(platform.port()) + "/api/x";
  EXPECT_THROW(http.send(request), HttpError);
  EXPECT_EQ(requests.load(), 0);
}

// A proxy that refuses, and the platform it would lead to: the exchange fails with the proxy
// named (never its credentials), quickly, and nothing reaches the platform directly.
TEST(ProxyRoutes, RefusingProxyFailsClearlyWithoutGoingDirect) {
  std::atomic<int> direct{0};
  LocalHttpServer platform([&](const RawRequest&) {
    ++direct;
    return RawAnswer(200, "{\"result\": 1}");
  });
  std::vector<std::string> proxy_heads;
  std::mutex mutex;
  LocalHttpServer refusing([&](const RawRequest& seen) {
    std::lock_guard guard(mutex);
    proxy_heads.push_back(seen.head);
    return RawAnswer(407, "", {{"Proxy-Authenticate", "Basic realm=\"office\""}});
  });
  const int closed_port = [] {
    LocalHttpServer gone([](const RawRequest&) { return RawAnswer(200); });
    return gone.port();
  }();
  const std::string target = "127.0.0.1:" + std::to_string(platform.port());

  struct Case {
    std::string name;
    std::string proxy;
    std::string message;
  };
  const std::vector<Case> cases{
      {"asks for credentials", "http://ann:wrong-s3cret@127.0.0.1:" + std::to_string(refusing.port()),
       "The proxy http://127.0.0.1:" + std::to_string(refusing.port()) + " refused the connection to " + target +
           " (status 407: it asks for credentials)"},
      {"not listening", "http://ann:wrong-s3cret@127.0.0.1:" + std::to_string(closed_port),
       "Cannot connect to the proxy http://127.0.0.1:" + std::to_string(closed_port) + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxySettings settings([&](const std::string&) { return std::vector<std::string>{c.proxy}; });
    const Http http(PlatformHosts::of_base_url("http://127.0.0.1/api").with_plain_loopback(), 5s, settings);
    HttpRequest request;
    request.url = "http://" + target + "/api/x";
    request.headers = {{"Authorization", "Bearer the-token"}};
    const auto started = std::chrono::steady_clock::now();
    try {
      http.send(request);
      ADD_FAILURE() << "the exchange went through";
    } catch (const HttpError& failure) {
      EXPECT_EQ(failure.message().rfind(c.message, 0), 0u) << failure.message();
      EXPECT_EQ(failure.message().find("s3cret"), std::string::npos) << failure.message();
      EXPECT_EQ(failure.data().value("proxy", ""), route_of_proxy_uri(c.proxy).shown);
    }
    // A bound against a hang, not a measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    // The MQTT side's probe tells the same refusal.
    const auto probed = probe_tunnel(route_of_proxy_uri(c.proxy), target, 5s);
    ASSERT_TRUE(probed.has_value());
    EXPECT_EQ(probed->rfind(c.message, 0), 0u) << *probed;
  }
  EXPECT_EQ(direct.load(), 0);
  // Even plain http went as a tunnel: the proxy saw CONNECT and never the request or its token.
  std::lock_guard guard(mutex);
  ASSERT_FALSE(proxy_heads.empty());
  for (const std::string& head : proxy_heads) {
    EXPECT_EQ(head.rfind("CONNECT " + target + " HTTP/1.1", 0), 0u) << head;
    EXPECT_EQ(head.find("the-token"), std::string::npos) << head;
  }
}

TEST(ProxyRoutes, BrokerRouteGivesTheLibraryAnHttpProxyOnly) {
  ProxySettings through([](const std::string&) { return std::vector<std::string>{"http://ann:pw@proxy.example:3128/"}; });
  const push::BrokerRoute route = push::brokerRoute("wss://push.example.com:8883/ws", through);
  EXPECT_EQ(route.pahoProxy, "ann:pw@proxy.example:3128");
  EXPECT_EQ(route.target, "push.example.com:8883");

  ProxySettings direct([](const std::string&) { return std::vector<std::string>{"direct://"}; });
  EXPECT_EQ(push::brokerRoute("wss://push.example.com:8883/ws", direct).pahoProxy, "");

  ProxySettings socks([](const std::string&) { return std::vector<std::string>{"socks5://proxy.example:1080"}; });
  try {
    push::brokerRoute("wss://push.example.com:8883/ws", socks);
    FAIL() << "a socks proxy was given to a library that cannot use it";
  } catch (const HttpError& failure) {
    EXPECT_EQ(failure.message(),
              "The push connection cannot go through the proxy socks5h://proxy.example:1080: only an HTTP proxy can carry it");
  }
}

}  // namespace
}  // namespace tessary::platform
