/*
 * Covers both halves of the autostart switch: the desktop entry text that entry_text builds for a
 * program path, and the file that set_enabled writes or removes and enabled reads back. The
 * entry's file path is passed in by the caller, so the tests that touch the disk work in a
 * temporary folder which the fixture makes and removes around each test.
 */
#include "core/platform/autostart.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/failure.hpp"

namespace tessary::platform::autostart {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string instead of an error, so a missing entry shows
// up as a failed comparison.
std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tessary-autostart-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Autostart, EntryStartsTheProgramHiddenWithTheSession) {
  EXPECT_EQ(entry_text("/usr/bin/tessary-drive"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tessary Drive\n"
            "Comment=Keep your Tessary boxes in step with folders on this computer\n"
            "Exec=/usr/bin/tessary-drive --hidden\n"
            "Icon=tessary-drive\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST_F(Autostart, ExecQuotesAPathTheSessionWouldOtherwiseSplitOrExpand) {
  // In a desktop entry the value is unescaped once as a string and again as a quoted argument. A
  // literal `$` therefore needs two backslashes in the file, which is four in the C++ literal. A
  // `%` is doubled because a single one starts a field code.
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/home/ann/my builds/tessary-drive", "Exec=\"/home/ann/my builds/tessary-drive\" --hidden"},
      {"/opt/100%/tessary-drive", "Exec=\"/opt/100%%/tessary-drive\" --hidden"},
      {"/opt/$HOME/tessary-drive", "Exec=\"/opt/\\\\$HOME/tessary-drive\" --hidden"},
      {"/opt/a\"b/tessary-drive", "Exec=\"/opt/a\\\\\"b/tessary-drive\" --hidden"},
  };
  for (const auto& c : cases) {
    const std::string text = entry_text(c.path);
    // The added newline ties the match to the end of the line, so nothing may follow --hidden.
    EXPECT_NE(text.find(std::string(c.exec) + "\n"), std::string::npos) << c.path << "\n" << text;
  }
}

TEST_F(Autostart, SwitchingOnWritesTheEntryAndOffRemovesIt) {
  const fs::path file = dir_ / "config" / "autostart" / "tessary-drive.desktop";
  EXPECT_FALSE(enabled(file));
  set_enabled(file, true, "/usr/bin/tessary-drive");  // the folder is made as needed
  EXPECT_TRUE(enabled(file));
  EXPECT_EQ(read(file), entry_text("/usr/bin/tessary-drive"));
  set_enabled(file, false, "/usr/bin/tessary-drive");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(enabled(file));
  set_enabled(file, false, "/usr/bin/tessary-drive");  // already off: nothing to do
}

TEST_F(Autostart, AnEntryTheUserTurnedOffElsewhereReadsOff) {
  const fs::path file = dir_ / "tessary-drive.desktop";
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    // The temporary stream truncates the file and closes it at the end of the statement, so
    // enabled sees one switched-off line at a time, complete on disk.
    std::ofstream(file) << "[Desktop Entry]\nType=Application\nExec=tessary-drive --hidden\n" << line << "\n";
    EXPECT_FALSE(enabled(file)) << line;
  }
}

TEST_F(Autostart, AnEntryThatCannotBeWrittenFailsWithTheSystemsTextAndChangesNothing) {
  // Something else already holds the entry's name (a folder): root cannot write there either.
  const fs::path file = dir_ / "autostart" / "tessary-drive.desktop";
  // The child folder matters: an empty folder could simply be removed, and switching off would
  // then succeed.
  fs::create_directories(file / "kept");
  for (const bool on : {true, false}) {
    try {
      set_enabled(file, on, "/usr/bin/tessary-drive");
      FAIL() << "no failure";
    } catch (const FileSystemError& failure) {
      EXPECT_NE(failure.message().find("(os error "), std::string::npos) << failure.message();
    }
    EXPECT_TRUE(fs::is_directory(file / "kept"));
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_ / "autostart")) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left beside it
}

}  // namespace
}  // namespace tessary::platform::autostart
