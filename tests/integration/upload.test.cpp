// Multipart uploads and downloads of the core against the local stack: streamed through nginx
// to the stand-in platform and read back byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/commands/command_table.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/commands/platform_commands.hpp"
#include "core/platform/api_client.hpp"
#include "core/platform/download_client.hpp"
#include "core/platform/env.hpp"
#include "core/platform/request.hpp"
#include "core/platform/runtime.hpp"
#include "integration/support/local_stack.hpp"
#include "unit/support/recording_shell.hpp"

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LocalStack;

// Fixture for uploads and downloads against the shared local stack. SetUp fills the token and the
// scratch folder that the helpers use, so they work only from a test body on. A typical test
// writes a source file, sends it through a request function, then compares what the platform
// serves with the original bytes.
class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = &LocalStack::get();
    // Reset comes before the sign-in, so the token belongs to the state the test runs on.
    stack_->reset();
    env::write_environment();
    token_ = stack_->sign_in("demo", "demo");
    // The process id keeps test processes running side by side out of each other's folder. Tests
    // within one process reuse the name, which works because TearDown removes the folder.
    folder_ = fs::temp_directory_path() / ("tessary-transfer-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path file(const std::string& name, const std::string& content) const {
    const fs::path path = folder_ / name;
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is handed to an upload.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // A missing file reads as an empty string, just like an empty one; tests that must tell them
  // apart ask fs::exists.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The fixed seed gives the same bytes for the same size on every run, so a mismatch can be
  // reproduced. The cast keeps the low eight bits of each number, so zero bytes and line breaks
  // occur too.
  static std::string random_bytes(std::size_t size) {
    std::mt19937 generator(7);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(generator());
    return out;
  }
  HttpHeaders headers() const { return ApiClient::create(token_).headers(); }
  std::string url(const std::string& path) const { return stack_->api_base_url() + path; }
  // Fetches into one fixed name in the scratch folder. A failing get throws before the read, and
  // tests then check that very name for leftovers.
  std::string download(const std::string& from) const {
    const fs::path target = folder_ / ".download";
    DownloadClient::create(token_).get(from, target);
    return read(target);
  }
  json resource(int id) const { return ApiClient::create(token_).get("/boxresources/" + std::to_string(id)); }

  LocalStack* stack_ = nullptr;
  std::string token_;
  fs::path folder_;
};

TEST_F(Transfer, UploadedContentDownloadsByteForByte) {
  // That is 3145745 bytes: in pieces of 4096, for example, 768 full ones and a last one of 17.
  const std::string content = random_bytes(3 * 1024 * 1024 + 17);  // many chunks, odd size
  const json docs = stack_->admin("GET", "/spheres/test_box/resource?path=/Docs");
  const json answer = request::upload_box_resource(
      {url("/upload/box_resource"), file("big.bin", content).string(), "big.bin", "test_box",
       std::to_string(docs["id"].get<int>()), headers()});
  // Must be an ASSERT: answer is const, and indexing a const json by a missing key is undefined
  // behaviour.
  ASSERT_TRUE(answer.contains("result")) << answer;
  EXPECT_EQ(answer["result"]["size"], content.size());
  EXPECT_EQ(download(answer["result"]["url"]), content);
}

TEST_F(Transfer, EmptyFileAtTheTopUploadsAndDownloadsAsEmpty) {
  const json answer = request::upload_box_resource(
      {url("/upload/box_resource"), file("empty.txt", "").string(), "empty.txt", "test_box", "", headers()});
  ASSERT_TRUE(answer.contains("result")) << answer;
  EXPECT_EQ(answer["result"]["size"], 0);

  // No bytes is a failure of the download; the sync engine's caller then makes an empty file.
  const std::string from = answer["result"]["url"];
  // Caught by hand because the message is checked as well; ADD_FAILURE is reached only when the
  // download returns normally.
  try {
    download(from);
    ADD_FAILURE() << "no failure";
  } catch (const EmptyContentError& failure) {
    EXPECT_EQ(failure.message(), "Data is empty: " + from);
  }
  EXPECT_FALSE(fs::exists(folder_ / ".download"));
}

TEST_F(Transfer, NewVersionReplacesTheContent) {
  const json plan = stack_->admin("GET", "/spheres/test_box/resource?path=/plan.docx");
  const int id = plan["id"];
  const std::string content = random_bytes(100000);
  const json answer = request::create_box_resource_version(
      {url("/boxresources/" + std::to_string(id) + "/versions"), file("plan.docx", content).string(),
       "plan.docx", "2", "1", headers()});
  ASSERT_TRUE(answer.contains("result")) << answer;
  EXPECT_EQ(answer["result"]["size"], content.size());
  // The address is asked for again by the same id instead of taken from the answer, so this checks
  // what the existing resource serves now.
  EXPECT_EQ(download(resource(id)["url"]), content);
}

TEST_F(Transfer, RefusedUploadsGiveTheErrorObjectWithTheStatus) {
  struct Case {
    const char* path;
    int status;
    std::string expected;
  };
  const json plan = stack_->admin("GET", "/spheres/test_box/resource?path=/plan.docx");
  const std::string versions = "/boxresources/" + std::to_string(plan["id"].get<int>()) + "/versions";
  // "versions" is a marker, replaced in the loop by the path with the id looked up above; it also
  // selects the request function. The 201 row shows that a success status can still count as a
  // refusal.
  const Case cases[] = {
      {"/upload/box_resource", 201, R"({"error":{"message":"Failed to create resource content remotely","status":201}})"},
      {"/upload/box_resource", 404, R"({"error":{"message":"Failed to create resource content remotely","status":404}})"},
      {"versions", 500, R"({"error":{"message":"Failed to create box resource version remotely","status":500}})"},
  };
  const std::string source = file("f.txt", "content").string();
  for (const Case& c : cases) {
    const bool version = std::string(c.path) == "versions";
    const std::string path = version ? versions : c.path;
    // The rule matches the path with its /api prefix. The first two rows share a path, so the
    // second passes only if the 201 rule no longer answers.
    stack_->admin("POST", "/faults", {{"path_prefix", "/api" + path}, {"status", c.status}});
    const json answer =
        version ? request::create_box_resource_version({url(path), source, "f.txt", "2", "1", headers()})
                : request::upload_box_resource({url(path), source, "f.txt", "test_box", "", headers()});
    // Compares the exact text: dump writes no spaces and sorts keys, hence message before status.
    EXPECT_EQ(answer.dump(), c.expected);
  }
}

TEST_F(Transfer, DownloadsNeedAValidTokenAndAPlatformUrl) {
  const json readme = stack_->admin("GET", "/spheres/test_box/resource?path=/Docs/readme.txt");
  const std::string from = resource(readme["id"])["url"];
  // Proves the address works with a good token, so the failures below come from the changed token
  // or host.
  EXPECT_EQ(download(from), "hello from the platform\n");

  try {
    DownloadClient::create("not-a-token").get(from, folder_ / ".download");
    ADD_FAILURE() << "no failure";
  } catch (const FetchError& failure) {
    EXPECT_EQ(failure.message(), "Failed to fetch: " + from);
  }
  // The same path on another host name of this machine is not the platform's.
  std::string elsewhere = from;
  // 9 is the length of "localhost". Without that name in the address, find gives npos and replace
  // throws, which fails the test.
  elsewhere.replace(elsewhere.find("localhost"), 9, "127.0.0.1");
  EXPECT_THROW(DownloadClient::create(token_).get(elsewhere, folder_ / ".download"), HttpError);
  EXPECT_FALSE(fs::exists(folder_ / ".download"));
}

TEST_F(Transfer, TheUploadCommandsTakeThePagesArguments) {
  test_support::RecordingShell shell;
  Runtime runtime(2);
  auto table = std::make_shared<commands::CommandTable>();
  commands::add_platform_commands(*table);
  commands::Dispatcher dispatcher(shell, runtime, table);

  // Command arguments travel as JSON, so the header pairs become an object keyed by header name.
  json headers_object = json::object();
  for (const auto& [name, value] : headers()) headers_object[name] = value;
  auto outcome = test_support::call(dispatcher, "upload_box_resource",
                                    {{"url", url("/upload/box_resource")},
                                     {"filepath", file("a.txt", "abc").string()},
                                     {"filename", "a.txt"},
                                     {"sphereid", "test_box"},
                                     {"parentid", ""},
                                     {"headers", headers_object}});
  ASSERT_TRUE(outcome.ok) << outcome.value;
  EXPECT_EQ(outcome.value["result"]["size"], 3);

  // A missing local file fails the command itself with a plain text, whereas a refusal by the
  // platform comes back as an error object in the answer.
  outcome = test_support::call(dispatcher, "upload_box_resource",
                               {{"url", url("/upload/box_resource")},
                                {"filepath", (folder_ / "missing.txt").string()},
                                {"filename", "missing.txt"},
                                {"sphereid", "test_box"},
                                {"parentid", ""},
                                {"headers", headers_object}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "No such file or directory (os error 2)");

  // With filename absent the arguments are rejected, so the file "x" need not exist. Only the
  // start of the message is compared.
  outcome = test_support::call(dispatcher, "create_box_resource_version",
                               {{"url", url("/boxresources/1/versions")}, {"filepath", "x"}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.value.get<std::string>().starts_with(
      "invalid args `filename` for command `create_box_resource_version`: "))
      << outcome.value;
  // Joined while the dispatcher and the shell still exist: locals are destroyed in reverse order,
  // so the dispatcher would go before the runtime.
  runtime.join();
}

}  // namespace
}  // namespace tessary::platform
