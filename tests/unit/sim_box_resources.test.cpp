// The stand-in platform's box rules, driven without HTTP on the small test seed.
#include "box_resources.hpp"
#include "cloudfiles.hpp"
#include "content_store.hpp"
#include "platform_error.hpp"
#include "seed.hpp"
#include "snapshot.hpp"
#include "views.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace tessary::sim {
namespace {

using json = nlohmann::json;
// A fixed time handed to each call, so no result depends on the real clock.
constexpr std::int64_t now = 1'700'000'000;
const std::string public_url = "https://localhost:8443";

// GoogleTest builds a new fixture for each test, so every test starts from the untouched seed and
// may change the state freely.
class SimBox : public ::testing::Test {
protected:
  void SetUp() override {
    // The random number gives each test its own folder, so tests running at once do not share
    // stored content or delete each other's.
    dir_ = std::filesystem::temp_directory_path() /
           ("sim-box-" + std::to_string(std::random_device{}()));
    store_ = std::make_unique<ContentStore>(dir_);
    std::ifstream in(std::string(TESSARY_SIM_SEEDS_DIR) + "/test.json");
    state_ = state_from_seed(json::parse(in), *store_, now);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A missing path is recorded as a failure and 0 is returned, so the test goes on without reading
  // through a null pointer.
  Id id_at(const std::string& path) {
    const Resource* found = box::resolve(state_, "test_box", path);
    EXPECT_NE(found, nullptr) << path;
    return found == nullptr ? 0 : found->id;
  }
  // Joins name and extension the way a user sees them: "plan" and "docx" give "plan.docx", while
  // an item with an empty extension, such as Docs, gets no dot.
  std::vector<std::string> names(const json& listing) {
    std::vector<std::string> out;
    for (const auto& item : listing.at("children")) {
      out.push_back(item.at("name").get<std::string>() +
                    (item.at("ext").get<std::string>().empty() ? "" : "." + item.at("ext").get<std::string>()));
    }
    return out;
  }
  // Stores content for a sphere without tying it to a box item yet, and returns its id. The sphere
  // matters: a box item cannot take content that belongs to another one.
  Id upload(const std::string& sphere, const std::string& bytes) {
    return cloudfiles::add_described(state_, *store_, json{{"content", bytes}}, sphere, "demo", "f", now).id;
  }
  // Turns the outcome into text, so refused and accepted actions fit in one table. Exceptions
  // other than PlatformError pass through and fail the test.
  std::string refusal_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const PlatformError& e) {
      return e.what();
    }
    return "accepted";
  }

  std::filesystem::path dir_;
  std::unique_ptr<ContentStore> store_;
  State state_;
  // Collects the messages of all calls in a test and is not emptied between them, so counts add
  // up.
  Effects effects_;
  // Both actors carry the same flags and differ by name alone; where they are answered
  // differently, the reason lies in what the state holds about them.
  const box::Actor demo_{"demo", true, false};
  const box::Actor alice_{"alice", true, false};
};

TEST_F(SimBox, ListingsHideDeletedItemsAndRestrictedItemsFromUsersWithoutAccess) {
  // The order is checked too. Letter case does not count, so plan.docx comes before Website,
  // unlike in the admin tree below; secret.txt is absent.
  const auto for_demo = names(box::list(state_, demo_, "test_box", public_url));
  EXPECT_EQ(for_demo, (std::vector<std::string>{"Docs", "Locked", "plan.docx", "report.pdf",
                                                "Résumé.txt", "Website"}));
  const auto for_alice = names(box::list(state_, alice_, "test_box", public_url));
  EXPECT_NE(std::find(for_alice.begin(), for_alice.end(), "secret.txt"), for_alice.end());
  // The restricted item still answers by id, flagged.
  const Resource& secret = box::get(state_, demo_, id_at("/secret.txt"));
  EXPECT_TRUE(resource_json(state_, secret, public_url).at("isRestricted").get<bool>());
}

TEST_F(SimBox, ResourceRecordsCarryComputedFlagsAndDownloadUrl) {
  // The lock sits on the folder alone. The child's own is_locked stays false, and hasLockedParents
  // is worked out from the folders above it.
  const json inside = box::children(state_, demo_, id_at("/Locked"), public_url).at("children").at(0);
  EXPECT_TRUE(inside.at("hasLockedParents").get<bool>());
  EXPECT_FALSE(inside.at("is_locked").get<bool>());
  EXPECT_EQ(inside.at("url"), public_url + "/files/" + std::to_string(inside.at("cloudfile_id").get<Id>()));
  EXPECT_TRUE(inside.at("parent_id").is_number());

  const json top = resource_json(state_, box::get(state_, demo_, id_at("/Docs")), public_url);
  // At the top level the parent is null, not 0, and a folder has no content to download, hence no
  // url.
  EXPECT_TRUE(top.at("parent_id").is_null());
  EXPECT_TRUE(top.at("url").is_null());
  EXPECT_EQ(top.at("sphere").at("external_id"), "test_box");
}

TEST_F(SimBox, RefusesChangesThePlatformForbids) {
  const Id readme = id_at("/Docs/readme.txt");
  const Id docs = id_at("/Docs");
  const Id locked_folder = id_at("/Locked");
  const Id inside = id_at("/Locked/inside.txt");
  const Id report = id_at("/report.pdf");  // owned by alice
  const Id secret = id_at("/secret.txt");
  struct Case {
    const char* what;
    box::Actor actor;
    Id id;
    // Filled by position in the table: first the new parent, second the new name, fourth the
    // deletion, fifth the new content. An empty slot asks for no change of that part.
    box::ResourceChange change;
    std::string refusal;
  };
  // Has the same flags as the members, so the refusal hangs on the name alone.
  const box::Actor bob{"nobody", true, false};
  // Two of the lock cases are tried by alice, an ADMIN, to show that her rights do not lift a
  // lock. The last row stores its content while the table is built, so only attaching it can be
  // refused.
  const std::vector<Case> cases = {
      {"rename onto a sibling's name", demo_, readme, {{}, std::string("empty"), {}, {}, {}}, "error-name-already-exists"},
      {"rename inside a locked folder", alice_, inside, {{}, std::string("x"), {}, {}, {}}, "error-resource-locked"},
      {"delete a locked folder", alice_, locked_folder, {{}, {}, {}, true, {}}, "error-resource-locked"},
      {"move into a locked folder", demo_, readme, {locked_folder, {}, {}, {}, {}}, "error-resource-locked"},
      {"rename an item owned by another user", demo_, report, {{}, std::string("mine"), {}, {}, {}}, "error-not-allowed"},
      {"touch a restricted item without access", demo_, secret, {{}, std::string("x"), {}, {}, {}}, "error-resource-restricted"},
      {"move a folder into itself", demo_, docs, {docs, {}, {}, {}, {}}, "error-invalid-parent"},
      {"move under a file", demo_, readme, {report, {}, {}, {}, {}}, "error-invalid-parent"},
      {"name with a slash", demo_, readme, {{}, std::string("a/b"), {}, {}, {}}, "error-invalid-name"},
      {"name '..'", demo_, docs, {{}, std::string(".."), {}, {}, {}}, "error-invalid-name"},
      {"someone outside the sphere", bob, readme, {{}, std::string("x"), {}, {}, {}}, "error-no-permission"},
      {"unknown id", demo_, 999999, {{}, std::string("x"), {}, {}, {}}, "error-resource-not-found"},
      {"content of another sphere", demo_, readme, {{}, {}, {}, {}, upload("alice_only", "x")}, "error-cloudfile-not-found"},
  };
  // All cases run on one state, so a refused change must leave it as it was or the later rows
  // would start from something else.
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of([&] { box::change(state_, c.actor, c.id, c.change, now, effects_); }), c.refusal)
        << c.what;
  }
  EXPECT_TRUE(effects_.messages.empty()) << "a refused change publishes nothing";
  // An ADMIN may rename what others own.
  EXPECT_EQ(refusal_of([&] { box::change(state_, alice_, readme, {{}, std::string("readme2"), {}, {}, {}}, now, effects_); }),
            "accepted");
}

TEST_F(SimBox, CreationChecksParentNameExtensionAndContent) {
  const Id docs = id_at("/Docs");
  // Five bytes, shared by the rows that need content; the size check at the end counts on that
  // length.
  const Id content = upload("test_box", "bytes");
  struct Case {
    const char* what;
    // By position: name, extension, type, parent, content, link address. The rows use type 1 for a
    // folder, 2 for a file and 5 for a link; parent 0 is the top level and content 0 means none.
    box::NewResource request;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"clash in the folder", {"readme", "txt", 2, docs, content, {}}, "error-name-already-exists"},
      {"extension not allowed", {"notes", "md", 2, docs, content, {}}, "error-unallowed-extension"},
      {"file without extension", {"README", "", 2, docs, content, {}}, "error-unallowed-extension"},
      {"file without content", {"new", "txt", 2, docs, 0, {}}, "error-missing-parameter"},
      {"link through the API", {"site", "", 5, 0, 0, "https://x"}, "error-invalid-type"},
      {"into a locked folder", {"x", "txt", 2, id_at("/Locked"), content, {}}, "error-resource-locked"},
      {"under a file", {"x", "txt", 2, id_at("/Docs/readme.txt"), content, {}}, "error-invalid-parent"},
      {"new file", {"new", "TXT", 2, docs, content, {}}, "accepted"},
      {"new folder named like a file", {"folder.d", "ignored", 1, 0, 0, {}}, "accepted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of([&] { box::create(state_, demo_, "test_box", c.request, now, effects_); }), c.refusal)
        << c.what;
  }
  // TXT passes the extension check whatever its case, yet is kept as written, so the path has to
  // use capitals.
  const Resource* created = box::resolve(state_, "test_box", "/Docs/new.TXT");
  ASSERT_NE(created, nullptr);
  // The request names no size and no owner: the size comes from the stored content, the owner from
  // the actor.
  EXPECT_EQ(created->size, 5);
  EXPECT_EQ(created->owner, "demo");
  // A folder needs no content, and the extension sent with it is dropped: it is found as folder.d,
  // not folder.d.ignored.
  EXPECT_NE(box::resolve(state_, "test_box", "/folder.d"), nullptr);
}

TEST_F(SimBox, DeletionLeavesListingsButNotDirectReads) {
  const Id docs = id_at("/Docs");
  const Id readme = id_at("/Docs/readme.txt");
  box::change(state_, demo_, docs, {std::optional<Id>(0), {}, {}, true, {}}, now, effects_);
  // Docs headed the listing before, so Locked moving to the front shows that it is gone.
  EXPECT_EQ(names(box::list(state_, demo_, "test_box", public_url)).front(), "Locked");
  const json folder = resource_json(state_, box::get(state_, demo_, docs), public_url);
  EXPECT_TRUE(folder.at("is_deleted").get<bool>());
  const json child = resource_json(state_, box::get(state_, demo_, readme), public_url);
  // Deleting a folder marks the folder alone. What lies in it keeps its own flag and reports the
  // deletion through hasDeletedParents.
  EXPECT_FALSE(child.at("is_deleted").get<bool>());
  EXPECT_TRUE(child.at("hasDeletedParents").get<bool>());
  // The deleted folder can still be read by id, but its contents can no longer be listed.
  EXPECT_EQ(refusal_of([&] { box::children(state_, demo_, docs, public_url); }), "error-resource-deleted");
  // Deleting again is accepted and announces nothing more.
  const auto announced = effects_.messages.size();
  box::change(state_, demo_, docs, {{}, {}, {}, true, {}}, now, effects_);
  EXPECT_EQ(effects_.messages.size(), announced);
  // A name freed by a deletion can be taken again.
  EXPECT_EQ(refusal_of([&] { box::create(state_, demo_, "test_box", {"Docs", "", 1, 0, 0, {}}, now, effects_); }),
            "accepted");
}

TEST_F(SimBox, NewContentChangesTheCloudfileAndVersionsCount) {
  const Id readme = id_at("/Docs/readme.txt");
  // The id is copied out now, because after the change the record holds the new one.
  const Id before = state_.find_resource(readme)->cloudfile_id;
  const Id fresh = upload("test_box", "new bytes");
  box::change(state_, demo_, readme, {{}, {}, {}, {}, fresh}, now, effects_);
  EXPECT_NE(state_.find_resource(readme)->cloudfile_id, before);
  // "new bytes" is 9 bytes long; the size has to follow the content.
  EXPECT_EQ(state_.find_resource(readme)->size, 9);

  const Id plan = id_at("/plan.docx");  // version 1.2, owned by alice: any member may version it
  const Id v = upload("test_box", "v");
  // The caller expects 1.1 while the item stands at 1.2, so someone else's version would be passed
  // over. The refusal leaves the version alone, which the next call proves by matching 1.2.
  EXPECT_EQ(refusal_of([&] { box::add_version(state_, demo_, plan, box::ExpectedVersion{1, 1}, v, now, effects_); }),
            "error-version-conflict");
  // With the right expectation the minor number goes up by one and the major stays: 1.2 becomes
  // 1.3.
  const Version next = box::add_version(state_, demo_, plan, box::ExpectedVersion{1, 2}, v, now, effects_);
  EXPECT_EQ(next.major, 1);
  EXPECT_EQ(next.minor, 3);
  EXPECT_EQ(state_.find_resource(plan)->cloudfile_id, v);
  // No expected version is given, so a conflict is ruled out and the folder's lock alone causes
  // the refusal, for an ADMIN too.
  EXPECT_EQ(refusal_of([&] { box::add_version(state_, alice_, id_at("/Locked/inside.txt"), std::nullopt, v, now, effects_); }),
            "error-resource-locked");
}

TEST_F(SimBox, EveryChangeAnnouncesItselfWithItsAuthor) {
  const Id readme = id_at("/Docs/readme.txt");
  const Id docs = id_at("/Docs");
  // Parent and name change in a single call, which must give one message, not two: four calls,
  // four messages.
  box::change(state_, demo_, readme, {std::optional<Id>(0), std::string("moved"), {}, {}, {}}, now, effects_);
  // A lock has no event of its own and is announced as an update, whereas a deletion has one.
  box::set_lock(state_, alice_, readme, true, now, effects_);
  box::change(state_, alice_, docs, {{}, {}, {}, true, {}}, now, effects_);
  box::create(state_, demo_, "test_box", {"Fresh", "", 1, 0, 0, {}}, now, effects_);
  ASSERT_EQ(effects_.messages.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"updateBoxResource", "demo"}, {"updateBoxResource", "alice"}, {"deleteBoxResource", "alice"}, {"addBoxResource", "demo"}};
  // Messages are compared in the order of the calls. The outer data holds the event, the inner one
  // the record with the author, who is the actor of that call and not the owner.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json message = json::parse(effects_.messages[i].payload);
    EXPECT_EQ(effects_.messages[i].topic, "sphere-test_box");
    EXPECT_EQ(message.at("data").at("event"), expected[i].first);
    EXPECT_FALSE(message.at("data").contains("action"));
    EXPECT_EQ(message.at("data").at("data").at("author"), expected[i].second);
    EXPECT_EQ(message.at("data").at("data").at("externalId"), "test_box");
  }
  // The message has to carry the name after the change, since listeners learn the new one from it.
  EXPECT_EQ(json::parse(effects_.messages[0].payload).at("data").at("data").at("name"), "moved");
}

TEST_F(SimBox, SnapshotKeepsTheWholeStateAndNoSecretInTheClear) {
  const json snapshot = snapshot_of(state_);
  const std::string text = snapshot.dump();
  // Searches the whole text, so the key is found at any depth; the quotes make it match that exact
  // name and not a longer one containing it.
  EXPECT_EQ(text.find("\"password\""), std::string::npos);
  State reloaded = state_from_snapshot(snapshot);
  // The tree compares paths, sizes and hashes, the listing what demo may see, so access rights
  // have to survive the reload as well.
  EXPECT_EQ(box::tree(reloaded, "test_box"), box::tree(state_, "test_box"));
  EXPECT_EQ(box::list(reloaded, demo_, "test_box", public_url), box::list(state_, demo_, "test_box", public_url));
  // Ids go on where they stopped.
  EXPECT_EQ(box::create(reloaded, demo_, "test_box", {"After", "", 1, 0, 0, {}}, now, effects_).id,
            box::create(state_, demo_, "test_box", {"After", "", 1, 0, 0, {}}, now, effects_).id);
}

TEST_F(SimBox, AdminTreeListsLiveItemsWithPathsAndHashes) {
  const json items = box::tree(state_, "test_box").at("items");
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.at("path"));
  // Sorted by bytes: capitals come before small letters, so /Website precedes /plan.docx, and a
  // folder comes right before its contents. No actor is passed, so the restricted /secret.txt is
  // listed too.
  EXPECT_EQ(paths, (std::vector<std::string>{"/Docs", "/Docs/empty.txt", "/Docs/readme.txt", "/Locked",
                                             "/Locked/inside.txt", "/Résumé.txt", "/Website", "/plan.docx",
                                             "/report.pdf", "/secret.txt"}));
  // Position 1 is /Docs/empty.txt, by the order just checked.
  const json& empty = items.at(1);
  EXPECT_EQ(empty.at("size"), 0);
  // The SHA-256 of zero bytes: an empty file has a hash like any other.
  EXPECT_EQ(empty.at("sha256"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The count alone agrees with the listing, a deleted folder and its contents left out of both.
  EXPECT_EQ(box::live_count(state_, "test_box"), 10U);
  box::change(state_, demo_, id_at("/Docs"), {std::optional<Id>(0), {}, {}, true, {}}, now, effects_);
  EXPECT_EQ(box::live_count(state_, "test_box"), box::tree(state_, "test_box").at("items").size());
  // The ten items less Docs and the two files in it, which are not marked deleted themselves but
  // lie under a deleted folder.
  EXPECT_EQ(box::live_count(state_, "test_box"), 7U);
}

}  // namespace
}  // namespace tessary::sim
