// What the real platform may do that our stand-in did not: serve stored files from another host
// of its domain than the API's, and give boxes ids that are plain text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "integration/support/engine_fixture.hpp"

namespace tessary::testing {
namespace {

using nlohmann::json;
using sync::SyncStatus;

// "https://localhost:8443/api" -> "https://<host>:8443/api".
std::string onHost(const std::string& url, const std::string& host) {
  const std::string from = "://localhost";
  const auto at = url.find(from);
  return at == std::string::npos ? url : url.substr(0, at) + "://" + host + url.substr(at + from.size());
}

// Percent-encoding of one path segment or query value, for the admin calls.
std::string encoded(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

// The API on api.localhost, the stored files on files.localhost: two hosts of the platform's
// domain "localhost", both in the local authority's certificate.
class SplitHosts : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    stack_->admin("PUT", "/settings", {{"files_url", onHost(stack_->public_url(), "files.localhost")}});
  }
  void TearDown() override {
    stack_->admin("PUT", "/settings", {{"files_url", ""}});
    EngineTest::TearDown();
  }
  platform::ApiSettings apiSettings() const override {
    platform::ApiSettings settings = EngineTest::apiSettings();
    settings.apiBaseUrl = onHost(stack_->api_base_url(), "api.localhost");
    settings.hosts = platform::PlatformHosts::of_platform(settings.apiBaseUrl, "localhost");
    return settings;
  }
};

TEST_F(SplitHosts, FilesServedFromAnotherHostOfTheDomainSyncOverTls) {
  const std::int64_t id = remoteFile("/Docs/served elsewhere.txt", "from files.localhost");
  const json listed = stack_->api("GET", "/boxresources/" + std::to_string(id), nullptr, context_.auth.data.accessToken)
                          .json()["result"];
  ASSERT_TRUE(listed["url"].get<std::string>().starts_with("https://files.localhost:")) << listed.dump();

  writeLocal("/sent.txt", "to api.localhost");
  syncOnce();

  EXPECT_EQ(box().status, SyncStatus::SYNCED) << boxOperations().exceptions.size();
  EXPECT_EQ(readLocal("/Docs/served elsewhere.txt"), "from files.localhost");
  expectBoxEqualsPlatform();
}

TEST_F(SplitHosts, AHostOutsideTheDomainIsStillRefused) {
  // 127.0.0.1 is in the certificate too, but it is not a host of the platform's domain.
  stack_->admin("PUT", "/settings", {{"files_url", onHost(stack_->public_url(), "127.0.0.1")}});
  remoteFile("/elsewhere.txt", "never fetched");
  syncOnce();
  const auto failures = boxOperations().exceptions;
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "Refused to send a request to 127.0.0.1: not a host of the platform");
  EXPECT_FALSE(std::filesystem::exists(local("/elsewhere.txt")));
}

// A box whose id holds "-", ".", non-ASCII letters and even " (" syncs both ways.
TEST_F(EngineTest, ABoxWhoseIdIsPlainTextSyncsBothWays) {
  const std::string id = "\xC3\xA9quipe-2.0 (\xC3\xBC)";  // "équipe-2.0 (ü)"
  const std::string name = "\xC3\x89quipe";
  stack_->admin("POST", "/spheres", {{"external_id", id}, {"name", name}, {"box_enabled", true}, {"members", members()}});
  stack_->admin("POST", "/spheres/" + encoded(id) + "/resources",
                {{"as", "alice"}, {"path", "/Docs/from the platform.txt"}, {"content", "down"}, {"parents", true}});
  sync::BoxState state;
  state.name = name;
  state.status = SyncStatus::IN_PROGRESS;
  engine_->kept().putBox(id, state);

  engine_->control().forceBoxSync(id, context_);
  const std::filesystem::path folder = home_ / "Documents" / "Tessary Drive" / (name + " (" + id + ")");
  EXPECT_EQ(engine_->folders().boxFolder(id), folder.string());
  std::ifstream downloaded(folder / "Docs" / "from the platform.txt");
  std::string content;
  std::getline(downloaded, content);
  EXPECT_EQ(content, "down");

  std::ofstream(folder / "from here.txt") << "up";
  engine_->control().forceBoxSync(id, context_);
  const json sent = stack_->admin("GET", "/spheres/" + encoded(id) + "/resource?path=" + encoded("/from here.txt"));
  EXPECT_EQ(sent["size"], 2);

  EXPECT_EQ(engine_->state().getBox(id).value().status, SyncStatus::SYNCED);
  EXPECT_EQ(engine_->state().getBoxOperations(id).value_or(sync::BoxOperations{}).errorCount(), 0u);
}

}  // namespace
}  // namespace tessary::testing
