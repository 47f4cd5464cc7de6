/*
 * Runs SyncState together with a SyncStore on a real file in a temporary folder, and checks what
 * reaches the disk and what comes back from it. A change to the state is handed to the store,
 * which writes it later: by its timer, at flush, or when it is destroyed. Loading goes the
 * opposite way, from the file through the store into the state. Tests therefore flush or close a
 * store before they read the file or open a second store on it. The store is created before the
 * state that points to it, so it also outlives that state. The last two tests drive the store
 * directly, through its keys and its hook.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/sync/state/sync_state.hpp"
#include "core/sync/state/sync_store.hpp"
#include "core/sync/model/resource_node_json.hpp"

namespace tessary::sync {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Binary mode keeps the bytes as they are, which the exact comparisons need. A file that cannot be
// opened reads as an empty text.
std::string read(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a store
// can read the file right after. The folder must already exist, since a stream does not create it.
void write(const stdfs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

// Gives each test its own temporary folder and one worker thread for the store. Stores and states
// are locals of the test bodies, so they are gone before TearDown runs.
class SyncStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters in place, so it needs a mutable string,
    // and the result is read from the same variable.
    std::string pattern = (stdfs::temp_directory_path() / "sync-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    // The "app" folder is not created here. A store has to make it for its first write, and a test
    // that puts a file there beforehand creates it itself.
    file = folder / "app" / ".sync";
  }
  void TearDown() override {
    // Joining first lets work still queued on the pool finish before its folder is removed.
    pool.join();
    stdfs::remove_all(folder);
  }

  // The folder must exist when this is called, because directory_iterator throws for a missing
  // one.
  std::vector<stdfs::path> setAsideFiles() const {
    std::vector<stdfs::path> found;
    for (const auto& entry : stdfs::directory_iterator(file.parent_path()))
      if (entry.path().filename().string().starts_with(".sync.corrupt-")) found.push_back(entry.path());
    return found;
  }

  asio::thread_pool pool{1};
  stdfs::path folder;
  stdfs::path file;
};

// A resource as the platform sends it, with members the engine never reads.
const json kPlatformResource = {
    {"id", 41},
    {"parent_id", nullptr},
    {"name", "budget"},
    {"ext", "xlsx"},
    {"type", 2},
    {"size", 1234},
    {"cloudfile_id", "cf-9"},
    {"url", "https://localhost:8443/files/9"},
    {"version", {{"major", 2}, {"minor", 1}, {"label", "v2.1"}}},
    {"is_deleted", false},
    {"is_locked", true},
    {"isRestricted", false},
    {"hasLockedParents", false},
    {"hasDeletedParents", false},
    {"owner", {{"login", "ann"}, {"avatar", nullptr}, {"fullName", "Ann"}, {"id", 7}}},
    {"sphere", {{"external_id", "lv1bl6"}, {"logo", nullptr}, {"color_theme", {{"hexa", "#fff"}}}, {"name", "Q&A"}}},
    {"created_at", 1700000000},
    {"updated_at", 1700000500},
    {"is_bookmarked", true},
    {"mime_type", "application/vnd.ms-excel"},
    {"tags", {"a", {{"deep", nullptr}}}},
};

TEST_F(SyncStoreTest, BoxRoundTripKeepsEveryPlatformMember) {
  // These fields are set away from their defaults, so one that is lost on the way to the file or
  // back breaks the equality at the end.
  BoxState original;
  original.name = "Q&A: 2024";
  original.status = SyncStatus::ERROR;
  original.mode = SyncMode::FORCED;
  original.dirty = true;
  original.updatedAt = 1718000000000;
  original.processCounter = 2;
  // Rights are kept as text, so a value such as SOMETHING_NEW has to survive the round trip as
  // well.
  original.sphereRights = std::vector<std::string>{"ADMIN", "SOMETHING_NEW"};
  ResourceNode folder_node = resourceNodeFromJson({{"id", 40}, {"name", "Reports"}, {"type", 1}, {"parent_id", nullptr}});
  folder_node.localId = 900;
  original.tree.edit().add(folder_node);
  ResourceNode node = resourceNodeFromJson(kPlatformResource);
  // The sample has a null parent. Placing it under folder 40 before the add gives it the path
  // "/Reports/budget.xlsx", which is expected below though it is not set here.
  node.parent_id = 40;
  node.localId = 901;
  node.localSize = 1200;
  // This number is above 2^53, about 9.0e15, so reading it back through a double would lose its
  // last digits and break the equality.
  node.localModifiedAtNs = 1718000000123456789;
  original.tree.edit().add(node);

  {
    SyncStore store(file, pool.get_executor());
    SyncState state(&store);
    state.setBox("lv1bl6", original);
    state.flush();

    const json written = json::parse(read(file));
    // The file has one top-level member, "boxes"; operations and other memory-only data add none.
    ASSERT_EQ(written.size(), 1u);
    const json& stored = written.at("boxes").at("lv1bl6").at("tree").at(0).at("children").at(0);
    for (const auto& [key, value] : kPlatformResource.items()) {
      // The parent was changed from null to 40 above, so the sample's value no longer applies.
      if (key == "parent_id") continue;
      EXPECT_EQ(stored.at(key), value) << key;
    }
    EXPECT_EQ(stored.at("relativePath"), "/Reports/budget.xlsx");
    EXPECT_EQ(stored.at("localId"), 901);
    EXPECT_EQ(stored.at("localSize"), 1200);
  }

  SyncStore store(file, pool.get_executor());
  SyncState state(&store);
  ASSERT_TRUE(state.loadBoxesFromStore());
  const auto loaded = state.getBox("lv1bl6");
  ASSERT_TRUE(loaded);
  // Covers the box fields and the whole tree, including what the member checks on the written text
  // leave out, such as localModifiedAtNs.
  EXPECT_EQ(*loaded, original);
  EXPECT_EQ(loaded->tree->find(41)->ownerLogin(), "ann");
  EXPECT_EQ(loaded->tree->find(41)->version->major, 2);
}

TEST_F(SyncStoreTest, FileIsReplacedWholeAndPrivate) {
  SyncStore store(file, pool.get_executor());
  SyncState state(&store);
  // False means that there was no file. A file that exists but cannot be used gives true, as a
  // later test shows.
  EXPECT_FALSE(state.loadBoxesFromStore()) << "a first start has no file";
  state.setBox("a", BoxState{});
  state.flush();
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits. 0600 leaves read and write for the owner and nothing for
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const json written = json::parse(read(file));
  // Spells out the record of a default box. sphereRights and storage do not appear, so unset
  // rights and the full storage add no members.
  EXPECT_EQ(written, json::parse(R"({"boxes":{"a":{"tree":[],"name":"","status":0,"mode":0,"dirty":false,"updatedAt":0,"processCounter":0}}})"));
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(file.parent_path()), stdfs::directory_iterator()), 1);
}

TEST_F(SyncStoreTest, WritesAreCoalescedAndEndInTheLastState) {
  {
    // An interval no test outlasts: the timer writes at most once, the exit writes the rest.
    SyncStore store(file, pool.get_executor(), std::chrono::hours(1));
    SyncState state(&store);
    for (int i = 0; i < 200; ++i) {
      BoxState b;
      b.name = "name " + std::to_string(i);
      state.setBox("a", b);
    }
    state.unsyncBoxes();
    state.setBoxOperations("a", BoxOperations{});  // memory only
    // At most 1 and not exactly 1: whether the timer has already made its first write depends on
    // the thread. Leaving the block destroys the store, which writes what is pending, so the file
    // must be read after it.
    EXPECT_LE(store.writeCount(), 1u);
  }
  const json written = json::parse(read(file));
  EXPECT_EQ(written["boxes"]["a"]["name"], "name 199");

  // Without any flush the timer alone brings the file to the last state.
  SyncStore store(file, pool.get_executor(), 0ms);
  SyncState state(&store);
  BoxState b;
  b.name = "timer";
  state.setBox("a", b);
  // Waits up to 2000 times 5 ms, ten seconds in all, and stops as soon as a write is counted.
  // There is no flush here, as that would hide a timer that does not fire.
  for (int i = 0; i < 2000 && store.writeCount() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(json::parse(read(file))["boxes"]["a"]["name"], "timer");
}

TEST_F(SyncStoreTest, OperationsAndCountersNeverWriteTheFile) {
  SyncStore store(file, pool.get_executor(), std::chrono::hours(1));
  SyncState state(&store);
  state.setBox("a", BoxState{});
  state.flush();
  // Taken after the flush, so the write for setBox is already counted and any later increase would
  // come from the calls below.
  const auto writes = store.writeCount();
  const std::string before = read(file);
  state.setBoxOperations("a", BoxOperations{});
  state.resetBoxOperations("a");
  // The counter is part of the box's record, yet counting does not mark the file as changed, so
  // the flush below has nothing to write. A new value reaches the file with the next write made
  // for another reason.
  state.incrementProcessCounterForBox("a");
  state.flush();
  EXPECT_EQ(store.writeCount(), writes);
  EXPECT_EQ(read(file), before);
}

TEST_F(SyncStoreTest, ClearLeavesAnEmptyObject) {
  SyncStore store(file, pool.get_executor());
  SyncState state(&store);
  state.setBox("a", BoxState{});
  state.unsyncBoxes();
  // Clearing comes after two changes that may still be pending. The flush must then write the
  // empty object and not bring those boxes back.
  store.clearSyncStore();
  state.flush();
  EXPECT_EQ(read(file), "{}");
}

// A full box's record stays byte for byte what it was before boxes had a storage; an on-demand
// box's says so, and both read back through the store and through the JSON path.
TEST_F(SyncStoreTest, StorageIsKeptOnlyForAnOnDemandBox) {
  BoxState full;
  full.name = "Full";
  BoxState onDemand = full;
  onDemand.name = "Lazy";
  onDemand.storage = BoxStorage::onDemand;
  {
    SyncStore store(file, pool.get_executor());
    SyncState state(&store);
    state.setBox("full1", full);
    state.setBox("lazy1", onDemand);
    state.flush();
  }
  const std::string text = read(file);
  // Searches the raw text instead of parsed JSON, since parsing would hide a change in member
  // order or spacing. The closing brace right after processCounter proves that no storage member
  // follows.
  EXPECT_NE(text.find(R"("full1":{"tree":[],"name":"Full","status":0,"mode":0,"dirty":false,"updatedAt":0,"processCounter":0})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("processCounter":0,"storage":"onDemand"})"), std::string::npos) << text;

  SyncStore store(file, pool.get_executor());
  SyncState state(&store);
  ASSERT_TRUE(state.loadBoxesFromStore());
  EXPECT_EQ(state.getBox("full1")->storage, BoxStorage::full);
  EXPECT_EQ(state.getBox("lazy1")->storage, BoxStorage::onDemand);
  EXPECT_EQ(boxStateFromJson(toJson(onDemand)), onDemand);
  // The word "full" is accepted on reading although it is not written. The next line shows that
  // the spelling must match exactly: "ondemand" with a small d throws.
  EXPECT_EQ(boxStateFromJson(json{{"storage", "full"}}).storage, BoxStorage::full);
  EXPECT_THROW(boxStateFromJson(json{{"storage", "ondemand"}}), json::exception);
}

TEST_F(SyncStoreTest, UnusableFileStartsEmptyAndIsKeptAside) {
  // The cases fail at different depths: the text itself, the type of a member, the range of a
  // value, an item deep in the tree. In the last one the boxes are sound and the error comes after
  // them, so nothing may be kept until the whole text has been read.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"truncated", R"({"boxes":{"a":{"tree":[{"id":1,)"},
      {"not JSON", "\x01\x02garbage"},
      {"not an object", "[1,2]"},
      {"boxes of the wrong type", R"({"boxes":[]})"},
      {"status as text", R"({"boxes":{"a":{"status":"2"}}})"},
      {"status out of range", R"({"boxes":{"a":{"status":9}}})"},
      {"storage unknown", R"({"boxes":{"a":{"storage":"cloud"}}})"},
      {"storage not a text", R"({"boxes":{"a":{"storage":1}}})"},
      {"node id as text", R"({"boxes":{"a":{"tree":[{"id":"x"}]}}})"},
      {"tree not a list", R"({"boxes":{"a":{"tree":{}}}})"},
      {"box not an object", R"({"boxes":{"a":3}})"},
      {"item not an object", R"({"boxes":{"a":{"tree":[1]}}})"},
      {"children not a list", R"({"boxes":{"a":{"tree":[{"id":1,"type":1,"children":5}]}}})"},
      {"deep item id as text", R"({"boxes":{"a":{"tree":[{"id":1,"type":1,"children":[{"id":"x"}]}]}}})"},
      {"text after the object", R"({"boxes":{}} x)"},
      {"an item's name not UTF-8", "{\"boxes\":{\"a\":{\"tree\":[{\"id\":1,\"name\":\"\xC0\xAF\"}]}}}"},
      {"a comma after the last item", R"({"boxes":{"a":{"tree":[{"id":1},]}}})"},
      {"a number too large for a double", R"({"boxes":{"a":{"tree":[{"id":1,"size":1e999}]}}})"},
      {"a kept member cut short", R"({"boxes":{"a":{"tree":[{"id":1,"owner":{"login":"x",}}]}}})"},
      {"a control character in a name", "{\"boxes\":{\"a\":{\"tree\":[{\"id\":1,\"name\":\"a\tb\"}]}}}"},
      {"broken text after the boxes", R"({"boxes":{},"other":[1,]})"},
  };
  for (const auto& [what, content] : cases) {
    // Starting from an empty folder makes the count of exactly one file set aside hold for each
    // case on its own.
    stdfs::remove_all(file.parent_path());
    stdfs::create_directories(file.parent_path());
    write(file, content);
    SyncStore store(file, pool.get_executor());
    SyncState state(&store);
    // True even though nothing was usable, because a file was there. The caller sees the
    // difference from a first start only in this result, since the state is empty in both cases.
    EXPECT_TRUE(state.loadBoxesFromStore()) << what;
    EXPECT_TRUE(state.getBoxes().empty()) << what;
    const auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u) << what;
    // The bytes are compared with the original content, so the old data stays available unchanged
    // under the new name.
    EXPECT_EQ(read(aside[0]), content) << what;
    EXPECT_FALSE(stdfs::exists(file)) << what;
    // The next write starts a fresh file.
    state.setBox("b", BoxState{});
    state.flush();
    EXPECT_TRUE(json::parse(read(file))["boxes"].contains("b")) << what;
  }
}

// Loading reads the file as it stands: nested contents at any depth, the boxes in the file's
// order, the store's other members kept, and no write until something changes.
TEST_F(SyncStoreTest, LoadingKeepsTheFileAsItIsUntilAChange) {
  stdfs::create_directories(file.parent_path());
  const std::string content =
      R"({"first":{"kept":[1,{"x":null}]},"boxes":{"zz":{"tree":[{"id":1,"type":1,"name":"A","relativePath":"/A",)"
      R"("children":[{"id":2,"parent_id":1,"type":1,"name":"B","relativePath":"/A/B","children":[{"id":3,"parent_id":2,)"
      R"("type":2,"name":"c","ext":"txt","relativePath":"/A/B/c.txt","note":"as received","children":null}]}]}],)"
      R"("name":"Zed","status":2},"aa":{"tree":[],"name":"Ay"}},"last":"end"})";
  write(file, content);
  {
    // With an interval of zero, a change wrongly left pending by the load would be written almost
    // at once, so the 50 ms pause below is enough to reveal it.
    SyncStore store(file, pool.get_executor(), 0ms);
    SyncState state(&store);
    ASSERT_TRUE(state.loadBoxesFromStore());
    const Boxes boxes = state.getBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    // "zz" comes before "aa" in the file, so a container sorted by key would fail here.
    EXPECT_EQ(boxes.begin()->first, "zz") << "the file's order";
    const BoxState& zed = *boxes.find("zz");
    EXPECT_EQ(zed.name, "Zed");
    EXPECT_EQ(zed.status, SyncStatus::SYNCED);
    ASSERT_EQ(zed.tree->size(), 3u);
    EXPECT_EQ(zed.tree->parentOf(3)->id, 2);
    EXPECT_EQ(zed.tree->find(3)->relativePath, "/A/B/c.txt");
    // Only the unknown member ends up in extra. Known ones such as "ext" go to fields of their
    // own, and the null children leave no trace.
    EXPECT_EQ(zed.tree->find(3)->extra.value(), json({{"note", "as received"}}));
    EXPECT_EQ(boxes.find("aa")->name, "Ay");
    std::this_thread::sleep_for(50ms);
    state.flush();
    EXPECT_EQ(store.writeCount(), 0u);
    EXPECT_EQ(read(file), content);

    // Only "aa" changes, but the file is written anew as a whole, so the other box and the members
    // "first" and "last" must be carried over from what was loaded.
    state.updateBox("aa", [](BoxState& box) { box.name = "Ay!"; });
    state.flush();
  }
  const json written = json::parse(read(file));
  EXPECT_EQ(written["first"], json::parse(R"({"kept":[1,{"x":null}]})"));
  EXPECT_EQ(written["last"], "end");
  EXPECT_EQ(written["boxes"]["aa"]["name"], "Ay!");
  EXPECT_EQ(written["boxes"]["zz"]["tree"][0]["children"][0]["children"][0]["note"], "as received");
}

// The tree read as the file is parsed is the one the nested list describes, in the cases where
// the order of reading matters: an id met twice (the first placed, level by level, wins and the
// other goes with its contents), a list given twice or then null, a member after the list.
TEST_F(SyncStoreTest, ATreeReadAsParsedIsTheNestedListsTree) {
  struct Case {
    const char* what;
    const char* tree;
  };
  // In the first case the top-level 5 wins over the one inside 1, so B keeps its child 6 and A
  // ends up empty. In the second, child 3 stays and 2 is gone; in the third, A has no children. In
  // the fourth, the children are read before the name "late" of their parent is known.
  const std::vector<Case> cases = {
      {"an id met again deeper and at the top",
       R"([{"id":1,"type":1,"name":"A","children":[{"id":5,"parent_id":1,"name":"inner","children":null}]},)"
       R"({"id":5,"type":1,"name":"B","children":[{"id":6,"parent_id":5,"name":"y"}]}])"},
      {"a list named twice keeps the last",
       R"([{"id":1,"type":1,"name":"A","children":[{"id":2,"parent_id":1,"name":"first"}],)"
       R"("children":[{"id":3,"parent_id":1,"name":"second"}]}])"},
      {"a list then null",
       R"([{"id":1,"type":1,"name":"A","children":[{"id":2,"parent_id":1,"name":"gone"}],"children":null}])"},
      {"a member after the list",
       R"([{"id":1,"type":1,"children":[{"id":2,"parent_id":1,"type":1,"name":"x","children":[{"id":4,"parent_id":2,"name":"z"}]}],"name":"late"},)"
       R"({"id":3,"name":"after"}])"},
  };
  stdfs::create_directories(file.parent_path());
  for (const auto& c : cases) {
    // The three closing braces end box "b", "boxes" and the outer object, so each case supplies
    // just the list.
    write(file, std::string(R"({"boxes":{"b":{"name":"B","tree":)") + c.tree + "}}}");
    SyncStore store(file, pool.get_executor(), 0ms);
    SyncState state(&store);
    ASSERT_TRUE(state.loadBoxesFromStore()) << c.what;
    std::vector<ResourceNode> nested;
    // Builds the expected tree the slower way: the JSON library parses the whole list first,
    // keeping the last of two equal keys, and fromTree places the nodes afterwards.
    for (const json& item : json::parse(c.tree)) nested.push_back(resourceNodeFromJson(item, nullptr, true));
    EXPECT_EQ(*state.getBox("b")->tree, ResourceTree::fromTree(nested)) << c.what;
  }
}

// A file as another writer may have left it (blanks, a byte order mark, escapes, members in
// any order, numbers where flags are, texts that are null) loads as the library's reading of it
// does, kept values included.
TEST_F(SyncStoreTest, AFileNotWrittenByUsLoadsAsItsJsonReads) {
  const std::string boxes = R"({ "b" : {
      "name" : "B\u00e9", "status" : 2, "sphereRights" : [ "ADMIN" ], "unknown" : { "x" : [ 1.5 ] },
      "tree" : [
        { "type" : 1, "id" : 1, "na\u006de" : "A", "parent_id" : null, "ext" : null, "is_locked" : 1,
          "owner" : { "login" : "ann", "avatar" : null, "fullName" : "Ann \"A\"" },
          "sphere" : { "name" : "S", "external_id" : "b" },
          "children" : [
            { "id" : 2, "parent_id" : 1, "name" : "c", "ext" : "txt", "size" : 12.0, "cloudfile_id" : 5,
              "version" : { "minor" : 1, "major" : 2, "label" : "v2" }, "url" : null,
              "owner" : {"fullName":"Ann \"A\"","avatar":null,"login":"ann"},
              "sphere" : { "external_id" : "b", "name" : "S" },
              "is_deleted" : false, "hasLockedParents" : 0.0, "localId" : 18446744073709551615,
              "mime_type" : "text/plain", "tags" : [ { "t" : null } ], "children" : null }
          ] },
        { "id" : 3, "name" : "top", "type" : 2, "updated_at" : -5, "relativePath" : "/top" }
      ] } })";
  stdfs::create_directories(file.parent_path());
  // The three leading bytes are the UTF-8 byte order mark. They and the mixed line ends must not
  // make the file count as unusable.
  write(file, "\xEF\xBB\xBF\n{ \"boxes\" :\r\n" + boxes + " }\n");
  SyncStore store(file, pool.get_executor());
  SyncState state(&store);
  ASSERT_TRUE(state.loadBoxesFromStore());
  EXPECT_TRUE(setAsideFiles().empty());
  const auto loaded = state.getBox("b");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, boxStateFromJson(json::parse(boxes).at("b")));
  // The kept text has its keys in sorted order without blanks, whatever the file had. That is why
  // the two owners compare equal on the next line.
  EXPECT_EQ(loaded->tree->find(2)->owner.text(), R"({"avatar":null,"fullName":"Ann \"A\"","login":"ann"})");
  EXPECT_EQ(loaded->tree->find(2)->owner, loaded->tree->find(1)->owner);
  // 18446744073709551615 is 2^64 - 1, which becomes -1 as a signed 64-bit number. The reading of
  // the file has to agree with the library's conversion here.
  EXPECT_EQ(loaded->tree->find(2)->localId, -1);
}

// A state larger than the pieces the file is written in comes back whole, and a write leaves
// nothing but the file in its folder.
TEST_F(SyncStoreTest, AStateWrittenInPiecesReadsBackWhole) {
  BoxState box;
  box.name = "large";
  // Makes 40 folders with 200 files each, 8040 nodes in all. Inside the loops, folder and file are
  // counters that hide the fixture's paths of the same names; after them, file is the path again.
  for (std::int64_t folder = 1; folder <= 40; ++folder) {
    box.tree.edit().add(resourceNodeFromJson({{"id", folder}, {"name", "folder " + std::to_string(folder)}, {"type", 1}}));
    for (std::int64_t file = 0; file < 200; ++file) {
      json item = kPlatformResource;
      // File ids run from 1000 to 40199 and cannot meet the folder ids 1 to 40. Folder 2, for
      // example, has the files 2000 to 2199.
      item["id"] = folder * 1000 + file;
      item["parent_id"] = folder;
      item["name"] = "file " + std::to_string(file);
      box.tree.edit().add(resourceNodeFromJson(item));
    }
  }
  {
    SyncStore store(file, pool.get_executor());
    SyncState state(&store);
    state.setBox("big", box);
    state.setBox("small", BoxState{});
    state.flush();
  }
  // Guards the test itself: if the chunk size grew past half of this file, a round trip would no
  // longer prove much about joining pieces, and more nodes would be needed.
  ASSERT_GT(stdfs::file_size(file), 2 * kTextChunk) << "the test needs several pieces";
  EXPECT_EQ(std::distance(stdfs::directory_iterator(file.parent_path()), stdfs::directory_iterator()), 1);
  SyncStore store(file, pool.get_executor());
  SyncState state(&store);
  ASSERT_TRUE(state.loadBoxesFromStore());
  ASSERT_TRUE(state.getBox("big"));
  EXPECT_EQ(*state.getBox("big"), box);
  EXPECT_TRUE(state.getBox("small"));
}

TEST_F(SyncStoreTest, FileWithoutBoxesLeavesTheStateEmpty) {
  stdfs::create_directories(file.parent_path());
  write(file, R"({"other":1})");
  SyncStore store(file, pool.get_executor());
  SyncState state(&store);
  EXPECT_TRUE(state.loadBoxesFromStore());
  EXPECT_TRUE(state.getBoxes().empty());
  // An object without "boxes" is still a valid store file, so it is loaded as empty and stays
  // where it is instead of being set aside.
  EXPECT_TRUE(setAsideFiles().empty());
}

// A write that fails (a folder stands where the file goes) is neither forgotten nor reported as
// done: flush says so, and once the way is clear the store writes the file by itself.
TEST_F(SyncStoreTest, AFailedWriteIsRetriedAndReported) {
  // Creates a folder at the file's own path with another folder inside it, so a file cannot be put
  // in its place.
  stdfs::create_directories(file / "in the way");
  SyncStore store(file, pool.get_executor(), 20ms);
  store.setSyncStoreByKey("boxes", json{{"kept", true}});
  // The change must stay pending after this failure, since it is not set again and the write
  // expected below has to contain it.
  EXPECT_ANY_THROW(store.flush());
  EXPECT_TRUE(stdfs::is_directory(file));

  stdfs::remove_all(file);
  bool written = false;
  // Allows up to 100 times 50 ms, five seconds, for a retry interval of 20 ms. The test does not
  // call flush in the loop, so a file can appear only through the store's own retry.
  for (int i = 0; i < 100 && !written; ++i) {
    std::this_thread::sleep_for(50ms);
    written = stdfs::is_regular_file(file);
  }
  ASSERT_TRUE(written) << "the failed write was not tried again";
  EXPECT_NO_THROW(store.flush());
  EXPECT_EQ(json::parse(read(file)), (json{{"boxes", {{"kept", true}}}}));
}

// What a write records must be durable first: the hook runs before the file is written, and a
// failing hook keeps the change pending like a failed write.
TEST_F(SyncStoreTest, TheHookRunsBeforeEachWriteAndItsFailureKeepsTheChange) {
  SyncStore store(file, pool.get_executor(), 20ms);
  // Both are atomic because the hook can run on the pool's thread, for a timer write, while the
  // test thread reads or changes them.
  std::atomic<int> calls{0};
  std::atomic<bool> failing{true};
  store.setBeforeWrite([&] {
    ++calls;
    // Looks at the file as the hook finds it. If the write came first, "second" would already be
    // there when the hook is called for it.
    EXPECT_FALSE(stdfs::exists(file) && read(file).find("second") != std::string::npos);
    if (failing) throw std::runtime_error("not durable");
  });
  store.setSyncStoreByKey("boxes", json{{"first", true}});
  EXPECT_ANY_THROW(store.flush());
  EXPECT_FALSE(stdfs::exists(file));
  failing = false;
  // Replaces the value under the same key. Whether or not the timer has written the first value
  // since the hook stopped failing, the file must end with the second alone.
  store.setSyncStoreByKey("boxes", json{{"second", true}});
  store.flush();
  // At least one call that failed and one that let the write pass. Timer retries between them can
  // add more, so an exact count would depend on timing.
  EXPECT_GE(calls.load(), 2);
  EXPECT_EQ(json::parse(read(file)), (json{{"boxes", {{"second", true}}}}));
}

}  // namespace
}  // namespace tessary::sync
