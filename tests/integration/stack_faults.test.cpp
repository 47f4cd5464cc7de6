// Faults injected in the simulator reach the client through nginx as they were meant: the
// status unchanged, the delay before the answer, a dropped connection as a dropped connection.
// Each rule serves its count and then the platform answers normally again.
#include <chrono>

#include <curl/curl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/support/local_stack.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tessary::testing::HttpAnswer;
using tessary::testing::LocalStack;

// Each test plants a rule through the admin call, sends the request that rule matches, and checks
// both what arrives and that the next request is normal. The stack is shared, so every test starts
// from a reset and builds its own user, box and file.
class StackFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = &LocalStack::get();
    stack_->reset();
    stack_->admin("POST", "/users", {{"login", "fay"}, {"password", "fay-secret"}});
    stack_->admin("POST", "/spheres", {{"external_id", "fault_box"}, {"name", "Faults"}, {"box_enabled", true},
                                       {"members", json::array({{{"login", "fay"}, {"roles", {"ADMIN"}}}})}});
    // The answer is kept because download() builds its address from the cloudfile_id in it. The
    // user and the box must exist by now, as the file is created in that box as fay.
    item_ = stack_->admin("POST", "/spheres/fault_box/resources", {{"as", "fay"}, {"path", "/a.txt"}, {"content", "abc"}});
    token_ = stack_->sign_in("fay", "fay-secret");
  }

  HttpAnswer me() const { return stack_->api("GET", "/person/me", nullptr, token_); }
  HttpAnswer download() const {
    return stack_->https("GET", stack_->files_base_url() + "/" + std::to_string(item_["cloudfile_id"].get<long long>()),
                         {"Authorization: Bearer " + token_});
  }
  // The curl code is checked as well as the status: a transfer can break off after a 200 has
  // already arrived.
  static void expect_normal(const HttpAnswer& answer) {
    EXPECT_EQ(answer.status, 200) << answer.error;
    EXPECT_EQ(answer.curl_code, CURLE_OK) << answer.error;
  }

  LocalStack* stack_ = nullptr;
  json item_;
  std::string token_;
};

TEST_F(StackFaults, InjectedStatusesPassThroughUnchanged) {
  // 502 included: nginx answers its own 502 with a dropped connection, never the simulator's.
  for (long status : {401L, 404L, 500L, 502L, 503L}) {
    SCOPED_TRACE(status);
    // With a count of 2 and status 503, the two calls in the loop get 503 and the third, after it,
    // gets 200.
    stack_->admin("POST", "/faults", {{"path_prefix", "/api/person/me"}, {"status", status}, {"count", 2}});
    for (int i = 0; i < 2; ++i) {
      auto answer = me();
      EXPECT_EQ(answer.status, status) << answer.error;
    }
    expect_normal(me());
  }
  // On a download, and only for the method named.
  stack_->admin("POST", "/faults", {{"path_prefix", "/files/"}, {"method", "GET"}, {"status", 500}});
  EXPECT_EQ(download().status, 500);
  expect_normal(download());
  // me() sends a GET, so this POST rule must leave it alone although the path matches.
  stack_->admin("POST", "/faults", {{"path_prefix", "/api/person/me"}, {"method", "POST"}, {"status", 500}});
  expect_normal(me());
}

TEST_F(StackFaults, DelayedAnswersComeAfterTheDelay) {
  constexpr auto delay = 600ms;
  for (const char* prefix : {"/api/person/me", "/files/"}) {
    SCOPED_TRACE(prefix);
    stack_->admin("POST", "/faults", {{"path_prefix", prefix}, {"delay_ms", delay.count()}});
    const auto started = std::chrono::steady_clock::now();
    // The request has to match the prefix, or the rule would go unused and the elapsed time would
    // fall short of 600 ms.
    auto answer = std::string(prefix) == "/files/" ? download() : me();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    expect_normal(answer);
    EXPECT_GE(elapsed, delay);
  }
  EXPECT_EQ(download().body, "abc");
}

TEST_F(StackFaults, DroppedConnectionsReachTheClientAsDropped) {
  for (const char* prefix : {"/api/person/me", "/files/"}) {
    SCOPED_TRACE(prefix);
    stack_->admin("POST", "/faults", {{"path_prefix", prefix}, {"drop", true}});
    auto answer = std::string(prefix) == "/files/" ? download() : me();
    EXPECT_EQ(answer.status, 0) << "an answer instead of a dropped connection: " << answer.body;
    // Status 0 alone would also fit a refused connection or a timeout; this code means the server
    // closed the connection without sending a byte.
    EXPECT_EQ(answer.curl_code, CURLE_GOT_NOTHING) << answer.error;
  }
  // Each rule was given no count and was used up by its one request, so both paths answer again.
  expect_normal(me());
  expect_normal(download());
}

}  // namespace
