// Tasks against the local stack: each kind of task end to end (the platform's own tree, the box
// folder on disk, the internal tree), failures that leave the others going, cancellation
// between tasks, and download faults that leave nothing half-written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/platform/env.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/state/internal_tree.hpp"
#include "core/sync/state/kept_state.hpp"
#include "core/sync/local/local_tree.hpp"
#include "core/sync/remote/remote_resources.hpp"
#include "core/sync/remote/remote_tree.hpp"
#include "core/sync/state/cancellation.hpp"
#include "core/sync/tasks/task_builders.hpp"
#include "core/sync/tasks/task_execution.hpp"
#include "integration/support/local_stack.hpp"

namespace tessary::sync {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::CallContext;
using testing::LocalStack;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// The external id ties together the platform's box, the entry in the kept state and the folder on
// disk. The folder is looked up through the box's name, "Tasks", so id and name differ here on
// purpose of the lookup being exercised.
constexpr const char* kBox = "tasks_box";

// Gives lower-case hex, two characters per byte, so 32 digest bytes make 64 characters. Tests
// compare the result as text with the platform's sha256 field, so the letter case matters.
std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first, then the low four: byte 0xa7 gives index 10 and then 7, so
    // "a7". The bytes are unsigned, so the shift brings in no sign bits and the index stays within
    // 0 to 15.
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

// By the convention of these tests, from is the item as the source tree shows it and to is the
// recorded item. An addition therefore has only from, a removal or its revert only to, and an
// update both.
Operation operation(TreeType source, OperationType type, std::optional<ResourceNode> from,
                    std::optional<ResourceNode> to) {
  Operation op;
  op.source = source;
  op.type = type;
  op.from = std::move(from);
  op.to = std::move(to);
  return op;
}

// Runs tasks directly, without a detection pass: each test prepares platform, disk and record,
// writes the operations by hand and then compares the three sides. The tasks act as demo, while
// changes by somebody else are made as alice through the stack's admin calls.
class TaskRun : public ::testing::Test {
 protected:
  // The order matters: the stack is emptied before the box is made, the box state exists before
  // the folder is created because the folder's name is looked up in it, and the tasks come last
  // because they are given the folders.
  void SetUp() override {
    stack_ = &LocalStack::get();
    stack_->reset();
    platform::env::write_environment();
    stack_->admin("POST", "/spheres",
                  {{"external_id", kBox}, {"name", "Tasks"}, {"box_enabled", true},
                   {"members", json::array({{{"login", "demo"}, {"roles", {"ADMIN"}}},
                                            {{"login", "alice"}, {"roles", {"MEMBER"}}}})}});
    context_.auth.data.accessToken = stack_->sign_in("demo", "demo");

    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal. Each test gets a directory of its own.
    char pattern[] = "/tmp/tessary-tasks-XXXXXX";
    // A fatal failure here leaves SetUp at once and the test body is not run, so no test works
    // with an empty documents path.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    documents_ = pattern;
    BoxState box;
    box.name = "Tasks";
    // The box is put in the state of a running pass, since no pass is there to do it. The
    // cancellation test moves it out of this state to stop a run.
    box.status = SyncStatus::IN_PROGRESS;
    box.mode = SyncMode::FORCED;
    state_.setBox(kBox, box);
    // The lookup reads state_ at each call instead of keeping a name. The object is optional
    // because its root directory is known only once mkdtemp has answered.
    folders_.emplace([this](const std::string& id) { return state_.boxName(id); }, documents_.string());
    folders_->createDriveDirectory();
    folders_->createBoxDirectory(kBox);
    tasks_.emplace(kept_, *folders_, resources_, remote_);
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw for a file system error, so a cleanup that
    // fails does not turn a passed test into a failed one.
    fs::remove_all(documents_, ignored);
  }

  // --- the platform, as alice -------------------------------------------------------------
  std::int64_t item(const std::string& path, const std::string& type = "file", const json& extra = json::object()) {
    // With parents set, the folders missing on the path are made too: tests create
    // "/A/renamed.txt" without making "/A" first. Keys in extra replace those set here, because
    // update overwrites equal names.
    json body = {{"as", "alice"}, {"path", path}, {"type", type}, {"parents", true}};
    body.update(extra);
    return stack_->admin("POST", std::string("/spheres/") + kBox + "/resources", body)["id"].get<std::int64_t>();
  }
  std::int64_t file(const std::string& path, const std::string& content, const json& extra = json::object()) {
    // Works on a copy, and content is set last, so a content key in extra would lose to the
    // argument.
    json more = extra;
    more["content"] = content;
    return item(path, "file", more);
  }
  void changeAsAlice(std::int64_t id, const json& body) {
    // The change is made by a second member, so for the box signed in as demo it is a change
    // coming from the platform.
    json request = body;
    request["as"] = "alice";
    stack_->admin("PUT", "/resources/" + std::to_string(id), request);
  }
  void newContentAsAlice(std::int64_t id, const std::string& content) {
    stack_->admin("POST", "/resources/" + std::to_string(id) + "/content", {{"as", "alice"}, {"content", content}});
  }
  json platformItem(const std::string& path) {
    // The path goes into the query string as it is, so callers keep to paths that need no
    // escaping; compare names with spaces through platformPaths instead.
    return stack_->admin("GET", std::string("/spheres/") + kBox + "/resource?path=" + path);
  }
  // A set makes comparisons independent of the listing's order, but it also folds two items at the
  // same path into one. A test that looks for doubles has to count the entries of the tree itself.
  std::set<std::string> platformPaths() {
    std::set<std::string> paths;
    const json tree = stack_->admin("GET", std::string("/spheres/") + kBox + "/tree");
    for (const auto& entry : tree.at("items")) paths.insert(entry["path"].get<std::string>());
    return paths;
  }
  // A rule that has been met as often as its count says, once when it gives none, leaves the list.
  // Tests use this both ways: an empty faults() shows that the requests were made, a rule still
  // listed that they were not.
  std::int64_t fault(const json& rule) { return stack_->admin("POST", "/faults", rule)["id"].get<std::int64_t>(); }
  json faults() { return stack_->admin("GET", "/faults"); }

  // --- the box folder -----------------------------------------------------------------------
  fs::path local(const std::string& relativePath) const { return folders_->boxFolder(kBox) + relativePath; }
  // Truncating an existing file keeps its inode, so this acts as an edit of the same local item.
  // The stream is a temporary closed at the end of the statement, so the size and time read
  // afterwards are final.
  void writeLocal(const std::string& relativePath, const std::string& content) {
    fs::create_directories(local(relativePath).parent_path());
    std::ofstream(local(relativePath), std::ios::binary | std::ios::trunc) << content;
  }
  // A missing file reads as an empty string and raises nothing, so a test that expects empty
  // content must check separately that the file exists.
  std::string readLocal(const std::string& relativePath) const {
    std::ifstream in(local(relativePath), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Zero stands for a missing item. lstat describes the entry itself, not the target of a link,
  // and the value has the type of a node's localId, so the two can be compared directly.
  std::int64_t inode(const std::string& relativePath) const {
    struct stat info {};
    if (::lstat(local(relativePath).c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_ino);
  }
  // Every path below the box folder, temporary files included.
  std::set<std::string> localPaths() const {
    std::set<std::string> paths;
    const std::string base = folders_->boxFolder(kBox);
    // Cutting off the base leaves paths that start with a slash: with base "/tmp/x/Tasks", the
    // entry "/tmp/x/Tasks/New" becomes "/New", the same form as platformPaths gives.
    for (const auto& entry : fs::recursive_directory_iterator(base))
      paths.insert(entry.path().string().substr(base.size()));
    return paths;
  }

  // --- the three trees ------------------------------------------------------------------------
  ResourceTree internalTree() const { return *internal_.snapshotInternalTree(kBox); }
  ResourceTree remoteTree() const { return remote_.buildRemoteTree(kBox, context_); }
  ResourceTree localTree() const { return buildLocalTree(*folders_, kBox, *internal_.snapshotInternalTree(kBox)); }
  ResourceNode remoteNode(std::int64_t id) const {
    const ResourceTree tree = remoteTree();
    // The pointer leads into the tree held by this function, so the node is returned as a copy. A
    // missing item throws because the fatal assertions of the test library cannot be used in a
    // function that returns a value.
    const ResourceNode* node = tree.find(id);
    if (!node) throw std::runtime_error("not on the platform: " + std::to_string(id));
    return *node;
  }
  ResourceNode internalNode(std::int64_t id) const {
    // The copied snapshot does not follow later tasks, so a node taken before a run keeps the old
    // record and can be compared with the one taken after it.
    const ResourceTree tree = internalTree();
    const ResourceNode* node = tree.find(id);
    if (!node) throw std::runtime_error("not recorded: " + std::to_string(id));
    return *node;
  }
  ResourceNode localNode(const std::string& relativePath) const {
    std::optional<ResourceNode> found;
    // Returning false ends the walk, so it stops at the first match. The node is copied into found
    // because the tree is a temporary that ends with this statement.
    localTree().walk([&](const ResourceNode& node) {
      if (node.relativePath == relativePath) found = node;
      return !found;
    });
    if (!found) throw std::runtime_error("not on disk: " + relativePath);
    return *found;
  }

  // No operations give an empty optional, which is turned into an empty list here. Callers of this
  // helper cannot tell "nothing to do" from "nothing failed"; a test that cares calls
  // executeSequentially itself.
  std::vector<FailureRecord> run(const std::vector<Operation>& operations, const ProgressListener& progress = {}) {
    return tasks_->executeSequentially(operations, kBox, context_, progress).value_or(std::vector<FailureRecord>{});
  }
  // Brings the whole platform box to disk through remote-add tasks; the starting point of the
  // scenarios that change something afterwards.
  void pullAll() {
    std::vector<Operation> adds;
    remoteTree().walk([&](const ResourceNode& node) {
      adds.push_back(operation(TreeType::Remote, OperationType::ADD, node, std::nullopt));
      return true;
    });
    // A fatal assertion in a helper leaves only the helper. The failure is reported, but the
    // calling test goes on with whatever was brought to disk.
    ASSERT_THAT(run(adds), IsEmpty());
  }
  // The internal record of an item matches its copy on disk.
  void expectRecordMatchesDisk(std::int64_t id) {
    // Checks the identity of the copy for each item, and size and time for files only. A folder's
    // size and time are left out because they change whenever an entry is made or removed in it.
    const ResourceNode node = internalNode(id);
    struct stat info {};
    ASSERT_EQ(::lstat(local(node.relativePath).c_str(), &info), 0) << node.relativePath;
    EXPECT_EQ(node.localId, static_cast<std::int64_t>(info.st_ino)) << node.relativePath;
    if (!node.isDir()) {
      EXPECT_EQ(node.localSize, info.st_size) << node.relativePath;
      // Seconds are widened to 64 bits before the multiplication so that it cannot overflow a
      // smaller type. A time of 5 s and 7 ns gives 5000000007, so two saves within the same second
      // can still be told apart.
      EXPECT_EQ(node.localModifiedAtNs,
                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec)
          << node.relativePath;
    }
  }

  // Not owned: the stack is reached through one shared accessor and outlives the fixture, which is
  // why SetUp resets it instead of starting from a new one.
  LocalStack* stack_ = nullptr;
  CallContext context_;
  // Has to be declared before remote_, internal_ and kept_, which are built from it. Members are
  // initialised in the order of declaration and destroyed in reverse, so moving it down would hand
  // them an object that does not exist yet.
  SyncState state_;
  fs::path documents_;
  std::optional<BoxFolders> folders_;
  RemoteResources resources_;
  RemoteTree remote_{stopCheckOf(state_), resources_};
  InternalTree internal_{state_};
  KeptState kept_{state_};
  // Declared last so that it is destroyed first, while the folders, the kept state and the remote
  // objects it was given are still there.
  std::optional<Tasks> tasks_;
};

TEST_F(TaskRun, NewLocalItemsReachThePlatformAtTheTopAndInsideAFolderMadeInTheSameRun) {
  writeLocal("/top.txt", "at the top");
  fs::create_directory(local("/New"));
  writeLocal("/New/inner.txt", "inside the new folder");
  // The local tree names the new folder of inner.txt by its local identity only.
  const ResourceNode inner = localNode("/New/inner.txt");
  // The inode stands in for the parent's id because the platform has given the folder none yet.
  // The run has to replace it with the id that comes back from creating the folder.
  ASSERT_EQ(inner.parent_id, inode("/New"));

  const std::vector<Operation> adds = {
      operation(TreeType::Local, OperationType::ADD, localNode("/top.txt"), std::nullopt),
      operation(TreeType::Local, OperationType::ADD, localNode("/New"), std::nullopt),
      operation(TreeType::Local, OperationType::ADD, inner, std::nullopt),
  };
  EXPECT_THAT(run(adds), IsEmpty());

  EXPECT_EQ(platformPaths(), (std::set<std::string>{"/New", "/New/inner.txt", "/top.txt"}));
  const json top = platformItem("/top.txt");
  // Zero is the parent of an item at the top of the box. The size below is the ten characters of
  // "at the top".
  EXPECT_EQ(top["parent_id"], 0);
  EXPECT_EQ(top["size"], 10);
  EXPECT_EQ(top["sha256"], sha256Hex("at the top"));
  const json folder = platformItem("/New");
  const json placed = platformItem("/New/inner.txt");
  EXPECT_EQ(placed["parent_id"], folder["id"]);
  EXPECT_EQ(placed["sha256"], sha256Hex("inside the new folder"));

  // Recorded under the platform's ids with the local copies' identities.
  for (const json* created : {&top, &folder, &placed}) expectRecordMatchesDisk((*created)["id"].get<std::int64_t>());
  // The record must hold the platform's folder id here. The inode carried by the operation would
  // point at no recorded parent.
  EXPECT_EQ(internalNode(placed["id"].get<std::int64_t>()).parent_id, folder["id"].get<std::int64_t>());
  EXPECT_EQ(internalTree().size(), 3u);
}

TEST_F(TaskRun, AConnectionDroppedUnderACreationNeverMakesTheItemTwice) {
  // Creations go out on kept connections. One that closes under a creation is looked at before
  // the creation is sent again (on a new connection); when that fails too, the task fails and
  // the next run makes the item. Either way each item is on the platform once.
  tasks_->setParallelTasks(1);  // which creation the drops hit stays the same from run to run
  for (const int drops : {1, 2}) {
    SCOPED_TRACE(drops);
    std::vector<std::string> paths;
    std::vector<Operation> adds;
    for (const char* name : {"a", "b", "c"}) {
      paths.push_back("/drop" + std::to_string(drops) + "-" + name + ".txt");
      // The number of drops is part of the name, so the files left by the first round do not meet
      // those of the second.
      writeLocal(paths.back(), std::string("content ") + name);
      adds.push_back(operation(TreeType::Local, OperationType::ADD, localNode(paths.back()), std::nullopt));
    }
    (void)remoteTree();  // the connections are warm: the first creation reuses one
    fault({{"method", "POST"}, {"path_prefix", std::string("/api/spheres/") + kBox + "/boxresources"},
           {"drop", true}, {"count", drops}});
    const auto failures = run(adds);
    // An empty list shows that every drop was met. Without this check the test could pass although
    // no connection had been closed under a creation.
    EXPECT_THAT(faults(), IsEmpty());
    // One drop is made good by the second attempt, so 1 - 1 gives no failure. Two drops hit both
    // attempts of the same creation, so 2 - 1 gives one failed task, and the other two items still
    // go through.
    ASSERT_EQ(failures.size(), static_cast<std::size_t>(drops - 1));
    if (!failures.empty()) {
      EXPECT_EQ(failures[0].name, "HttpError");
      std::vector<Operation> again;
      for (const auto& add : adds) {
        // Finds the item that was not made by its local identity, since the test has no platform
        // id for it. Running all three again would create the two recorded ones a second time.
        if (!internalTree().findByLocalId(add.from->localId)) again.push_back(add);
      }
      ASSERT_EQ(again.size(), 1u);
      EXPECT_THAT(run(again), IsEmpty());
    }
    const json tree = stack_->admin("GET", std::string("/spheres/") + kBox + "/tree");
    for (const auto& path : paths) {
      std::size_t copies = 0;
      // Counts in the raw listing, because a set of paths would hide exactly the double this test
      // looks for.
      for (const auto& item : tree.at("items")) copies += item["path"] == path ? 1 : 0;
      EXPECT_EQ(copies, 1u) << path;
      expectRecordMatchesDisk(platformItem(path)["id"].get<std::int64_t>());
    }
  }
}

TEST_F(TaskRun, ALocalEditReachesThePlatformAsNewContentOrANewVersion) {
  // Crosses two choices: plain or versioned file, and edited only or renamed as well. The same
  // operation type must handle all four.
  const struct {
    std::string path;
    bool versioned;
    std::string renamedTo;  // empty: edited only
  } cases[] = {
      {"/plain.txt", false, ""},
      {"/versioned.txt", true, ""},
      {"/plain-renamed.txt", false, "plain-now"},
      {"/versioned-renamed.txt", true, "versioned-now"},
  };
  std::map<std::string, std::int64_t> ids;
  for (const auto& c : cases) ids[c.path] = file(c.path, "first words", {{"versioned", c.versioned}});
  pullAll();
  std::map<std::string, std::optional<ResourceVersion>> versionsBefore;
  for (const auto& c : cases) versionsBefore[c.path] = internalNode(ids[c.path]).version;

  std::vector<Operation> updates;
  for (const auto& c : cases) {
    std::string path = c.path;
    if (!c.renamedTo.empty()) {
      path = "/" + c.renamedTo + ".txt";
      // Renaming and then writing in place keeps the inode, so the file at the new path still has
      // the local identity that was recorded under the old one.
      fs::rename(local(c.path), local(path));
    }
    writeLocal(path, "the edited content of " + c.path);
    updates.push_back(operation(TreeType::Local, OperationType::UPDATE, localNode(path), internalNode(ids[c.path])));
  }
  // A versioned file gets its new version and no change request.
  const auto trap = fault({{"method", "PUT"}, {"path_prefix", "/api/boxresources/" + std::to_string(ids["/versioned.txt"])},
                           {"status", 500}});
  EXPECT_THAT(run(updates), IsEmpty());
  // The rule still being listed is the proof that the new version went out without a PUT on that
  // item; had one been sent, the rule would be spent and the task would have failed.
  const json left = faults();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["id"], trap);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = c.renamedTo.empty() ? c.path : "/" + c.renamedTo + ".txt";
    const std::string content = "the edited content of " + c.path;
    const json onPlatform = platformItem(path);
    EXPECT_EQ(onPlatform["id"], ids[c.path]);
    EXPECT_EQ(onPlatform["size"], content.size());
    EXPECT_EQ(onPlatform["sha256"], sha256Hex(content));
    // The record now holds the platform's content and version, so it is no change made there.
    const ResourceNode recorded = internalNode(ids[c.path]);
    if (c.versioned) {
      // Both versions are dereferenced just below, so the test has to stop here if either is
      // absent.
      ASSERT_TRUE(versionsBefore[c.path] && recorded.version);
      EXPECT_NE(*recorded.version, *versionsBefore[c.path]);
      EXPECT_EQ(recorded.version->minor, onPlatform["version"]["minor"]);
      EXPECT_EQ(recorded.version->major, onPlatform["version"]["major"]);
    }
    EXPECT_EQ(recorded.cloudfile_id, onPlatform["cloudfile_id"]);
    EXPECT_EQ(recorded.size, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(recorded.relativePath, path);
    expectRecordMatchesDisk(ids[c.path]);
  }
}

TEST_F(TaskRun, PlatformChangesReachTheLocalCopyInPlace) {
  const auto folderB = item("/B", "folder");
  // A pure rename or move must keep the file itself, so its inode is compared. Where new content
  // comes in, keepsIdentity is false and the inode is not checked, so either way of replacing the
  // file is accepted.
  const struct {
    std::string path;
    json change;             // PUT as alice; null: none
    std::string newContent;  // empty: none
    std::string expectedPath;
    bool keepsIdentity;
  } cases[] = {
      {"/A/renamed.txt", {{"name", "renamed-now"}}, "", "/A/renamed-now.txt", true},
      {"/A/moved.txt", {{"parent_id", folderB}}, "", "/B/moved.txt", true},
      {"/A/moved-renamed.txt", {{"parent_id", folderB}, {"name", "both"}}, "", "/B/both.txt", true},
      {"/A/edited.txt", nullptr, "new platform content", "/A/edited.txt", false},
      {"/A/renamed-edited.txt", {{"name", "fresh"}}, "renamed and new", "/A/fresh.txt", false},
      {"/A/moved-edited.txt", {{"parent_id", folderB}}, "moved and new", "/B/moved-edited.txt", false},
      {"/A/Folder", {{"name", "Folder now"}}, "", "/A/Folder now", true},
  };
  std::map<std::string, std::int64_t> ids;
  for (const auto& c : cases) {
    ids[c.path] = c.path == "/A/Folder" ? item(c.path, "folder") : file(c.path, "old content of " + c.path);
  }
  // This file gets no operation of its own. Its folder is renamed, and it has to come along with
  // its content.
  file("/A/Folder/inside.txt", "stays inside");
  pullAll();
  // Taken before the run, since the old paths no longer exist once the items have been renamed or
  // moved.
  std::map<std::string, std::int64_t> inodes;
  for (const auto& c : cases) inodes[c.path] = inode(c.path);

  std::vector<Operation> updates;
  // All changes are made before any remote node is read below, so an operation carries the item's
  // final name, parent and content, while the recorded side still shows the state pulled at the
  // start.
  for (const auto& c : cases) {
    if (!c.change.is_null()) changeAsAlice(ids[c.path], c.change);
    if (!c.newContent.empty()) newContentAsAlice(ids[c.path], c.newContent);
  }
  for (const auto& c : cases)
    updates.push_back(operation(TreeType::Remote, OperationType::UPDATE, remoteNode(ids[c.path]), internalNode(ids[c.path])));
  EXPECT_THAT(run(updates), IsEmpty());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.path != c.expectedPath) {
      EXPECT_FALSE(fs::exists(local(c.path)));
    }
    ASSERT_TRUE(fs::exists(local(c.expectedPath)));
    if (c.path != "/A/Folder") {
      EXPECT_EQ(readLocal(c.expectedPath), c.newContent.empty() ? "old content of " + c.path : c.newContent);
    }
    if (c.keepsIdentity) {
      EXPECT_EQ(inode(c.expectedPath), inodes[c.path]);
    }
    EXPECT_EQ(internalNode(ids[c.path]).relativePath, c.expectedPath);
    expectRecordMatchesDisk(ids[c.path]);
  }
  EXPECT_EQ(readLocal("/A/Folder now/inside.txt"), "stays inside");
  // Only the items themselves: no temporary file left beside them.
  EXPECT_EQ(localPaths(), (std::set<std::string>{"/A", "/A/renamed-now.txt", "/A/edited.txt", "/A/fresh.txt",
                                                 "/A/Folder now", "/A/Folder now/inside.txt", "/B", "/B/moved.txt",
                                                 "/B/both.txt", "/B/moved-edited.txt"}));
  EXPECT_EQ(platformPaths(), (std::set<std::string>{"/A", "/A/Folder now", "/A/Folder now/inside.txt", "/A/edited.txt",
                                                    "/A/fresh.txt", "/A/renamed-now.txt", "/B", "/B/both.txt",
                                                    "/B/moved-edited.txt", "/B/moved.txt"}));
}

TEST_F(TaskRun, APlatformEditNeverOverwritesALocalEditMadeMeanwhile) {
  const auto id = file("/report.txt", "shared start");
  pullAll();
  newContentAsAlice(id, "alice's version");
  // Both nodes are taken before the user's save, so the operation rests on a view of the disk that
  // is out of date when the task runs. The task has to notice this from the file itself.
  const Operation update = operation(TreeType::Remote, OperationType::UPDATE, remoteNode(id), internalNode(id));
  const ResourceNode before = internalNode(id);
  // The user saves after the pass looked at the folder, before the task runs.
  writeLocal("/report.txt", "the user's own edit");

  // Not a failure for the user to read: the file is left as it is and the pass starts over,
  // when detection meets both edits.
  EXPECT_THAT(run({update}), IsEmpty());
  EXPECT_TRUE(state_.getBox(kBox)->dirty);
  EXPECT_EQ(readLocal("/report.txt"), "the user's own edit");
  EXPECT_EQ(localPaths(), std::set<std::string>{"/report.txt"});
  // Keeping the old record is what lets the next pass see two edits: the record stands for "shared
  // start", the platform has "alice's version" and the disk has the user's text. Recording either
  // side now would hide the other change.
  EXPECT_EQ(internalNode(id), before);
}

TEST_F(TaskRun, RevertingALocalEditBringsThePlatformContentBack) {
  const auto id = file("/Docs/contract.txt", "the signed text");
  pullAll();
  writeLocal("/Docs/contract.txt", "an edit the user may not make");
  const Operation revert =
      operation(TreeType::Local, OperationType::REVERT_UPDATE, localNode("/Docs/contract.txt"), internalNode(id));

  EXPECT_THAT(run({revert}), IsEmpty());
  EXPECT_EQ(readLocal("/Docs/contract.txt"), "the signed text");
  // The file written back has a new time and perhaps a new inode. If the record kept the old ones,
  // the restored file would look like another local edit.
  expectRecordMatchesDisk(id);
  // The platform still has the first text, so the rejected edit was not sent on the way.
  EXPECT_EQ(platformItem("/Docs/contract.txt")["sha256"], sha256Hex("the signed text"));
}

TEST_F(TaskRun, RestoringALocallyRemovedFolderRestoresEverythingBelowIt) {
  const auto folder = item("/Keep", "folder");
  const auto a = file("/Keep/a.txt", "alpha");
  const auto b = file("/Keep/Sub/b.txt", "beta");
  const auto sub = platformItem("/Keep/Sub")["id"].get<std::int64_t>();
  pullAll();
  fs::remove_all(local("/Keep"));

  // One operation for the top folder is enough, and from is empty because nothing is left on disk.
  // What lay below it has to be brought back by the same task.
  EXPECT_THAT(run({operation(TreeType::Local, OperationType::REVERT_REMOVE, std::nullopt, internalNode(folder))}), IsEmpty());
  EXPECT_EQ(readLocal("/Keep/a.txt"), "alpha");
  EXPECT_EQ(readLocal("/Keep/Sub/b.txt"), "beta");
  for (const auto id : {folder, a, b, sub}) expectRecordMatchesDisk(id);
  // Four records: Keep, a.txt, Sub and b.txt. More would mean that restoring had added items
  // beside their old records.
  EXPECT_EQ(internalTree().size(), 4u);
}

TEST_F(TaskRun, APlatformRemovalKeepsWhatTheUserHasThatThePlatformNeverHad) {
  const auto gone = item("/Gone", "folder");
  file("/Gone/same.txt", "untouched");
  file("/Gone/edited.txt", "before");
  file("/Gone/Deep/x.txt", "deep");
  const auto allGone = item("/AllGone", "folder");
  file("/AllGone/y.txt", "y");
  const auto plain = file("/plain.txt", "plain");
  const auto unknown = file("/unknown.txt", "the platform forgot it");
  pullAll();
  writeLocal("/Gone/mine.txt", "never sent");
  // This makes the file differ from its record, from 6 bytes to 19, which sets it apart from
  // same.txt. The file mine.txt above has no record at all; both are content that the platform
  // never had.
  writeLocal("/Gone/edited.txt", "changed by the user");
  for (const auto id : {gone, allGone, plain, unknown})
    stack_->admin("POST", "/resources/" + std::to_string(id) + "/delete", {{"as", "alice"}});
  // The platform no longer knows this one at all (its listing has it no more, and reading it is
  // refused): the task goes on with what was recorded.
  fault({{"method", "GET"}, {"path_prefix", "/api/boxresources/" + std::to_string(unknown)}, {"status", 200},
         {"body", json{{"error", {{"message", "error-resource-not-found"}}}}}});

  std::vector<Operation> removals;
  for (const auto id : {gone, allGone, plain, unknown})
    removals.push_back(operation(TreeType::Remote, OperationType::REMOVE, std::nullopt, internalNode(id)));
  EXPECT_THAT(run(removals), IsEmpty());

  // In Gone, same.txt and Deep go because they are as recorded, while the two files with the
  // user's own content stay and hold their folder in place. AllGone had nothing of the user's, so
  // it goes whole.
  EXPECT_EQ(localPaths(), (std::set<std::string>{"/Gone", "/Gone/mine.txt", "/Gone/edited.txt"}));
  EXPECT_EQ(readLocal("/Gone/mine.txt"), "never sent");
  EXPECT_EQ(readLocal("/Gone/edited.txt"), "changed by the user");
  // Nothing of them stays recorded: what was kept is a local addition for the next pass.
  EXPECT_TRUE(internalTree().empty());
}

TEST_F(TaskRun, ARemovalWhosePlatformReadFailsRemovesNothing) {
  const auto id = file("/held.txt", "held");
  pullAll();
  // A server error says nothing about whether the item is gone, unlike the not-found answer in the
  // test above. The task has to fail and leave both the file and its record, so that the removal
  // can be tried again.
  fault({{"method", "GET"}, {"path_prefix", "/api/boxresources/" + std::to_string(id)}, {"status", 500}});
  const auto failures = run({operation(TreeType::Remote, OperationType::REMOVE, std::nullopt, internalNode(id))});
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(readLocal("/held.txt"), "held");
  expectRecordMatchesDisk(id);
}

TEST_F(TaskRun, DroppingANewLocalItemRemovesItWhole) {
  fs::create_directory(local("/Draft folder"));
  writeLocal("/Draft folder/notes.txt", "scratch");
  writeLocal("/loose.txt", "loose");
  const std::vector<Operation> drops = {
      operation(TreeType::Local, OperationType::REVERT_ADD, localNode("/Draft folder"), std::nullopt),
      operation(TreeType::Local, OperationType::REVERT_ADD, localNode("/loose.txt"), std::nullopt),
  };
  // No platform read is made for them.
  fault({{"method", "GET"}, {"path_prefix", "/api/boxresources"}, {"status", 500}, {"count", -1}});
  // A read of an item would meet the fault and show up as a failed task, so an empty list also
  // shows that dropping local items needs nothing from the platform.
  EXPECT_THAT(run(drops), IsEmpty());
  EXPECT_THAT(localPaths(), IsEmpty());
}

TEST_F(TaskRun, ALocalRemovalDeletesOnThePlatform) {
  const auto folder = item("/Old", "folder");
  file("/Old/inside.txt", "x");
  const auto top = file("/old.txt", "y");
  pullAll();
  fs::remove_all(local("/Old"));
  fs::remove(local("/old.txt"));
  // The file inside Old has no operation. Deleting the folder has to take it away on the platform
  // and in the record as well, which the two empty checks below confirm.
  EXPECT_THAT(run({operation(TreeType::Local, OperationType::REMOVE, std::nullopt, internalNode(folder)),
                   operation(TreeType::Local, OperationType::REMOVE, std::nullopt, internalNode(top))}),
              IsEmpty());
  EXPECT_THAT(platformPaths(), IsEmpty());
  EXPECT_TRUE(internalTree().empty());
}

TEST_F(TaskRun, FailingTasksLeaveTheOthersGoingAndTheirItemsUnrecorded) {
  const auto locked = file("/locked.txt", "locked");
  pullAll();
  std::vector<std::int64_t> ids;
  // Each file has a different size, from 100 to 108 bytes, so a wrong sum in the progress figures
  // cannot pass by chance.
  for (int i = 0; i < 9; ++i) ids.push_back(file("/file" + std::to_string(i) + ".txt", std::string(100 + i, 'x')));
  std::vector<Operation> operations;
  for (const auto id : ids) operations.push_back(operation(TreeType::Remote, OperationType::ADD, remoteNode(id), std::nullopt));
  // Two downloads blocked by folders the user made at their places, one removal refused by the
  // platform (alice locked the file).
  fs::create_directory(local("/file2.txt"));
  fs::create_directory(local("/file6.txt"));
  stack_->admin("POST", "/resources/" + std::to_string(locked) + "/lock", {{"as", "alice"}});
  fs::remove(local("/locked.txt"));
  operations.push_back(operation(TreeType::Local, OperationType::REMOVE, std::nullopt, internalNode(locked)));

  std::vector<PassProgress> seen;
  // The listener appends without a lock, so it relies on progress calls not overlapping even when
  // several tasks run at once.
  const auto failures = run(operations, [&](const PassProgress& progress) { seen.push_back(progress); });
  // The failures are expected in the order of the operations: the two blocked downloads, then the
  // refused removal, which was added last.
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].name, "FileSystemError");
  EXPECT_EQ(failures[1].name, "FileSystemError");
  EXPECT_EQ(failures[2].message, "error-resource-locked");

  // Seven changes recorded; the refused removal stays recorded, to be seen again.
  const ResourceTree recorded = internalTree();
  // Nine downloads less the two blocked ones make seven, and the locked file, pulled at the start,
  // is the one more.
  EXPECT_EQ(recorded.size(), 7u + 1u);
  for (int i = 0; i < 9; ++i) {
    const bool blocked = i == 2 || i == 6;
    EXPECT_EQ(recorded.find(ids[i]) != nullptr, !blocked) << i;
    if (!blocked) expectRecordMatchesDisk(ids[i]);
  }
  EXPECT_NE(recorded.find(locked), nullptr);
  EXPECT_TRUE(fs::is_directory(local("/file2.txt")));
  // An empty folder shows that the blocked download did not put its file, or a temporary one,
  // inside the user's folder.
  EXPECT_TRUE(fs::is_empty(local("/file2.txt")));

  // Progress: totals known at the start, then one step per task, failed ones included.
  std::int64_t bytes = 0;
  for (int i = 0; i < 9; ++i) bytes += 100 + i;
  // One call at the start and one for each of the ten operations.
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_EQ(seen.front(), (PassProgress{0, 10, 0, bytes}));
  // The nine downloads add up to 900 + 36 = 936 bytes. The blocked ones count as done too, or the
  // bar would never reach its end, and the removal adds no bytes to the total.
  EXPECT_EQ(seen.back(), (PassProgress{10, 10, bytes, bytes}));
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].filesDone, static_cast<std::int64_t>(i));
}

TEST_F(TaskRun, ACancellationStopsBeforeTheNextTask) {
  std::vector<Operation> adds;
  for (int i = 0; i < 12; ++i) file("/c" + std::to_string(i) + ".txt", "content");
  remoteTree().walk([&](const ResourceNode& node) {
    adds.push_back(operation(TreeType::Remote, OperationType::ADD, node, std::nullopt));
    return true;
  });

  // The user switches the box off as the second task ends. One at a time, nothing more starts;
  // with three at a time, the ones already under way end (or are interrupted) and are recorded.
  for (const std::size_t parallel : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(parallel);
    // The listing is a set made before the loop, so removing files does not disturb it. All items
    // are files at the top, so a plain remove is enough.
    for (const auto& path : localPaths()) fs::remove(local(path));
    internal_.resetTree(kBox);
    // The first round ends with the box switched off, so the second needs the running state again.
    // The dirty flag is set so that finding it cleared at the end means something.
    state_.updateBox(kBox, [](BoxState& box) {
      box.status = SyncStatus::IN_PROGRESS;
      box.mode = SyncMode::FORCED;
      box.dirty = true;
    });
    tasks_->setParallelTasks(parallel);
    const auto listener = [&](const PassProgress& progress) {
      // Asks for the cancellation from within the progress call for the second finished task,
      // which fixes the moment without any waiting.
      if (progress.filesDone == 2)
        state_.updateBox(kBox, [](BoxState& box) { box.mode = SyncMode::CANCELLATION_REQUESTED; });
    };
    try {
      run(adds, listener);
      ADD_FAILURE() << "the execution went on";
    } catch (const SyncError& error) {
      EXPECT_EQ(error.message(), "Cancellation requested by user");
      EXPECT_EQ(error.data(), (json{{"externalId", kBox}}));
    }
    const std::size_t made = localPaths().size();
    if (parallel == 1) EXPECT_EQ(made, 2u);
    EXPECT_GE(made, 2u);
    // Up to as many tasks as run side by side may still end after the request: with three at a
    // time, at most 2 + 3 = 5 files.
    EXPECT_LE(made, 2u + parallel);
    // Whatever was made is recorded, and nothing else.
    const ResourceTree recorded = internalTree();
    EXPECT_EQ(recorded.size(), made);
    recorded.walk([&](const ResourceNode& node) {
      expectRecordMatchesDisk(node.id);
      return true;
    });
    const BoxState box = *state_.getBox(kBox);
    // The execution itself completes the switch-off: the listener only set the mode, and status,
    // mode and dirty flag must be settled by the time the error reaches the caller.
    EXPECT_EQ(box.status, SyncStatus::UNSYNCED);
    EXPECT_EQ(box.mode, SyncMode::AUTO);
    EXPECT_FALSE(box.dirty);
  }
}

TEST_F(TaskRun, ADownloadFaultFailsOnlyItsTaskAndLeavesNoPartialFile) {
  // A reused connection that closes is tried once more on a new one: the drop hits both.
  for (const json& rule : {json{{"status", 500}}, json{{"drop", true}, {"count", 2}}}) {
    SCOPED_TRACE(rule.dump());
    // Each kind of fault starts from an empty platform, so the box and the sign-in made by SetUp
    // are made again, and record and folder are cleared to match.
    stack_->reset();
    stack_->admin("POST", "/spheres", {{"external_id", kBox}, {"name", "Tasks"}, {"box_enabled", true},
                                       {"members", json::array({{{"login", "demo"}, {"roles", {"ADMIN"}}},
                                                                {{"login", "alice"}, {"roles", {"MEMBER"}}}})}});
    context_.auth.data.accessToken = stack_->sign_in("demo", "demo");
    internal_.resetTree(kBox);
    fs::remove_all(local(""));
    fs::create_directory(local(""));

    const auto first = file("/first.txt", "one");
    const auto edited = file("/edited.txt", "the old content");
    const auto last = file("/last.txt", "three");
    pullAll();
    fs::remove(local("/first.txt"));
    fs::remove(local("/last.txt"));
    // Taking the two files off the disk and out of the record makes them new again, so that the
    // run has good downloads both before and after the faulty ones.
    internal_.removeResource(internalNode(first));
    internal_.removeResource(internalNode(last));
    newContentAsAlice(edited, std::string(4096, 'n'));
    const auto middle = file("/middle.txt", std::string(8192, 'm'));

    // Both downloads of the run that fetch new bytes for the middle items fail.
    const auto cloudfile = [&](std::int64_t id) { return remoteNode(id).cloudfile_id.dump(); };
    for (const auto id : {edited, middle}) {
      // Rules match by the start of the path, so a rule for file 12 would also hit 123. rfind from
      // position 0 returns 0 exactly when the one id begins with the other, and the test stops
      // rather than blame the wrong download.
      for (const auto other : {first, last}) ASSERT_NE(cloudfile(other).rfind(cloudfile(id), 0), 0u) << "prefix clash";
      json faulty = rule;
      faulty["method"] = "GET";
      faulty["path_prefix"] = "/files/" + cloudfile(id);
      fault(faulty);
    }
    const std::vector<Operation> operations = {
        operation(TreeType::Remote, OperationType::ADD, remoteNode(first), std::nullopt),
        operation(TreeType::Remote, OperationType::UPDATE, remoteNode(edited), internalNode(edited)),
        operation(TreeType::Remote, OperationType::ADD, remoteNode(middle), std::nullopt),
        operation(TreeType::Remote, OperationType::ADD, remoteNode(last), std::nullopt),
    };
    const ResourceNode editedBefore = internalNode(edited);
    const auto failures = run(operations);
    EXPECT_EQ(failures.size(), 2u);
    // Each fault was met. A drop on a reused connection is met again by curl's retry on a new
    // one; whether a download took a reused connection depends on the order the parallel tasks
    // took them from the pool, so a drop rule may keep one of its two.
    for (const json& left : faults()) EXPECT_LT(left.at("count").get<int>(), rule.value("count", 1)) << left.dump();

    EXPECT_EQ(localPaths(), (std::set<std::string>{"/first.txt", "/edited.txt", "/last.txt"}));
    EXPECT_EQ(readLocal("/edited.txt"), "the old content");
    // The record still describes the old content, so the platform's edit is seen as a change again
    // on the next pass.
    EXPECT_EQ(internalNode(edited), editedBefore);
    EXPECT_EQ(internalTree().find(middle), nullptr);
    expectRecordMatchesDisk(first);
    expectRecordMatchesDisk(last);
  }
}

TEST_F(TaskRun, AnItemGoneFromThePlatformIsNotCreatedLocally) {
  const auto deleted = file("/deleted.txt", "soon gone");
  const auto forgotten = file("/forgotten.txt", "unknown soon");
  const auto fine = file("/fine.txt", "fine");
  std::vector<Operation> adds;
  // The nodes are read while all three items still exist, so the operations are out of date when
  // they run. The task has to ask the platform again before it makes anything on disk.
  for (const auto id : {deleted, forgotten, fine})
    adds.push_back(operation(TreeType::Remote, OperationType::ADD, remoteNode(id), std::nullopt));
  stack_->admin("POST", "/resources/" + std::to_string(deleted) + "/delete", {{"as", "alice"}});
  fault({{"method", "GET"}, {"path_prefix", "/api/boxresources/" + std::to_string(forgotten)}, {"status", 200},
         {"body", json{{"error", {{"message", "error-resource-not-found"}}}}}});

  const auto failures = run(adds);
  ASSERT_EQ(failures.size(), 2u);
  // The two cases differ: a deleted item is still known to the platform and reported as deleted,
  // while the other is refused with an error inside an answer of status 200, which must not be
  // taken for success.
  EXPECT_EQ(failures[0].message, "error-resource-deleted");
  EXPECT_EQ(failures[1].message, "error-resource-not-found");
  EXPECT_EQ(localPaths(), std::set<std::string>{"/fine.txt"});
  EXPECT_EQ(internalTree().size(), 1u);
}

TEST_F(TaskRun, StandardOperationsRunInOrderAndASingleTaskSwallowsItsFailure) {
  const auto id = file("/single.txt", "single");
  const auto other = file("/other.txt", "other");
  StandardOperations operations;
  // A key's sequence runs as written: a removal of what the first task created.
  operations.set(id, {operation(TreeType::Remote, OperationType::ADD, remoteNode(id), std::nullopt)});
  operations.set(other, {operation(TreeType::Remote, OperationType::ADD, remoteNode(other), std::nullopt),
                         operation(TreeType::Local, OperationType::REVERT_ADD, remoteNode(other), std::nullopt)});
  EXPECT_THAT(tasks_->executeStandardTasks(operations, kBox, context_), IsEmpty());
  // The file other.txt is absent only if its addition ran before its removal. In the reverse order
  // the removal would find nothing and the file would remain.
  EXPECT_EQ(localPaths(), std::set<std::string>{"/single.txt"});
  EXPECT_THAT(tasks_->executeStandardTasks({}, kBox, context_), IsEmpty());

  // A single task's failure reaches nobody and changes nothing.
  const ResourceNode before = internalNode(id);
  fault({{"method", "PUT"}, {"path_prefix", "/api/boxresources/" + std::to_string(id)}, {"status", 500}});
  EXPECT_NO_THROW(tasks_->executeSingleTask(
      operation(TreeType::Local, OperationType::REMOVE, std::nullopt, before), kBox, context_));
  // The spent rule shows that the removal was sent and refused. Without it, a task that did
  // nothing at all would pass the checks around it.
  EXPECT_THAT(faults(), IsEmpty());
  EXPECT_EQ(internalNode(id), before);
  EXPECT_TRUE(platformPaths().count("/single.txt"));
  // Without the fault the same choice goes through.
  tasks_->executeSingleTask(operation(TreeType::Local, OperationType::REMOVE, std::nullopt, before), kBox, context_);
  EXPECT_FALSE(platformPaths().count("/single.txt"));
  EXPECT_EQ(internalTree().find(id), nullptr);
}

TEST_F(TaskRun, AnOperationWithoutTaskEndsTheRunBeforeAnyTask) {
  const auto id = file("/never.txt", "never");
  const std::vector<Operation> operations = {
      operation(TreeType::Remote, OperationType::ADD, remoteNode(id), std::nullopt),
      operation(TreeType::Remote, OperationType::REVERT_UPDATE, remoteNode(id), remoteNode(id)),
  };
  // The operation that has no task stands second, behind a valid one. Finding nothing on disk
  // afterwards shows that all operations are matched to tasks before the first one starts.
  try {
    run(operations);
    ADD_FAILURE() << "ran";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "Unknown operation");
  }
  EXPECT_THAT(localPaths(), IsEmpty());
  // No operations give no value at all, which differs from the empty list that a run without
  // failures returns.
  EXPECT_FALSE(tasks_->executeSequentially({}, kBox, context_).has_value());
}

}  // namespace
}  // namespace tessary::sync
