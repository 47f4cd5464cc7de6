// The commands that ask the desktop for something or keep the interface's small stores: the
// links they build (and refuse), what reaches the shell, the store files, and the reset
// question's "no" and "ask in the page" answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/commands/command_table.hpp"
#include "core/commands/desktop_commands.hpp"
#include "core/commands/desktop_links.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/commands/reset_commands.hpp"
#include "core/failure.hpp"
#include "core/platform/runtime.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "support/recording_shell.hpp"

namespace tessary::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// An accepted path starts with exactly one slash and is appended to the host unchanged, query
// included. The refused ones are empty, lack the leading slash, follow it with another slash, a
// backslash or an `@`, or hold a space, a NUL or a byte outside ASCII.
TEST(DesktopLinks, BuildsPagesOfTheWebHostOnly) {
  EXPECT_EQ(platform_page_url("www.example.org", "/signup"), "https://www.example.org/signup");
  EXPECT_EQ(platform_page_url("www.example.org", "/sphere/abc/box?x=1"), "https://www.example.org/sphere/abc/box?x=1");
  // The NUL case needs the explicit length of 4, because a plain literal would end at the NUL and
  // test only "/a".
  for (const std::string& path : std::vector<std::string>{"", "signup", "//evil.example/x", "/\\evil.example", "/a b", "/@evil.example",
                                 std::string("/a\0b", 4), "/caf\xc3\xa9"}) {
    EXPECT_THROW(platform_page_url("www.example.org", path), Failure) << path;
  }
  // A host setting that is itself odd never lets a path move the host.
  EXPECT_THROW(platform_page_url("", "/signup"), Failure);
}

// Slashes stay as separators while other special bytes are percent-encoded one by one: `é` is two
// bytes in UTF-8 and becomes %C3%A9, and `#` becomes %23 because it would otherwise start a
// fragment.
TEST(DesktopLinks, EncodesFilePathsAndKeepsBoxFoldersInsideTheDrive) {
  EXPECT_EQ(file_uri("/home/a b/Tessary Drive/été#1"), "file:///home/a%20b/Tessary%20Drive/%C3%A9t%C3%A9%231");
  EXPECT_EQ(support_mail_uri("help@example.org"), "mailto:help@example.org?subject=Tessary%20Drive");
}

// Only the name is filled in. Together with the id given to putBox it decides the folder the
// commands expect: "abc" and "Team" belong to "Team (abc)".
sync::BoxState named(const std::string& name) {
  sync::BoxState box;
  box.name = name;
  return box;
}

// Records what the commands ask of the desktop; answers the yes/no question as told.
class DesktopShell final : public test_support::RecordingShell {
 public:
  bool copy_text(const std::string& text) override {
    copied.push_back(text);
    return true;
  }
  // The URI is recorded even when the opening is set to fail, and done is called before this
  // returns. An empty open_failure means that the desktop opened it.
  void open_uri(const std::string& uri, OpenDone done) override {
    opened.push_back(uri);
    done(open_failure);
  }
  void ask_yes_no(const std::string& title, const std::string& message,
                  std::function<void(std::optional<bool>)> answer) override {
    asked.push_back(title + " | " + message);
    answer(reply);
  }
  std::vector<std::string> copied, opened, asked;
  std::optional<bool> reply;
  std::optional<std::string> open_failure;  // what the desktop says when it cannot open
};

// Runs the real commands and a real engine against a throwaway home folder. Two dispatchers share
// one command table and one runtime and differ only in their shell, so a test can send the same
// command with a desktop and without one.
class DesktopCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("tessary-desktop-commands-" + std::to_string(std::random_device()()));
    fs::create_directories(home_ / "Documents" / "Tessary Drive");
    // The values are copied into strings at once, because the setenv calls below may invalidate
    // the pointers that getenv returned.
    saved_config_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    ::setenv("HOME", home_.c_str(), 1);
    // Built after the environment has been changed, so that a path taken from HOME or
    // XDG_CONFIG_HOME leads into the throwaway home and not into that of the person running the
    // tests.
    engine_ = std::make_unique<sync::SyncEngine>(sync::EngineLocations{home_ / ".sync", (home_ / "Documents").string()});
    auto table = std::make_shared<CommandTable>();
    add_desktop_commands(*table, *engine_);
    add_reset_commands(*table, *engine_);
    desktop_ = std::make_unique<Dispatcher>(desktop_shell_, runtime_, table);
    headless_ = std::make_unique<Dispatcher>(headless_shell_, runtime_, table);
  }
  void TearDown() override {
    // The commands were set up with a reference to the engine, so the runtime is joined first;
    // otherwise a command still running there could use an engine that has been destroyed.
    runtime_.join();
    engine_.reset();
    ::setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
    ::setenv("HOME", saved_home_.c_str(), 1);
    fs::remove_all(home_);
  }

  // Goes through the shell with a desktop. Tests of the headless answers call test_support::call
  // with headless_ themselves.
  test_support::Outcome call(const std::string& name, const json& args = json::object()) {
    return test_support::call(*desktop_, name, args);
  }

  fs::path home_;
  std::string saved_config_, saved_home_;
  platform::Runtime runtime_{2};
  DesktopShell desktop_shell_;
  test_support::RecordingShell headless_shell_;
  std::unique_ptr<sync::SyncEngine> engine_;
  std::unique_ptr<Dispatcher> desktop_, headless_;
};

TEST_F(DesktopCommands, HandTheirWorkToTheDesktop) {
  EXPECT_TRUE(call("copy_text", {{"text", "a ; b"}}).ok);
  EXPECT_TRUE(call("open_platform_page", {{"path", "/signup"}}).ok);
  EXPECT_TRUE(call("open_log_folder").ok);
  fs::create_directory(home_ / "Documents" / "Tessary Drive" / "Team (abc)");
  // The folder on disk is not enough: the state must also know a box whose name and id give that
  // folder name.
  engine_->kept().putBox("abc", named("Team"));
  EXPECT_TRUE(call("open_box_folder", {{"subPath", "Team (abc)"}}).ok);
  EXPECT_THAT(desktop_shell_.copied, ::testing::ElementsAre("a ; b"));
  ASSERT_EQ(desktop_shell_.opened.size(), 3u);
  // The host is left open here. Only the scheme and the requested path are fixed, so the test does
  // not depend on which web host is set.
  EXPECT_THAT(desktop_shell_.opened[0], ::testing::StartsWith("https://"));
  EXPECT_THAT(desktop_shell_.opened[0], ::testing::EndsWith("/signup"));
  EXPECT_THAT(desktop_shell_.opened[1], ::testing::StartsWith("file:///"));
  EXPECT_THAT(desktop_shell_.opened[2], ::testing::EndsWith("/Documents/Tessary%20Drive/Team%20%28abc%29"));

  // Both refusals must come before the shell is asked, which is why the count of opened URIs is
  // still three afterwards.
  const auto refused = call("open_platform_page", {{"path", "//evil.example/"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_THAT(refused.value.get<std::string>(), ::testing::HasSubstr("Refused"));
  EXPECT_FALSE(call("open_box_folder", {{"subPath", "../.."}}).ok);
  EXPECT_EQ(desktop_shell_.opened.size(), 3u);

  // Without a desktop the copy still answers; nothing is copied.
  EXPECT_TRUE(test_support::call(*headless_, "copy_text", {{"text", "x"}}).ok);
  // Without a desktop this command succeeds and reports that nothing was registered, unlike the
  // opening commands, which reject.
  EXPECT_EQ(test_support::call(*headless_, "set_reset_shortcut", {{"enabled", true}}).value,
            json({{"registered", false}}));
}

// Only the folders of the boxes the state knows open, and only through real folders: never a
// file (the desktop would open or run it), a link (it may lead anywhere) or a step out.
TEST_F(DesktopCommands, OpenBoxFolderOpensTheFoldersOfBoxesOnly) {
  const fs::path drive = home_ / "Documents" / "Tessary Drive";
  const fs::path outside = home_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(drive / "Team (abc)" / "Plans" / "2026");
  // Has the shape of a box folder, name and id in parentheses, but no box "zzz" is put into the
  // state below. The look of the name must not be enough.
  fs::create_directories(drive / "Stranger (zzz)");  // a folder of no box of the state
  std::ofstream(drive / "notes.txt") << "x";
  std::ofstream(drive / "Team (abc)" / "report.txt") << "x";
  fs::create_directory_symlink(outside, drive / "Linked (lnk)");
  fs::create_directory_symlink(outside, drive / "Team (abc)" / "out");
  std::ofstream(drive / "Filed (fil)") << "a file where a box folder should be";
  // "lnk", "fil" and "gone" are known to the state on purpose. They get past the check for a known
  // box, so their refusal has to come from what is on disk: a link, a file and nothing at all.
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"abc", "Team"}, {"lnk", "Linked"}, {"fil", "Filed"}, {"gone", "Gone"}}) {
    engine_->kept().putBox(id, named(name));
  }

  const std::vector<std::pair<std::string, std::string>> opened{
      {"", "/Documents/Tessary%20Drive"},
      {"Team (abc)", "/Documents/Tessary%20Drive/Team%20%28abc%29"},
      {"Team (abc)/Plans/2026", "/Documents/Tessary%20Drive/Team%20%28abc%29/Plans/2026"},
  };
  for (const auto& [sub_path, ending] : opened) {
    desktop_shell_.opened.clear();
    // The empty row sends no subPath at all, which opens the drive folder itself.
    const auto answer = call("open_box_folder", sub_path.empty() ? json::object() : json{{"subPath", sub_path}});
    EXPECT_TRUE(answer.ok) << sub_path << ": " << answer.value;
    ASSERT_EQ(desktop_shell_.opened.size(), 1u) << sub_path;
    EXPECT_THAT(desktop_shell_.opened[0], ::testing::EndsWith(ending));
  }

  // The reasons show which rule stopped each path. A malformed one (a dot step, an empty part, a
  // slash at either end, a NUL) is refused for its shape, even ".." which names no box either. A
  // well-formed path must then begin with a known box's folder, so "notes.txt" fails there. Last,
  // what it leads to must be a real folder, which stops "Team (abc)/report.txt" and the link "Team
  // (abc)/out".
  const std::vector<std::pair<std::string, std::string>> refused{
      {"notes.txt", "not a box folder"},
      {"Stranger (zzz)", "not a box folder"},
      {"Linked (lnk)", "not a folder"},
      {"Filed (fil)", "not a folder"},
      {"Gone (gone)", "not a folder"},
      {"Team (abc)/report.txt", "not a folder"},
      {"Team (abc)/out", "not a folder"},
      {"Team (abc)/Missing", "not a folder"},
      {"Team (abc)/../Stranger (zzz)", "not a path inside a box folder"},
      {"Team (abc)/./Plans", "not a path inside a box folder"},
      {"Team (abc)//Plans", "not a path inside a box folder"},
      {"Team (abc)/", "not a path inside a box folder"},
      {"/Team (abc)", "not a path inside a box folder"},
      {"..", "not a path inside a box folder"},
      {std::string("Team (abc)\0", 11), "not a path inside a box folder"},
  };
  // Cleared once before the loop and checked once after it, so a single refused path that reached
  // the shell would be noticed.
  desktop_shell_.opened.clear();
  for (const auto& [sub_path, why] : refused) {
    const auto answer = call("open_box_folder", {{"subPath", sub_path}});
    EXPECT_FALSE(answer.ok) << sub_path;
    EXPECT_THAT(answer.value.dump(), ::testing::HasSubstr("Refused box folder")) << sub_path;
    EXPECT_THAT(answer.value.dump(), ::testing::HasSubstr(why)) << sub_path;
  }
  EXPECT_THAT(desktop_shell_.opened, ::testing::IsEmpty());
}

TEST_F(DesktopCommands, OpeningRejectsWhenTheDesktopCannotOpenIt) {
  // Nothing appeared on screen: the page is told why instead of a silent success.
  fs::create_directories(home_ / "Documents" / "Tessary Drive" / "Team (abc)");
  engine_->kept().putBox("abc", named("Team"));
  desktop_shell_.open_failure = "No application is registered as handling this file";
  // The names field holds how the message must begin: what could not be opened. The desktop's own
  // reason must end it, so the page gets both.
  const struct {
    std::string command;
    json args;
    std::string names;
  } cases[] = {
      {"open_box_folder", {{"subPath", "Team (abc)"}}, "Cannot open the folder " + (home_ / "Documents" / "Tessary Drive" / "Team (abc)").string() + ": "},
      {"open_log_folder", json::object(), "Cannot open the folder "},
      {"open_support_mail", json::object(), "Cannot open a new e-mail to "},
      {"open_platform_page", {{"path", "/signup"}}, "Cannot open https://"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    const std::string text = answer.value.get<std::string>();
    EXPECT_THAT(text, ::testing::StartsWith(c.names)) << c.command;
    EXPECT_THAT(text, ::testing::EndsWith(": No application is registered as handling this file")) << c.command;
  }
  // All four requests did reach the shell, so these rejections carry the desktop's answer and are
  // not refusals made beforehand.
  EXPECT_EQ(desktop_shell_.opened.size(), 4u);

  // Headless mode has no desktop at all: the same rejection, with its reason.
  for (const auto& c : cases) {
    // The arguments are the same ones that were valid above, so only the missing desktop can cause
    // the rejection.
    const auto answer = test_support::call(*headless_, c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_THAT(answer.value.get<std::string>(), ::testing::HasSubstr("no desktop to open it with")) << c.command;
  }
}

TEST_F(DesktopCommands, DescribeTheSystemAndTheProgram) {
  const auto info = call("system_info");
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.value["osType"], "Linux");
  EXPECT_EQ(info.value["appName"], "Tessary Drive");
  EXPECT_EQ(info.value["platform"], "linux");
  // Versions differ between machines and builds, so they only have to be present.
  EXPECT_FALSE(info.value["osVersion"].get<std::string>().empty());
  EXPECT_FALSE(info.value["appVersion"].get<std::string>().empty());
}

TEST_F(DesktopCommands, KeepTheInterfaceStoresInPrivateFiles) {
  // A store that was never written is not an error: a single key reads as null and the whole store
  // as an empty object.
  EXPECT_EQ(call("store_get", {{"store", ".info"}, {"key", "version"}}).value, nullptr);
  EXPECT_EQ(call("store_entries", {{"store", ".ui"}}).value, json::object());
  ASSERT_TRUE(call("store_set", {{"store", ".ui"}, {"key", "sorting"}, {"value", {{{"id", "name"}, {"desc", true}}}}}).ok);
  ASSERT_TRUE(call("store_set", {{"store", ".ui"}, {"key", "onboarding"}, {"value", {{"closedInset", true}}}}).ok);
  ASSERT_TRUE(call("store_set", {{"store", ".info"}, {"key", "version"}, {"value", "1.2.0"}}).ok);
  EXPECT_EQ(call("store_get", {{"store", ".info"}, {"key", "version"}}).value, "1.2.0");
  // The conversion to json sorts members by name, so the order in which the keys were stored does
  // not affect the comparison.
  EXPECT_EQ(json(call("store_entries", {{"store", ".ui"}}).value),
            json({{"sorting", {{{"id", "name"}, {"desc", true}}}}, {"onboarding", {{"closedInset", true}}}}));

  const auto file = home_ / ".config" / "com.tessary.drive" / ".ui";
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // The mask keeps the permission bits and drops the file type. 0600 lets only the owner read and
  // write.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 2);

  // A damaged file reads as empty and is replaced whole by the next change.
  std::ofstream(file) << "{not json";
  EXPECT_EQ(call("store_entries", {{"store", ".ui"}}).value, json::object());
  ASSERT_TRUE(call("store_set", {{"store", ".ui"}, {"key", "onboarding"}, {"value", {{"closedInset", false}}}}).ok);
  // "sorting" from before the damage is gone: the change starts from the empty reading and is not
  // merged with older content.
  EXPECT_EQ(json(call("store_entries", {{"store", ".ui"}}).value), json({{"onboarding", {{"closedInset", false}}}}));

  // Two calls name a store that does not exist, one leaves out the key and one gives a key without
  // a value. The answer must begin as an argument error in each case, and the check after the loop
  // makes sure that no .sync file came of it.
  for (const json& args : {json{{"store", ".sync"}, {"key", "k"}}, json{{"store", "../x"}, {"key", "k"}},
                           json{{"store", ".ui"}}, json{{"store", ".ui"}, {"key", "k"}}}) {
    const auto refused = call("store_set", args);
    EXPECT_FALSE(refused.ok) << args;
    EXPECT_THAT(refused.value.get<std::string>(), ::testing::StartsWith("invalid args `")) << args;
  }
  EXPECT_FALSE(fs::exists(home_ / ".config" / "com.tessary.drive" / ".sync"));
}

TEST_F(DesktopCommands, ResetQuestionAnsweredNoOrLeftToThePageChangesNothing) {
  // Serves as a witness: if either answer below erased anything, this entry or the drive folder
  // would be missing at the end.
  ASSERT_TRUE(call("store_set", {{"store", ".ui"}, {"key", "sorting"}, {"value", json::array()}}).ok);
  const json texts = {{"title", "Reset?"}, {"message", "Files go."}};

  // A "no" is a successful call with its own answer value, not a rejection.
  desktop_shell_.reply = false;
  EXPECT_EQ(call("reset_and_quit", texts).value, json({{"answer", "no"}}));
  EXPECT_THAT(desktop_shell_.asked, ::testing::ElementsAre("Reset? | Files go."));

  // With no desktop to ask, the command hands the question back to the page and must not take the
  // silence for a yes.
  EXPECT_EQ(test_support::call(*headless_, "reset_and_quit", texts).value, json({{"answer", "ask_in_page"}}));

  EXPECT_TRUE(fs::exists(home_ / "Documents" / "Tessary Drive"));
  EXPECT_EQ(call("store_entries", {{"store", ".ui"}}).value, json({{"sorting", json::array()}}));
  // The message is required, so a reset question without its text is rejected.
  EXPECT_FALSE(call("reset_and_quit", {{"title", "Reset?"}}).ok);
}

}  // namespace
}  // namespace tessary::commands
