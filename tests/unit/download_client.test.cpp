/*
 * Downloads from a small local HTTP server into a file and checks both ends: the requests the
 * server recorded and the bytes or the missing file on disk. The server's own address is taken as
 * the platform's, so the client accepts it and refuses other hosts. A failed download must throw
 * and leave no file at the target, even if an earlier one was there.
 */
#include "core/platform/download_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/local_http_server.hpp"

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;
using testing::LocalHttpServer;
using testing::RawAnswer;
using testing::RawRequest;

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tessary-download-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Hosts are derived from the given server, so a client only suits the server it was made for.
  // Passing nullopt as the token makes a client that sends no Authorization header.
  DownloadClient client(const LocalHttpServer& server, std::optional<std::string> token = "tok") const {
    return DownloadClient(std::move(token),
                          Http(PlatformHosts::of_base_url(server.base_url()).with_plain_loopback()));
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  fs::path folder_;
};

TEST_F(Download, StreamsTheContentToTheFileWithTheBearerTokenOnly) {
  // The explicit length of 15 keeps the NUL in the middle, so content cut at a NUL would show up
  // in both the returned size and the file.
  const std::string content("binary\0content\xff", 15);
  LocalHttpServer server([&](const RawRequest&) { return RawAnswer{200, content}; });
  const fs::path target = folder_ / ".part";
  const std::string url = server.base_url() + "/files/abc?x=1";

  EXPECT_EQ(client(server).get(url, target), content.size());
  EXPECT_EQ(read(target), content);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/files/abc?x=1");  // the URL as given
  EXPECT_EQ(requests[0].header("Authorization"), std::vector<std::string>{"Bearer tok"});
  EXPECT_TRUE(requests[0].header("X-Application").empty());
  EXPECT_TRUE(requests[0].header("Content-Type").empty());

  client(server, std::nullopt).get(url, target);
  EXPECT_TRUE(server.requests().back().header("Authorization").empty());
}

TEST_F(Download, ABodyOfManyChunksArrivesWholeAndInOrder) {
  // Larger than what is gathered before a write: gathered and direct writes alternate.
  std::string content(300 * 1024 + 17, '\0');
  // The byte depends on its position, so lost or swapped chunks change the result. For i = 1, 7919
  // >> 5 is 247; for i = 2 it is 494, whose low eight bits are 238.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
  LocalHttpServer server([&](const RawRequest&) { return RawAnswer{200, content}; });
  const fs::path target = folder_ / ".part";
  // The target already holds text, which the download must replace and not append to.
  std::ofstream(target) << "an earlier, longer attempt at this file";

  EXPECT_EQ(client(server).get(server.base_url() + "/files/large", target), content.size());
  EXPECT_EQ(read(target), content);
}

TEST_F(Download, FailuresLeaveNoFileBehind) {
  struct Case {
    RawAnswer answer;
    std::string message;  // after the URL is appended
    bool empty_content;
  };
  // Of these statuses only 200 counts as fetched, so a 201 with a body still fails. A 200 without
  // a body is a failure of its own type, told apart by empty_content.
  const Case cases[] = {
      {RawAnswer{404, "not here"}, "Failed to fetch: ", false},
      {RawAnswer{500, ""}, "Failed to fetch: ", false},
      {RawAnswer{201, "content"}, "Failed to fetch: ", false},
      {RawAnswer{200, ""}, "Data is empty: ", true},
  };
  for (const Case& c : cases) {
    LocalHttpServer server([&](const RawRequest&) { return c.answer; });
    const fs::path target = folder_ / ".part";
    // A file from an earlier attempt must go as well, so that it cannot be mistaken for the result
    // of this one.
    std::ofstream(target) << "earlier attempt";
    const std::string url = server.base_url() + "/files/x";
    try {
      client(server).get(url, target);
      ADD_FAILURE() << "no failure for status " << c.answer.status;
    } catch (const EmptyContentError& failure) {
      EXPECT_TRUE(c.empty_content);
      EXPECT_EQ(failure.message(), c.message + url);
    } catch (const FetchError& failure) {
      EXPECT_FALSE(c.empty_content);
      EXPECT_EQ(failure.message(), c.message + url);
    }
    EXPECT_FALSE(fs::exists(target)) << c.answer.status;
  }
}

TEST_F(Download, FollowsRedirectsWithinThePlatformOnly) {
  LocalHttpServer server([](const RawRequest& request) {
    if (request.target == "/files/moved") {
      return RawAnswer{302, "", {{"Location", "/files/here"}}};
    }
    if (request.target == "/files/away") {
      // Same machine, another host name: not the platform's.
      return RawAnswer{302, "", {{"Location", "http://localhost:1/files/here"}}};
    }
    return RawAnswer{200, "content"};
  });
  const fs::path target = folder_ / ".part";
  EXPECT_EQ(client(server).get(server.base_url() + "/files/moved", target), 7u);
  EXPECT_EQ(read(target), "content");
  // One request for the moved address and one for the place it points to.
  EXPECT_EQ(server.requests().size(), 2u);

  try {
    client(server).get(server.base_url() + "/files/away", target);
    ADD_FAILURE() << "followed a redirect to another host";
  } catch (const HttpError& failure) {
    // The refusal text shows that the client turned the redirect down itself and did not merely
    // fail to connect to port 1.
    EXPECT_TRUE(failure.message().starts_with("Refused")) << failure.message();
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Download, ReportsAFileThatCannotBeWritten) {
  LocalHttpServer server([](const RawRequest&) { return RawAnswer{200, "content"}; });
  try {
    // The parent folder does not exist, so opening the target fails with error 2. The file is
    // opened before the request is sent, which is why the server sees nothing.
    client(server).get(server.base_url() + "/files/x", folder_ / "missing" / ".part");
    ADD_FAILURE() << "no failure";
  } catch (const FileSystemError& failure) {
    EXPECT_EQ(failure.message(), "No such file or directory (os error 2)");
  }
  EXPECT_TRUE(server.requests().empty());  // nothing is asked for that cannot be kept
}

}  // namespace
}  // namespace tessary::platform
