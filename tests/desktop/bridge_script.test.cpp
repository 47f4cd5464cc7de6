// The page's half of the desktop bridge (the embedded bridge-desktop.js), run in a JavaScript
// engine with a stand-in for WebKit's message handler.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "host/assets.hpp"

using nlohmann::json;

namespace {

// Each test gets a fresh JavaScript context, so call numbers start at 1 and the recording arrays
// start empty.
class BridgeScript : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = jsc_context_new();
    // Has to run before the bridge script, which finds its message handler and console in place.
    // The handler refuses anything but a string, so the bridge must post JSON text; `posted` keeps
    // it parsed. `failPost` makes posting throw, and `track` records how a promise settles.
    run(R"(
      var window = globalThis;
      var posted = [];
      var results = [];
      var errors = [];
      var failPost = false;
      var console = { error: (...args) => errors.push(args.map(String).join(' ')) };
      window.webkit = { messageHandlers: { tessary: { postMessage(text) {
        if (failPost) throw new Error('handler gone');
        if (typeof text !== 'string') throw new Error('not a string');
        posted.push(JSON.parse(text));
      } } } };
      function track(promise) {
        promise.then((v) => results.push(['resolved', v]), (e) => results.push(['rejected', e]));
      }
    )");
    const auto script = tessary::host::assets::find("/__tessary/bridge-desktop.js");
    ASSERT_TRUE(script.has_value());
    run(script->bytes);
  }
  void TearDown() override { g_object_unref(context_); }

  // Evaluates and returns the value as JSON; microtasks (promise callbacks) have run when
  // the evaluation returns.
  json run(const std::string& code) {
    // The returned value belongs to the caller and is released at the end, also after an
    // exception.
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    json out = nullptr;
    // A script error becomes a test failure that quotes the code. The exception is cleared
    // afterwards, or the next run would report it again; the message must be read before that.
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception) << "\nin: " << code;
      jsc_context_clear_exception(context_);
    } else if (!jsc_value_is_undefined(value)) {
      // Undefined, and values that have no JSON form, come back as a null json.
      char* text = jsc_value_to_json(value, 0);
      if (text != nullptr) out = json::parse(text);
      g_free(text);
    }
    g_object_unref(value);
    return out;
  }

  JSCContext* context_ = nullptr;
};

}  // namespace

TEST_F(BridgeScript, InvokePostsNumberedCallsAndSettlesByTheHostsAnswer) {
  run("track(__TESSARY__.invoke('read_env_variable', {key: 'CLIENT_ID'}))");
  run("track(__TESSARY__.invoke('sync_state'))");
  run("track(__TESSARY__.invoke('copy_text', {text: 'x'}))");
  // Calls are numbered from 1 in the order they are made, and a call without arguments is posted
  // with an empty object.
  EXPECT_EQ(run("posted"), json::parse(R"([
    {"id": 1, "cmd": "read_env_variable", "args": {"key": "CLIENT_ID"}},
    {"id": 2, "cmd": "sync_state", "args": {}},
    {"id": 3, "cmd": "copy_text", "args": {"text": "x"}}])"));
  // Posting alone settles nothing; the promises wait for the host's answer.
  EXPECT_EQ(run("results"), json::array());

  // Answers come in any order; each settles its own call, once.
  run("__TESSARY__.resolve(2, false, 'command sync_state not found')");
  run("__TESSARY__.resolve(1, true, 'tessarydrive')");
  // A second answer for call 1 and an answer for the unknown call 99 must be ignored without
  // throwing, since run() would report an exception as a failure.
  run("__TESSARY__.resolve(1, true, 'again')");
  run("__TESSARY__.resolve(99, true, 'unknown')");
  // Listed in the order of the answers, so call 2 comes before call 1; call 3 was not answered and
  // is absent.
  EXPECT_EQ(run("results"), json::parse(R"([
    ["rejected", "command sync_state not found"],
    ["resolved", "tessarydrive"]])"));
}

TEST_F(BridgeScript, AFailedPostRejectsAtOnce) {
  run("failPost = true; track(__TESSARY__.invoke('read_env_variable', {key: 'A'}))");
  // No resolve() was called, so the rejection comes from the bridge itself and carries the text of
  // the thrown error.
  const json results = run("results");
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0][0], "rejected");
  EXPECT_NE(results[0][1].get<std::string>().find("handler gone"), std::string::npos);
}

TEST_F(BridgeScript, EventsReachEveryListenerUntilItUnlistens) {
  run(R"(
    var seen = [];
    var stopA = __TESSARY__.listen('log://log', (p) => seen.push(['a', p]));
    __TESSARY__.listen('log://log', () => { throw new Error('broken listener'); });
    __TESSARY__.listen('log://log', (p) => seen.push(['c', p]));
    __TESSARY__.listen('mqtt://event', (p) => seen.push(['m', p]));
    __TESSARY__.emit('log://log', {message: 'one', level: 3});
    stopA();
    stopA();
    __TESSARY__.emit('log://log', {message: 'two', level: 4});
    __TESSARY__.emit('sync://state', {});
  )");
  // "a" misses the second record because it was stopped, and stopping it twice does no harm. "c"
  // gets both although the listener before it throws, "m" hears nothing of another event, and an
  // event without listeners is ignored.
  EXPECT_EQ(run("seen"), json::parse(R"([
    ["a", {"message": "one", "level": 3}],
    ["c", {"message": "one", "level": 3}],
    ["c", {"message": "two", "level": 4}]])"));
  // The broken listener throws once for each of the two log events, and each throw is written to
  // the console.
  EXPECT_EQ(run("errors.length"), 2);
}

TEST_F(BridgeScript, TheSameHandlerListenedTwiceIsTwoListeners) {
  run(R"(
    var count = 0;
    var handler = () => { count += 1; };
    var stop1 = __TESSARY__.listen('e', handler);
    __TESSARY__.listen('e', handler);
    __TESSARY__.emit('e', null);
    stop1();
    __TESSARY__.emit('e', null);
  )");
  // The first event reaches both registrations and the second just the one left: 2 + 1 = 3.
  // Stopping removes one registration, not the handler wherever it is registered.
  EXPECT_EQ(run("count"), 3);
}

TEST_F(BridgeScript, ThePageCannotReplaceTheBridge) {
  // This code is not in strict mode, so writes to read-only properties are silently ignored; in
  // strict mode they would throw and fail the run.
  run("var first = __TESSARY__; window.__TESSARY__ = {invoke() {}}; __TESSARY__.invoke = null;");
  EXPECT_EQ(run("__TESSARY__ === first && typeof __TESSARY__.invoke === 'function'"), true);
  // Installing the script again (a second injection) keeps the first bridge and its calls.
  run("track(__TESSARY__.invoke('a'))");
  // Call 1 is still waiting at this point; a bridge that started afresh would have lost it, and
  // the answer below would settle nothing.
  const auto script = tessary::host::assets::find("/__tessary/bridge-desktop.js");
  run(script->bytes);
  run("__TESSARY__.resolve(1, true, 'kept')");
  EXPECT_EQ(run("results"), json::parse(R"([["resolved", "kept"]])"));
}
