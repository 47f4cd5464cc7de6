// An on-demand box through its real FUSE mount, against the local stack: the user browses it
// with nothing fetched, opening a file fetches it once, what is written through the mount goes
// up, freeing space makes synced files placeholders again, a fetch that fails is an I/O error
// and a failure of the box, and switching back gives an ordinary folder with every file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/sync/ondemand/fuse_box_mounts.hpp"
#include "core/sync/ondemand/placeholder.hpp"
#include "integration/support/engine_fixture.hpp"
#include "integration/support/on_demand_mounts.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using sync::BoxStorage;
using sync::SyncStatus;

class OnDemandMount : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    mounts_ = realBoxMounts(*engine_, context_);
    engine_->setBoxMounts(mounts_);
  }
  void TearDown() override {
    if (mounts_) mounts_->unmount(kBox);
    EngineTest::TearDown();
  }

  std::string visible(const std::string& path = "") const { return engine_->folders().visibleFolder(kBox) + path; }
  std::string backing(const std::string& path = "") const { return engine_->folders().backingFolder(kBox) + path; }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::shared_ptr<sync::FuseBoxMounts> mounts_;
};

TEST_F(OnDemandMount, TheBoxIsBrowsedWithNothingFetchedAndEachFileFetchedOnceWhenOpened) {
  const std::string report(200000, 'r');
  remoteFile("/Reports/q1.pdf", report);
  remoteFile("/Reports/q2.pdf", "second quarter");
  remoteFile("/notes.txt", "the platform's notes");
  engine_->kept().setStorage(kBox, BoxStorage::onDemand);
  const auto downloads = countRequests("GET", "/files/");
  syncOnce();
  ASSERT_TRUE(mounts_->mounted(kBox));
  ASSERT_EQ(box().status, SyncStatus::SYNCED) << sync::toJson(boxOperations()).dump();

  // Browsing: every item with the platform's size, no block used, nothing fetched.
  std::map<std::string, std::int64_t> seen;
  for (const auto& entry : fs::recursive_directory_iterator(visible())) {
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0) << entry.path();
    seen[entry.path().string().substr(visible().size())] = S_ISDIR(info.st_mode) ? -1 : info.st_size;
    if (S_ISREG(info.st_mode)) EXPECT_EQ(info.st_blocks, 0) << entry.path();
  }
  EXPECT_EQ(seen, (std::map<std::string, std::int64_t>{
                      {"/Reports", -1}, {"/Reports/q1.pdf", 200000}, {"/Reports/q2.pdf", 14}, {"/notes.txt", 20}}));
  EXPECT_EQ(requestsCounted(downloads), 0);

  // Opening: the platform's bytes, fetched once however often the file is read.
  EXPECT_EQ(readFile(visible("/Reports/q1.pdf")), report);
  EXPECT_EQ(readFile(visible("/Reports/q1.pdf")), report);
  EXPECT_EQ(requestsCounted(downloads), 1);
  EXPECT_TRUE(sync::readPlaceholder(backing("/Reports/q1.pdf"))) << "reading leaves the file a placeholder";

  // Writing through the mount: a new file and an edit go up with the next pass.
  std::ofstream(visible("/Reports/q3.pdf"), std::ios::binary) << "written through the mount";
  std::ofstream(visible("/notes.txt"), std::ios::binary | std::ios::app) << ", and mine";
  syncOnce();
  EXPECT_EQ(box().status, SyncStatus::SYNCED) << sync::toJson(boxOperations()).dump();
  EXPECT_EQ(platformTree()["/Reports/q3.pdf"].sha256, sha256Hex("written through the mount"));
  EXPECT_EQ(platformTree()["/notes.txt"].sha256, sha256Hex("the platform's notes, and mine"));
  EXPECT_EQ(platformTree()["/Reports/q1.pdf"].sha256, sha256Hex(report)) << "a read file is not sent back";

  // Freeing space: synced files are placeholders again; opening one fetches it again. A file an
  // application holds open keeps its bytes.
  std::ifstream held(visible("/Reports/q3.pdf"), std::ios::binary);
  ASSERT_TRUE(held.good());
  const std::int64_t freed = engine_->control().freeUpSpace(kBox, context_);
  EXPECT_GE(freed, 200000);
  std::string heldBytes((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
  EXPECT_EQ(heldBytes, "written through the mount");
  held.close();
  EXPECT_FALSE(sync::readPlaceholder(backing("/Reports/q3.pdf"))) << "open while space was freed";
  // The kernel tells the mount of the close a moment after it returned.
  for (int i = 0; i < 50 && !sync::readPlaceholder(backing("/Reports/q3.pdf")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    engine_->control().freeUpSpace(kBox, context_);
  }
  for (const char* path : {"/Reports/q3.pdf", "/notes.txt", "/Reports/q1.pdf"}) {
    struct stat info {};
    ASSERT_EQ(::stat(visible(path).c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_blocks, 0) << path;
  }
  EXPECT_EQ(readFile(visible("/notes.txt")), "the platform's notes, and mine");
  syncOnce();
  EXPECT_EQ(box().status, SyncStatus::SYNCED) << sync::toJson(boxOperations()).dump();
  EXPECT_EQ(platformTree()["/notes.txt"].sha256, sha256Hex("the platform's notes, and mine"));
}

TEST_F(OnDemandMount, AFetchThatFailsIsAnIoErrorAndAFailureOfTheBoxNeverWrongBytes) {
  remoteFile("/broken.txt", "content the reader never sees wrong");
  engine_->kept().setStorage(kBox, BoxStorage::onDemand);
  syncOnce();
  ASSERT_TRUE(mounts_->mounted(kBox));

  fault({{"method", "GET"}, {"path_prefix", "/files/"}, {"status", 500}, {"count", 1}});
  const int fd = ::open(visible("/broken.txt").c_str(), O_RDONLY);
  const int error = errno;
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(error, EIO);
  const sync::BoxOperations operations = boxOperations();
  ASSERT_EQ(operations.exceptions.size(), 1u) << sync::toJson(operations).dump();
  EXPECT_EQ(operations.exceptions[0].data["path"], "broken.txt");

  // The next open tries again.
  EXPECT_EQ(readFile(visible("/broken.txt")), "content the reader never sees wrong");
}

TEST_F(OnDemandMount, AFileBeingFetchedShowsInTheBoxsProgressUntilItIsThere) {
  const std::string video(3 << 20, 'v');
  remoteFile("/video.mp4", video);
  engine_->kept().setStorage(kBox, BoxStorage::onDemand);
  syncOnce();
  ASSERT_TRUE(mounts_->mounted(kBox));
  EXPECT_EQ(engine_->control().progress(kBox), std::nullopt);

  fault({{"method", "GET"}, {"path_prefix", "/files/"}, {"delay_ms", 1500}, {"count", 1}});
  std::string read;
  std::thread reader([&] { read = readFile(visible("/video.mp4")); });
  std::optional<sync::PassProgress> seen;
  for (int i = 0; i < 100 && !seen; ++i) {
    seen = engine_->control().progress(kBox);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  ASSERT_TRUE(seen) << "no progress while the file was fetched";
  EXPECT_EQ(seen->bytesTotal, static_cast<std::int64_t>(video.size()));
  EXPECT_LT(seen->bytesDone, seen->bytesTotal);
  EXPECT_EQ(read, video);
  EXPECT_EQ(engine_->control().progress(kBox), std::nullopt) << "gone once the file is there";
}

// The program was not running: the box folder was an ordinary, empty folder, and the user saved
// into it. Mounting must not hide that work: it joins the box and goes up.
TEST_F(OnDemandMount, WhatWasSavedIntoTheFolderWhileItWasNotMountedJoinsTheBox) {
  remoteFile("/kept.txt", "the platform's");
  engine_->kept().setStorage(kBox, BoxStorage::onDemand);
  syncOnce();
  // The program ends (its mount goes), then starts again.
  mounts_->unmount(kBox);
  restartEngine();
  mounts_ = realBoxMounts(*engine_, context_);
  engine_->setBoxMounts(mounts_);
  ASSERT_FALSE(mounts_->mounted(kBox));
  std::ofstream(visible("/saved meanwhile.txt"), std::ios::binary) << "saved while nothing ran";
  std::ofstream(visible("/kept.txt"), std::ios::binary) << "a name the box has";

  syncOnce();  // mounts the box again, then sends what joined it
  ASSERT_TRUE(mounts_->mounted(kBox));
  EXPECT_EQ(readFile(visible("/saved meanwhile.txt")), "saved while nothing ran");
  EXPECT_EQ(readFile(visible("/kept.txt")), "the platform's") << "never put over the box's own";
  syncOnce();
  EXPECT_EQ(platformTree()["/saved meanwhile.txt"].sha256, sha256Hex("saved while nothing ran"));
  EXPECT_EQ(platformTree()["/kept.txt"].sha256, sha256Hex("the platform's"));
}

TEST_F(OnDemandMount, SwitchingBackGivesAnOrdinaryFolderWithEveryFile) {
  remoteFile("/a/one.txt", "first file");
  remoteFile("/two.txt", "second file");
  syncOnce();
  engine_->control().setBoxStorage(kBox, BoxStorage::onDemand, context_);
  ASSERT_TRUE(mounts_->mounted(kBox));
  EXPECT_EQ(readFile(visible("/two.txt")), "second file");
  std::ofstream(visible("/a/three.txt"), std::ios::binary) << "made on demand";

  engine_->control().setBoxStorage(kBox, BoxStorage::full, context_);
  EXPECT_FALSE(mounts_->mounted(kBox));
  EXPECT_EQ(readFile(visible("/a/one.txt")), "first file");
  EXPECT_EQ(readFile(visible("/two.txt")), "second file");
  EXPECT_EQ(readFile(visible("/a/three.txt")), "made on demand");
  EXPECT_FALSE(sync::readPlaceholder(visible("/a/one.txt")));
  syncOnce();
  EXPECT_EQ(box().status, SyncStatus::SYNCED) << sync::toJson(boxOperations()).dump();
  EXPECT_EQ(platformTree()["/a/three.txt"].sha256, sha256Hex("made on demand"));
  EXPECT_EQ(platformTree()["/a/one.txt"].sha256, sha256Hex("first file"));
}

}  // namespace
}  // namespace tessary::testing
