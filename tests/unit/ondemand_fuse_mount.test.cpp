/*
 * Mounts a backing folder through FUSE and drives it with system calls and shell tools, comparing
 * what the mount shows with what lies in the backing folder. Placeholders are made directly in the
 * backing folder. Opening one through the mount goes to the content cache, which calls a fake
 * platform that counts fetches and can hold or fail them. Many tests therefore end with a call
 * count, since browsing, moving and deleting must fetch nothing. The mount uses the cache by
 * reference and has to be taken down before it. The last two tests need no fixture: they kill a
 * serving child process to leave a stale mount, and try a mount that cannot be made.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/platform/fetch_error.hpp"
#include "core/sync/ondemand/content_cache.hpp"
#include "core/sync/ondemand/fuse_mount.hpp"
#include "core/sync/ondemand/mount_points.hpp"
#include "core/sync/ondemand/placeholder.hpp"

namespace tessary::sync {
namespace {

namespace stdfs = std::filesystem;

// The platform's side: bytes per url, a failure when set, fetches held until released.
class FakePlatform {
 public:
  void serve(const std::string& url, std::string bytes) {
    std::lock_guard lock(mutex_);
    // Stored by version, because the fetcher is handed a mark and not the url.
    bytes_[PlaceholderMark::versionOf(url)] = std::move(bytes);
  }
  void setFailing(bool failing) { failing_ = failing; }
  // Must be called before the open that is to wait. After release the gate stays open for later
  // fetches.
  void hold() {
    gate_ = std::make_shared<std::promise<void>>();
    gateOpen_ = gate_->get_future().share();
  }
  void release() { gate_->set_value(); }
  int calls() const { return calls_; }

  FetchContent fetcher() {
    return [this](const PlaceholderMark& mark, const std::string& destination,
                  const std::function<void(std::int64_t)>& progress) {
      // Counted before the gate, so a test can wait until a fetch has really begun.
      ++calls_;
      if (gateOpen_.valid()) gateOpen_.wait();
      // Thrown before anything is written, so this failure leaves no partial file.
      if (failing_) throw platform::FetchError("Failed to fetch: " + std::to_string(mark.id));
      std::string bytes;
      {
        std::lock_guard lock(mutex_);
        bytes = bytes_.at(mark.version);
      }
      std::ofstream(destination, std::ios::binary) << bytes;
      progress(static_cast<std::int64_t>(bytes.size()));
    };
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::string> bytes_;
  std::atomic<bool> failing_{false};
  std::atomic<int> calls_{0};
  std::shared_ptr<std::promise<void>> gate_;
  std::shared_future<void> gateOpen_;
};

// A file that cannot be opened gives an empty string and no error, so callers compare with the
// expected content.
std::string readAll(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An existing file is truncated and rewritten in place, keeping its inode. The stream closes at
// the end of the statement, so the bytes are written when this returns.
void writeAll(const stdfs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct stat statOf(const stdfs::path& path) {
  struct stat info {};
  // lstat describes a link itself and not what it points to.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
  return info;
}

// A size of 0 asks just for the length of the attribute. The tests use this on backing paths,
// since the mount hides the mark.
bool hasMark(const stdfs::path& path) { return ::lgetxattr(path.c_str(), kPlaceholderAttribute, nullptr, 0) >= 0; }

// Gives 0 only when the shell command succeeded, so commands joined with && are checked as a
// whole.
int run(const std::string& command) { return std::system(command.c_str()); }

bool fuseAvailable() {
  // Opening the device tests for permission as well as presence, so the tests are skipped where
  // FUSE exists but may not be used.
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

class FuseMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once with root_ still empty and no mount made. TearDown runs all the
    // same, which is why it checks root_.
    if (!fuseAvailable()) GTEST_SKIP() << "/dev/fuse cannot be opened here";
    root_ = stdfs::temp_directory_path() / ("fuse-mount-" + std::to_string(::getpid()));
    stdfs::remove_all(root_);
    backing_ = root_ / "files";
    mountPoint_ = root_ / "mount";
    stdfs::create_directories(backing_);
    stdfs::create_directories(mountPoint_);
    // The cached contents lie beside the backing folder and not in it, so they do not appear in
    // the mount.
    cache_ = std::make_unique<ContentCache>((root_ / "content").string(), platform_.fetcher());
    FuseMountCallbacks callbacks;
    callbacks.onFetchFailure = [this](const std::string& path, const ContentFetchFailed& failure) {
      // Failures are reported while the mount serves a request, not on the thread that reads the
      // list, hence the lock.
      std::lock_guard lock(failuresMutex_);
      failures_.emplace_back(path, failure.message());
    };
    mount_ = std::make_unique<FuseMount>(backing_.string(), mountPoint_.string(), *cache_, callbacks);
    mount_->start();
  }
  void TearDown() override {
    // The mount goes first: it refers to the cache, and its callback writes to members that are
    // destroyed before mount_ would be. Removing the folder while it was still mounted would also
    // send the deletions through the mount.
    mount_.reset();
    cache_.reset();
    if (!root_.empty()) stdfs::remove_all(root_);
  }

  // A placeholder in the backing folder, as the engine makes them.
  PlaceholderMark placeholder(const std::string& relative, const std::string& bytes, std::int64_t id) {
    const std::string url = "https://files.tessary.example/api/v2/resources/" + std::to_string(id) + "/attachment?version=3";
    platform_.serve(url, bytes);
    // The mark records the real length of the bytes, which the mount reports as the file's size
    // before anything has been fetched.
    const PlaceholderMark mark = PlaceholderMark::of(id, static_cast<std::int64_t>(bytes.size()), url);
    stdfs::create_directories((backing_ / relative).parent_path());
    makePlaceholder((backing_ / relative).string(), mark, kModifiedNs);
    return mark;
  }

  // The odd nanoseconds reveal a time that was rounded to microseconds or seconds on its way
  // through the mount.
  static constexpr std::int64_t kModifiedNs = 1700000000123456789LL;
  FakePlatform platform_;
  stdfs::path root_;
  stdfs::path backing_;
  stdfs::path mountPoint_;
  std::unique_ptr<ContentCache> cache_;
  std::unique_ptr<FuseMount> mount_;
  std::mutex failuresMutex_;
  std::vector<std::pair<std::string, std::string>> failures_;
};

TEST_F(FuseMountTest, ListingShowsPlaceholdersAsTheirSizeAndTimeWithoutBlocksAndFetchesNothing) {
  placeholder("report.pdf", std::string(300000, 'r'), 1);
  placeholder("deep/folder/notes.txt", "some notes", 2);
  writeAll(backing_ / "deep" / "local.txt", "here");
  ASSERT_EQ(::symlink("folder/notes.txt", (backing_ / "deep" / "link").c_str()), 0);

  std::vector<std::string> seen;
  for (const auto& item : stdfs::recursive_directory_iterator(mountPoint_))
    seen.push_back(item.path().lexically_relative(mountPoint_).string());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"deep", "deep/folder", "deep/folder/notes.txt", "deep/link",
                                            "deep/local.txt", "report.pdf"}));
  // These tools look up the attributes of every entry, as a file manager or a backup would, and
  // must not cause a fetch.
  EXPECT_EQ(run("ls -lR '" + mountPoint_.string() + "' >/dev/null && find '" + mountPoint_.string() +
                "' -type f -size +0 >/dev/null && du -s '" + mountPoint_.string() + "' >/dev/null"),
            0);

  const struct stat report = statOf(mountPoint_ / "report.pdf");
  // The placeholder takes no blocks on disk although it claims 300000 bytes. The mount must report
  // both, or du would count space that is not used.
  ASSERT_EQ(statOf(backing_ / "report.pdf").st_blocks, 0);
  EXPECT_EQ(report.st_size, 300000);
  EXPECT_EQ(report.st_blocks, 0);
  EXPECT_EQ(report.st_mtim.tv_sec * 1000000000LL + report.st_mtim.tv_nsec, kModifiedNs);
  // The inode is passed through unchanged, so a file can be recognised by the same number on both
  // sides.
  EXPECT_EQ(report.st_ino, statOf(backing_ / "report.pdf").st_ino);
  EXPECT_EQ(stdfs::read_symlink(mountPoint_ / "deep" / "link"), "folder/notes.txt");
  EXPECT_EQ(readAll(mountPoint_ / "deep" / "local.txt"), "here");
  EXPECT_EQ(platform_.calls(), 0);
}

TEST_F(FuseMountTest, TheMarkIsHiddenAndProtectedWhileOtherAttributesPassThrough) {
  placeholder("a.txt", "abc", 1);
  const std::string file = (mountPoint_ / "a.txt").string();
  char names[256];
  const ssize_t listed = ::llistxattr(file.c_str(), names, sizeof names);
  ASSERT_GE(listed, 0);
  // The list is a run of names, each ended by a NUL, so it is searched by its length and not as
  // one C string.
  EXPECT_EQ(std::string(names, static_cast<size_t>(listed)).find("tessary"), std::string::npos);
  EXPECT_EQ(::lgetxattr(file.c_str(), kPlaceholderAttribute, nullptr, 0), -1);
  // Reading the mark answers as if it did not exist, while setting or removing it is refused with
  // EPERM. errno is checked straight after each call, before another can change it.
  EXPECT_EQ(errno, ENODATA);
  EXPECT_EQ(::lsetxattr(file.c_str(), kPlaceholderAttribute, "{}", 2, 0), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(::lremovexattr(file.c_str(), kPlaceholderAttribute), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_TRUE(hasMark(backing_ / "a.txt"));

  ASSERT_EQ(::lsetxattr(file.c_str(), "user.colour", "blue", 4, 0), 0) << std::strerror(errno);
  char value[16] = {};
  // Read from the backing file, which shows that the attribute was stored there. The zeroed buffer
  // ends the four bytes for the string comparison.
  EXPECT_EQ(::lgetxattr((backing_ / "a.txt").c_str(), "user.colour", value, sizeof value), 4);
  EXPECT_STREQ(value, "blue");
  const ssize_t withColour = ::llistxattr(file.c_str(), names, sizeof names);
  // The 11 characters and their NUL make 12 bytes. The size query below must give the same 12: if
  // it counted the hidden mark, the two answers would disagree.
  EXPECT_EQ(std::string(names, static_cast<size_t>(withColour)), std::string("user.colour\0", 12));
  EXPECT_EQ(::llistxattr(file.c_str(), nullptr, 0), 12);
  EXPECT_EQ(::lremovexattr(file.c_str(), "user.colour"), 0);
  EXPECT_EQ(platform_.calls(), 0);
}

TEST_F(FuseMountTest, ReadingAPlaceholderFetchesOnceForConcurrentReadersAndLeavesItAPlaceholder) {
  std::string bytes(1 << 20, '\0');
  // The second term makes the pages differ. Since 4096 * 7 is a multiple of 256, i * 7 alone would
  // repeat in each page; with it, page 0 starts with 0 and page 1 with 1, so swapped or repeated
  // pages are noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  placeholder("big.bin", bytes, 3);
  // The gate is closed before the first reader starts, and the loop below waits until that
  // reader's fetch has begun.
  platform_.hold();
  auto first = std::async(std::launch::async, [&] { return readAll(mountPoint_ / "big.bin"); });
  while (platform_.calls() == 0) std::this_thread::yield();
  auto second = std::async(std::launch::async, [&] { return readAll(mountPoint_ / "big.bin"); });
  // Meanwhile the mount answers listings: the fetch holds only the opens waiting for it.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(mountPoint_), stdfs::directory_iterator()), 1);
  EXPECT_EQ(statOf(mountPoint_ / "big.bin").st_size, 1 << 20);
  writeAll(mountPoint_ / "note.txt", "note");
  stdfs::rename(mountPoint_ / "note.txt", mountPoint_ / "renamed.txt");
  EXPECT_EQ(readAll(mountPoint_ / "renamed.txt"), "note");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // lets the second open start waiting
  platform_.release();
  EXPECT_EQ(first.get(), bytes);
  EXPECT_EQ(second.get(), bytes);
  EXPECT_EQ(platform_.calls(), 1);
  // Reading fills the cache and leaves the backing file alone: the mark stays and no blocks are
  // used. The read after this is answered from the cache, so the count remains 1.
  EXPECT_TRUE(hasMark(backing_ / "big.bin"));
  EXPECT_EQ(statOf(backing_ / "big.bin").st_blocks, 0);
  EXPECT_EQ(readAll(mountPoint_ / "big.bin"), bytes);
  EXPECT_EQ(platform_.calls(), 1);
}

TEST_F(FuseMountTest, AFailedFetchFailsTheOpenWithEioAndTheNextOpenTriesAgain) {
  placeholder("docs/plan.odt", "the plan", 4);
  platform_.setFailing(true);
  const std::string file = (mountPoint_ / "docs" / "plan.odt").string();
  // The open itself fails, so a program never gets a descriptor for content that could not be
  // fetched.
  EXPECT_EQ(::open(file.c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EIO);
  {
    // The lock is confined to this block, so it is free again before the next open, which could
    // report a failure of its own. The reported path is relative to the mount.
    std::lock_guard lock(failuresMutex_);
    ASSERT_EQ(failures_.size(), 1u);
    EXPECT_EQ(failures_[0].first, "docs/plan.odt");
    EXPECT_EQ(failures_[0].second, "Failed to fetch: 4");
  }
  platform_.setFailing(false);
  EXPECT_EQ(readAll(file), "the plan");
  // The failure was not remembered: the second open made the second call.
  EXPECT_EQ(platform_.calls(), 2);
}

// Every first change of a placeholder makes it ordinary in place: the inode (and so the engine's
// record) stays, the mark goes, and a truncation to nothing fetches nothing.
TEST_F(FuseMountTest, TheFirstChangeMakesAPlaceholderOrdinaryInPlace) {
  // fetches is the number of platform calls the change may cost: 1 where old bytes survive in the
  // result, 0 where all of them are discarded.
  struct Case {
    const char* name;
    std::function<void(const std::string& mounted)> change;
    std::string expected;
    int fetches;
  };
  const std::string original = "0123456789";
  const std::vector<Case> cases = {
      {"appended by the shell", [](const std::string& f) { ASSERT_EQ(run("printf '+' >> '" + f + "'"), 0); },
       "0123456789+", 1},
      {"written in the middle",
       [](const std::string& f) {
         // Opened for writing only, yet the old content is needed: two bytes at offset 3 turn
         // 0123456789 into 012ab56789, and the rest must come from the platform.
         const int fd = ::open(f.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "ab", 2, 3), 2);
         ::close(fd);
       },
       "012ab56789", 1},
      {"opened read-write and written",
       [](const std::string& f) {
         std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
         std::string head(4, '\0');
         // Reading first shows that one descriptor sees the fetched bytes and then its own writes.
         // The seek is required between reading and writing on one stream.
         io.read(head.data(), 4);
         io.seekp(0);
         io << "HEAD";
       },
       "HEAD456789", 1},
      {"truncated shorter", [](const std::string& f) { ASSERT_EQ(::truncate(f.c_str(), 4), 0); }, "0123", 1},
      {"truncated to nothing", [](const std::string& f) { ASSERT_EQ(::truncate(f.c_str(), 0), 0); }, "", 0},
      {"copied over (O_TRUNC)",
       [this](const std::string& f) {
         // The source lies outside the mount and the backing folder. cp opens the existing target
         // with O_TRUNC, so the inode stays and none of the old bytes are needed.
         writeAll(root_ / "source.txt", "new bytes");
         ASSERT_EQ(run("cp '" + (root_ / "source.txt").string() + "' '" + f + "'"), 0);
       },
       "new bytes", 0},
  };
  std::int64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "file" + std::to_string(id) + ".txt";
    // A new id for each case gives a new url and cache key, so content fetched for an earlier case
    // cannot hide a missing fetch.
    placeholder(name, original, id++);
    const ino_t inode = statOf(backing_ / name).st_ino;
    const int before = platform_.calls();
    c.change((mountPoint_ / name).string());
    EXPECT_EQ(readAll(backing_ / name), c.expected);
    EXPECT_EQ(statOf(backing_ / name).st_ino, inode);
    EXPECT_FALSE(hasMark(backing_ / name));
    // The difference is taken because the count runs on across all cases.
    EXPECT_EQ(platform_.calls() - before, c.fetches);
    EXPECT_EQ(readAll(mountPoint_ / name), c.expected);
  }
}

TEST_F(FuseMountTest, OrdinaryToolsChangeTheBackingFolder) {
  placeholder("draft.txt", "first draft", 1);
  placeholder("other.txt", "other", 2);
  const std::string m = mountPoint_.string();
  // The commands create, write, copy, move and delete through the mount; the first that fails
  // stops the chain and makes the result nonzero.
  ASSERT_EQ(run("mkdir '" + m + "/new' && printf 'hello' > '" + m + "/new/hello.txt' && cp '" + m + "/new/hello.txt' '" +
                m + "/copy.txt' && mv '" + m + "/other.txt' '" + m + "/new/moved.txt' && rm '" + m + "/copy.txt'"),
            0);
  EXPECT_EQ(readAll(backing_ / "new" / "hello.txt"), "hello");
  EXPECT_FALSE(stdfs::exists(backing_ / "copy.txt"));
  EXPECT_FALSE(stdfs::exists(backing_ / "other.txt"));
  EXPECT_TRUE(hasMark(backing_ / "new" / "moved.txt"));  // a move fetches nothing
  EXPECT_EQ(platform_.calls(), 0);

  // An editor's save: the new text in a temporary file, renamed over the file.
  writeAll(mountPoint_ / ".draft.txt.swp", "second draft");
  // The rename replaces the placeholder by another file, so the mark disappears with the old inode
  // and its content is never fetched.
  stdfs::rename(mountPoint_ / ".draft.txt.swp", mountPoint_ / "draft.txt");
  EXPECT_EQ(readAll(backing_ / "draft.txt"), "second draft");
  EXPECT_FALSE(hasMark(backing_ / "draft.txt"));
  EXPECT_FALSE(stdfs::exists(backing_ / ".draft.txt.swp"));

  // Rename flags reach the backing folder.
  const std::string hello = (mountPoint_ / "new" / "hello.txt").string();
  const std::string moved = (mountPoint_ / "new" / "moved.txt").string();
  // If the flag were lost on the way, this would replace moved.txt and return 0 instead of failing
  // with EEXIST.
  EXPECT_EQ(::renameat2(AT_FDCWD, hello.c_str(), AT_FDCWD, moved.c_str(), RENAME_NOREPLACE), -1);
  EXPECT_EQ(errno, EEXIST);
  // An exchange swaps the two names, so the text is now in moved.txt and the placeholder, still
  // with its mark, is hello.txt.
  ASSERT_EQ(::renameat2(AT_FDCWD, hello.c_str(), AT_FDCWD, moved.c_str(), RENAME_EXCHANGE), 0);
  EXPECT_EQ(readAll(backing_ / "new" / "moved.txt"), "hello");
  EXPECT_TRUE(hasMark(backing_ / "new" / "hello.txt"));

  ASSERT_EQ(run("rm -r '" + m + "/new' && chmod 600 '" + m + "/draft.txt' && touch -d @1600000000 '" + m + "/draft.txt'"),
            0);
  EXPECT_FALSE(stdfs::exists(backing_ / "new"));
  EXPECT_EQ(statOf(backing_ / "draft.txt").st_mode & 0777, 0600u);
  EXPECT_EQ(statOf(backing_ / "draft.txt").st_mtim.tv_sec, 1600000000);

  // A file removed while open leaves nothing behind in the backing folder for the engine to find.
  const int held = ::open((mountPoint_ / "draft.txt").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::unlink((mountPoint_ / "draft.txt").c_str()), 0);
  // The folder must be empty at once. Keeping the open file under a hidden name would leave an
  // entry here.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(backing_), stdfs::directory_iterator()), 0);
  char text[32] = {};
  // The descriptor still reads all 12 bytes of "second draft" after the name is gone.
  EXPECT_EQ(::pread(held, text, sizeof text, 0), 12);
  ::close(held);
  EXPECT_EQ(platform_.calls(), 0);
}

TEST_F(FuseMountTest, AWriteIsInTheBackingFileBeforeTheFileIsClosed) {
  const std::string file = (mountPoint_ / "log.txt").string();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "line 1\n", 7), 7);
  // Read from the backing folder while the descriptor is still open: a write held back until close
  // or fsync would give an empty file here.
  EXPECT_EQ(readAll(backing_ / "log.txt"), "line 1\n");
  ASSERT_EQ(::fsync(fd), 0);
  ::close(fd);
}

TEST_F(FuseMountTest, ChangesInTheBackingFolderShowThroughTheMount) {
  writeAll(backing_ / "shared.txt", "version 1");
  EXPECT_EQ(readAll(mountPoint_ / "shared.txt"), "version 1");
  // Same size, so only the content tells: the page cache must not answer for it.
  writeAll(backing_ / "shared.txt", "version 2");
  EXPECT_EQ(readAll(mountPoint_ / "shared.txt"), "version 2");
  // This lookup fails first on purpose. If the mount let the kernel remember the missing name, the
  // file created next would stay invisible.
  EXPECT_FALSE(stdfs::exists(mountPoint_ / "arrived.txt"));
  writeAll(backing_ / "arrived.txt", "new");
  EXPECT_TRUE(stdfs::exists(mountPoint_ / "arrived.txt"));
}

TEST_F(FuseMountTest, FreeingSpaceKeepsTheContentOfAnOpenFile) {
  placeholder("open.txt", "still open", 1);
  placeholder("closed.txt", "closed one", 2);
  // Fetches and closes this file, so its content is cached without an open descriptor.
  EXPECT_EQ(readAll(mountPoint_ / "closed.txt"), "closed one");
  const int fd = ::open((mountPoint_ / "open.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Open files are asked for by inode, and the backing inode serves because the mount keeps the
  // numbers.
  EXPECT_TRUE(mount_->hasOpenFile(statOf(backing_ / "open.txt").st_ino));
  EXPECT_FALSE(mount_->hasOpenFile(statOf(backing_ / "closed.txt").st_ino));
  // Only the 10 bytes of closed.txt are freed. The content of open.txt is pinned for as long as it
  // is open, and the pread below still finds it.
  EXPECT_EQ(cache_->dropUnpinned(), 10);
  char buffer[32] = {};
  EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 10);
  EXPECT_STREQ(buffer, "still open");
  ::close(fd);
  EXPECT_EQ(platform_.calls(), 2);
  // The kernel releases a closed file a moment after close returns.
  for (int wait = 0; wait < 100 && mount_->hasOpenFile(statOf(backing_ / "open.txt").st_ino); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(mount_->hasOpenFile(statOf(backing_ / "open.txt").st_ino));
  EXPECT_EQ(readAll(mountPoint_ / "closed.txt"), "closed one");
  // The third fetch is for closed.txt, whose content was dropped above.
  EXPECT_EQ(platform_.calls(), 3);
}

TEST_F(FuseMountTest, StopDetachesABusyMountAndLetsGoOfItsOpenFiles) {
  writeAll(backing_ / "held.txt", "held");
  placeholder("fetched.txt", "fetched", 1);
  const int fd = ::open((mountPoint_ / "held.txt").c_str(), O_RDONLY);
  const int fetched = ::open((mountPoint_ / "fetched.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_GE(fetched, 0);
  // Nothing can be freed yet, because the only cached content belongs to the open placeholder.
  EXPECT_EQ(cache_->dropUnpinned(), 0);
  // Two descriptors are still open here, so stop cannot wait for the mount to become idle.
  mount_->stop();
  EXPECT_FALSE(mount_->mounted());
  // The path now leads to the bare folder underneath, and reads on the old descriptor fail instead
  // of hanging.
  EXPECT_FALSE(stdfs::exists(mountPoint_ / "held.txt"));
  char buffer[8];
  EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(cache_->dropUnpinned(), 7);  // the open file's pin went with the mount
  ::close(fd);
  ::close(fetched);
  EXPECT_EQ(readAll(backing_ / "held.txt"), "held");
}

// A child process serving `root`/files at `root`/mount, returned once its mount answers.
pid_t serveInChild(const stdfs::path& root) {
  // The pipe reports readiness: the child writes one byte after start has returned, and the parent
  // waits for it.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // The empty fetcher is enough because the tests read only ordinary files from this child.
    ContentCache cache((root / "content").string(), {});
    FuseMount mount((root / "files").string(), (root / "mount").string(), cache);
    mount.start();
    (void)!::write(ready[1], "r", 1);
    // The child never leaves this loop, so its destructors do not run and its mount ends only when
    // it is killed.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // The parent has closed its own writing end by now. If the child dies before it is ready, the
  // read then returns 0 and the result is -1; with that end open it would wait forever.
  char signal = 0;
  const bool started = child > 0 && ::read(ready[0], &signal, 1) == 1;
  ::close(ready[0]);
  return started ? child : -1;
}

TEST(MountPoints, AKilledServersMountIsStaleUntilUnmountedAndStartClearsIt) {
  if (!fuseAvailable()) GTEST_SKIP() << "/dev/fuse cannot be opened here";
  const stdfs::path root = stdfs::temp_directory_path() / ("stale-mount-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  stdfs::create_directories(root / "files");
  stdfs::create_directories(root / "mount");
  writeAll(root / "files" / "a.txt", "a");
  const std::string mountPoint = (root / "mount").string();

  const pid_t server = serveInChild(root);
  ASSERT_GT(server, 0);
  EXPECT_EQ(readAll(root / "mount" / "a.txt"), "a");
  // A mount with a living server must not count as stale, or a start could remove one that is in
  // use.
  EXPECT_FALSE(isStaleMount(mountPoint));
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);

  // SIGKILL gives the server no chance to unmount, and waiting for the child makes sure it is gone
  // before this check.
  EXPECT_TRUE(isStaleMount(mountPoint));
  unmountStale(mountPoint);
  EXPECT_FALSE(isStaleMount(mountPoint));
  // After unmounting, the bare folder is visible again, without the file that was served through
  // it.
  EXPECT_FALSE(stdfs::exists(root / "mount" / "a.txt"));

  // Killed again, and this time the next start finds the stale mount itself.
  const pid_t again = serveInChild(root);
  ASSERT_GT(again, 0);
  ::kill(again, SIGKILL);
  ::waitpid(again, nullptr, 0);
  // Asserted so that the start below really meets a stale mount and does not pass on an ordinary
  // folder.
  ASSERT_TRUE(isStaleMount(mountPoint));
  {
    ContentCache cache((root / "content").string(), {});
    FuseMount mount((root / "files").string(), mountPoint, cache);
    mount.start();
    EXPECT_EQ(readAll(root / "mount" / "a.txt"), "a");
  }
  // Leaving the block destroyed the mount, which unmounted it in the normal way.
  EXPECT_FALSE(isStaleMount(mountPoint));
  EXPECT_FALSE(stdfs::exists(root / "mount" / "a.txt"));
  stdfs::remove_all(root);
}

TEST(MountPoints, AMountThatCannotBeMadeSaysWhy) {
  if (!fuseAvailable()) GTEST_SKIP() << "/dev/fuse cannot be opened here";
  const stdfs::path root = stdfs::temp_directory_path() / ("no-mount-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  stdfs::create_directories(root);
  ContentCache cache((root / "content").string(), {});
  // Neither folder has been created, so start has nothing to serve and nowhere to mount.
  FuseMount mount((root / "missing").string(), (root / "mount").string(), cache);
  try {
    mount.start();
    ADD_FAILURE() << "mounted a missing backing folder";
  } catch (const MountFailed& failure) {
    EXPECT_EQ(failure.name(), "MountFailed");
    // The failure names the mount point in its data and gives the system's reason in its message.
    EXPECT_EQ(failure.data()["mountPoint"], (root / "mount").string());
    EXPECT_NE(failure.message().find("No such file or directory"), std::string::npos) << failure.message();
  }
  // A failed start leaves the object unmounted, so the folder can be removed while it still
  // exists.
  EXPECT_FALSE(mount.mounted());
  stdfs::remove_all(root);
}

}  // namespace
}  // namespace tessary::sync
