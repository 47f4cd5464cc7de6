// Whether a pass ended with sync errors the box did not have before: what decides the desktop
// notification (one per pass and box, with the count of new entries).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sync/errors/new_sync_errors.hpp"

namespace tessary::sync {
namespace {

TEST(NewSyncErrors, OnlyEntriesTheBoxDidNotHaveCount) {
  using Ids = std::vector<std::string>;
  struct Case {
    const char* what;
    Ids before;
    Ids after;
    std::size_t fresh;
  };
  const std::vector<Case> cases = {
      {"no errors before or after", {}, {}, 0},
      {"first errors", {}, {"7_forbidden", "8_conflicted"}, 2},
      {"the same errors again", {"7_forbidden", "8_conflicted"}, {"8_conflicted", "7_forbidden"}, 0},
      {"fewer errors", {"7_forbidden", "8_conflicted"}, {"8_conflicted"}, 0},
      {"one settled, another one new", {"7_forbidden", "8_conflicted"}, {"8_conflicted", "9_exception"}, 1},
      {"one more failure with the same id", {"unknown_exception"}, {"unknown_exception", "unknown_exception"}, 1},
      {"all settled", {"7_forbidden"}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(newSyncErrorCount(c.before, c.after), c.fresh);
  }
}

}  // namespace
}  // namespace tessary::sync
