/*
 * Exercises the content cache against a fake source that writes files, counts its calls and can be
 * told to wait or fail. A test makes a mark, whose bytes are registered with the fake, and passes
 * it to the cache, which calls the fetcher and returns a path in its folder. The call count tells
 * a fetch from a hit, and the folder's listing shows which contents were kept. The concurrent
 * tests close the gate before the first caller starts and open it once both callers are waiting.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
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

namespace tessary::sync {
namespace {

namespace stdfs = std::filesystem;

// Serves the bytes of each url, or the failure set for it; can hold fetches until released.
class FakeContent {
 public:
  void serve(const std::string& url, std::string bytes) {
    std::lock_guard lock(mutex_);
    // The fetcher receives a mark and not a url, so the bytes are stored under the version that
    // the mark also carries.
    bytes_[PlaceholderMark::versionOf(url)] = std::move(bytes);
  }
  void failWith(std::string message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
  }
  void succeed() {
    std::lock_guard lock(mutex_);
    failure_.clear();
  }
  // Call this before a fetch starts, since the gate itself is not guarded by the mutex. The shared
  // future lets several fetches wait on one gate. After release it stays open, so later fetches
  // pass straight through until hold makes a new one.
  void hold() { gate_ = std::make_shared<std::promise<void>>(); gateOpen_ = gate_->get_future().share(); }
  void release() { gate_->set_value(); }
  int calls() const { return calls_; }

  FetchContent fetcher() {
    return [this](const PlaceholderMark& mark, const std::string& destination,
                  const std::function<void(std::int64_t)>& progress) {
      // Counted before the wait, so a test can tell that a fetch has begun while it is still held.
      ++calls_;
      if (gateOpen_.valid()) gateOpen_.wait();
      std::string bytes;
      std::string failure;
      {
        std::lock_guard lock(mutex_);
        failure = failure_;
        // at throws for a version that was never served, so a wrong mark fails the fetch instead
        // of giving empty content.
        bytes = bytes_.at(mark.version);
      }
      std::ofstream out(destination, std::ios::binary);
      // Half the bytes are written and reported before a failure is thrown, so a failing fetch
      // leaves a partial file for the cache to remove. For 100000 bytes the reports are 50000 and
      // then 100000.
      out << bytes.substr(0, bytes.size() / 2);
      out.flush();
      progress(static_cast<std::int64_t>(bytes.size() / 2));
      if (!failure.empty()) throw platform::FetchError(failure, {{"id", mark.id}});
      out << bytes.substr(bytes.size() / 2);
      progress(static_cast<std::int64_t>(bytes.size()));
    };
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::string> bytes_;
  std::string failure_;
  std::atomic<int> calls_{0};
  std::shared_ptr<std::promise<void>> gate_;
  std::shared_future<void> gateOpen_;
};

class ContentCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart. The folder is only removed here;
    // creating it is left to the cache.
    folder_ = stdfs::temp_directory_path() / ("content-cache-" + std::to_string(::getpid()));
    stdfs::remove_all(folder_);
  }
  void TearDown() override { stdfs::remove_all(folder_); }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  PlaceholderMark mark(std::int64_t id, const std::string& bytes) {
    const std::string url = "https://box/files/" + std::to_string(id) + "?v=1";
    // Registers the bytes as well, so a mark made here can be fetched at once.
    content_.serve(url, bytes);
    return PlaceholderMark::of(id, static_cast<std::int64_t>(bytes.size()), url);
  }
  std::vector<std::string> namesInFolder() const {
    std::vector<std::string> names;
    for (const auto& item : stdfs::directory_iterator(folder_)) names.push_back(item.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared with fixed
    // lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  stdfs::path folder_;
  FakeContent content_;
};

TEST_F(ContentCacheTest, KeyIsTheIdAndTheUrlsFnv1a) {
  // FNV-1a 64 of "a" is af63dc4c8601ec8c; of "" the offset basis itself.
  EXPECT_EQ(ContentCache::keyOf(PlaceholderMark::of(7, 1, "a")), "7-af63dc4c8601ec8c");
  EXPECT_EQ(ContentCache::keyOf(PlaceholderMark::of(12, 0, "")), "12-cbf29ce484222325");
  // A new version of the same file has a new url and so a new key, which keeps its older content
  // from being returned for it.
  EXPECT_NE(ContentCache::keyOf(PlaceholderMark::of(7, 1, "a?v=1")),
            ContentCache::keyOf(PlaceholderMark::of(7, 1, "a?v=2")));
}

TEST_F(ContentCacheTest, ConcurrentCallersShareOneFetchAndSeeItsProgress) {
  std::mutex seenMutex;
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  // Progress may be reported from either caller's thread, so the list has its own mutex.
  ContentCache cache(folder_, content_.fetcher(), [&](std::int64_t done, std::int64_t total) {
    std::lock_guard lock(seenMutex);
    seen.emplace_back(done, total);
  });
  const std::string bytes(100000, 'q');
  const PlaceholderMark file = mark(5, bytes);
  content_.hold();
  auto first = std::async(std::launch::async, [&] { return cache.ensure(file); });
  while (content_.calls() == 0) std::this_thread::yield();
  auto second = std::async(std::launch::async, [&] { return cache.ensure(file); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // lets the second caller start waiting
  content_.release();
  const std::string path = first.get();
  EXPECT_EQ(second.get(), path);
  EXPECT_EQ(content_.calls(), 1);
  EXPECT_EQ(path, (folder_ / ContentCache::keyOf(file)).string());
  EXPECT_EQ(read(path), bytes);
  // With the content complete, a further call returns the same path and the count stays at 1.
  EXPECT_EQ(cache.ensure(file), path);
  EXPECT_EQ(content_.calls(), 1);
  EXPECT_EQ(cache.bytesCached(), 100000);

  std::lock_guard lock(seenMutex);
  ASSERT_GE(seen.size(), 3u);
  // The run opens with 0 of the total, passes the half that the fake reports, and ends with 0 of
  // 0, which tells a listener that nothing is being fetched any more.
  EXPECT_EQ(seen.front(), std::make_pair(std::int64_t{0}, std::int64_t{100000}));
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(std::int64_t{50000}, std::int64_t{100000})), seen.end());
  EXPECT_EQ(seen.back(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
}

TEST_F(ContentCacheTest, AFailedFetchFailsEveryWaiterLeavesNothingAndTheNextCallFetchesAgain) {
  ContentCache cache(folder_, content_.fetcher());
  const PlaceholderMark file = mark(9, "the content");
  content_.failWith("Failed to fetch: https://box/files/9?v=1");
  content_.hold();
  auto first = std::async(std::launch::async, [&] { return cache.ensure(file); });
  while (content_.calls() == 0) std::this_thread::yield();
  auto second = std::async(std::launch::async, [&] { return cache.ensure(file); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  content_.release();
  // Both callers get the failure of the single fetch. The message is passed on unchanged, the data
  // names the file's id and the cause, and the original exception can still be rethrown.
  for (auto* caller : {&first, &second}) {
    try {
      caller->get();
      ADD_FAILURE() << "a failed fetch gave a path";
    } catch (const ContentFetchFailed& failure) {
      EXPECT_EQ(failure.name(), "ContentFetchFailed");
      EXPECT_EQ(failure.message(), "Failed to fetch: https://box/files/9?v=1");
      EXPECT_EQ(failure.data()["id"], 9);
      EXPECT_EQ(failure.data()["cause"]["name"], "FetchError");
      EXPECT_THROW(std::rethrow_exception(failure.cause()), platform::FetchError);
    }
  }
  EXPECT_EQ(content_.calls(), 1);
  EXPECT_TRUE(namesInFolder().empty());  // the half-written .part went with the failure

  content_.succeed();
  EXPECT_EQ(read(cache.ensure(file)), "the content");
  // A failure is not remembered: this call starts a second fetch.
  EXPECT_EQ(content_.calls(), 2);
}

TEST_F(ContentCacheTest, ContentOfAnotherSizeThanThePlatformsIsAFailure) {
  ContentCache cache(folder_, content_.fetcher());
  PlaceholderMark file = mark(3, "twelve bytes");
  // Changed only after the mark was made, so the fake still finds the 12 bytes by version while
  // the cache expects 20.
  file.size = 20;
  EXPECT_THROW(cache.ensure(file), ContentFetchFailed);
  EXPECT_TRUE(namesInFolder().empty());
}

TEST_F(ContentCacheTest, ConstructionKeepsCompleteContentsAndRemovesPartFiles) {
  const PlaceholderMark file = mark(4, "kept");
  {
    ContentCache cache(folder_, content_.fetcher());
    cache.ensure(file);
  }
  // This stands for a fetch cut short by the end of an earlier process; its mark is never fetched.
  std::ofstream(folder_ / (ContentCache::keyOf(mark(8, "x")) + ".part")) << "half";
  ContentCache cache(folder_, content_.fetcher());
  EXPECT_EQ(namesInFolder(), std::vector<std::string>{ContentCache::keyOf(file)});
  EXPECT_EQ(cache.bytesCached(), 4);
  EXPECT_EQ(read(cache.ensure(file)), "kept");
  // The second cache found the 4 bytes on disk and served them without another fetch.
  EXPECT_EQ(content_.calls(), 1);
}

TEST_F(ContentCacheTest, TheLimitDropsTheLeastRecentlyUsedUnpinnedContents) {
  ContentCache cache(folder_, content_.fetcher());
  const PlaceholderMark a = mark(1, std::string(100, 'a'));
  const PlaceholderMark b = mark(2, std::string(100, 'b'));
  const PlaceholderMark c = mark(3, std::string(100, 'c'));
  const PlaceholderMark d = mark(4, std::string(100, 'd'));
  ContentCache::Pin pinnedA = cache.ensurePinned(a);
  cache.ensure(b);
  cache.ensure(c);
  cache.ensure(b);  // b is now more recent than c
  // The three contents take 300 bytes, so 100 must go to get below 250.
  cache.setLimit(250);
  // a is the oldest but pinned: c goes.
  EXPECT_EQ(namesInFolder(), (std::vector<std::string>{ContentCache::keyOf(a), ContentCache::keyOf(b)}));
  // Fetching d brings the total back to 300. With a pinned and d the newest, b is the one dropped.
  cache.ensure(d);
  EXPECT_EQ(namesInFolder(), (std::vector<std::string>{ContentCache::keyOf(a), ContentCache::keyOf(d)}));
  EXPECT_EQ(cache.bytesCached(), 200);

  // The return value is the number of bytes freed: d now, and a only after its pin is released.
  EXPECT_EQ(cache.dropUnpinned(), 100);
  EXPECT_EQ(namesInFolder(), std::vector<std::string>{ContentCache::keyOf(a)});
  EXPECT_EQ(read(pinnedA.path()), std::string(100, 'a'));
  pinnedA.release();
  EXPECT_EQ(cache.dropUnpinned(), 100);
  EXPECT_TRUE(namesInFolder().empty());
  EXPECT_EQ(cache.bytesCached(), 0);
}

}  // namespace
}  // namespace tessary::sync
