/*
 * Checks how a ResourceNode travels to and from JSON, which defaults a new local resource gets,
 * and how a relative path is put together. Data runs from a node through appendJson to a parser,
 * or from platform-style JSON through resourceNodeFromJson and back through toJson. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "core/sync/model/resource_node.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/model/json_text.hpp"

namespace tessary::sync {
namespace {

using nlohmann::json;

TEST(ResourceNodeJson, WrittenTextIsValidJsonForAnyName) {
  // Each pair holds the name given and the name expected after parsing. In the last three pairs
  // the input is not valid UTF-8, and each offending byte becomes its own U+FFFD (ef bf bd): one
  // for ff, two for e2 82, three for ed a0 80.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"quote \" and \\ backslash", "quote \" and \\ backslash"},
      {"control \x01\n\t\x1f", "control \x01\n\t\x1f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"cut \xe2\x82", "cut \xef\xbf\xbd\xef\xbf\xbd"},
      {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& [name, expected] : cases) {
    ResourceNode node;
    node.name = name;
    std::string text;
    appendJson(text, node);
    const json parsed = json::parse(text);  // throws on invalid JSON or UTF-8
    EXPECT_EQ(parsed["name"], expected);
    // The pair serves as the expected validity too: a name that comes back changed must have been
    // invalid UTF-8.
    EXPECT_EQ(isValidUtf8(name), name == expected) << name;
  }
}

TEST(ResourceNodeJson, TypedMembersAndKeptMembersRoundTrip) {
  const json platform = {
      {"id", 12},       {"parent_id", 3},     {"name", "r\xc3\xa9sum\xc3\xa9"}, {"ext", "pdf"},
      {"type", 3},      {"size", 10.0},       {"cloudfile_id", 991},            {"url", nullptr},
      {"is_deleted", 0}, {"is_locked", nullptr}, {"owner", {{"login", "bob"}, {"x", {1, 2}}}},
      {"sphere", {{"external_id", "ab_1"}}}, {"created_at", 5}, {"updated_at", 6}, {"unknown", {{"nested", true}}},
  };
  const ResourceNode node = resourceNodeFromJson(platform);
  // The input is 10.0, a float without a fraction, which is accepted as an integer; 1.5 is refused
  // in the next test.
  EXPECT_EQ(node.size, 10);
  EXPECT_EQ(node.type, BoxResourceType::BOX_DRAFT);
  EXPECT_FALSE(node.url);
  EXPECT_FALSE(node.is_locked);
  EXPECT_EQ(node.ownerLogin(), "bob");
  EXPECT_EQ(node.sphereExternalId(), "ab_1");
  EXPECT_EQ(node.fileName(), "r\xc3\xa9sum\xc3\xa9.pdf");

  const json written = toJson(node);
  EXPECT_EQ(written["unknown"], platform["unknown"]);
  EXPECT_EQ(written["owner"], platform["owner"]);
  EXPECT_EQ(written["cloudfile_id"], 991);
  // Comparing whole nodes also covers the members not checked one by one above.
  EXPECT_EQ(resourceNodeFromJson(written), node);
}

TEST(ResourceNodeJson, MembersOfTheWrongTypeAreRefused) {
  for (const json& bad : {json{{"id", "12"}}, json{{"name", 5}}, json{{"children", "x"}}, json{{"url", 3}},
                          json{{"is_locked", "yes"}}, json{{"version", 2}}, json{{"size", 1.5}}, json(json::array())}) {
    EXPECT_THROW(resourceNodeFromJson(bad), json::exception) << bad.dump();
  }
}

TEST(BoxResourceDefaults, LocalOnlyResourceStartsFromThePlatformDefaults) {
  const ResourceNode node = newBoxResource({{"name", "new"}, {"sphere", {{"external_id", "box1"}}}});
  EXPECT_EQ(node.name, "new");
  EXPECT_EQ(node.type, BoxResourceType::BOX_FILE);
  // The id differs from run to run, so only its range, that of an unsigned 32-bit number, can be
  // checked.
  EXPECT_GE(node.id, 0);
  EXPECT_LE(node.id, 4294967295);
  EXPECT_FALSE(node.parent_id);
  EXPECT_TRUE(node.cloudfile_id.is_null());
  EXPECT_GT(node.created_at, 1600000000);
  EXPECT_EQ(node.sphereExternalId(), "box1");
  const json sphere = node.sphere.value();
  // The caller gave only external_id, so replacing sphere as a whole would lose color_theme.
  EXPECT_EQ(sphere["color_theme"]["hexa"], "") << "the caller's sphere members overlay the defaults";
  EXPECT_EQ(node.extra.value()["is_bookmarked"], false);
  EXPECT_EQ(node.owner.value(), (json{{"login", ""}, {"avatar", ""}, {"fullName", ""}}));
}

TEST(RelativePaths, ParentPathThenNameAndExtension) {
  ResourceNode parent;
  parent.relativePath = "/Reports";
  ResourceNode child;
  child.name = "budget";
  child.ext = "xlsx";
  // The parent's stored relativePath is the prefix, so it has to be right before a child's path is
  // built. A null parent means the top level, and an empty ext adds no dot.
  EXPECT_EQ(buildRelativePath(child, &parent), "/Reports/budget.xlsx");
  EXPECT_EQ(buildRelativePath(child, nullptr), "/budget.xlsx");
  child.ext.clear();
  EXPECT_EQ(buildRelativePath(child, nullptr), "/budget");
}

}  // namespace
}  // namespace tessary::sync
