// The push client's pure parts: the event text, the list notation of its log lines, the topic
// registry's rules, and how the engine reads a message out of an event text.
#include <gtest/gtest.h>

#include "core/push/list_notation.hpp"
#include "core/push/push_event.hpp"
#include "core/push/subscription_registry.hpp"
#include "core/sync/live/push_message.hpp"

namespace tessary {
namespace {

using nlohmann::json;

TEST(PushEventText, TopicColonSpaceAndTheBodyWithInvalidBytesReplaced) {
  const std::string body = R"({"data":{"event":"addBoxResource","data":{"externalId":"x","id":7}}})";
  struct Case {
    const char* what;
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases{
      {"a JSON object, byte for byte", body, "sphere-x: " + body},
      {"empty body", "", "sphere-x: "},
      {"valid multi-byte text stays", "caf\xC3\xA9 \xF0\x9F\x94\x84", "sphere-x: caf\xC3\xA9 \xF0\x9F\x94\x84"},
      {"a lone continuation byte", "a\x80" "b", "sphere-x: a\xEF\xBF\xBD" "b"},
      {"a truncated sequence is one replacement", "a\xE2\x82", "sphere-x: a\xEF\xBF\xBD"},
      {"an overlong form", "\xC0\xAF", "sphere-x: \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a surrogate", "\xED\xA0\x80", "sphere-x: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a byte that never starts a sequence", "\xFF{}", "sphere-x: \xEF\xBF\xBD{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(push::pushEventText("sphere-x", c.body), c.text) << c.what;
  }
}

TEST(PushListNotation, QuotedTopicsAndNumbers) {
  EXPECT_EQ(push::quotedList({}), "[]");
  EXPECT_EQ(push::quotedList({"sphere-a", "sphere-b"}), R"(["sphere-a", "sphere-b"])");
  EXPECT_EQ(push::numberList({1, 0, 128}), "[1, 0, 128]");
  EXPECT_EQ(push::numberList({}), "[]");
}

TEST(SubscriptionRegistry, RegisteredTopicsAreLeftOutAndRepeatsKept) {
  push::SubscriptionRegistry registry;
  registry.append({"a"});
  EXPECT_EQ(registry.unregistered({"a"}), std::vector<std::string>{});
  EXPECT_EQ(registry.unregistered({"b", "a", "c"}), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(registry.unregistered({"n", "n"}), (std::vector<std::string>{"n", "n"}));
  // Names compare as exact bytes.
  EXPECT_EQ(registry.unregistered({"A"}), std::vector<std::string>{"A"});
}

TEST(SubscriptionRegistry, OneRemovalRequestRemovesEveryMatchingEntry) {
  push::SubscriptionRegistry registry;
  registry.append({"a", "n", "n", "b"});
  const auto removal = registry.removalList({"n", "never"});
  EXPECT_EQ(removal, (std::vector<std::string>{"n", "n"}));
  registry.remove(removal);
  EXPECT_EQ(registry.topics(), (std::vector<std::string>{"a", "b"}));
  // Nothing registered: nothing to send.
  EXPECT_TRUE(registry.removalList({"never"}).empty());
  // A topic without an entry left is skipped.
  registry.remove({"a", "a"});
  EXPECT_EQ(registry.topics(), std::vector<std::string>{"b"});
}

TEST(SubscriptionRegistry, TopicsThatCannotBeFollowedAreNeverSent) {
  using Registry = push::SubscriptionRegistry;
  EXPECT_FALSE(Registry::topicProblem("sphere-\xC3\xA9quipe-2.0"));
  EXPECT_FALSE(Registry::topicProblem(std::string(Registry::kLongestTopic, 't')));
  for (const std::string& bad : {std::string(), std::string("sphere-a+b"), std::string("sphere-#"),
                                 std::string("sphere-a\0b", 10), std::string(Registry::kLongestTopic + 1, 't')}) {
    EXPECT_TRUE(Registry::topicProblem(bad)) << bad.size();
  }
  // A refused topic is not asked for again until it is unsubscribed.
  Registry registry;
  registry.markRefused("sphere-x");
  EXPECT_TRUE(registry.refused("sphere-x"));
  registry.forgetRefused({"sphere-x"});
  EXPECT_FALSE(registry.refused("sphere-x"));
}

TEST(PushMessageParsing, TheObjectAfterTheFirstColonSpaceWhateverItHolds) {
  const json withDollar = {{"data", {{"event", "updateBoxResource"}, {"data", {{"externalId", "x"}, {"id", 4}, {"name", "price $5: {ok}"}}}}}};
  struct Case {
    const char* what;
    std::string text;
    std::optional<json> parsed;
  };
  const std::vector<Case> cases{
      {"a '$' in the JSON", "sphere-x: " + withDollar.dump(), withDollar},
      {"text after the object is not JSON", "sphere-x: {} trailing", std::nullopt},
      {"no separator", "sphere-x {}", std::nullopt},
      {"not JSON", "sphere-x: hello", std::nullopt},
      {"not an object", "sphere-x: [1]", std::nullopt},
      {"empty body", "sphere-x: ", std::nullopt},
      {"a topic with ': ' only once counts", "t: {\"a\": \"b: c\"}", json{{"a", "b: c"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sync::parsePushMessage(c.text), c.parsed) << c.what;
  }
}

TEST(PushMessageParsing, TheEngineReadsEventActionAndInnerData) {
  auto message = sync::PushMessage::of(json::parse(
      R"({"data":{"event":"sphere","action":"update_name","data":{"externalId":"x","name":"N","author":"alice"}}})"));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->event, "sphere");
  EXPECT_EQ(message->action, "update_name");
  EXPECT_EQ(message->externalId, "x");
  EXPECT_EQ(message->author, "alice");
  EXPECT_EQ(message->data["name"], "N");
  for (const char* bad : {R"({})", R"({"data": 1})", R"({"data": {"event": "x"}})", R"({"data": {"data": []}})"}) {
    EXPECT_FALSE(sync::PushMessage::of(json::parse(bad))) << bad;
  }
  EXPECT_TRUE(sync::isKnownPushEvent("onForceRenameBoxResource"));
  EXPECT_FALSE(sync::isKnownPushEvent("somethingElse"));
}

}  // namespace
}  // namespace tessary
