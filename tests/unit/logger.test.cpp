/*
 * Pins down how a log call becomes a record, first through the helper functions and then end to
 * end. Lines, process ids and targets are compared with literal text, so a changed separator or
 * key order fails a test. The last test calls loggers with values and reads the payloads handed to
 * the window sink, where the same line follows a bracketed prefix that holds the target. That sink
 * is shared state, so the fixture installs it before its test and empties it afterwards.
 */
#include "core/platform/logger.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/failure.hpp"
#include "core/platform/log.hpp"

namespace tessary::platform {
namespace {

using nlohmann::json;

TEST(LogLine, FollowsTheHeadAndValueRules) {
  const LogContext sync_cell{"abc123-lq2x1b0c", "SyncCell"};
  const LogContext no_initiator{"p-1", ""};
  const LogContext no_process{std::nullopt, "BoxesPage"};
  struct Case {
    const char* label;
    std::optional<LogContext> context;
    std::vector<LogValue> values;
    std::string line;
  };
  // A missing part of the head takes its own punctuation with it, but without a process the line
  // still starts with the space before the bracket. In the third row the empty first value goes
  // together with its separator, which gives p-1 :: label : {"a":1}.
  const Case cases[] = {
      {"resetAuthData", std::nullopt, {}, "resetAuthData"},
      {"SyncCell", sync_cell, {"FORCE SYNC", json{{"externalId", "abc123"}}},
       R"(abc123-lq2x1b0c (SyncCell) :: SyncCell : FORCE SYNC : {"externalId":"abc123"})"},
      {"label", no_initiator, {"", json{{"a", 1}}}, R"(p-1 :: label : {"a":1})"},
      {"label", no_process, {}, " (BoxesPage) :: label"},
      // falsy first values write nothing; later ones are written as they are
      {"l", std::nullopt, {0, "x"}, "l : x"},
      {"l", std::nullopt, {false}, "l"},
      {"l", std::nullopt, {json(nullptr), json(nullptr)}, "l : null"},
      {"l", std::nullopt, {"a", 0, false, ""}, "l : a : 0 : false : "},
      {"l", std::nullopt, {json::object()}, "l : {}"},
      {"l", std::nullopt, {json("text"), json::array({1, "b"})}, R"(l : text : [1,"b"])"},
      {"l", std::nullopt, {ApiError("no-right", {{"callee", "x"}})}, R"(l : {"message":"no-right","name":"ApiError"})"},
      {"l", std::nullopt, {std::runtime_error("boom")}, R"(l : {"message":"boom","name":"Error"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_log_line(c.label, c.context, c.values), c.line) << c.line;
  }
}

TEST(LogLine, NeverShowsTokensOrPasswords) {
  const json value = {{"login", "demo"},
                      {"accessToken", "secret-1"},
                      {"nested", {{"auth_token", "secret-2"}, {"list", {{{"Authorization", "Bearer secret-3"}}}}}},
                      {"signin-password", "secret-4"},
                      {"refreshToken", nullptr}};
  // Each hidden value contains the word secret, so one search covers them at every depth. A null
  // token has nothing to hide and stays null.
  const std::string line = build_log_line("l", std::nullopt, {"x", value});
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("login":"demo")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("refreshToken":null)"), std::string::npos) << line;
}

TEST(ProcessId, IsThePrefixAndTheMillisecondsInBase36) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000));
  // The largest multiple of 36^7 that fits in 1700000000000 is 21 times, so the first of the eight
  // digits is l. The epoch must give the digit 0, not an empty suffix.
  EXPECT_EQ(make_process_id("abc123", at), "abc123-loyw3v28");
  EXPECT_EQ(make_process_id(std::nullopt, at), "\u229B-loyw3v28");
  EXPECT_EQ(make_process_id("b", std::chrono::system_clock::time_point{}), "b-0");
}

TEST(LogTarget, NamesTheCoreModule) {
  // A file named like its folder is not repeated: auth/auth gives app::auth, while sync/control
  // gives app::sync::control. Outside core only the file's stem is left.
  EXPECT_EQ(log_target_of("/home/dev/tessary/core/auth/auth.cpp"), "app::auth");
  EXPECT_EQ(log_target_of("/src/core/sync/control.cpp"), "app::sync::control");
  EXPECT_EQ(log_target_of("core/platform/request.cpp"), "app::platform::request");
  EXPECT_EQ(log_target_of("/elsewhere/thing.cpp"), "app::thing");
}

// Records what reaches the native log through its window sink.
class NativeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    log::set_window_sink([this](const json& payload) {
      std::lock_guard lock(mutex_);
      records_.push_back(payload);
    });
  }
  void TearDown() override { log::set_window_sink({}); }

  std::vector<json> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<json> records_;
};

TEST_F(NativeLog, OnlyInfoAndWarnAreWritten) {
  const LogContext context{"p-1", "Tests"};
  Logger(LogKind::trace, "trace-label", context)("x");
  Logger(LogKind::debug, "debug-label", context)("x");
  Logger(LogKind::error, "error-label", context)("x");
  Logger(LogKind::info, "info-label", context)("hello", json{{"n", 1}});
  Logger(LogKind::warn, "resetAuthData")();

  const auto written = records();
  // Three of the five calls leave no record, and the other two keep their call order.
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0]["level"], 3);
  const std::string info = written[0]["message"];
  EXPECT_TRUE(info.ends_with(R"(] p-1 (Tests) :: info-label : hello : {"n":1})")) << info;
  EXPECT_NE(info.find("[app::logger.test]"), std::string::npos) << info;
  EXPECT_EQ(written[1]["level"], 4);
  EXPECT_TRUE(written[1]["message"].get<std::string>().ends_with("] resetAuthData"));
}

}  // namespace
}  // namespace tessary::platform
