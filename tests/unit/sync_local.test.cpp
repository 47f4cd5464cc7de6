/*
 * Runs the local side of the sync against real files in a temporary home: naming a box's folder,
 * scanning it, matching the scan with the recorded tree, comparing items with their record, and
 * creating, renaming, moving and removing them. The fixture registers one box in the state and
 * then makes its folder, in that order, because the folder's name is looked up in the state. Tests
 * place files below `root`, call the functions with nodes that describe them, and read the disk
 * back. Inode numbers serve as the items' local identity throughout.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include "core/platform/fetch_error.hpp"
#include "core/sync/local/box_folders.hpp"
#include "core/sync/local/entry_operations.hpp"
#include "core/sync/local/file_system_failure.hpp"
#include "core/sync/local/ignored_paths.hpp"
#include "core/sync/local/local_scan.hpp"
#include "core/sync/local/local_tree.hpp"
#include "core/sync/local/recorded_copy.hpp"
#include "core/sync/model/resource_node_json.hpp"
#include "core/sync/state/sync_state.hpp"

namespace tessary::sync {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Uses stat, so a link reports the identity of its target, unlike recorded() below, which
// describes the link itself. A missing path gives 0, so two missing paths would compare equal.
std::int64_t inode(const stdfs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_ino) : 0;
}

// A missing file reads as an empty string rather than an error. Checks that a file survived
// therefore compare with its non-empty content.
std::string read(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every path below `root`, relative, sorted: what a test compares to show nothing else moved.
std::vector<std::string> listing(const stdfs::path& root) {
  std::vector<std::string> found;
  // The iterator does not descend into linked folders by default: a link is listed as one path,
  // without what lies behind it.
  for (const auto& entry : stdfs::recursive_directory_iterator(root))
    found.push_back(stdfs::relative(entry.path(), root).string());
  // The order of directory iteration is unspecified, so comparisons would be unstable without the
  // sort.
  std::sort(found.begin(), found.end());
  return found;
}

stdfs::path makeHome() {
  std::string pattern = (stdfs::temp_directory_path() / "sync-local-XXXXXX").string();
  // mkdtemp writes the chosen name over the XXXXXX in place, which is why the string is mutable
  // and is returned after the call. Every test gets its own home.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  return pattern;
}

class LocalSideTest : public ::testing::Test {
 protected:
  // The box must be in the state before its folder is created, and `root` is read last. Its name
  // holds a colon, so the folder on disk is "Q&A- 2024 (lv1bl6)" and the tests run on a sanitized
  // name.
  void SetUp() override {
    stdfs::create_directories(documents);
    BoxState box;
    box.name = "Q&A: 2024";
    state.setBox("lv1bl6", box);
    folders.createDriveDirectory();
    folders.createBoxDirectory("lv1bl6");
    root = folders.boxFolder("lv1bl6");
  }
  void TearDown() override {
    // Gives the owner full rights on the home folder again before deletion, so a test that
    // narrowed them does not leave the folder behind. Only the home folder itself is changed, not
    // what it holds.
    stdfs::permissions(home, stdfs::perms::owner_all, stdfs::perm_options::add);
    stdfs::remove_all(home);
  }

  // `relative` must not start with a slash, since joining an absolute path with `/` would discard
  // `root`. Missing parent folders are created. Calling it again for the same path truncates the
  // file in place, which the tests use as an edit that keeps the inode.
  stdfs::path file(const std::string& relative, const std::string& content = "") {
    const auto path = stdfs::path(root) / relative;
    stdfs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  stdfs::path dir(const std::string& relative) {
    const auto path = stdfs::path(root) / relative;
    stdfs::create_directories(path);
    return path;
  }

  // Builds a node with no local identity, size or time. Tests that need those set localId
  // themselves or use recorded(). `relativePath` starts with a slash here, as it is appended
  // directly to `root`.
  ResourceNode node(std::int64_t id, std::optional<std::int64_t> parent, const std::string& name, const std::string& ext,
                    BoxResourceType type, const std::string& relativePath) {
    ResourceNode n = newBoxResource({{"sphere", {{"external_id", "lv1bl6"}}}});
    n.id = id;
    n.parent_id = parent;
    n.name = name;
    n.ext = ext;
    n.type = type;
    n.relativePath = relativePath;
    return n;
  }

  // The node as the internal tree records the item now on disk (size, time, identity).
  ResourceNode recorded(std::int64_t id, const std::string& relativePath, std::vector<ResourceNode> children = {}) {
    // The item has to be on disk at the time of the call, as its kind and its local fields are
    // read from there. Tests therefore take the record first and change the file afterwards.
    const bool folder = stdfs::is_directory(root + relativePath);
    const std::string name = stdfs::path(relativePath).filename().string();
    // For a file the dot is cut from the extension with substr(1), which throws on an empty
    // string, so a recorded file must have an extension. Folders skip this and keep their whole
    // name.
    ResourceNode n = node(id, std::nullopt, folder ? name : stdfs::path(name).stem().string(),
                          folder ? "" : stdfs::path(name).extension().string().substr(1),
                          folder ? BoxResourceType::BOX_DIR : BoxResourceType::BOX_FILE, relativePath);
    struct stat info {};
    // lstat describes a link itself and not its target. If the item is missing, the local fields
    // are simply left unset.
    if (::lstat((root + relativePath).c_str(), &info) == 0) {
      n.localId = static_cast<std::int64_t>(info.st_ino);
      n.localSize = folder ? 0 : info.st_size;
      // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005.
      // Keeping the full precision lets a small change of time count as a difference.
      n.localModifiedAtNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    }
    n.children = std::move(children);
    return n;
  }
  // A later modification time with the content unchanged: an edit that keeps the size.
  void touchLater(const std::string& relativePath) {
    const auto path = stdfs::path(root + relativePath);
    // Moves the time forward from the file's own value and not from the clock, so the difference
    // is certain even right after the file was written.
    stdfs::last_write_time(path, stdfs::last_write_time(path) + std::chrono::seconds(3));
  }

  std::map<std::string, LocalEntry> entriesByPath() {
    std::map<std::string, LocalEntry> result;
    // Cuts `root` off the front, so keys start with a slash: an entry at root + "/Docs" is found
    // under "/Docs".
    for (auto& entry : buildEntries(root)) result[entry.path.substr(root.size())] = entry;
    return result;
  }

  // The order of these members matters, as they are initialized from top to bottom: `documents` is
  // built from `home`, and `folders` refers to `state`.
  stdfs::path home = makeHome();
  stdfs::path documents = home / "Documents";
  SyncState state;
  // The name is looked up in `state` at each call instead of being fixed at construction. A test
  // can thus rename the box later and see the effect on an existing folder.
  BoxFolders folders{[this](const std::string& id) { return state.boxName(id); }, (home / "Documents").string()};
  std::string root;
};

TEST(BoxFolderNames, SanitizeReplacesEveryReservedCharacter) {
  // Each of the nine reserved characters in the input becomes one dash. The second check shows
  // that an ampersand and a space are kept.
  EXPECT_EQ(BoxFolders::sanitizeName(R"(a\b/c:d*e?f|g<h>i"j)"), "a-b-c-d-e-f-g-h-i-j");
  EXPECT_EQ(BoxFolders::sanitizeName("Q&A: 2024"), "Q&A- 2024");
}

TEST_F(LocalSideTest, BoxFolderLayoutAndItsFailures) {
  EXPECT_EQ(folders.getBoxPath("lv1bl6"), "Tessary Drive/Q&A- 2024 (lv1bl6)");
  EXPECT_EQ(root, documents.string() + "/Tessary Drive/Q&A- 2024 (lv1bl6)");
  EXPECT_TRUE(folders.boxDirectoryExists("lv1bl6"));

  // Two ways to have no usable folder apart from an unknown id: a box that is in the state without
  // a name, and one with a name whose id contains path separators.
  state.setBox("noname", BoxState{});
  BoxState hostile;
  hostile.name = "x";
  state.setBox("../../etc", hostile);
  for (const std::string id : {"unknown", "noname", "../../etc"}) {
    EXPECT_THROW(folders.getBoxPath(id), Failure) << id;
    EXPECT_FALSE(folders.boxDirectoryExists(id)) << id;
  }
  try {
    folders.getBoxPath("unknown");
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "getBoxPath - Failed to get box state for unknown");
  }

  // Creating is not repeatable: SetUp already made this folder, so a second call must fail instead
  // of accepting what is there.
  EXPECT_THROW(folders.createBoxDirectory("lv1bl6"), FileSystemError) << "already there";
  file("Docs/a.txt", "x");
  // The folder holds a file in a subfolder, so this also checks that the removal is recursive.
  folders.removeBoxDirectory("lv1bl6");
  EXPECT_FALSE(stdfs::exists(root));
  EXPECT_THROW(folders.removeBoxDirectory("lv1bl6"), FileSystemError) << "missing folder";
  EXPECT_THROW(folders.removeBoxDirectory("noname"), Failure);
}

TEST_F(LocalSideTest, DrivePathAndExternalIdOfAPath) {
  const std::string drive = documents.string() + "/Tessary Drive";
  EXPECT_TRUE(folders.isDrivePath(drive));
  // The comparison is exact: a trailing slash or a box folder below the drive does not count as
  // the drive. A relative path is an error rather than a false.
  EXPECT_FALSE(folders.isDrivePath(drive + "/"));
  EXPECT_FALSE(folders.isDrivePath(root));
  EXPECT_THROW(folders.isDrivePath("Documents/Tessary Drive"), Failure);

  EXPECT_EQ(folders.extractExternalId(root + "/Docs/a.txt"), "lv1bl6");
  EXPECT_EQ(folders.extractExternalId(root), "lv1bl6");
  // One path for each step of the lookup: outside the drive, inside it but with no id in
  // parentheses, and with an id that the state does not know. Each failure has its own message.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {home.string() + "/elsewhere/a.txt", "Invalid path"},
      {drive + "/No id here/a.txt", "Failed to extract externalId from " + drive + "/No id here/a.txt"},
      {drive + "/Other (zz9)/a.txt", "No box state matching zz9 from " + drive + "/Other (zz9)/a.txt"},
  };
  for (const auto& [path, message] : failures) {
    try {
      folders.extractExternalId(path);
      ADD_FAILURE() << path;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(), message);
    }
  }
  // The sphere was renamed since the folder was made.
  state.updateBox("lv1bl6", [](BoxState& box) { box.name = "Renamed"; });
  // The id lv1bl6 is still known, but the state now gives "Renamed (lv1bl6)" while the folder is
  // still called "Q&A- 2024 (lv1bl6)". The whole folder name has to match, not just the id in it.
  try {
    folders.extractExternalId(root + "/a.txt");
    ADD_FAILURE();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "No box state matching from " + root + "/a.txt");
  }
}

TEST_F(LocalSideTest, ExternalIdsArePlainTextThatNamesNoOtherPlace) {
  // The platform's ids are plain text; only what could lead a path or a topic elsewhere is refused.
  BoxState named;
  named.name = "Box";
  // The id "a (b)" gives the folder "Box (a (b))", so reading it back must not stop at the inner
  // parenthesis. The id ".." is accepted because it only ever stands inside a longer folder name.
  for (const std::string id : {"\xC3\xA9quipe-2.0", "a (b)", "..", "x.y_z~"}) {
    state.setBox(id, named);
    EXPECT_EQ(folders.getBoxPath(id), "Tessary Drive/Box (" + id + ")") << id;
    folders.createBoxDirectory(id);
    EXPECT_EQ(folders.extractExternalId(folders.boxFolder(id) + "/Docs/a.txt"), id) << id;
    EXPECT_EQ(folders.extractExternalId(folders.boxFolder(id)), id) << id;
  }
  for (const std::string& id : std::vector<std::string>{"a/b", "a\nb", std::string("a\0b", 3), "sphere+", "#", ""}) {
    // The box is stored with a valid name, so the failure can only come from the id. The explicit
    // length in the NUL case keeps the string from ending at "a".
    state.setBox(id, named);
    EXPECT_THROW(folders.getBoxPath(id), Failure) << id;
  }
}

TEST_F(LocalSideTest, EntriesSplitNamesAndExtensions) {
  file("report.final.pdf", "12345");
  file("README");
  file("xlsx-summary.xlsx");
  file(".bashrc");
  file("notes.");
  file("photos.2023/inside.jpg");
  struct Expected {
    std::string path, name;
    std::optional<std::string> ext;
    bool isDir;
  };
  // Only the last dot splits a name, and a dot at the very start or end does not split it at all.
  // A folder keeps its dot in the name: "photos.2023" has no extension.
  const std::vector<Expected> expected = {
      {"/report.final.pdf", "report.final", "pdf", false},
      {"/README", "README", std::nullopt, false},
      {"/xlsx-summary.xlsx", "xlsx-summary", "xlsx", false},
      {"/.bashrc", ".bashrc", std::nullopt, false},
      {"/notes.", "notes.", std::nullopt, false},
      {"/photos.2023", "photos.2023", std::nullopt, true},
      {"/photos.2023/inside.jpg", "inside", "jpg", false},
  };
  const auto entries = entriesByPath();
  ASSERT_EQ(entries.size(), expected.size());
  for (const auto& e : expected) {
    const auto& entry = entries.at(e.path);
    EXPECT_EQ(entry.name, e.name) << e.path;
    EXPECT_EQ(entry.ext, e.ext) << e.path;
    EXPECT_EQ(entry.isDir, e.isDir) << e.path;
    EXPECT_EQ(entry.isFile, !e.isDir) << e.path;
    EXPECT_EQ(entry.id, inode(root + e.path)) << e.path;
  }
  EXPECT_EQ(entries.at("/report.final.pdf").size, 5);
  // An item directly below the box folder has no parent, and the box folder itself is not among
  // the entries.
  EXPECT_FALSE(entries.at("/README").parentId);
  EXPECT_EQ(entries.at("/photos.2023/inside.jpg").parentId, inode(root + "/photos.2023"));

  // Folders come before their contents.
  const auto list = buildEntries(root);
  // Maps each identity to its place in the list. A parent missing from the list makes at() throw,
  // so the loop also proves that every named parent is itself an entry.
  std::map<std::int64_t, std::size_t> position;
  for (std::size_t i = 0; i < list.size(); ++i) position[list[i].id] = i;
  for (const auto& entry : list)
    if (entry.parentId) {
      EXPECT_LT(position.at(*entry.parentId), position.at(entry.id)) << entry.path;
    }
}

TEST_F(LocalSideTest, SystemTemporaryAndNonContentItemsAreNotEntries) {
  file("keep.txt");
  file(".DS_Store");
  file("Docs/.DS_Store");
  file("~$budget.xlsx");
  // This makes a folder with an ignored name and a file in it. Neither may appear, so the scan has
  // to leave out the contents along with the folder.
  file(".~lock.report.odt#/inside.txt");
  file(downloadTemporaryName());
  // A named pipe and, on the next line, a link to nothing: neither is a file or folder with
  // content to sync.
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
  stdfs::create_symlink(root + "/nowhere", root + "/dangling");
  const auto entries = entriesByPath();
  std::vector<std::string> paths;
  for (const auto& [path, entry] : entries) paths.push_back(path);
  // "/Docs" stays although the only thing in it is ignored: an ignored child does not hide its
  // folder.
  EXPECT_EQ(paths, (std::vector<std::string>{"/Docs", "/keep.txt"}));
}

TEST(IgnoredPaths, SystemAndTemporaryFilePatterns) {
  // A name starting with "~$" is ignored only with an office extension, so the .txt one counts as
  // content. A lock name needs both the ".~lock." start and the "#" end.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/box/.DS_Store", true},
      {"/box/a/~$budget.xlsx", true},
      {"/box/~$notes.doc", true},
      {"/box/~$slides.pptx", true},
      {"/box/~$readme.txt", false},
      {"/box/.~lock.report.odt#", true},
      {"/box/.~lock.report.odt#/child", false},
      {"/box/.~lockreport#", false},
      {"/box/plain.xlsx", false},
      {"/box/a#", false},
      // Only the item's own name counts, never a folder's above it.
      {"/box/~$drafts/report.docx", false},
      {"/box/~$team/~$plan.docx", true},
      {"/box/.~lock.old/notes#", false},
      {"/box/.DS_Store/readme.txt", false},
  };
  for (const auto& [path, ignored] : cases) EXPECT_EQ(isIgnoredPath(path), ignored) << path;
  EXPECT_TRUE(isIgnoredPath("/box/" + downloadTemporaryName()));
}

TEST_F(LocalSideTest, LocalTreeMatchesKnownItemsByLocalIdentity) {
  const auto known_dir = dir("Known");
  const auto moved = file("New/a.txt", "moved");
  const auto renamed = file("c.txt", "renamed");
  file("New/fresh.txt", "new");
  file("Known/locked-child.txt");

  // The internal tree as the last pass left it: a.txt was in Known, c.txt was named b.txt.
  ResourceTree internal;
  // The record and the disk disagree on purpose. Items 7, 8 and 9 get the inode of the item now on
  // disk, so they can be recognized even though a.txt has moved and b.txt has become c.txt.
  auto known = node(7, std::nullopt, "Known", "", BoxResourceType::BOX_DIR, "/Known");
  known.localId = inode(known_dir);
  known.is_locked = true;
  internal.add(known);
  // Built from JSON so that "tags", which ends up in the node's `extra`, is there to check: fields
  // of this kind must survive when the local tree is built.
  auto a = resourceNodeFromJson({{"id", 8}, {"parent_id", 7}, {"name", "a"}, {"ext", "txt"}, {"type", 2},
                                 {"owner", {{"login", "ann"}}}, {"sphere", {{"external_id", "lv1bl6"}}}, {"tags", {1}}});
  a.localId = inode(moved);
  internal.add(a);
  auto b = node(9, std::nullopt, "b", "txt", BoxResourceType::BOX_FILE, "/b.txt");
  b.localId = inode(renamed);
  internal.add(b);

  const auto local = buildLocalTree("lv1bl6", buildEntries(root), internal);
  EXPECT_EQ(local.type(), TreeType::Local);

  const auto* moved_node = local.find(8);
  ASSERT_NE(moved_node, nullptr);
  EXPECT_EQ(moved_node->parent_id, 7) << "a known item in a new folder keeps its stored parent";
  // The file lies in New on disk, but its path follows the stored parent 7, which gives
  // /Known/a.txt. The name and size do come from the disk: the size is 5, the length of "moved".
  EXPECT_EQ(moved_node->relativePath, "/Known/a.txt");
  EXPECT_EQ(moved_node->ownerLogin(), "ann");
  EXPECT_EQ(moved_node->extra.value()["tags"], json::array({1}));
  EXPECT_EQ(moved_node->localSize, 5);

  EXPECT_EQ(local.find(9)->name, "c");
  EXPECT_EQ(local.find(9)->relativePath, "/c.txt");

  const std::int64_t new_dir = inode(root + "/New");
  const auto* fresh = local.findByLocalId(inode(root + "/New/fresh.txt"));
  ASSERT_NE(fresh, nullptr);
  // A new item has no id from the platform yet, so its inode serves as its id as well.
  EXPECT_EQ(fresh->id, fresh->localId);
  EXPECT_EQ(fresh->parent_id, new_dir);
  EXPECT_EQ(fresh->relativePath, "/New/fresh.txt");
  EXPECT_EQ(fresh->sphereExternalId(), "lv1bl6");
  EXPECT_EQ(local.find(new_dir)->type, BoxResourceType::BOX_DIR);
  EXPECT_FALSE(fresh->hasLockedParents);

  const auto* locked_child = local.findByLocalId(inode(root + "/Known/locked-child.txt"));
  ASSERT_NE(locked_child, nullptr);
  // The parent is the inode of Known and not its id 7, although Known is a recorded folder. The
  // lock set on item 7 still reaches the child as hasLockedParents.
  EXPECT_EQ(locked_child->parent_id, inode(known_dir)) << "a new item names its parent by local identity";
  EXPECT_EQ(locked_child->relativePath, "/Known/locked-child.txt");
  EXPECT_TRUE(locked_child->hasLockedParents);

  // Matching works by local identity alone, so a recorded item without one cannot be placed. The
  // build fails rather than leaving the item out, which would look like a local removal.
  auto without_identity = node(10, std::nullopt, "remote-only", "txt", BoxResourceType::BOX_FILE, "/remote-only.txt");
  internal.add(without_identity);
  EXPECT_THROW(buildLocalTree("lv1bl6", buildEntries(root), internal), Failure);
}

TEST_F(LocalSideTest, CreateEntryDownloadsIntoPlace) {
  int downloads = 0;
  // Stands in for the network, with the url choosing the outcome: "empty" throws before writing,
  // "broken" writes part of a file and then throws, and anything else succeeds. The counter shows
  // which nodes led to a download.
  const DownloadContent download = [&](const std::string& url, const stdfs::path& destination) {
    ++downloads;
    if (url == "empty") throw platform::EmptyContentError("Data is empty: " + url);
    if (url == "broken") {
      std::ofstream(destination) << "partial";
      throw platform::FetchError("Failed to fetch: " + url);
    }
    std::ofstream(destination) << "content of " << url;
  };

  const auto created_dir = createEntry(folders, node(1, std::nullopt, "Docs", "", BoxResourceType::BOX_DIR, "/Docs"), download);
  EXPECT_EQ(created_dir.localId, inode(root + "/Docs"));

  auto with_url = node(2, 1, "report", "pdf", BoxResourceType::BOX_FILE, "/Docs/report.pdf");
  with_url.url = "u1";
  const auto created = createEntry(folders, with_url, download);
  EXPECT_EQ(read(root + "/Docs/report.pdf"), "content of u1");
  EXPECT_EQ(created.localId, inode(root + "/Docs/report.pdf"));
  // "content of u1" has 13 characters, so the size in the returned node is that of the written
  // file.
  EXPECT_EQ(created.localSize, 13);
  EXPECT_GT(created.localModifiedAtNs, 0);

  auto no_url = node(3, 1, "blank", "txt", BoxResourceType::BOX_DRAFT, "/Docs/blank.txt");
  auto empty = node(4, 1, "empty", "txt", BoxResourceType::BOX_FILE, "/Docs/empty.txt");
  empty.url = "empty";
  EXPECT_EQ(createEntry(folders, no_url, download).localSize, 0);
  EXPECT_EQ(createEntry(folders, empty, download).localSize, 0);
  // Two downloads, for "u1" and "empty". The node without a url is created empty without asking
  // for one, and an EmptyContentError also ends in an empty file instead of a failure.
  EXPECT_EQ(downloads, 2);

  auto broken = node(5, 1, "broken", "txt", BoxResourceType::BOX_FILE, "/Docs/broken.txt");
  broken.url = "broken";
  EXPECT_THROW(createEntry(folders, broken, download), platform::FetchError);
  EXPECT_EQ(listing(root), (std::vector<std::string>{"Docs", "Docs/blank.txt", "Docs/empty.txt", "Docs/report.pdf"}))
      << "a failed download leaves nothing behind";
}

TEST_F(LocalSideTest, CreateEntryNeverReplacesOrEscapes) {
  const DownloadContent download = [](const std::string&, const stdfs::path& destination) {
    std::ofstream(destination) << "platform";
  };
  file("mine.txt", "user's own");
  auto clash = node(1, std::nullopt, "mine", "txt", BoxResourceType::BOX_FILE, "/mine.txt");
  clash.url = "x";
  try {
    createEntry(folders, clash, download);
    FAIL();
  } catch (const FileSystemError& error) {
    // An item already at the target is error 17, EEXIST on Linux. It is reported under the callee
    // "unknown", while the missing parent folder in the next block is "notFound".
    EXPECT_EQ(error.data()["callee"], "unknown");
    EXPECT_NE(error.message().find("(os error 17)"), std::string::npos);
  }
  EXPECT_EQ(read(root + "/mine.txt"), "user's own");

  try {
    createEntry(folders, node(2, 9, "a", "txt", BoxResourceType::BOX_FILE, "/Missing/a.txt"), download);
    FAIL();
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.data()["callee"], "notFound");
    EXPECT_EQ(error.data()["resource"]["id"], 2);
  }

  // Placed beside the box but inside `home`, so the listing of the whole home taken below would
  // show anything written through a link.
  const auto outside = home / "outside";
  stdfs::create_directories(outside);
  stdfs::create_symlink(outside, root + "/link");
  stdfs::create_symlink(stdfs::relative(outside, root), root + "/relative link");
  struct Unsafe {
    const char* what;
    ResourceNode node;
    const char* callee;
  };
  // Bad names and paths are refused as "illegalCharacter". The links have well-formed paths and
  // fail as "unknown", since only the place they lead to is outside the box.
  const std::vector<Unsafe> cases = {
      {"separator in name", node(3, std::nullopt, "a/b", "txt", BoxResourceType::BOX_FILE, "/a/b.txt"), "illegalCharacter"},
      {"separator in ext", node(4, std::nullopt, "a", "x/y", BoxResourceType::BOX_FILE, "/a.x/y"), "illegalCharacter"},
      {"dot-dot name", node(5, std::nullopt, "..", "", BoxResourceType::BOX_DIR, "/.."), "illegalCharacter"},
      {"NUL in name", node(6, std::nullopt, std::string("a\0b", 3), "", BoxResourceType::BOX_FILE, std::string("/a\0b", 4)), "illegalCharacter"},
      {"dot-dot in path", node(7, std::nullopt, "x", "txt", BoxResourceType::BOX_FILE, "/../../x.txt"), "illegalCharacter"},
      {"link leading out", node(8, std::nullopt, "evil", "txt", BoxResourceType::BOX_FILE, "/link/evil.txt"), "unknown"},
      {"relative link leading out", node(9, std::nullopt, "evil", "txt", BoxResourceType::BOX_FILE, "/relative link/evil.txt"), "unknown"},
  };
  // Taken after the links are made, so the comparison covers only what the attempts in the loop
  // do.
  const auto before = listing(home);
  for (const auto& c : cases) {
    try {
      createEntry(folders, c.node, download);
      ADD_FAILURE() << c.what;
    } catch (const FileSystemError& error) {
      EXPECT_EQ(error.data()["callee"], c.callee) << c.what;
    }
  }
  EXPECT_EQ(listing(home), before) << "nothing written anywhere";

  // A link that stays inside the box, absolute or relative, is followed as before.
  stdfs::create_directories(root + "/Inner");
  stdfs::create_symlink(root + "/Inner", root + "/absolute inner");
  // The target of a relative link is read from the folder that holds the link, so "Inner" means
  // root + "/Inner".
  stdfs::create_symlink("Inner", root + "/relative inner");
  createEntry(folders, node(10, std::nullopt, "a", "txt", BoxResourceType::BOX_FILE, "/absolute inner/a.txt"), download);
  createEntry(folders, node(11, std::nullopt, "b", "txt", BoxResourceType::BOX_FILE, "/relative inner/b.txt"), download);
  EXPECT_TRUE(stdfs::exists(root + "/Inner/a.txt"));
  EXPECT_TRUE(stdfs::exists(root + "/Inner/b.txt"));
}

TEST_F(LocalSideTest, RemoveEntryTakesFoldersWithTheirContents) {
  file("Docs/sub/a.txt");
  file("b.txt");
  removeEntry(folders, node(1, std::nullopt, "Docs", "", BoxResourceType::BOX_DIR, "/Docs"));
  const auto removed = removeEntry(folders, node(2, std::nullopt, "b", "txt", BoxResourceType::BOX_FILE, "/b.txt"));
  EXPECT_EQ(removed.id, 2);
  // The listing is empty rather than throwing, so the box folder itself is still there.
  EXPECT_TRUE(listing(root).empty());

  try {
    removeEntry(folders, node(3, std::nullopt, "gone", "txt", BoxResourceType::BOX_FILE, "/gone.txt"));
    FAIL();
  } catch (const FileSystemError& error) {
    // Error 2 is "unknown" for a removal, although the same error in a creation is "notFound".
    EXPECT_EQ(error.data()["callee"], "unknown");
    EXPECT_NE(error.message().find("(os error 2)"), std::string::npos);
  }
  try {
    // The type is what makes this fail, not the path: a kind of item the removal does not handle
    // gives a plain Failure that names the type.
    removeEntry(folders, node(4, std::nullopt, "link", "", BoxResourceType::BOX_INTERNAL_LINK, "/link"));
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "Resource type 4 not handled");
  }
}

TEST_F(LocalSideTest, ALocalItemIsAsRecordedOnlyWhenNothingChangedSinceTheRecord) {
  struct Case {
    std::string name;
    std::function<ResourceNode()> arrange;  // the record, then the change on disk
    RecordedCopy expected;
  };
  // Each function puts the item on disk, takes the record and then applies the change. The last
  // step is left out where the item should count as recorded.
  const std::vector<Case> cases = {
      {"file as recorded", [&] { file("a.txt", "abc"); return recorded(1, "/a.txt"); }, RecordedCopy::asRecorded},
      {"file edited, new size",
       [&] { file("a.txt", "abc"); auto r = recorded(1, "/a.txt"); file("a.txt", "abcd"); return r; },
       RecordedCopy::changed},
      {"file edited, same size",
       [&] { file("a.txt", "abc"); auto r = recorded(1, "/a.txt"); touchLater("/a.txt"); return r; },
       RecordedCopy::changed},
      {"file missing", [&] { file("a.txt", "abc"); auto r = recorded(1, "/a.txt"); stdfs::remove(root + "/a.txt"); return r; },
       RecordedCopy::missing},
      {"file replaced by a folder",
       [&] { file("a.txt", "abc"); auto r = recorded(1, "/a.txt"); stdfs::remove(root + "/a.txt"); dir("a.txt"); return r; },
       RecordedCopy::changed},
      {"file replaced by a link to a copy",
       [&] {
         file("a.txt", "abc");
         auto r = recorded(1, "/a.txt");
         // The link leads to a file with the same content and length as the recorded one, so only
         // a check of the item itself, without following it, can tell the difference.
         file("b.txt", "abc");
         stdfs::remove(root + "/a.txt");
         stdfs::create_symlink(root + "/b.txt", root + "/a.txt");
         return r;
       },
       RecordedCopy::changed},
      {"folder as recorded, ignored names do not count",
       [&] {
         file("D/E/deep.txt", "deep");
         auto r = recorded(1, "/D", {recorded(2, "/D/E", {recorded(3, "/D/E/deep.txt")})});
         // Added after the record, yet the folder still counts as recorded: ignored names are
         // skipped at every depth that this case has, not just at the top.
         file("D/.DS_Store", "finder");
         file("D/E/~$deep.docx", "owner");
         return r;
       },
       RecordedCopy::asRecorded},
      {"folder with an unrecorded file at depth 2",
       [&] {
         file("D/E/deep.txt", "deep");
         auto r = recorded(1, "/D", {recorded(2, "/D/E", {recorded(3, "/D/E/deep.txt")})});
         // The unrecorded file sits two levels down, so the comparison has to walk the whole tree
         // and look for extra items as well as missing ones.
         file("D/E/mine.txt", "never sent");
         return r;
       },
       RecordedCopy::changed},
      {"folder with an edited file",
       [&] {
         file("D/E/deep.txt", "deep");
         auto r = recorded(1, "/D", {recorded(2, "/D/E", {recorded(3, "/D/E/deep.txt")})});
         file("D/E/deep.txt", "deeper");
         return r;
       },
       RecordedCopy::changed},
      {"folder missing", [&] { dir("D"); auto r = recorded(1, "/D"); stdfs::remove(root + "/D"); return r; },
       RecordedCopy::missing},
  };
  for (const auto& c : cases) {
    // The cases reuse the same names, so the box folder is emptied each time. This must come
    // before arrange(), which writes the files.
    stdfs::remove_all(root);
    stdfs::create_directories(root);
    const ResourceNode record = c.arrange();
    EXPECT_EQ(compareWithRecord(folders, record), c.expected) << c.name;
    EXPECT_EQ(isAsRecorded(folders, record), c.expected == RecordedCopy::asRecorded) << c.name;
  }
  // The item alone: a folder carries what it holds along.
  stdfs::remove_all(root);
  file("D/mine.txt", "never sent");
  // The record of D has no children although the folder holds a file. Comparing the item alone
  // does not look inside, which is enough where the contents travel along with the folder.
  EXPECT_EQ(compareItemWithRecord(root + "/D", recorded(1, "/D")), RecordedCopy::asRecorded);
}

TEST_F(LocalSideTest, ARenameKeepsTheRecordedSizeAndTimeAndLeavesAnEditedCopy) {
  file("Docs/old.txt", "text");
  // Taken before the edit below. The node keeps the size 4 of "text" while the file grows to the
  // 11 characters of "text edited", and that difference is what stops the rename and the move.
  const auto recordedOld = recorded(5, "/Docs/old.txt");
  // Edited after the record: the rename is refused and nothing moves.
  file("Docs/old.txt", "text edited");
  auto target = node(5, 1, "new", "txt", BoxResourceType::BOX_FILE, "/Docs/new.txt");
  EXPECT_THROW(renameEntry(folders, recordedOld, target), LocalCopyChanged);
  EXPECT_THROW(moveEntry(folders, recordedOld, target), LocalCopyChanged);
  EXPECT_EQ(read(root + "/Docs/old.txt"), "text edited");
  EXPECT_FALSE(stdfs::exists(root + "/Docs/new.txt"));

  // As recorded: renamed and moved with the identity, size and time of the record.
  const auto asNow = recorded(5, "/Docs/old.txt");
  const auto renamed = renameEntry(folders, asNow, target);
  EXPECT_EQ(renamed.localSize, asNow.localSize);
  EXPECT_EQ(renamed.localModifiedAtNs, asNow.localModifiedAtNs);
  EXPECT_EQ(renamed.localId, asNow.localId);
  auto elsewhere = node(5, 2, "moved", "txt", BoxResourceType::BOX_FILE, "/Other/moved.txt");
  // The destination folder has to exist before the move.
  dir("Other");
  // The node returned by the rename is the record for the move. It works only because the rename
  // handed back a size and time that still match the disk.
  const auto moved = moveEntry(folders, renamed, elsewhere);
  EXPECT_EQ(moved.localSize, asNow.localSize);
  EXPECT_EQ(moved.localModifiedAtNs, asNow.localModifiedAtNs);
  EXPECT_EQ(read(root + "/Other/moved.txt"), "text edited");
}

TEST_F(LocalSideTest, RenameEntryRenamesInPlaceAndKeepsIdentity) {
  const auto original = file("Docs/old.txt", "text");
  file("Docs/taken.txt", "other");
  const std::int64_t identity = inode(original);
  // Has no recorded size or time, unlike the nodes in the test above, and the rename still goes
  // ahead.
  auto old_node = node(5, 1, "old", "txt", BoxResourceType::BOX_FILE, "/Docs/old.txt");
  // The new node sits in another folder: the item is renamed where it is, never moved.
  auto new_node = node(5, 2, "new", "txt", BoxResourceType::BOX_FILE, "/Elsewhere/new.txt");
  const auto renamed = renameEntry(folders, old_node, new_node);
  // Only the new name is taken from new_node. The folder stays Docs, so the resulting path is
  // neither the old one nor the one that was passed in.
  EXPECT_EQ(renamed.relativePath, "/Docs/new.txt");
  EXPECT_EQ(renamed.localId, identity);
  EXPECT_EQ(renamed.localSize, 4);
  EXPECT_EQ(read(root + "/Docs/new.txt"), "text");

  try {
    // The target name is already in use. The rename must fail instead of replacing that file, and
    // both files keep their content.
    renameEntry(folders, node(5, 1, "new", "txt", BoxResourceType::BOX_FILE, "/Docs/new.txt"),
                node(5, 1, "taken", "txt", BoxResourceType::BOX_FILE, "/Docs/taken.txt"));
    FAIL();
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.data()["callee"], "unknown");
  }
  EXPECT_EQ(read(root + "/Docs/taken.txt"), "other");
  EXPECT_EQ(read(root + "/Docs/new.txt"), "text");

  try {
    // Ids 5 and 6 do not describe the same item, so the call is refused with a plain Failure
    // rather than a file system error.
    renameEntry(folders, old_node, node(6, 1, "x", "txt", BoxResourceType::BOX_FILE, "/Docs/x.txt"));
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "IDs should be the same");
  }
  EXPECT_THROW(renameEntry(folders, old_node, node(5, 1, "..", "", BoxResourceType::BOX_FILE, "/Docs/..")), FileSystemError);
}

TEST(FileSystemFailures, ClassifiedByTheirWholeErrorNumber) {
  ResourceNode resource;
  resource.id = 3;
  struct Case {
    std::string text;
    // No value means that the text is not a file system failure at all, which differs from the
    // callee "unknown", a failure with no more exact class.
    std::optional<std::string> create_callee;
    std::optional<std::string> change_callee;
  };
  // The numbers overlap as text: 22 and 123 contain a 2, and 13 and 123 contain a 1. Matching on a
  // part of the number would put 22 under "notFound", so the whole number has to decide.
  const std::vector<Case> cases = {
      {"No such file or directory (os error 2)", "notFound", "unknown"},
      {"Invalid argument (os error 22)", "unknown", "unknown"},
      {"The filename is incorrect (os error 123)", "illegalCharacter", "unknown"},
      {"Invalid or incomplete multibyte or wide character (os error 84)", "illegalCharacter", "unknown"},
      {"Operation not permitted (os error 1)", "unknown", "removeEntry"},
      {"Permission denied (os error 13)", "unknown", "removeEntry"},
      {"Access is denied. (os error 5)", "unknown", "removeEntry"},
      {"Failed to fetch: https://x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto created = classifyCreateFailure(c.text, resource);
    // The last argument is the callee to report when access is denied. Codes 1, 13 and 5 return it
    // as given; the other numbered errors become "unknown".
    const auto changed = classifyChangeFailure(c.text, resource, "removeEntry");
    EXPECT_EQ(created.has_value(), c.create_callee.has_value()) << c.text;
    EXPECT_EQ(changed.has_value(), c.change_callee.has_value()) << c.text;
    if (created) {
      EXPECT_EQ(created->data()["callee"], *c.create_callee) << c.text;
      EXPECT_EQ(created->message(), c.text);
      EXPECT_EQ(created->data()["resource"]["id"], 3);
    }
    if (changed) {
      EXPECT_EQ(changed->data()["callee"], *c.change_callee) << c.text;
    }
  }
  // With no text of its own, the error gets a default message for its kind.
  EXPECT_EQ(fileSystemError(FileSystemErrorKind::accessDenied, "", resource, "removeEntry").message(), "Access denied");
}

}  // namespace
}  // namespace tessary::sync
