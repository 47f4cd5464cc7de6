/*
 * Checks how environment variables and the user-dirs.dirs file decide the app's settings and
 * folders. The first two tests set real variables and read them back through env, where the text
 * "Failed" stands for a value that cannot be given. The PathsTest cases point HOME at a fresh
 * temporary folder and compare the folders that paths returns with ones built from it: defaults
 * first, then XDG variables, then user-dirs.dirs. Variables belong to the whole process, so SetUp
 * clears the XDG ones an earlier test may have left.
 */
#include "core/platform/env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/platform/paths.hpp"
#include "tessary/build_config.hpp"

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;

TEST(EnvironmentTest, WritingReplacesWhatTheLauncherSet) {
  // The last argument 1 lets setenv overwrite, so all four names start out wrong whatever the
  // session held, and a writer that kept existing values would fail below.
  for (const char* name : {"API_BASE_URL", "PUSH_BASE_URL", "CLIENT_ID", "CLIENT_TOKEN"}) {
    ::setenv(name, "other", 1);
  }
  env::write_environment();
  EXPECT_EQ(env::read_env_variable("API_BASE_URL"), build_config::api_base_url);
  EXPECT_EQ(env::read_env_variable("PUSH_BASE_URL"), build_config::push_base_url);
  EXPECT_EQ(env::read_env_variable("CLIENT_ID"), "tessarydrive");
  EXPECT_EQ(env::read_env_variable("CLIENT_TOKEN"), build_config::client_token);
}

TEST(EnvironmentTest, ReadsOnlySetValidText) {
  ::unsetenv("TESSARY_TEST_UNSET");
  ::setenv("TESSARY_TEST_EMPTY", "", 1);
  ::setenv("TESSARY_TEST_TEXT", "Grüße", 1);
  ::setenv("TESSARY_TEST_BYTES", "ab\xff", 1);
  ::setenv("TESSARY_TEST_A", "B=secret", 1);
  // A variable set to nothing reads as empty text, unlike an unset one. The length 19 covers 17
  // characters, the NUL and the X; without it the key would end at the NUL and match the variable
  // TESSARY_TEST_TEXT.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TESSARY_TEST_UNSET", "Failed"},
      {"TESSARY_TEST_EMPTY", ""},
      {"TESSARY_TEST_TEXT", "Grüße"},
      {"TESSARY_TEST_BYTES", "Failed"},
      // getenv would match "TESSARY_TEST_A=B" against the variable TESSARY_TEST_A.
      {"TESSARY_TEST_A=B", "Failed"},
      {std::string("TESSARY_TEST_TEXT\0X", 19), "Failed"},
      {"", "Failed"},
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(env::read_env_variable(key), expected);
  }
}

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/tessary-paths-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STATE_HOME");
  }
  void TearDown() override { fs::remove_all(home_); }

  void write_user_dirs(const std::string& text) {
    fs::create_directories(home_ / ".config");
    // Opening truncates, so each case replaces the one before, and the temporary stream closes at
    // the end of the statement, before any path is asked for.
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << text;
  }

  fs::path home_;
};

TEST_F(PathsTest, FallsBackToTheHomeFolder) {
  EXPECT_EQ(paths::documents_folder(), home_ / "Documents");
  EXPECT_EQ(paths::drive_folder(), home_ / "Documents" / "Tessary Drive");
  EXPECT_EQ(paths::app_folder(), home_ / ".config" / "com.tessary.drive");
  EXPECT_EQ(paths::log_file(), home_ / ".local" / "state" / "com.tessary.drive" / "Tessary Drive.log");
}

TEST_F(PathsTest, FollowsXdgVariablesAndIgnoresRelativeOnes) {
  ::setenv("XDG_CONFIG_HOME", (home_ / "cfg").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home_ / "st").c_str(), 1);
  EXPECT_EQ(paths::app_folder(), home_ / "cfg" / "com.tessary.drive");
  EXPECT_EQ(paths::log_folder(), home_ / "st" / "com.tessary.drive");

  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  ::setenv("XDG_STATE_HOME", "", 1);
  // Both a relative value and an empty one must give the same result as an unset variable.
  EXPECT_EQ(paths::app_folder(), home_ / ".config" / "com.tessary.drive");
  EXPECT_EQ(paths::log_folder(), home_ / ".local" / "state" / "com.tessary.drive");
}

TEST_F(PathsTest, ReadsTheDocumentsFolderFromUserDirsAtEachCall) {
  const fs::path fallback = home_ / "Documents";
  // Of two assignments the later wins, and $HOMEWORK must not pass for $HOME with more text behind
  // it.
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home_ / "Dokumente"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR = \"/srv/docs\"\n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", home_ / "My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", home_ / "b"},
      // The home folder itself means the folder is switched off.
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", fallback},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", fallback},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", fallback},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/docs\"\n", fallback},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", fallback},
      {"XDG_DOCUMENTS_DIRS=\"$HOME/other\"\n", fallback},
      {"", fallback},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    write_user_dirs(text);
    EXPECT_EQ(paths::documents_folder(), expected);
  }
}

}  // namespace
}  // namespace tessary::platform
