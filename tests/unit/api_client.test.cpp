#include "core/platform/api_client.hpp"

#include <gtest/gtest.h>

#include "core/platform/env.hpp"
#include "support/local_http_server.hpp"
#include "tessary/build_config.hpp"

namespace tessary::platform {
namespace {

using nlohmann::json;
using testing::LocalHttpServer;
using testing::RawAnswer;
using testing::RawRequest;

ApiSettings local_settings(const LocalHttpServer& server) {
  ApiSettings settings;
  settings.apiBaseUrl = server.base_url() + "/api";
  settings.clientId = "tessarydrive";
  settings.clientToken = "abc";
  settings.version = "1.2.0";
  settings.hosts = PlatformHosts::of_base_url(server.base_url()).with_plain_loopback();
  return settings;
}

// The message a call fails with, or "" when it gives a result.
template <typename Call>
std::string failure_of(Call&& call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.message();
  }
  return "";
}

TEST(ApplicationHeaders, EncodeTheClientAndNameTheVersionAndPlatform) {
  EXPECT_EQ(x_application("a", ""), "YTo6Og==");
  EXPECT_EQ(x_application("ab", ""), "YWI6Ojo=");
  EXPECT_EQ(x_application("abc", ""), "YWJjOjo6");
  EXPECT_EQ(x_application("tessarydrive", "devTessaryDriveClientToken000001"),
            "dGVzc2FyeWRyaXZlOjo6ZGV2VGVzc2FyeURyaXZlQ2xpZW50VG9rZW4wMDAwMDE=");
  EXPECT_EQ(user_agent("1.2.3", "darwin"), "Tessary Drive/1.2.3 (darwin)");
}

TEST(ApplicationHeaders, ComeFromTheEnvironmentInOrder) {
  env::write_environment();
  const ApiClient with_token = ApiClient::create("tok");
  const HttpHeaders expected = {
      {"content-type", "application/json"},
      {"X-Application", x_application(build_config::client_id, build_config::client_token)},
      {"User-Agent", "Tessary Drive/1.2.0 (linux)"},
      {"Authorization", "Bearer tok"},
  };
  EXPECT_EQ(with_token.headers(), expected);
  EXPECT_EQ(with_token.apiBaseUrl(), build_config::api_base_url);
  const HttpHeaders without_token(expected.begin(), expected.end() - 1);
  EXPECT_EQ(ApiClient::create().headers(), without_token);
}

TEST(ApiClientRequest, SendsWhatTheCallSaysAndNothingElse) {
  LocalHttpServer server([](const RawRequest&) { return RawAnswer{200, R"({"result":1})"}; });
  const ApiClient client(local_settings(server), "tok");
  client.get("/person/me");
  client.get("/me/boxes", {{"page", "2"}});
  client.post("/person/logoff");
  client.post("/person/login", json{{"signin-login", "demo"}});
  client.put("/boxresources/7", json{{"name", "b"}});

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/person/me");  // no query string at all
  EXPECT_TRUE(requests[0].body.empty());
  EXPECT_EQ(requests[1].target, "/api/me/boxes?page=2");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[3].body, R"({"signin-login":"demo"})");
  EXPECT_EQ(requests[4].method, "PUT");
  EXPECT_EQ(requests[4].body, R"({"name":"b"})");

  // The application headers, in order, on every method, GET included.
  for (const RawRequest& request : requests) {
    const std::string& head = request.head;
    const auto content_type = head.find("\r\ncontent-type: application/json\r\n");
    const auto application = head.find("\r\nX-Application: " + x_application("tessarydrive", "abc") + "\r\n");
    const auto agent = head.find("\r\nUser-Agent: Tessary Drive/1.2.0 (linux)\r\n");
    const auto authorization = head.find("\r\nAuthorization: Bearer tok\r\n");
    ASSERT_NE(authorization, std::string::npos) << head;
    EXPECT_TRUE(content_type < application && application < agent && agent < authorization) << head;
    EXPECT_EQ(request.header("Content-Type").size(), 1u) << head;
  }
}

TEST(ApiClientRequest, ReadsTheEnvelope) {
  struct Case {
    int status;
    std::string body;
    std::optional<json> result;  // nullopt: fails with `failure`
    std::string failure;
  };
  const std::string undefined = "Fetch return error - result should not be undefined";
  const Case cases[] = {
      {200, R"({"result":{"id":3}})", json{{"id", 3}}, ""},
      {200, R"({"result":null})", json(nullptr), ""},
      {200, R"({"result":false})", json(false), ""},
      {200, R"({"result":0})", json(0), ""},
      {200, R"({"result":""})", json(""), ""},
      {201, R"({"result":"created"})", json("created"), ""},
      {200, R"({"result":5,"error":null})", json(5), ""},
      {200, R"({"result":1,"error":{"message":"boom"}})", std::nullopt, "boom"},
      {200, R"({"error":{"message":"msg-bad-login-passwd"}})", std::nullopt, "msg-bad-login-passwd"},
      {200, R"({"error":{}})", std::nullopt, ""},
      {401, R"({"result":1})", std::nullopt, "Failed to fetch"},
      {500, R"({"error":{"message":"internal"}})", std::nullopt, "Failed to fetch"},
      {302, "", std::nullopt, "Failed to fetch"},
      {200, "{}", std::nullopt, undefined},
      {200, "", std::nullopt, undefined},
      {204, "", std::nullopt, undefined},
      {200, "[1]", std::nullopt, undefined},
      {200, "<html>", std::nullopt, "Invalid JSON in the platform's answer: "},
  };
  for (const Case& c : cases) {
    LocalHttpServer server([&c](const RawRequest&) { return RawAnswer{c.status, c.body}; });
    const ApiClient client(local_settings(server), std::nullopt);
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    if (c.result) {
      EXPECT_EQ(client.get("/x"), *c.result);
    } else if (c.failure.ends_with(": ")) {
      EXPECT_TRUE(failure_of([&] { client.get("/x"); }).starts_with(c.failure));
    } else {
      try {
        client.get("/x");
        ADD_FAILURE() << "no failure";
      } catch (const FetchError& failure) {
        EXPECT_EQ(failure.message(), c.failure);
      }
    }
  }
}

TEST(ApiClientRequest, FailsWithTheClientsTextWhenNoAnswerComes) {
  LocalHttpServer server([](const RawRequest&) { return RawAnswer::dropped(); });
  const ApiClient client(local_settings(server), std::nullopt);
  try {
    client.get("/x");
    ADD_FAILURE() << "no failure";
  } catch (const HttpError& failure) {
    EXPECT_FALSE(failure.message().empty());
  }
}

TEST(PlatformHosts, AdmitsOnlyThePlatformsHostsOverHttps) {
  const PlatformHosts hosts = PlatformHosts::of_base_url("https://localhost:8443/api");
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://localhost:8443/x", true},
      {"https://localhost/x", true},
      {"https://LocalHost:8443/x", true},
      {"https://localhost.:8443/x", true},
      {"https://api.localhost/x", true},
      {"https://a.b.localhost/files/1", true},
      {"https://evil.com/", false},
      {"https://localhost.evil.com/", false},
      {"https://notlocalhost/", false},
      {"https://evillocalhost/", false},
      {"https://localhost:8443@evil.com/", false},
      {"http://localhost:8443/x", false},  // never in the clear
      {"ftp://localhost/x", false},
      {"localhost/x", false},
      {"/api/x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of([&] { hosts.check(c.url); }).empty(), c.allowed) << c.url;
  }

  const PlatformHosts loopback = PlatformHosts::of_base_url("http://127.0.0.1:1/api");
  EXPECT_NE(failure_of([&] { loopback.check("http://127.0.0.1:5/x"); }), "");
  const PlatformHosts test_only = loopback.with_plain_loopback();
  EXPECT_EQ(failure_of([&] { test_only.check("http://127.0.0.1:5/x"); }), "");
  EXPECT_NE(failure_of([&] { test_only.check("http://x.127.0.0.1/x"); }), "");
  EXPECT_NE(failure_of([&] { test_only.check("http://10.0.0.1/x"); }), "");
}

TEST(PlatformHosts, AdmitsThePlatformsDomainAndEveryHostBelowItOnWholeLabels) {
  // The API on one host, stored files served from another of the same domain.
  const PlatformHosts hosts = PlatformHosts::of_platform("https://api.example.com/api", "example.com");
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.example.com/api/person/me", true},
      {"https://files.example.com/files/5001", true},
      {"https://example.com/x", true},
      {"https://a.b.EXAMPLE.com./x", true},
      {"https://badexample.com/x", false},
      {"https://example.com.evil.org/x", false},
      {"https://xample.com/x", false},
      {"http://files.example.com/files/5001", false},  // never in the clear
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of([&] { hosts.check(c.url); }).empty(), c.allowed) << c.url;
  }
  // The API host stays reachable even where it is not below the domain.
  const PlatformHosts apart = PlatformHosts::of_platform("https://api.other.net/api", "example.com");
  EXPECT_EQ(failure_of([&] { apart.check("https://api.other.net/api/x"); }), "");
  EXPECT_EQ(failure_of([&] { apart.check("https://files.example.com/1"); }), "");
  EXPECT_NE(failure_of([&] { apart.check("https://other.net/x"); }), "");
  // The domain is a bare host name.
  for (const char* domain : {"", "example.com/x", "evil.org@example.com", "example.com:443", "https://example.com"}) {
    EXPECT_NE(failure_of([&] { PlatformHosts::of_platform("https://api.example.com/api", domain); }), "") << domain;
  }
}

TEST(PlatformHosts, TheBuildAdmitsItsApiHostAndItsPlatformDomain) {
  const PlatformHosts hosts = PlatformHosts::of_build();
  EXPECT_EQ(failure_of([&] { hosts.check(std::string(build_config::api_base_url) + "/person/me"); }), "");
  EXPECT_EQ(failure_of([&] { hosts.check("https://files." + std::string(build_config::push_base_url) + "/f/1"); }), "");
  EXPECT_NE(failure_of([&] { hosts.check("https://example.org/api"); }), "");
}

TEST(ApiClientRequest, RefusesBeforeSendingAnything) {
  LocalHttpServer server([](const RawRequest&) { return RawAnswer{200, R"({"result":1})"}; });

  ApiSettings outside = local_settings(server);
  outside.hosts = PlatformHosts::of_build();  // the server is not a platform host
  EXPECT_TRUE(failure_of([&] { ApiClient(outside, "tok").get("/x"); }).starts_with("Refused"));

  // A token that would add a header of its own.
  const std::string injected = failure_of([&] { ApiClient(local_settings(server), "t\r\nX-Evil: 1").get("/x"); });
  EXPECT_EQ(injected, "Invalid HTTP header value for \"Authorization\"");

  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tessary::platform
