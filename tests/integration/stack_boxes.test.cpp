// The boxes list is paged: the client asks for the next page while a page is full, so a full
// last page must be followed by an empty one, and pages must neither repeat nor skip a box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/support/local_stack.hpp"

namespace {

using nlohmann::json;
using tessary::testing::LocalStack;

class StackBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = &LocalStack::get();
    stack_->reset();
  }
  LocalStack* stack_ = nullptr;
};

TEST_F(StackBoxes, PagesFollowPerPageUntilAShortPage) {
  struct Case {
    int boxes;
    std::vector<size_t> page_sizes;  // pages the client reads, the short one last
  };
  for (const Case& c : {Case{25, {20, 5}}, Case{20, {20, 0}}, Case{0, {0}}}) {
    SCOPED_TRACE(std::to_string(c.boxes) + " boxes");
    stack_->reset();
    stack_->admin("PUT", "/settings", {{"per_page", 20}});
    stack_->admin("POST", "/users", {{"login", "paula"}, {"password", "paula-secret"}});
    std::vector<std::string> created;
    if (c.boxes > 0) {
      auto made = stack_->admin("POST", "/users/paula/boxes", {{"count", c.boxes}, {"prefix", "paged"}});
      created = made["external_ids"].get<std::vector<std::string>>();
      ASSERT_EQ(created.size(), static_cast<size_t>(c.boxes));
    }
    auto token = stack_->sign_in("paula", "paula-secret");

    std::vector<std::string> listed;
    for (size_t page = 1; page <= c.page_sizes.size(); ++page) {
      auto answer = stack_->api("GET", "/me/boxes?page=" + std::to_string(page), nullptr, token);
      ASSERT_EQ(answer.status, 200) << answer.error;
      auto result = answer.json()["result"];
      ASSERT_TRUE(result["data"].is_array()) << answer.body;
      EXPECT_EQ(result["pagination"]["per_page"], 20);
      EXPECT_EQ(result["data"].size(), c.page_sizes[page - 1]) << "page " << page;
      for (const auto& box : result["data"]) {
        EXPECT_EQ(box["box"]["enabled"], true);
        listed.push_back(box["external_id"].get<std::string>());
      }
    }
    // Every box once, in the platform's order (sphere id, which follows creation).
    EXPECT_EQ(listed, created);
  }
}

}  // namespace
