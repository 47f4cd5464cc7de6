// Values handed to the page are embedded in script text; a JavaScript engine must read back
// exactly the value that was sent, whatever it holds.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/script_call.hpp"

using nlohmann::json;
using tessary::host::script_call;

namespace {

// Runs `script` in a fresh engine where receive(...) records its arguments, and returns them
// as JSON (null when the script did not call receive or failed).
json run_in_engine(const std::string& script) {
  JSCContext* context = jsc_context_new();
  g_object_unref(jsc_context_evaluate(context, "var received = null; function receive(...args) { received = args; }", -1));
  JSCValue* result = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
  g_object_unref(result);
  json out = nullptr;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    ADD_FAILURE() << "the script failed: " << jsc_exception_get_message(exception) << "\n" << script;
  } else {
    JSCValue* received = jsc_context_evaluate(context, "JSON.stringify(received)", -1);
    char* text = jsc_value_to_string(received);
    out = json::parse(text);
    g_free(text);
    g_object_unref(received);
  }
  g_object_unref(context);
  return out;
}

}  // namespace

TEST(ScriptCall, TheEngineReadsBackExactlyTheValuesSent) {
  const json cases[] = {
      "plain",
      "quotes \" and ' and backslash \\ and </script><script>alert(1)</script>",
      "line\nbreaks\r\tand\u2028separators\u2029inside",
      "\"); receive('injected'); (\"",
      "accents é ü and emoji 😀",
      json::object({{"message", "[2024-01-31][09:05:00][app::i18n][\x1b[32mINFO\x1b[0m] done"}, {"level", 3}}),
      json::array({1, -2.5, true, nullptr, json::object()}),
      1234567890123LL,
  };
  for (const auto& value : cases) {
    EXPECT_EQ(run_in_engine(script_call("receive", {value})), json::array({value})) << value.dump();
  }
}

TEST(ScriptCall, PassesSeveralArgumentsInOrder) {
  EXPECT_EQ(run_in_engine(script_call("receive", {7, false, "x"})), json::array({7, false, "x"}));
  EXPECT_EQ(run_in_engine(script_call("receive", {})), json::array());
}

TEST(ScriptCall, LineSeparatorsAreEscapedInTheText) {
  const std::string text = script_call("receive", {"a\u2028b\u2029c"});
  EXPECT_EQ(text.find("\u2028"), std::string::npos);
  EXPECT_EQ(text.find("\u2029"), std::string::npos);
  EXPECT_NE(text.find("\\u2028"), std::string::npos);
}

TEST(ScriptCall, InvalidUtf8IsReplacedInsteadOfThrowing) {
  // A file name read from disk may hold any bytes; the event must still reach the page.
  const json value = std::string("name-\xff\xfe-end");
  std::string text;
  ASSERT_NO_THROW(text = script_call("receive", {value}));
  EXPECT_EQ(run_in_engine(text), json::array({"name-\uFFFD\uFFFD-end"}));
}

TEST(ScriptCall, AnOrderedValueKeepsItsMembersOrder) {
  // A command's reply (the file metadata) reaches the page in the order the command gave.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["size"] = 1;
  value["isDir"] = false;
  value["accessedAtMs"] = 2;
  JSCContext* context = jsc_context_new();
  const std::string script = "JSON.stringify(" + tessary::host::script_literal(value) + ")";
  JSCValue* result = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
  char* text = jsc_value_to_string(result);
  EXPECT_STREQ(text, R"({"size":1,"isDir":false,"accessedAtMs":2})");
  g_free(text);
  g_object_unref(result);
  g_object_unref(context);
}
