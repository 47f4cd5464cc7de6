/*
 * Checks how parse_bridge_message sorts a text from the page into one of three outcomes: a call to
 * run, a rejection to answer with an error, or a drop. The id decides between the last two: with a
 * usable integer or string id a bad call is rejected under that id, and without one it is dropped.
 * Each test feeds literal texts to the parser and looks at which alternative the returned variant
 * holds.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "host/bridge_message.hpp"

using nlohmann::json;
using namespace tessary::host;

TEST(BridgeMessage, ReadsACall) {
  const auto message = parse_bridge_message(R"({"id": 4, "cmd": "read_env_variable", "args": {"key": "CLIENT_ID"}})");
  const auto* call = std::get_if<BridgeCall>(&message);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->id, 4);
  EXPECT_EQ(call->cmd, "read_env_variable");
  EXPECT_EQ(call->args, json({{"key", "CLIENT_ID"}}));
}

// Code that runs a command can thus look up keys in `args` without first checking for null.
TEST(BridgeMessage, MissingOrNullArgumentsAreAnEmptyObject) {
  for (const char* text : {R"({"id": 1, "cmd": "sync_state"})", R"({"id": 1, "cmd": "sync_state", "args": null})"}) {
    const auto message = parse_bridge_message(text);
    const auto* call = std::get_if<BridgeCall>(&message);
    ASSERT_NE(call, nullptr) << text;
    EXPECT_EQ(call->args, json::object()) << text;
  }
}

// The id keeps its JSON type, so "a-7" goes back as a string.
TEST(BridgeMessage, StringIdsAreAnsweredWithTheSameId) {
  const auto message = parse_bridge_message(R"({"id": "a-7", "cmd": "x", "args": {}})");
  ASSERT_TRUE(std::holds_alternative<BridgeCall>(message));
  EXPECT_EQ(std::get<BridgeCall>(message).id, "a-7");
}

// An id that is missing, null, fractional, an object or too large counts as unusable. Broken JSON
// is dropped here even with an id of 1 or 7, whereas the broken texts rejected in the next test
// open with the compact form {"id":2,"cmd".
TEST(BridgeMessage, MessagesThatCannotBeAnsweredAreDropped) {
  const char* cases[] = {
      "",
      "not json",
      R"({"id": 1, "cmd": "x")",
      "[1, 2]",
      "\"just a string\"",
      R"({"cmd": "x", "args": {}})",
      R"({"id": null, "cmd": "x"})",
      R"({"id": 1.5, "cmd": "x"})",
      R"({"id": {"n": 1}, "cmd": "x"})",
      R"({"id":1.5,"cmd":"x","args":{"text":"\udc00"}})",
      R"({"id":99999999999999999999999,"cmd":"x")",
      R"({"id":7)",
  };
  for (const char* text : cases) {
    EXPECT_TRUE(std::holds_alternative<BridgeDrop>(parse_bridge_message(text))) << text;
  }
}

// The expected errors are compared word for word, so a change of wording in the parser must be
// made here too.
TEST(BridgeMessage, CallsWithAnIdButNoUsableCommandOrArgumentsAreRejected) {
  // The page's promise must settle, with a message that says what was wrong.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"id": 2})", "the call names no command"},
      {R"({"id": 2, "cmd": 5})", "the call names no command"},
      {R"({"id": 2, "cmd": "copy_text", "args": ["a"]})", "the arguments of command copy_text are not a JSON object"},
      {R"({"id": 2, "cmd": "copy_text", "args": "a"})", "the arguments of command copy_text are not a JSON object"},
      // JSON.stringify of a string holding a lone surrogate, as the page's bridge writes it.
      {R"({"id":2,"cmd":"copy_text","args":{"text":"\udc00"}})", "the call is not valid JSON text"},
      {R"({"id":2,"cmd":"copy_text","args":{"text":"cut)", "the call is not valid JSON text"},
  };
  for (const auto& c : cases) {
    const auto message = parse_bridge_message(c.text);
    const auto* rejection = std::get_if<BridgeRejection>(&message);
    ASSERT_NE(rejection, nullptr) << c.text;
    EXPECT_EQ(rejection->id, 2) << c.text;
    EXPECT_EQ(rejection->error, c.error) << c.text;
  }
}
