// The remote side of a box against the local stack: full listings and the remote tree, the
// resource calls as the platform receives them, cancellation between requests, failed listings
// and the rights cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <unistd.h>

#include "core/platform/env.hpp"
#include "core/sync/remote/remote_resources.hpp"
#include "core/sync/remote/remote_tree.hpp"
#include "core/sync/state/cancellation.hpp"
#include "core/sync/pass/sphere_rights.hpp"
#include "integration/support/local_stack.hpp"

namespace tessary::sync {
namespace {

using nlohmann::json;
using platform::CallContext;
using testing::LocalStack;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One external id names the sphere on the platform and the box in state_, so it appears both in
// the admin paths and in the client calls.
constexpr const char* kBox = "remote_box";

// Two users share the work. The admin calls create items as alice, a MEMBER, while the client
// under test reads and writes with the token of demo, an ADMIN. The admin API thus serves as a
// second view of the platform, against which the results of remote_ and resources_ are checked.
class RemoteSide : public ::testing::Test {
 protected:
  void SetUp() override {
    stack_ = &LocalStack::get();
    // Several tests compare the whole platform tree or the exact number of remaining fault rules,
    // so each starts from a reset stack before its sphere is created.
    stack_->reset();
    platform::env::write_environment();
    stack_->admin("POST", "/spheres",
                  {{"external_id", kBox}, {"name", "Remote"}, {"box_enabled", true},
                   {"members", json::array({{{"login", "demo"}, {"roles", {"ADMIN"}}},
                                            {{"login", "alice"}, {"roles", {"MEMBER"}}}})}});
    context_.auth.data.accessToken = stack_->sign_in("demo", "demo");
    BoxState box;
    box.name = "Remote";
    box.status = SyncStatus::IN_PROGRESS;
    box.mode = SyncMode::FORCED;
    // The stop check inside remote_ is made from state_, so the box is stored here with a mode
    // that is not a cancellation before any listing runs.
    state_.setBox(kBox, box);
  }

  // Creates an item as alice; gives its id.
  std::int64_t item(const std::string& path, const std::string& type = "file", const json& extra = json::object()) {
    // With "parents" set, one call can create a deep path: "/Top/Mid/Deep/lost.txt" also creates
    // its three folders.
    json body = {{"as", "alice"}, {"path", path}, {"type", type}, {"parents", true}};
    // Merged last, so a test can add fields such as "content" or "url" and could also replace a
    // default.
    body.update(extra);
    return stack_->admin("POST", std::string("/spheres/") + kBox + "/resources", body)["id"].get<std::int64_t>();
  }
  // A rule without a "count" serves one matching request and then disappears from faults(). The
  // tests rely on this to tell whether a request was really sent.
  std::int64_t fault(const json& rule) { return stack_->admin("POST", "/faults", rule)["id"].get<std::int64_t>(); }
  json faults() { return stack_->admin("GET", "/faults"); }
  static std::string childrenPath(std::int64_t folder) {
    // The ending matters because rules match by prefix: the path for folder 12 must not also match
    // the children of folder 120.
    return "/api/boxresources/" + std::to_string(folder) + "/children";
  }
  // The live items' paths as the platform's own tree has them.
  std::set<std::string> platformPaths(bool withLinks = false) {
    std::set<std::string> paths;
    const json tree = stack_->admin("GET", std::string("/spheres/") + kBox + "/tree");
    for (const auto& entry : tree.at("items")) {
      const int type = entry["type"].get<int>();
      // The links have types above 3, so by default the result is what a sync should see, and
      // withLinks adds the rest.
      if (withLinks || type <= 3) paths.insert(entry["path"].get<std::string>());
    }
    return paths;
  }
  template <typename Call>
  static Failure failureOf(Call&& call) {
    try {
      call();
    } catch (const Failure& failure) {
      return failure;
    }
    return Failure("none", "<no failure>");
  }

  LocalStack* stack_ = nullptr;
  CallContext context_;
  SyncState state_;
  RemoteResources resources_;
  // Declared after state_ and resources_ because members are initialised in declaration order and
  // this one is built from both. It is also destroyed before them.
  RemoteTree remote_{stopCheckOf(state_), resources_};
};

TEST_F(RemoteSide, TheRemoteTreeHoldsEveryFileDraftAndFolderAndNoLink) {
  item("/Projects/2024/Q1/budget.xlsx", "file", {{"content", "numbers"}});
  item("/Projects/2024/Q1/notes", "draft");
  item("/Projects/2024/Q2", "folder");  // empty
  item("/Projects/2023/summary.pdf");
  item("/Projects/site", "external_link", {{"url", "https://example.test"}});
  item("/Projects/2024/Q1/shortcut", "internal_link", {{"url", "https://localhost:8443/x"}});
  item("/Links only/far", "external_link", {{"url", "https://example.test"}});
  item("/readme.txt", "file", {{"content", "top"}});

  // The six folders are Projects, 2024, Q1, Q2, 2023 and "Links only". The empty Q2 costs a
  // request too, since only asking shows that it is empty.
  ListingStats stats;
  const std::vector<ResourceNode> list = remote_.getAllBoxResources(kBox, context_, &stats);
  // Every folder before its contents.
  std::set<std::int64_t> seen;
  for (const auto& node : list) {
    // Top-level nodes have no parent_id and are skipped. For the others the parent's id must
    // already have been seen.
    if (node.parent_id) {
      EXPECT_TRUE(seen.count(*node.parent_id)) << node.name << " before its folder";
    }
    seen.insert(node.id);
    EXPECT_TRUE(isSyncable(node.type)) << node.name;
  }
  // One request for the box and one per folder.
  EXPECT_EQ(stats.requests, 1u + 6u);

  const ResourceTree tree = remote_.buildRemoteTree(kBox, context_);
  EXPECT_EQ(tree.type(), TreeType::Remote);
  std::set<std::string> paths;
  tree.walk([&](const ResourceNode& node) {
    paths.insert(node.relativePath);
    EXPECT_EQ(node.localId, 0);
    EXPECT_EQ(node.sphereExternalId(), kBox);
    return true;
  });
  // The expected set comes from the platform's own tree through the admin API, so a mistake in the
  // client's listing cannot hide in both sides.
  EXPECT_EQ(paths, platformPaths());
  // The folder stays although its only item is a link: dropping links must not drop the folder
  // that holds them.
  EXPECT_TRUE(paths.count("/Links only"));
  EXPECT_FALSE(paths.count("/Projects/site"));
}

TEST_F(RemoteSide, ATopLevelOfLinksOnlyGivesAnEmptyTree) {
  item("/far", "external_link", {{"url", "https://example.test"}});
  item("/near", "internal_link", {{"url", "https://localhost:8443/y"}});
  // Proves that both links exist, so the empty tree below comes from filtering and not from a
  // failed setup.
  ASSERT_EQ(platformPaths(true).size(), 2u);
  EXPECT_TRUE(remote_.buildRemoteTree(kBox, context_).empty());
}

TEST_F(RemoteSide, AFolderAnswerWithoutChildrenCountsAsEmpty) {
  const auto empty = item("/Empty", "folder");
  const auto other = item("/Other", "folder");
  item("/Other/file.txt");
  // Two forms of a missing list are covered: here the result has no "children" key at all, and in
  // the next rule the key is there but null.
  fault({{"method", "GET"}, {"path_prefix", childrenPath(empty)}, {"status", 200}, {"body", json{{"result", json::object()}}}});
  fault({{"method", "GET"}, {"path_prefix", childrenPath(other)}, {"status", 200}, {"body", json{{"result", {{"children", nullptr}}}}}});
  const ResourceTree tree = remote_.buildRemoteTree(kBox, context_);
  // Only the two folders count. "/Other/file.txt" exists on the platform, but the replaced answer
  // hides it.
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_THAT(tree.childIds(empty), IsEmpty());
  EXPECT_THAT(tree.childIds(other), IsEmpty());
  // Both rules are used up, which shows that the two folders were really asked for and the
  // replaced answers were read.
  EXPECT_THAT(faults(), IsEmpty());
}

TEST_F(RemoteSide, ReceivedNamesAreDecomposed) {
  const auto folder = item("/Caf\xC3\xA9", "folder");
  const auto file = item("/Caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt");
  // The items are created with the single code point C3 A9; the client must give the letter "e"
  // followed by the combining accent CC 81.
  const std::string cafe = "Cafe\xCC\x81";
  const std::string resume = "re\xCC\x81sume\xCC\x81";

  const auto list = remote_.getAllBoxResources(kBox, context_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, cafe);
  EXPECT_EQ(list[1].name, resume);
  EXPECT_EQ(resources_.get(file, context_).name, resume);
  // The new name is sent composed as well, so this checks the answer to an update, after the
  // listing and the single get.
  EXPECT_EQ(resources_.update(file, moveBody(folder, "na\xC3\xAFve"), context_).name, "nai\xCC\x88ve");

  // A folder node made by hand, with the path already decomposed: the children's relative paths
  // are built on the relativePath given here.
  ResourceNode top;
  top.id = folder;
  top.type = BoxResourceType::BOX_DIR;
  top.relativePath = "/" + cafe;
  top.setSphereExternalId(kBox);
  const auto below = remote_.getAllBoxResourcesChildren(top, context_);
  ASSERT_EQ(below.size(), 1u);
  // The rename gave only the base name; the extension is kept and appears again in the path.
  EXPECT_EQ(below[0].relativePath, "/" + cafe + "/nai\xCC\x88ve.txt");
}

TEST_F(RemoteSide, CreatingAndDeletingAtTheTopOfTheBox) {
  const auto file = std::filesystem::temp_directory_path() / ("tessary-remote-" + std::to_string(::getpid()) + ".txt");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the upload reads it.
  std::ofstream(file) << "top content";
  ResourceNode node;
  node.name = "top";
  node.ext = "txt";
  node.type = BoxResourceType::BOX_FILE;
  node.setSphereExternalId(kBox);
  // The upload has to come first: its answer supplies the url and id that the node needs before
  // creationBody turns it into a resource.
  const json uploaded = resources_.postUploadBoxResource(node, {file.string(), kBox, "top.txt", std::nullopt}, context_);
  node.url = uploaded.at("url").get<std::string>();
  node.cloudfile_id = uploaded.at("id");
  // From here on the resources refer to the uploaded content, so the local file is no longer
  // needed.
  std::filesystem::remove(file);

  const ResourceNode created = resources_.postBoxResources(kBox, creationBody(node), context_);
  // The client shows the top of the box as an absent parent, while the admin API uses 0.
  EXPECT_EQ(created.parent_id, std::nullopt);
  const json onPlatform = stack_->admin("GET", std::string("/spheres/") + kBox + "/resource?path=/top.txt");
  EXPECT_EQ(onPlatform["id"], created.id);
  EXPECT_EQ(onPlatform["parent_id"], 0);  // the admin tree's form of the top
  // "top content" is 3 + 1 + 7 = 11 bytes, the same count the download returns at the end.
  EXPECT_EQ(onPlatform["size"], 11);

  const auto folder = item("/Sub", "folder");
  // The copy keeps the url and cloudfile_id, so one upload backs two resources. Deleting the first
  // must leave the second listed and its content downloadable.
  ResourceNode sub = node;
  sub.parent_id = folder;
  const ResourceNode inside = resources_.postBoxResources(kBox, creationBody(sub), context_);
  EXPECT_EQ(inside.parent_id, folder);

  // A deletion is sent as an update whose body marks it, and the answer is the resource with
  // is_deleted set.
  const ResourceNode deleted = resources_.update(created.id, deletionBody(std::nullopt), context_);
  EXPECT_TRUE(deleted.is_deleted);
  EXPECT_EQ(platformPaths(), (std::set<std::string>{"/Sub", "/Sub/top.txt"}));

  // The content downloads through the resource's url to the caller's path.
  const auto target = std::filesystem::temp_directory_path() / ("tessary-remote-dl-" + std::to_string(::getpid()));
  EXPECT_EQ(resources_.getAttachment(inside.url, target, context_), 11u);
  std::filesystem::remove(target);
}

TEST_F(RemoteSide, ACancellationBetweenTwoRequestsEndsTheListing) {
  const auto first = item("/A", "folder");
  item("/A/a.txt");
  const auto second = item("/B", "folder");
  // The first folder's listing is held long enough for the user to switch the box off; the
  // second folder's must then never be asked for.
  fault({{"method", "GET"}, {"path_prefix", childrenPath(first)}, {"delay_ms", 1500}});
  // This rule is a tripwire: a request for the second folder would use it up and change the
  // failure to a fetch error.
  const auto untouched = fault({{"method", "GET"}, {"path_prefix", childrenPath(second)}, {"status", 500}});

  // Runs on its own thread because the call blocks on the delayed answer while the test changes
  // the box.
  auto listing = std::async(std::launch::async, [&] { return remote_.getAllBoxResources(kBox, context_); });
  // The delayed request has arrived once its rule is used up.
  while (faults().size() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  state_.updateBox(kBox, [](BoxState& box) { box.mode = SyncMode::CANCELLATION_REQUESTED; });
  // Taken after the switch to CANCELLATION_REQUESTED, so later differences could only come from
  // the listing.
  const BoxState before = *state_.getBox(kBox);

  // get() rethrows on this thread what the listing threw on its own.
  const Failure failure = failureOf([&] { listing.get(); });
  EXPECT_EQ(failure.name(), "SyncError");
  EXPECT_EQ(failure.message(), "Cancellation requested by user");
  EXPECT_EQ(failure.data(), (json{{"externalId", kBox}}));
  // The listing only reads: the control that ends the pass turns the box off.
  const BoxState box = *state_.getBox(kBox);
  EXPECT_EQ(box.mode, SyncMode::CANCELLATION_REQUESTED);
  EXPECT_EQ(box.status, before.status);
  EXPECT_EQ(box.dirty, before.dirty);
  ASSERT_EQ(faults().size(), 1u);
  // The rule left over is the second folder's, so its listing was never requested.
  EXPECT_EQ(faults()[0]["id"], untouched);
}

TEST_F(RemoteSide, AFailedListingAtAnyDepthFailsTheWholePass) {
  item("/Top/Mid/Deep/lost.txt");
  item("/Top/Mid/Sibling/kept.txt");
  item("/Top/Mid2/kept.txt");
  const auto deep = stack_->admin("GET", std::string("/spheres/") + kBox + "/resource?path=/Top/Mid/Deep")["id"].get<std::int64_t>();
  // Each rule holds only the answer; the method and path are added in the loop. An empty message
  // means that the text is not checked.
  const struct {
    json rule;
    std::string name, message;
  } cases[] = {
      {{{"status", 500}}, "FetchError", "Failed to fetch"},
      {{{"status", 200}, {"body", json{{"error", {{"message", "error-resource-restricted"}}}}}}, "FetchError",
       "error-resource-restricted"},
      // A reused connection that closes is tried once more on a new one: both are dropped.
      {{{"drop", true}, {"count", 2}}, "HttpError", ""},
  };
  for (const auto& c : cases) {
    json rule = c.rule;
    rule["method"] = "GET";
    rule["path_prefix"] = childrenPath(deep);
    fault(rule);
    // Stays empty if the build throws, which shows that no partial tree reaches the caller.
    std::optional<ResourceTree> tree;
    const Failure failure = failureOf([&] { tree = remote_.buildRemoteTree(kBox, context_); });
    EXPECT_EQ(failure.name(), c.name) << rule;
    if (!c.message.empty()) {
      EXPECT_EQ(failure.message(), c.message);
    }
    EXPECT_FALSE(tree.has_value());
    // Shows that the fault was hit, twice for the dropped connection, and that no rule leaks into
    // the next case.
    EXPECT_THAT(faults(), IsEmpty());
  }
  // Without the fault the same box lists whole.
  EXPECT_EQ(remote_.buildRemoteTree(kBox, context_).size(), 8u);
}

TEST_F(RemoteSide, ItemsThatCannotBePlacedAreLeftOutWithTheirContents) {
  const auto folder = item("/Box", "folder");
  item("/Box/fine.txt");
  const json sphere = {{"external_id", kBox}};
  // Defaults describe a well-formed folder inside "/Box"; each entry overrides only the fields
  // that make it differ.
  const auto listed = [&](json fields) {
    json resource = {{"ext", ""}, {"type", 1}, {"parent_id", folder}, {"size", 0}, {"sphere", sphere}};
    resource.update(fields);
    return resource;
  };
  // What a faulty listing could hold: only "fine" and "ok" have a place in the box folder.
  const json children = json::array({
      listed({{"id", 9001}, {"name", ".."}}),
      listed({{"id", 9002}, {"name", "a/b"}}),
      listed({{"id", 9003}, {"name", "elsewhere"}, {"parent_id", 424242}}),
      listed({{"id", 9004}, {"name", "x"}, {"ext", "/etc"}, {"type", 2}}),
      listed({{"id", 9005}, {"name", "fine"}, {"ext", "txt"}, {"type", 2}}),
      listed({{"id", 9006}, {"name", "ok"}}),
      listed({{"id", folder}, {"name", "itself"}}),
  });
  // The entries fail in different ways: a name of "..", a slash in the name or the extension, a
  // parent other than the folder asked for, and the folder listed as its own child.
  fault({{"method", "GET"}, {"path_prefix", childrenPath(folder)}, {"status", 200}, {"body", json{{"result", {{"children", children}}}}}});
  // Only "ok" may be listed further (rules match in the order they were added); a listing of
  // any left-out folder would fail the pass.
  fault({{"method", "GET"}, {"path_prefix", childrenPath(9006)}, {"status", 200}, {"body", json{{"result", json::object()}}}});
  // The prefix covers ids 9001 to 9006, and a count of -1 keeps the rule from being used up.
  fault({{"method", "GET"}, {"path_prefix", "/api/boxresources/900"}, {"status", 500}, {"count", -1}});

  ListingStats stats;
  const ResourceTree tree = ResourceTree::fromRemoteList(remote_.getAllBoxResources(kBox, context_, &stats));
  std::set<std::string> paths;
  tree.walk([&](const ResourceNode& node) {
    paths.insert(node.relativePath);
    return true;
  });
  EXPECT_EQ(paths, (std::set<std::string>{"/Box", "/Box/fine.txt", "/Box/ok"}));
  // The three requests are for the box, "/Box" and "/Box/ok".
  EXPECT_EQ(stats.requests, 3u);
}

TEST_F(RemoteSide, StoredRightsAreUsedWithoutARequest) {
  const std::string rightsPath = std::string("/api/me/spheres/") + kBox + "/rights";
  // Built over state_, so what SphereRights stores can be read back through state_.getBox.
  KeptState kept(state_);
  SphereRights rights(kept, resources_);
  // Nothing is stored yet, so this first call asks the platform and keeps the answer.
  EXPECT_EQ(rights.getCachedSphereRights(kBox, context_), std::vector<std::string>{"ADMIN"});
  EXPECT_EQ(state_.getBox(kBox)->sphereRights, std::vector<std::string>{"ADMIN"});

  // Any rights request from here on would fail; the cached answer sends none.
  stack_->admin("POST", std::string("/spheres/") + kBox + "/members", {{"login", "demo"}, {"roles", {"MEMBER"}}});
  const auto trap = fault({{"method", "GET"}, {"path_prefix", rightsPath}, {"status", 500}});
  // The platform now says MEMBER, so getting ADMIN again shows that the stored value was used.
  EXPECT_EQ(rights.getCachedSphereRights(kBox, context_), std::vector<std::string>{"ADMIN"});
  ASSERT_EQ(faults().size(), 1u);
  EXPECT_EQ(faults()[0]["id"], trap);

  // An explicit update asks; a failed one keeps what was stored.
  EXPECT_EQ(failureOf([&] { rights.updateBoxRights(kBox, context_); }).message(), "Failed to fetch");
  EXPECT_EQ(state_.getBox(kBox)->sphereRights, std::vector<std::string>{"ADMIN"});
  // The failed update used up the trap, so this one reaches the platform and replaces the stored
  // rights.
  EXPECT_EQ(rights.updateBoxRights(kBox, context_), std::vector<std::string>{"MEMBER"});
  EXPECT_EQ(state_.getBox(kBox)->sphereRights, std::vector<std::string>{"MEMBER"});

  // A user who has left the sphere gets the platform's refusal.
  stack_->admin("DELETE", std::string("/spheres/") + kBox + "/members/demo?as=alice");
  EXPECT_EQ(failureOf([&] { rights.updateBoxRights(kBox, context_); }).message(), "error-no-permission");
}

}  // namespace
}  // namespace tessary::sync
