/*
 * Sends commands by name through a Dispatcher and checks what comes back: a success flag with a
 * value, or a rejection with its exact text. A command's path is followed from the lookup in the
 * CommandTable, through the typed reading of its arguments, to the body on the thread it asked for
 * and the one answer it gives. Some tests use the base commands; others fill a table with small
 * bodies that throw, answer late, answer twice or do not answer. The fixture keeps one dispatcher
 * per test, built on a recording shell and a two-thread runtime.
 */
#include "core/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/commands/base_commands.hpp"
#include "core/failure.hpp"
#include "core/platform/env.hpp"
#include "core/platform/runtime.hpp"
#include "support/recording_shell.hpp"

namespace tessary::commands {
namespace {

using nlohmann::json;
using test_support::call;
using test_support::RecordingShell;

class DispatcherTest : public ::testing::Test {
 protected:
  // Call this before the first invoke when a test brings its own commands, since invoke falls back
  // to the base table if no dispatcher exists yet.
  void use(std::shared_ptr<CommandTable> table) {
    dispatcher_ = std::make_unique<Dispatcher>(shell_, runtime_, std::move(table));
  }
  test_support::Outcome invoke(const std::string& name, const json& args) {
    if (!dispatcher_) use(base_command_table());
    return call(*dispatcher_, name, args);
  }

  RecordingShell shell_;
  platform::Runtime runtime_{2};
  // Declared last so that it is destroyed first, while the shell and the runtime it was built on
  // still exist.
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The error is compared with the whole rejection value, so wording, quotes and spacing all count.
struct BadCall {
  std::string name;
  json args;
  std::string error;
};

// The name is looked up exactly, case included. For a known plug-in the texts quote only the part
// after the bar, so "plugin:log|metadata" gives "command metadata not found", while the unknown
// "plugin:nope|metadata" is quoted whole. Argument errors name the argument and the command before
// the reason. Null arguments count as an empty object and give a missing key, but an array, a
// string or a number is reported as the wrong type. Numbers are not converted: 3.0 is no integer
// and "3" is no number.
TEST_F(DispatcherTest, RejectsBadCallsWithTheirExactText) {
  const std::vector<BadCall> cases = {
      {"nope", json::object(), "command nope not found"},
      {"Read_Env_Variable", {{"key", "HOME"}}, "command Read_Env_Variable not found"},
      {"", json::object(), "command  not found"},
      // Commands whose bodies come later answer as unknown until they are added.
      {"get_auth_data", json::object(), "command get_auth_data not found"},
      {"subscribe_many_mqtt", {{"subscriptions", json::array()}}, "command subscribe_many_mqtt not found"},
      // Inside a known plug-in the plug-in's own (bare) name is quoted.
      {"plugin:fs-extra-nightly|other", json::object(), "command other not found"},
      {"plugin:fs-extra-nightly|", json::object(), "command  not found"},
      {"plugin:log|metadata", json::object(), "command metadata not found"},
      {"plugin:nope|metadata", json::object(), "command plugin:nope|metadata not found"},
      {"plugin:fs-extra-nightly", json::object(), "command plugin:fs-extra-nightly not found"},
      {"metadata", {{"path", "/"}}, "command metadata not found"},

      {"read_env_variable", json::object(),
       "invalid args `key` for command `read_env_variable`: command read_env_variable missing required key key"},
      {"read_env_variable", nullptr,
       "invalid args `key` for command `read_env_variable`: command read_env_variable missing required key key"},
      {"read_env_variable", {{"Key", "HOME"}},
       "invalid args `key` for command `read_env_variable`: command read_env_variable missing required key key"},
      {"read_env_variable", {{"key", 1}},
       "invalid args `key` for command `read_env_variable`: invalid type: integer `1`, expected a string"},
      {"read_env_variable", {{"key", -1.5}},
       "invalid args `key` for command `read_env_variable`: invalid type: floating point `-1.5`, expected a string"},
      {"read_env_variable", {{"key", nullptr}},
       "invalid args `key` for command `read_env_variable`: invalid type: null, expected a string"},
      {"read_env_variable", {{"key", true}},
       "invalid args `key` for command `read_env_variable`: invalid type: boolean `true`, expected a string"},
      {"read_env_variable", {{"key", {"HOME"}}},
       "invalid args `key` for command `read_env_variable`: invalid type: sequence, expected a string"},
      // Arguments that are not an object at all fail on the first argument the command reads.
      {"read_env_variable", json::array({"HOME"}),
       "invalid args `key` for command `read_env_variable`: invalid type: sequence, expected a map of named arguments"},
      {"read_env_variable", "key=HOME",
       "invalid args `key` for command `read_env_variable`: invalid type: string \"key=HOME\", expected a map of named arguments"},
      {"read_env_variable", 7,
       "invalid args `key` for command `read_env_variable`: invalid type: integer `7`, expected a map of named arguments"},
      {"plugin:fs-extra-nightly|metadata", {{"path", json::object()}},
       "invalid args `path` for command `metadata`: invalid type: map, expected a string"},
      {"plugin:fs-extra-nightly|metadata", json::object(),
       "invalid args `path` for command `metadata`: command metadata missing required key path"},
      {"set_translations", {{"translations", json::array({"Quitter"})}},
       "invalid args `translations` for command `set_translations`: invalid type: sequence, expected a map"},
      {"set_translations", {{"translations", {{"quit", 1}}}},
       "invalid args `translations` for command `set_translations`: invalid type: integer `1`, expected a string at member \"quit\""},
      {"plugin:log|log", {{"level", 9}, {"message", "m"}},
       "invalid args `level` for command `log`: invalid value: integer `9`, expected a level from 1 to 5"},
      {"plugin:log|log", {{"level", "3"}, {"message", "m"}},
       "invalid args `level` for command `log`: invalid type: string \"3\", expected an integer"},
      {"plugin:log|log", {{"level", 3.0}, {"message", "m"}},
       "invalid args `level` for command `log`: invalid type: floating point `3.0`, expected an integer"},
      {"plugin:log|log", {{"level", 3}},
       "invalid args `message` for command `log`: command log missing required key message"},
      {"plugin:log|log", {{"level", 3}, {"message", "m"}, {"location", 5}},
       "invalid args `location` for command `log`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output, since every row runs through the same two checks.
    SCOPED_TRACE(c.name + " " + c.args.dump());
    const auto outcome = invoke(c.name, c.args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, c.error);
  }
}

TEST_F(DispatcherTest, ReadsEnvironmentAndIgnoresUnlistedArguments) {
  // Must come before the first call, so that CLIENT_ID has its value when the command reads it.
  platform::env::write_environment();
  ::unsetenv("TESSARY_SURELY_UNSET");
  // Neither "extra" nor the null "k" is an argument of this command, and their presence must not
  // cause a rejection.
  const auto id = invoke("read_env_variable", {{"key", "CLIENT_ID"}, {"extra", {1, 2}}, {"k", nullptr}});
  EXPECT_TRUE(id.ok);
  EXPECT_EQ(id.value, "tessarydrive");
  const auto unset = invoke("read_env_variable", {{"key", "TESSARY_SURELY_UNSET"}});
  EXPECT_TRUE(unset.ok);
  // An unset variable is answered as a success whose value is the text "Failed", so a caller has
  // to compare the value and cannot rely on the flag.
  EXPECT_EQ(unset.value, "Failed");
}

TEST_F(DispatcherTest, BodyFailuresRejectWithTheirMessage) {
  auto table = std::make_shared<CommandTable>();
  table->add("domain", RunsOn::runtime, [](const Arguments&, CommandContext&) -> nlohmann::ordered_json {
    // Only the message reaches the caller; the object with the cause does not appear in the
    // expected answer.
    throw DomainError("not allowed here", {{"cause", "rights"}});
  });
  table->add("standard", RunsOn::main_thread, [](const Arguments&, CommandContext&) -> nlohmann::ordered_json {
    throw std::runtime_error("disk full");
  });
  // A thrown int carries no text of its own, so the rejection is worded from the command's name.
  table->add("odd", RunsOn::runtime, [](const Arguments&, CommandContext&) -> nlohmann::ordered_json { throw 42; });
  // The body returns and lets go of its Reply unused. The dispatcher has to notice this and
  // reject, or the caller would wait for ever.
  table->add_deferred("lost", RunsOn::runtime, [](const Arguments&, CommandContext&, Reply) {});
  // The first answer counts and the second is dropped, even though it says the opposite.
  table->add_deferred("twice", RunsOn::runtime, [](const Arguments&, CommandContext&, Reply reply) {
    reply(true, "first");
    reply(false, "second");
  });
  // The exception comes after the answer, so it must neither replace the answer nor escape from
  // the dispatcher.
  table->add_deferred("throws_after_answer", RunsOn::main_thread, [](const Arguments&, CommandContext&, Reply reply) {
    reply(true, 1);
    throw std::runtime_error("late");
  });
  use(table);

  const std::vector<std::tuple<std::string, bool, json>> cases = {
      {"domain", false, "not allowed here"},
      {"standard", false, "disk full"},
      {"odd", false, "command odd failed"},
      {"lost", false, "command lost ended without an answer"},
      {"twice", true, "first"},
      {"throws_after_answer", true, 1},
  };
  for (const auto& [name, ok, value] : cases) {
    SCOPED_TRACE(name);
    const auto outcome = invoke(name, json::object());
    EXPECT_EQ(outcome.ok, ok);
    EXPECT_EQ(outcome.value, value);
  }
}

TEST_F(DispatcherTest, DeferredBodyMayAnswerFromAnotherThread) {
  auto table = std::make_shared<CommandTable>();
  table->add_deferred("later", RunsOn::runtime, [](const Arguments& args, CommandContext& context, Reply reply) {
    const auto value = args.get<int>("value");
    // The body returns before the answer exists. The copy of reply held by the posted task keeps
    // the call open, so this is not taken for a command that ended without an answer. With 21 sent
    // in, the task answers 42.
    context.runtime.post([reply, value] { reply(true, value * 2); });
  });
  use(table);
  const auto outcome = invoke("later", {{"value", 21}});
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value, 42);
}

TEST_F(DispatcherTest, RunsEachCommandOnItsThread) {
  // Both flags start at the opposite of what is expected, so a body that never ran fails the test.
  // They are atomic because a body may write them from another thread than the one that checks
  // them.
  std::atomic<bool> main_on_main{false};
  std::atomic<bool> runtime_on_main{true};
  auto table = std::make_shared<CommandTable>();
  const auto main_id = shell_.main_thread_id();
  table->add("on_main", RunsOn::main_thread, [&](const Arguments&, CommandContext& context) -> nlohmann::ordered_json {
    main_on_main = std::this_thread::get_id() == main_id;
    return context.command;
  });
  table->add("plugin:demo|on_runtime", RunsOn::runtime, [&](const Arguments&, CommandContext& context) -> nlohmann::ordered_json {
    runtime_on_main = std::this_thread::get_id() == main_id;
    // The command in the context is the bare name: "plugin:demo|on_runtime" arrives here as
    // "on_runtime".
    return context.command;
  });
  use(table);
  EXPECT_EQ(invoke("on_main", json::object()).value, "on_main");
  EXPECT_EQ(invoke("plugin:demo|on_runtime", json::object()).value, "on_runtime");
  EXPECT_TRUE(main_on_main);
  EXPECT_FALSE(runtime_on_main);
}

TEST_F(DispatcherTest, ArgumentErrorsStopTheBodyBeforeItsWork) {
  int runs = 0;
  auto table = std::make_shared<CommandTable>();
  table->add("typed", RunsOn::main_thread, [&](const Arguments& args, CommandContext&) -> nlohmann::ordered_json {
    // Each read throws on a bad value, which ends the body there. All reads stand before the
    // counter, so runs counts only the calls whose arguments were all good.
    const auto headers = args.get<std::map<std::string, std::string>>("headers");
    const auto ids = args.get<std::vector<std::uint32_t>>("ids");
    const auto note = args.optional<std::string>("note");
    ++runs;
    return {{"headers", headers.size()}, {"ids", ids.size()}, {"note", note.value_or("none")}};
  });
  use(table);

  // A null for an optional argument reads like a missing one, hence "none" in the answer.
  const auto good = invoke("typed", {{"headers", {{"a", "1"}}}, {"ids", {1, 2}}, {"note", nullptr}});
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.value, (json{{"headers", 1}, {"ids", 2}, {"note", "none"}}));

  // Errors inside a container also say where: in {1, -2} the fault is at index 1, and a bad header
  // is named by its member. 4294967296 is one more than a 32-bit unsigned integer can hold and
  // must be refused, not wrapped to 0. The optional note may be missing or null, but a value of
  // the wrong type is still an error.
  const std::vector<std::pair<json, std::string>> bad = {
      {{{"headers", {{"a", "1"}}}, {"ids", {1, -2}}},
       "invalid args `ids` for command `typed`: invalid value: integer `-2`, expected an integer from 0 to 4294967295 at index 1"},
      {{{"headers", {{"a", "1"}}}, {"ids", {4294967296ULL}}},
       "invalid args `ids` for command `typed`: invalid value: integer `4294967296`, expected an integer from 0 to 4294967295 at index 0"},
      {{{"headers", {{"a", nullptr}}}, {"ids", json::array()}},
       "invalid args `headers` for command `typed`: invalid type: null, expected a string at member \"a\""},
      {{{"headers", {{"a", "1"}}}, {"ids", json::array()}, {"note", false}},
       "invalid args `note` for command `typed`: invalid type: boolean `false`, expected a string"},
  };
  for (const auto& [args, error] : bad) {
    SCOPED_TRACE(args.dump());
    const auto outcome = invoke("typed", args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, error);
  }
  // The single run is the good call; none of the four bad ones got as far as the counter.
  EXPECT_EQ(runs, 1);
}

TEST(CommandTableTest, RefusesADuplicateName) {
  CommandTable table;
  add_base_commands(table);
  EXPECT_THROW(table.add("read_env_variable", RunsOn::runtime,
                         [](const Arguments&, CommandContext&) -> nlohmann::ordered_json { return nullptr; }),
               std::logic_error);
  // The refused add leaves the table as it was: the name is still listed once, among the four base
  // commands in alphabetical order.
  EXPECT_EQ(table.names(), (std::vector<std::string>{"plugin:fs-extra-nightly|metadata", "plugin:log|log",
                                                      "read_env_variable", "set_translations"}));
}

}  // namespace
}  // namespace tessary::commands
