/*
 * Exercises the log from the formatting of one line up to its three sinks: the file, standard
 * output and the window sink. LogTest gives each test its own temporary folder, and the tests open
 * the log there, write records and read the file back as text. The log's state is shared by the
 * process, so TearDown closes it before deleting the folder. Two tests cover the harder
 * conditions: several threads writing at once, and a sink that logs while it is being called.
 */
#include "core/platform/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "core/commands/base_commands.hpp"
#include "core/commands/dispatcher.hpp"
#include "core/platform/runtime.hpp"
#include "support/recording_shell.hpp"

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using log::Level;

// Binary mode keeps the bytes as written, so sizes and escape codes compare exactly. A file that
// cannot be opened gives empty text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// getline drops the newline and yields no extra empty line after a final one, so the size of the
// result equals the number of records.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Anything a window sink receives, kept for the test to read.
struct WindowRecorder {
  std::mutex mutex;
  std::vector<nlohmann::json> payloads;
  void attach() {
    log::set_window_sink([this](const nlohmann::json& payload) {
      std::lock_guard lock(mutex);
      payloads.push_back(payload);
    });
  }
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessary-log-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // Neither of the two folders above the file exists yet, so log::open has to create them.
    file_ = folder_ / "state" / "com.tessary.drive" / "Tessary Drive.log";
  }
  void TearDown() override {
    log::close();
    fs::remove_all(folder_);
  }

  fs::path folder_;
  fs::path file_;
};

TEST(LogLineTest, FormatsEveryLevelInUtcWithItsColour) {
  // A zone far from UTC shows a local-time formatter at once.
  ::setenv("TZ", "KIR-14", 1);
  ::tzset();
  // The sign in a POSIX zone is reversed: KIR-14 is 14 hours ahead of UTC, so local time would
  // print 2024-02-01 13:05:07. The 999 ms must be cut off, not rounded up to second 08.
  const auto time = sys_days{2024y / January / 31} + 23h + 5min + 7s + 999ms;
  const std::vector<std::tuple<Level, std::string>> cases = {
      {Level::error, "\x1b[31mERROR\x1b[0m"}, {Level::warn, "\x1b[33mWARN\x1b[0m"},
      {Level::info, "\x1b[32mINFO\x1b[0m"},   {Level::debug, "\x1b[35mDEBUG\x1b[0m"},
      {Level::trace, "\x1b[90mTRACE\x1b[0m"},
  };
  for (const auto& [level, word] : cases) {
    EXPECT_EQ(log::format_line(level, "app::mqtt", "Connected: [x] 100%", time),
              "[2024-01-31][23:05:07][app::mqtt][" + word + "] Connected: [x] 100%");
  }
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LogLineTest, MapsOnlyTheFiveLevelNumbers) {
  // Numbers just outside the range on both sides give an empty optional, which is why the loop
  // below may dereference its results.
  for (long long number : {0LL, 6LL, -1LL}) EXPECT_FALSE(log::level_from_number(number)) << number;
  for (long long number = 1; number <= 5; ++number) {
    EXPECT_EQ(static_cast<long long>(*log::level_from_number(number)), number);
  }
}

TEST_F(LogTest, WritesEachRecordToFileStandardOutputAndWindow) {
  WindowRecorder window;
  log::open(file_);
  window.attach();
  ::testing::internal::CaptureStdout();
  // Capturing starts after the log is open, so the captured text holds this record alone and can
  // be compared with the whole file.
  log::write(Level::info, "app::i18n", "Translations have been updated.");
  const std::string out = ::testing::internal::GetCapturedStdout();

  const std::string file_text = read_file(file_);
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app::i18n\]\[\x1b\[32mINFO\x1b\[0m\] Translations have been updated\.\n)");
  EXPECT_TRUE(std::regex_match(file_text, line)) << file_text;
  EXPECT_EQ(out, file_text);
  ASSERT_EQ(window.payloads.size(), 1u);
  // The window gets the same line without its newline, hence the size minus one, and the level as
  // a number, 3 for info.
  EXPECT_EQ(window.payloads[0], (nlohmann::json{{"message", file_text.substr(0, file_text.size() - 1)}, {"level", 3}}));
}

TEST_F(LogTest, PageEntriesTakeTheirLocationAsTarget) {
  log::open(file_);
  test_support::RecordingShell shell;
  Runtime runtime(1);
  commands::Dispatcher dispatcher(shell, runtime, commands::base_command_table());
  // A missing location and a null one both fall back to the target "webview". The file, line and
  // keyValues of the last entry leave no trace in the log line.
  const std::vector<nlohmann::json> entries = {
      {{"level", 4}, {"message", "No tasks to execute"}},
      {{"level", 1}, {"message", "a"}, {"location", nullptr}},
      {{"level", 5}, {"message", "b"}, {"location", "forceBoxSync@http://localhost/sync.ts"},
       {"file", "sync.ts"}, {"line", 3}, {"keyValues", {{"k", "v"}}}},
  };
  for (const auto& entry : entries) {
    const auto outcome = test_support::call(dispatcher, "plugin:log|log", entry);
    ASSERT_TRUE(outcome.ok) << outcome.value;
    EXPECT_EQ(outcome.value, nullptr);
  }
  const auto lines = lines_of(read_file(file_));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("][webview][\x1b[33mWARN\x1b[0m] No tasks to execute")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("][webview][\x1b[90mTRACE\x1b[0m] a")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("][forceBoxSync@http://localhost/sync.ts][\x1b[31mERROR\x1b[0m] b")) << lines[2];
}

TEST_F(LogTest, StartsAFreshFileOnlyAboveFortyThousandBytes) {
  struct Case {
    std::uintmax_t existing;
    bool kept;
  };
  // The limit itself still counts as small enough: 40'000 bytes are kept and appended to, while
  // 40'001 are dropped.
  for (const auto& c : {Case{40'000, true}, Case{40'001, false}, Case{123'456, false}, Case{0, true}}) {
    SCOPED_TRACE(c.existing);
    fs::create_directories(file_.parent_path());
    const std::string old_text(c.existing, 'x');
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << old_text;

    log::open(file_);
    log::write(Level::warn, "app::mqtt", "after open");
    log::close();

    const std::string text = read_file(file_);
    const std::string expected_prefix = c.kept ? old_text : "";
    // Stops here if nothing was added, since front() below needs a non-empty text.
    ASSERT_GT(text.size(), expected_prefix.size());
    EXPECT_EQ(text.substr(0, expected_prefix.size()), expected_prefix);
    const std::string added = text.substr(expected_prefix.size());
    // The old text has no newline at its end, so the new record follows the last x directly. One
    // line in total also shows that opening writes no record of its own.
    EXPECT_EQ(added.front(), '[');
    EXPECT_TRUE(added.ends_with("[app::mqtt][\x1b[33mWARN\x1b[0m] after open\n")) << added;
    EXPECT_EQ(lines_of(added).size(), 1u);
  }
}

TEST_F(LogTest, CreatesAMissingFolderAndSurvivesAFileThatCannotBeOpened) {
  WindowRecorder window;
  window.attach();
  log::write(Level::info, "app::test", "before open goes to the other sinks");
  EXPECT_FALSE(fs::exists(file_));

  // A regular file where the folder should be.
  std::ofstream(folder_ / "blocker") << "x";
  // The parent is a regular file, so no folder can be made there and the open fails. That failure
  // is itself logged as an error to the remaining sinks, which makes it the second of the three
  // payloads.
  log::open(folder_ / "blocker" / "Tessary Drive.log");
  log::write(Level::info, "app::test", "still logging");
  ASSERT_EQ(window.payloads.size(), 3u);
  EXPECT_NE(window.payloads[1]["message"].get<std::string>().find("Cannot open the log file"), std::string::npos);
  EXPECT_EQ(window.payloads[1]["level"], 5);

  log::open(file_);
  log::write(Level::info, "app::test", "now in the file");
  // A failed open does not prevent a later one, and records written in the meantime are not added
  // afterwards.
  EXPECT_EQ(lines_of(read_file(file_)).size(), 1u);
}

TEST_F(LogTest, ConcurrentWritersKeepWholeLines) {
  log::open(file_);
  constexpr int writers = 4;
  constexpr int per_writer = 250;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([w] {
      for (int i = 0; i < per_writer; ++i) {
        log::write(Level::debug, "app::w" + std::to_string(w), "record " + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The log is still open here, so this relies on a record being in the file by the time write
  // returns.
  const auto lines = lines_of(read_file(file_));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(writers * per_writer));
  const std::regex line(R"(\[[-\d]{10}\]\[[:\d]{8}\]\[app::w(\d)\]\[\x1b\[35mDEBUG\x1b\[0m\] record (\d+))");
  // Holds the record number expected next from each writer. Threads may interleave freely, but a
  // lost, repeated or swapped record breaks the count of its own writer. The single digit in the
  // pattern is enough for writers 0 to 3.
  std::vector<int> next(writers, 0);
  for (const auto& text : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    const int w = std::stoi(match[1]);
    // Each writer's records appear in the order it wrote them.
    EXPECT_EQ(std::stoi(match[2]), next[w]++);
  }
}

TEST_F(LogTest, AWindowSinkThatLogsDoesNotLoopOrLock) {
  log::open(file_);
  int calls = 0;
  // The sink logs from inside its own call. That inner record must reach the file without coming
  // back to the sink, which would recurse, and without waiting for a lock the outer write holds.
  log::set_window_sink([&calls](const nlohmann::json&) {
    ++calls;
    log::write(Level::warn, "app::window", "emitted");
  });
  log::write(Level::info, "app::test", "outer");
  EXPECT_EQ(calls, 1);
  const auto lines = lines_of(read_file(file_));
  ASSERT_EQ(lines.size(), 2u);
  // The outer record is in the file before the sink runs, so the inner one comes second.
  EXPECT_TRUE(lines[1].ends_with("emitted"));
}

}  // namespace
}  // namespace tessary::platform
