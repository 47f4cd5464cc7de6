// The credential store against the real Secret Service: run inside scripts/lib/test-session
// (a private D-Bus session with an unlocked gnome-keyring in a throwaway home).
#include "core/auth/credential_store.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/platform/log.hpp"

extern char** environ;

namespace tessary::auth {
namespace {

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TESSARY_CREDENTIAL_STORE_CHILD")) GTEST_SKIP() << "run by the parent test only";
    store_.delete_auth_data();
  }
  void TearDown() override {
    if (!std::getenv("TESSARY_CREDENTIAL_STORE_CHILD")) store_.delete_auth_data();
  }
  SecretServiceStore store_;
};

TEST_F(SecretService, KeepsOneItemWithTheTextAsWritten) {
  EXPECT_EQ(store_.get_auth_data(), R"({ "error": "Not found" })");
  EXPECT_EQ(not_found_text.size(), 24u);

  const std::string record =
      R"({"login":"démo","accessToken":"t","expirationTimestamp":1,"isAuthenticated":true,"refreshToken":null})";
  const std::string texts[] = {
      "x",
      "y",  // replaces, one item
      record,
      R"({ "error": "Not found" })",  // looks like an error: returned unchanged
      std::string("with\0nul", 8),
      "",
  };
  for (const std::string& text : texts) {
    store_.set_auth_data(text);
    EXPECT_EQ(store_.get_auth_data(), text);
  }

  store_.delete_auth_data();
  EXPECT_EQ(store_.get_auth_data(), std::string(not_found_text));
  store_.delete_auth_data();  // nothing stored: still done
  EXPECT_EQ(store_.get_auth_data(), std::string(not_found_text));
}

TEST_F(SecretService, AnotherProcessReadsTheSameItem) {
  // The item outlives the process that wrote it: a new store object, a new connection.
  store_.set_auth_data("kept");
  SecretServiceStore other;
  EXPECT_EQ(other.get_auth_data(), "kept");
}

// Child side: runs only when started by the test below, with no Secret Service reachable.
TEST(SecretServiceMissing, ChildReadsDenied) {
  if (!std::getenv("TESSARY_CREDENTIAL_STORE_CHILD")) GTEST_SKIP() << "started by ReadsAnswerDenied";
  std::mutex mutex;
  std::vector<std::string> lines;
  platform::log::set_window_sink([&](const nlohmann::json& payload) {
    std::lock_guard lock(mutex);
    lines.push_back(payload["message"]);
  });
  SecretServiceStore store;
  const std::string answer = store.get_auth_data();
  store.set_auth_data("secret-value");
  store.delete_auth_data();
  platform::log::set_window_sink({});

  std::ofstream out(std::getenv("TESSARY_CREDENTIAL_STORE_CHILD"));
  out << answer << "\n";
  for (const std::string& line : lines) out << line << "\n";
}

TEST(SecretServiceMissing, ReadsAnswerDeniedAndTheLogSaysWhy) {
  if (std::getenv("TESSARY_CREDENTIAL_STORE_CHILD")) GTEST_SKIP();
  const std::string report = ::testing::TempDir() + "credential_store_child.txt";
  std::string child_variable = "TESSARY_CREDENTIAL_STORE_CHILD=" + report;
  std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tessary-bus";
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (std::string_view(*entry).starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
    if (std::string_view(*entry).starts_with("DISPLAY=")) continue;  // no bus autolaunch
    environment.push_back(*entry);
  }
  environment.push_back(child_variable.data());
  environment.push_back(bus.data());
  environment.push_back(nullptr);

  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SecretServiceMissing.ChildReadsDenied";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environment.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::ifstream in(report);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  EXPECT_TRUE(text.starts_with("{ \"error\": \"Deny by the user\" }\n")) << text;
  EXPECT_EQ(denied_text.size(), 31u);
  EXPECT_NE(text.find("[app::auth_data]"), std::string::npos) << text;
  EXPECT_NE(text.find("Reading the stored sign-in failed: "), std::string::npos) << text;
  EXPECT_NE(text.find("Storing the sign-in failed: "), std::string::npos) << text;
  EXPECT_EQ(text.find("secret-value"), std::string::npos) << text;
}

}  // namespace
}  // namespace tessary::auth
