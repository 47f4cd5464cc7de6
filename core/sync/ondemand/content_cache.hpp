#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/failure.hpp"
#include "core/sync/ondemand/placeholder.hpp"

namespace tessary::sync {

// Fetches the content of `mark` into the file `destination` (created by the callee), telling
// `progress` the bytes written so far. Throws on failure; whatever it left is removed.
using FetchContent = std::function<void(const PlaceholderMark& mark, const std::string& destination,
                                        const std::function<void(std::int64_t bytesDone)>& progress)>;

// The bytes done and the bytes in all of a box's fetches running now; (0, 0) once none runs.
using FetchProgress = std::function<void(std::int64_t bytesDone, std::int64_t bytesTotal)>;

// A fetch that gave no complete content. Every caller that waited for that fetch gets one; the
// next call fetches again. data: {id, url, cause: the fetch's failure as {message, name, data}}.
class ContentFetchFailed : public Failure {
 public:
  ContentFetchFailed(const PlaceholderMark& mark, std::exception_ptr cause);
  // The fetch's own failure (a platform::FetchError, an fs::OsError...), for callers that
  // report it as the engine reports a download's.
  std::exception_ptr cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

// The fetched contents of one on-demand box's placeholders: one file per content in a folder of
// the user's cache, named by `keyOf` so a new version of a file (a new url) is a new content and
// the old one simply ages out. A content is complete once it has its name (fetched into
// `<key>.part`, then renamed), so a killed fetch never serves short bytes. Contents pinned (an
// open file reads them) are never dropped. Thread-safe.
class ContentCache {
 public:
  // An RAII pin of one content: while it lives, the file at `path()` stays.
  class Pin {
   public:
    Pin() = default;
    Pin(Pin&& other) noexcept { *this = std::move(other); }
    Pin& operator=(Pin&& other) noexcept;
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() { release(); }
    const std::string& path() const noexcept { return path_; }
    explicit operator bool() const noexcept { return cache_ != nullptr; }
    void release();

   private:
    friend class ContentCache;
    Pin(ContentCache* cache, std::string key, std::string path)
        : cache_(cache), key_(std::move(key)), path_(std::move(path)) {}
    ContentCache* cache_ = nullptr;
    std::string key_;
    std::string path_;
  };

  // Creates `folder` when missing, takes the complete contents in it as cached (least recently
  // used first by modification time) and removes the `.part` files a killed fetch left.
  ContentCache(std::string folder, FetchContent fetch, FetchProgress progress = {});
  ContentCache(const ContentCache&) = delete;
  ContentCache& operator=(const ContentCache&) = delete;

  // `<id>-<16 hex digits of the url's 64-bit FNV-1a>`.
  static std::string keyOf(const PlaceholderMark& mark);
  const std::string& folder() const noexcept { return folder_; }
  std::string pathOf(const std::string& key) const { return folder_ + "/" + key; }

  // The path of the complete content of `mark`, fetched first when missing (one fetch whoever
  // asks meanwhile). Throws ContentFetchFailed, or fs::OsError for the cache's own folder.
  std::string ensure(const PlaceholderMark& mark);
  // The same, pinned before any other fetch's eviction can drop it.
  Pin ensurePinned(const PlaceholderMark& mark);

  // Counted: a content pinned twice stays until unpinned twice.
  void pin(const std::string& key);
  void unpin(const std::string& key);

  // Drops every complete content not pinned ("Free up space"). Returns the bytes freed.
  std::int64_t dropUnpinned();
  // The bytes the contents may take; past it, the least recently used contents not pinned go
  // (now, and after each fetch).
  void setLimit(std::int64_t bytes);
  // The limit of a box that has none of its own: a tenth of the file system holding `folder`.
  static std::int64_t defaultLimitFor(const std::string& folder);
  std::int64_t bytesCached() const;

 private:
  struct Entry {
    std::int64_t size = 0;
    std::uint64_t lastUse = 0;
    int pins = 0;
  };
  struct Fetch {
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool finished = false;
    std::exception_ptr failure;
  };

  std::string ensureLocked(std::unique_lock<std::mutex>& lock, const PlaceholderMark& mark, const std::string& key);
  void fetchInto(const PlaceholderMark& mark, const std::string& key, Fetch& fetch);
  std::int64_t dropLocked(const std::string& key);
  void enforceLimitLocked(const std::string& keep);
  void reportProgress();

  const std::string folder_;
  const FetchContent fetch_;
  const FetchProgress progress_;

  mutable std::mutex mutex_;
  std::condition_variable fetched_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::shared_ptr<Fetch>> fetches_;
  std::int64_t bytes_ = 0;
  std::int64_t limit_ = std::numeric_limits<std::int64_t>::max();
  std::uint64_t useClock_ = 0;
  // Keeps the progress calls in the order of the figures they carry.
  std::mutex progressMutex_;
};

}  // namespace tessary::sync
