// The stand-in platform's count of change requests, which tests read to see a client at rest.
#include "change_requests.hpp"

#include <gtest/gtest.h>

namespace tessary::sim {
namespace {

// The method alone does not decide: a POST counts when it creates a resource, a version or an
// upload, but not when it signs a person in or goes to a sphere's own path. A GET is not a change
// even on a path where a POST would be one.
TEST(SimChangeRequests, OnlyWritesToResourcePathsAreChanges) {
  struct Case {
    const char* method;
    const char* path;
    bool change;
  };
  const Case cases[] = {
      {"POST", "/api/spheres/box_1/boxresources", true},
      {"PUT", "/api/boxresources/101", true},
      {"POST", "/api/boxresources/101/versions", true},
      {"POST", "/api/upload/box_resource", true},
      {"DELETE", "/api/boxresources/101", true},
      {"PATCH", "/api/boxresources/101", true},
      {"GET", "/api/boxresources/101", false},
      {"GET", "/api/spheres/box_1/boxresources", false},
      {"POST", "/api/person/statusAuthByToken", false},
      {"POST", "/api/person/login", false},
      {"GET", "/api/me/spheres/box_1/rights", false},
      {"POST", "/api/spheres/box_1", false},
      {"GET", "/files/5001", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChangeRequests::is_change(c.method, c.path), c.change) << c.method << " " << c.path;
  }
}

// The GET and the 120 PUTs make a total of 121, and the admin call adds to neither count. The
// recent list holds 100 entries, so the PUTs for resources 0 to 19 have dropped out. The GET takes
// no sequence number: PUT 0 is number 1, so the oldest one kept, PUT 20, is number 21.
TEST(SimChangeRequests, CountsKeepTheLastChangesAndClear) {
  ChangeRequests requests;
  requests.record("GET", "/api/spheres/b/boxresources", 200);
  requests.record("POST", "/admin/spheres/b/resources", 200);  // the admin API is not the client
  for (int i = 0; i < 120; ++i) requests.record("PUT", "/api/boxresources/" + std::to_string(i), 200);
  auto summary = requests.summary();
  EXPECT_EQ(summary["total"], 121);
  EXPECT_EQ(summary["changes"], 120);
  ASSERT_EQ(summary["recent"].size(), 100u);
  EXPECT_EQ(summary["recent"].back()["path"], "/api/boxresources/119");
  EXPECT_EQ(summary["recent"].front()["seq"], 21);
  requests.clear();
  summary = requests.summary();
  EXPECT_EQ(summary["changes"], 0);
  EXPECT_TRUE(summary["recent"].empty());
}

}  // namespace
}  // namespace tessary::sim
