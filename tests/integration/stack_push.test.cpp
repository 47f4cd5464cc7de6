// Push messages as the client receives them: MQTT over wss://localhost:8883/ws through nginx,
// the broker's certificate checked against the local authority, one topic per sphere, each
// message naming the change and its author.
#include <chrono>

#include <mqtt/async_client.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/support/local_stack.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tessary::testing::LocalStack;

constexpr const char* sphere = "team_push";
constexpr const char* topic = "sphere-team_push";
// Upper bound for a message to arrive; a bound, not a measurement.
constexpr auto arrival_limit = 20s;

// A client set up as the desktop client sets up its own: empty client id, clean session, no
// persistence, TLS with server authentication and host name check, messages into a queue.
class PushClient {
 public:
  explicit PushClient(const LocalStack& stack) : client_(stack.wss_url(), "") {
    auto ssl = mqtt::ssl_options_builder()
                   .trust_store(stack.ca_file())
                   .enable_server_cert_auth(true)
                   .verify(true)
                   .finalize();
    options_ = mqtt::connect_options_builder()
                   .keep_alive_interval(30s)
                   .clean_session(true)
                   .automatic_reconnect(false)
                   .ssl(ssl)
                   .finalize();
    client_.start_consuming();
  }
  ~PushClient() {
    try {
      if (client_.is_connected()) client_.disconnect()->wait_for(5s);
    } catch (const mqtt::exception&) {
      // Already gone with the broker; nothing to release.
    }
  }

  void connect() { ASSERT_TRUE(client_.connect(options_)->wait_for(30s)) << "no connection to the broker"; }
  // Connects again with the first options. (Paho's reconnect() refuses at once while its own
  // automatic reconnection is off, so a client that reconnects itself connects again.)
  bool connect_again(std::string* why) {
    try {
      return client_.connect(options_)->wait_for(30s);
    } catch (const mqtt::exception& failure) {
      *why = failure.what();
      return false;
    }
  }
  void subscribe(const std::string& name) { ASSERT_TRUE(client_.subscribe(name, 1)->wait_for(30s)); }

  // The next queue entry: a message, a null pointer for a lost connection, or nothing in time.
  std::optional<mqtt::const_message_ptr> next() {
    mqtt::const_message_ptr message;
    if (!client_.try_consume_message_for(&message, arrival_limit)) return std::nullopt;
    return message;
  }

 private:
  mqtt::async_client client_;
  mqtt::connect_options options_;
};

class StackPush : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = &LocalStack::get();
    stack_->reset();
    for (const char* login : {"olga", "rita"}) {
      stack_->admin("POST", "/users", {{"login", login}, {"password", std::string(login) + "-secret"}});
    }
    stack_->admin("POST", "/spheres", {{"external_id", sphere}, {"name", "Team"}, {"box_enabled", true},
                                       {"members", json::array({{{"login", "olga"}, {"roles", {"ADMIN"}}},
                                                                {{"login", "rita"}, {"roles", {"ADMIN"}}}})}});
  }

  // The message's JSON body, after checking it came on the sphere's topic.
  static json body_of(const std::optional<mqtt::const_message_ptr>& entry) {
    EXPECT_TRUE(entry.has_value()) << "no message within the limit";
    if (!entry || !*entry) {
      ADD_FAILURE() << "connection lost instead of a message";
      return json::object();
    }
    EXPECT_EQ((*entry)->get_topic(), topic);
    return json::parse((*entry)->to_string());
  }

  LocalStack* stack_ = nullptr;
};

TEST_F(StackPush, ChangesArriveOnTheSphereTopicWithTheirAuthor) {
  PushClient client(*stack_);
  client.connect();
  client.subscribe(topic);

  const std::string resources = std::string("/spheres/") + sphere + "/resources";
  auto folder = stack_->admin("POST", resources, {{"as", "rita"}, {"path", "/Reports"}, {"type", "folder"}});
  auto file = stack_->admin("POST", resources, {{"as", "rita"}, {"path", "/Reports/q1.txt"}, {"content", "numbers"}});
  const auto file_id = file["id"].get<long long>();
  const auto file_path = "/resources/" + std::to_string(file_id);

  struct Case {
    const char* change;
    std::function<void()> make;
    std::string event, action, author;
    long long id;
  };
  const std::vector<Case> cases{
      {"rename", [&] { stack_->admin("PUT", file_path, {{"as", "rita"}, {"name", "q2"}}); }, "updateBoxResource", "", "rita", file_id},
      {"new content", [&] { stack_->admin("POST", file_path + "/content", {{"as", "rita"}, {"content", "more numbers"}}); },
       "updateBoxResource", "", "rita", file_id},
      {"lock", [&] { stack_->admin("POST", file_path + "/lock", {{"as", "rita"}}); }, "updateBoxResource", "", "rita", file_id},
      // The user's own change through the platform API reaches the same topic, as theirs.
      {"rename through the API", [&] {
         auto token = stack_->sign_in("olga", "olga-secret");
         auto answer = stack_->api("PUT", "/boxresources/" + std::to_string(folder["id"].get<long long>()),
                                   {{"parent_id", 0}, {"name", "Archive"}}, token);
         ASSERT_EQ(answer.status, 200) << answer.error;
         ASSERT_FALSE(answer.json().contains("error")) << answer.body;
       }, "updateBoxResource", "", "olga", folder["id"].get<long long>()},
      {"delete", [&] { stack_->admin("POST", "/resources/" + std::to_string(folder["id"].get<long long>()) + "/delete", {{"as", "rita"}, {"force", true}}); },
       "deleteBoxResource", "", "rita", folder["id"].get<long long>()},
      {"sphere rename", [&] { stack_->admin("PUT", std::string("/spheres/") + sphere, {{"as", "rita"}, {"name", "Team B"}}); },
       "sphere", "update_name", "rita", -1},
  };

  // The two creations came first, in order.
  for (long long id : {folder["id"].get<long long>(), file_id}) {
    auto body = body_of(client.next());
    EXPECT_EQ(body["data"]["event"], "addBoxResource") << body;
    EXPECT_EQ(body["data"]["data"]["id"], id) << body;
    EXPECT_EQ(body["data"]["data"]["author"], "rita") << body;
    EXPECT_EQ(body["data"]["data"]["externalId"], sphere) << body;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    c.make();
    auto body = body_of(client.next());
    EXPECT_EQ(body["data"]["event"], c.event) << body;
    EXPECT_EQ(body["data"].value("action", ""), c.action) << body;
    EXPECT_EQ(body["data"]["data"]["author"], c.author) << body;
    EXPECT_EQ(body["data"]["data"]["externalId"], sphere) << body;
    if (c.id >= 0) {
      EXPECT_EQ(body["data"]["data"]["id"], c.id) << body;
    }
  }
  EXPECT_EQ(stack_->admin("GET", std::string("/spheres/") + sphere + "/tree")["items"].size(), 0u);
}

TEST_F(StackPush, ABrokerThatComesBackCarriesMessagesAgain) {
  PushClient client(*stack_);
  client.connect();
  client.subscribe(topic);

  stack_->stop_broker();
  auto loss = client.next();
  ASSERT_TRUE(loss.has_value()) << "the loss of the broker was not noticed";
  EXPECT_EQ(*loss, nullptr) << "a message instead of the connection-loss marker";
  std::string why;
  EXPECT_FALSE(client.connect_again(&why)) << "connected to a broker that is down";

  stack_->start_broker();
  ASSERT_TRUE(client.connect_again(&why)) << why;
  client.subscribe(topic);  // the session is clean: the broker forgot the subscription
  stack_->admin("POST", "/broker/restart");  // the simulator reconnects now, not at its next retry

  auto item = stack_->admin("POST", std::string("/spheres/") + sphere + "/resources",
                            {{"as", "rita"}, {"path", "/after.txt"}, {"content", "back"}});
  auto body = body_of(client.next());
  EXPECT_EQ(body["data"]["event"], "addBoxResource") << body;
  EXPECT_EQ(body["data"]["data"]["id"], item["id"]) << body;
}

}  // namespace
