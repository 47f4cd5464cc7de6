// The recursive inotify watcher on a temporary folder, with a short quiet period: the event
// kinds, folders that appear with their contents, moves in and out, and one batch per burst.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include "core/fs/watcher.hpp"

namespace tessary::fs {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / ("tessary-watcher-" + std::to_string(std::random_device()()));
    outside_ = root_.string() + "-outside";
    stdfs::create_directories(root_);
    stdfs::create_directories(outside_);
    watcher_ = std::make_unique<Watcher>(root_.string(), 100ms, [this](std::vector<WatchEvent> events) {
      std::lock_guard guard(mutex_);
      batches_.push_back(std::move(events));
      arrived_.notify_all();
    });
  }
  void TearDown() override {
    watcher_.reset();
    stdfs::remove_all(root_);
    stdfs::remove_all(outside_);
  }

  // The batches handed over once `count` arrived (or the bound passed).
  std::vector<std::vector<WatchEvent>> waitBatches(std::size_t count = 1) {
    std::unique_lock guard(mutex_);
    arrived_.wait_for(guard, 5s, [&] { return batches_.size() >= count; });
    // Anything more would come within a quiet period.
    guard.unlock();
    std::this_thread::sleep_for(300ms);
    guard.lock();
    auto out = batches_;
    batches_.clear();
    return out;
  }
  static std::vector<WatchEvent> all(const std::vector<std::vector<WatchEvent>>& batches) {
    std::vector<WatchEvent> out;
    for (const auto& batch : batches) out.insert(out.end(), batch.begin(), batch.end());
    return out;
  }
  static bool has(const std::vector<WatchEvent>& events, const WatchEvent& wanted) {
    return std::find(events.begin(), events.end(), wanted) != events.end();
  }
  std::string path(const std::string& relative) const { return root_.string() + relative; }
  static void write(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

  stdfs::path root_;
  std::string outside_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::vector<WatchEvent>> batches_;
  std::unique_ptr<Watcher> watcher_;
};

TEST_F(WatcherTest, EachKindOfChangeIsReported) {
  write(path("/a.txt"), "one");
  auto events = all(waitBatches());
  EXPECT_TRUE(has(events, {"Create", {path("/a.txt")}}));
  EXPECT_TRUE(has(events, {"Write", {path("/a.txt")}}));

  stdfs::rename(path("/a.txt"), path("/b.txt"));
  events = all(waitBatches());
  EXPECT_EQ(events, (std::vector<WatchEvent>{{"Rename", {path("/a.txt"), path("/b.txt")}}}));

  stdfs::permissions(path("/b.txt"), stdfs::perms::owner_read);
  events = all(waitBatches());
  EXPECT_TRUE(has(events, {"Chmod", {path("/b.txt")}}));

  stdfs::remove(path("/b.txt"));
  events = all(waitBatches());
  EXPECT_TRUE(has(events, {"Remove", {path("/b.txt")}}));
}

TEST_F(WatcherTest, NewFoldersAndMovedInTreesAreWatchedToo) {
  stdfs::create_directories(path("/New"));
  waitBatches();
  write(path("/New/inner.txt"), "x");
  EXPECT_TRUE(has(all(waitBatches()), {"Create", {path("/New/inner.txt")}}));

  // A tree moved in from outside: reported as created, and changes below it are seen.
  stdfs::create_directories(outside_ + "/Tree/Deep");
  stdfs::rename(outside_ + "/Tree", path("/Tree"));
  EXPECT_TRUE(has(all(waitBatches()), {"Create", {path("/Tree")}}));
  write(path("/Tree/Deep/file.txt"), "x");
  EXPECT_TRUE(has(all(waitBatches()), {"Create", {path("/Tree/Deep/file.txt")}}));

  // Moved out: gone as far as the watched folder is concerned.
  stdfs::rename(path("/Tree"), outside_ + "/Back");
  EXPECT_TRUE(has(all(waitBatches()), {"Remove", {path("/Tree")}}));
}

TEST_F(WatcherTest, ABurstOfWritesIsOneBatchWithRepeatsOnce) {
  for (int i = 0; i < 100; ++i) write(path("/burst-" + std::to_string(i % 10) + ".txt"), std::to_string(i));
  const auto batches = waitBatches();
  ASSERT_EQ(batches.size(), 1u);
  std::size_t writes = 0;
  for (const auto& event : batches[0]) writes += event.type == "Write";
  EXPECT_EQ(writes, 10u);  // one per file however often it was written
}

TEST_F(WatcherTest, AFloodIsHandedOverWhileItLastsWithEveryPathOnce) {
  // Files keep coming for twenty-five quiet periods: batches arrive meanwhile, not once it ends.
  std::size_t created = 0;
  std::size_t batchesWhileBusy = 0;
  const auto end = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < end) {
    write(path("/flood-" + std::to_string(created++)), "x");
    // Paced below what overflows the kernel's queue on a loaded machine.
    if (created % 100 == 0) std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard guard(mutex_);
    batchesWhileBusy = batches_.size();
  }
  EXPECT_GE(batchesWhileBusy, 4u);

  std::map<std::string, int> creations;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (creations.size() < created && std::chrono::steady_clock::now() < deadline) {
    std::vector<std::vector<WatchEvent>> batches;
    {
      std::lock_guard guard(mutex_);
      batches.swap(batches_);
    }
    for (const auto& event : all(batches)) {
      if (event.type == "Create") ++creations[event.paths.at(0)];
    }
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(300ms);  // nothing more comes
  for (const auto& event : all(waitBatches(0))) {
    if (event.type == "Create") ++creations[event.paths.at(0)];
  }
  EXPECT_EQ(creations.size(), created);
  for (const auto& [created_path, times] : creations) EXPECT_EQ(times, 1) << created_path;
}

TEST_F(WatcherTest, AnOverflowingKernelQueueIsReportedAsARescan) {
  // A handler that does not return holds the watcher while the kernel's queue overflows.
  const std::string flooded = root_.string() + "/flooded";
  stdfs::create_directories(flooded);
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<WatchEvent> seen;
  Watcher held(flooded, 50ms, [&](std::vector<WatchEvent> events) {
    std::unique_lock guard(mutex);
    released.wait(guard, [&] { return release; });
    seen.insert(seen.end(), events.begin(), events.end());
  });
  write(flooded + "/first", "x");
  std::this_thread::sleep_for(300ms);  // the first batch is in the handler now
  std::size_t limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  for (std::size_t i = 0; i <= limit; ++i) write(flooded + "/f" + std::to_string(i), "");
  {
    std::lock_guard guard(mutex);
    release = true;
  }
  released.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    {
      std::lock_guard guard(mutex);
      if (has(seen, {"Rescan", {flooded}}) || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::lock_guard guard(mutex);
  EXPECT_TRUE(has(seen, {"Rescan", {flooded}}));
}

}  // namespace
}  // namespace tessary::fs
