/*
 * Runs the two upload calls against a local HTTP server started inside each test and checks both
 * ends: the request that arrived, and the JSON or the failure the caller gets back. The source
 * file is written through the fixture, the address is built from the running server, and the Http
 * handed over takes that server as the platform. The recorded body is cut up again by parts_of, so
 * order, headers and bytes of the form are compared exactly. Log messages reach the fixture
 * through a global sink, which has to be taken off before the fixture goes.
 */
#include "core/platform/request.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/platform/log.hpp"
#include "support/local_http_server.hpp"

namespace tessary::platform::request {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LocalHttpServer;
using testing::RawAnswer;
using testing::RawRequest;

// Neither string keeps its framing: head stops before the blank line, content before the CRLF that
// belongs to the next delimiter.
struct Part {
  std::string head;  // the part's header lines
  std::string content;
};

// Splits a multipart/form-data body by the boundary its content type names.
std::vector<Part> parts_of(const RawRequest& request) {
  const std::string type = request.header("Content-Type").at(0);
  // The 9 is the length of "boundary=". Everything after it is taken, so the boundary has to be
  // the last parameter and unquoted. In the body each delimiter has two more dashes in front.
  const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
  std::vector<Part> parts;
  std::size_t at = request.body.find(boundary);
  // Each round starts with at on the first dash of a delimiter; the closing one is the loop's
  // regular end.
  for (;;) {
    at += boundary.size();
    if (request.body.compare(at, 2, "--") == 0) break;  // closing delimiter
    at += 2;                                            // CRLF after the delimiter
    const std::size_t head_end = request.body.find("\r\n\r\n", at);
    // The CRLF is part of the search, so line breaks and dashes within the content do not cut it
    // short. Empty content works too: the match is then at head_end + 4 and the length comes out
    // as 0.
    const std::size_t next = request.body.find("\r\n" + boundary, head_end);
    parts.push_back({request.body.substr(at, head_end - at),
                     request.body.substr(head_end + 4, next - head_end - 4)});
    at = next + 2;
  }
  return parts;
}

class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart. Tests of one process use the
    // same path in turn, each after TearDown removed it.
    folder_ = fs::temp_directory_path() / ("tessary-upload-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    // The sink holds this, and the lock lets it be called from a thread other than the test's.
    log::set_window_sink([this](const json& payload) {
      std::lock_guard lock(mutex_);
      log_.push_back(payload["message"]);
    });
  }
  void TearDown() override {
    // Must happen while the fixture still lives, or a later log line would write into a destroyed
    // vector.
    log::set_window_sink({});
    fs::remove_all(folder_);
  }

  fs::path file(const std::string& name, const std::string& content) const {
    const fs::path path = folder_ / name;
    // Binary mode keeps CRLF and NUL bytes as given. The temporary stream closes at the end of the
    // statement, so the file is complete before an upload reads it; an existing file is
    // overwritten.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The platform is whatever host the server's base URL names. The "outside the platform" case
  // rests on this.
  static Http http(const LocalHttpServer& server) {
    return Http(PlatformHosts::of_base_url(server.base_url()).with_plain_loopback());
  }

  std::vector<std::string> log_lines() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  fs::path folder_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

TEST_F(Upload, StreamsTheFormInOrderWithOneContentType) {
  LocalHttpServer server([](const RawRequest&) { return RawAnswer{200, R"({"result":{"id":9}})"}; });
  // The length is given because the text holds a NUL: without it the string would end after
  // "bytes", 5 bytes instead of 17. The CRLF and dashes imitate the start of a delimiter.
  const std::string content("bytes\0with\r\n--nul", 17);
  UploadBoxResource upload{server.base_url() + "/api/upload/box_resource",
                           file("a.txt", content).string(),
                           "Rapport final.txt",
                           "sphere_1",
                           "",
                           {{"content-type", "application/json"},
                            {"Authorization", "Bearer tok"},
                            {"X-Application", "YWJj"}}};
  EXPECT_EQ(upload_box_resource(upload, http(server)), json::parse(R"({"result":{"id":9}})"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RawRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/upload/box_resource");
  // A chunked body carries no Content-Length; HTTP does not allow a sender to give both.
  EXPECT_TRUE(sent.chunked) << sent.head;
  EXPECT_TRUE(sent.header("Content-Length").empty());
  // The caller's own lower-case content-type must give way to the multipart one, which alone
  // carries the boundary.
  ASSERT_EQ(sent.header("Content-Type").size(), 1u) << sent.head;
  EXPECT_TRUE(sent.header("Content-Type")[0].starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(sent.header("Authorization"), std::vector<std::string>{"Bearer tok"});
  EXPECT_EQ(sent.header("X-Application"), std::vector<std::string>{"YWJj"});

  // The text fields come before the file, and the file goes under the given name, not under a.txt
  // from its path.
  const auto parts = parts_of(sent);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].head, "Content-Disposition: form-data; name=\"sphere_id\"");
  EXPECT_EQ(parts[0].content, "sphere_1");
  EXPECT_EQ(parts[1].head, "Content-Disposition: form-data; name=\"parent_id\"");
  EXPECT_EQ(parts[1].content, "");  // sent even when empty
  EXPECT_EQ(parts[2].head, "Content-Disposition: form-data; name=\"userfile\"; filename=\"Rapport final.txt\"");
  EXPECT_EQ(parts[2].content, content);
}

TEST_F(Upload, NewVersionSendsMinorMajorAndAnEmptyFileUnderAQuotedName) {
  LocalHttpServer server([](const RawRequest&) { return RawAnswer{200, R"({"z":1,"a":{"y":2,"b":3}})"}; });
  CreateBoxResourceVersion version{server.base_url() + "/api/boxresources/4/versions",
                                   file("empty", "").string(), "say \"hi\"\r\nX-Evil: 1.txt", "3", "1", {}};
  // The answer comes back with its members in the platform's order.
  EXPECT_EQ(create_box_resource_version(version, http(server)).dump(), R"({"z":1,"a":{"y":2,"b":3}})");

  const auto parts = parts_of(server.requests().at(0));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].head, "Content-Disposition: form-data; name=\"minor\"");
  EXPECT_EQ(parts[0].content, "3");
  EXPECT_EQ(parts[1].head, "Content-Disposition: form-data; name=\"major\"");
  EXPECT_EQ(parts[1].content, "1");
  // A quote or line break in the name can neither end the parameter nor add a header.
  EXPECT_EQ(parts[2].head,
            "Content-Disposition: form-data; name=\"userfile\"; filename=\"say %22hi%22%0D%0AX-Evil: 1.txt\"");
  // An empty file still gets its part, headers included.
  EXPECT_EQ(parts[2].content, "");
}

TEST_F(Upload, AnyStatusButOkGivesTheErrorObjectAndALogLine) {
  struct Case {
    int status;
    bool version;
    std::string result;
    std::string line;
  };
  // Even 201 and 204, successes in HTTP, count as failures here. The first line also pins the
  // coloured level tag, the others just the text.
  const Case cases[] = {
      {404, false, R"({"error":{"message":"Failed to create resource content remotely","status":404}})",
       "[app::request][\x1b[31mERROR\x1b[0m] Error to upload box resource: status 404"},
      {201, false, R"({"error":{"message":"Failed to create resource content remotely","status":201}})",
       "Error to upload box resource: status 201"},
      {204, true, R"({"error":{"message":"Failed to create box resource version remotely","status":204}})",
       "Error to create box resource version: status 204"},
      {500, true, R"({"error":{"message":"Failed to create box resource version remotely","status":500}})",
       "Error to create box resource version: status 500"},
  };
  for (const Case& c : cases) {
    LocalHttpServer server([&](const RawRequest&) { return RawAnswer{c.status, R"({"result":1})"}; });
    const std::string path = file("f", "x").string();
    const std::string url = server.base_url() + "/api/x";
    const json result = c.version
                            ? create_box_resource_version({url, path, "f", "0", "1", {}}, http(server))
                            : upload_box_resource({url, path, "f", "s", "", {}}, http(server));
    EXPECT_EQ(result.dump(), c.result);
    // The log grows over all the cases, so the last line is the one this case wrote.
    const auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with(c.line)) << lines.back();
  }
}

TEST_F(Upload, FailsWithTheUnderlyingErrorText) {
  struct Case {
    std::string name;
    // A function, because the port is known only once the case's server runs.
    std::function<UploadBoxResource(const LocalHttpServer&)> upload;
    std::string message;  // a prefix
    bool reaches_server;
  };
  // Each failing case changes one field of this upload, so its error has one possible cause.
  const auto valid = [this](const LocalHttpServer& server) {
    return UploadBoxResource{server.base_url() + "/api/x", file("f", "x").string(), "f", "s", "", {}};
  };
  const std::vector<Case> cases = {
      {"missing file",
       [&](const LocalHttpServer& s) {
         auto u = valid(s);
         u.filepath = (folder_ / "nope").string();
         return u;
       },
       "No such file or directory (os error 2)", false},
      {"folder",
       [&](const LocalHttpServer& s) {
         auto u = valid(s);
         u.filepath = folder_.string();
         return u;
       },
       "Is a directory (os error 21)", false},
      {"outside the platform",
       [&](const LocalHttpServer& s) {
         auto u = valid(s);
         // Same machine and port, but the host name differs from the base URL's, which is enough
         // for a refusal.
         u.url = "http://localhost:" + std::to_string(s.port()) + "/api/x";
         return u;
       },
       "Refused", false},
      {"not a URL",
       [&](const LocalHttpServer& s) {
         auto u = valid(s);
         u.url = "upload/box_resource";
         return u;
       },
       "Invalid URL", false},
      {"header name",
       [&](const LocalHttpServer& s) {
         auto u = valid(s);
         u.headers = {{"Bad Name", "x"}};
         return u;
       },
       "Invalid HTTP header name", false},
      {"header value",
       [&](const LocalHttpServer& s) {
         auto u = valid(s);
         u.headers = {{"Authorization", "Bearer t\nX-Evil: 1"}};
         return u;
       },
       "Invalid HTTP header value", false},
      {"empty answer", valid, "error decoding response body", true},
  };
  for (const Case& c : cases) {
    // The empty body matters to the last case alone: status 200 passes, then there is no JSON to
    // parse.
    LocalHttpServer server([](const RawRequest&) { return RawAnswer{200, ""}; });
    try {
      upload_box_resource(c.upload(server), http(server));
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& failure) {
      EXPECT_TRUE(failure.message().starts_with(c.message)) << c.name << ": " << failure.message();
    }
    // Bad files, addresses and headers have to be caught before anything is sent.
    EXPECT_EQ(server.requests().size(), c.reaches_server ? 1u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace tessary::platform::request
