#pragma once
// The running platform: the state behind one mutex, the content on disk, the push publisher,
// the snapshot writer and the fault table. Every change goes through `change`, which publishes
// the change's messages in order and schedules a snapshot.
#include "content_store.hpp"
#include "change_requests.hpp"
#include "faults.hpp"
#include "push_message.hpp"
#include "push_publisher.hpp"
#include "snapshot_writer.hpp"
#include "state.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace tessary::sim {

struct PlatformConfig {
  std::filesystem::path data_dir;
  std::filesystem::path seed_file;
  std::string public_url;
  std::string broker_uri;
};

class Platform {
public:
  explicit Platform(PlatformConfig config);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // Loads the snapshot, or the seed when the data folder has none; starts the threads.
  void start();
  void stop();  // saves

  template <class F>
  auto read(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(static_cast<const State&>(state_));
  }

  template <class F>
  auto change(F&& f) {
    std::lock_guard lock(mutex_);
    // Even a refused change may have touched the state (e.g. a stored content): save anyway.
    struct Dirty {
      SnapshotWriter& writer;
      ~Dirty() { writer.mark_dirty(); }
    } dirty{writer_};
    Effects effects;
    auto result = f(state_, effects);
    // Queued while the lock is held, so messages leave in the order of the changes.
    for (const auto& message : effects.messages) publisher_.publish(message);
    return result;
  }

  void reset();
  void save_now();

  // Base of every resource `url`: --public-url, unless the stored files were moved to another
  // host of the platform (admin settings `files_url`; "" or a reset goes back).
  std::string public_url() const;
  void set_files_url(std::string url);
  const ContentStore& content() const { return content_; }
  FaultTable& faults() { return faults_; }
  ChangeRequests& change_requests() { return change_requests_; }
  PushPublisher& publisher() { return publisher_; }

  static std::int64_t now();

private:
  std::string serialise() const;
  State load_seed() const;

  PlatformConfig config_;
  mutable std::mutex files_url_mutex_;
  std::string files_url_;
  ContentStore content_;
  mutable std::mutex mutex_;
  State state_;
  PushPublisher publisher_;
  SnapshotWriter writer_;
  FaultTable faults_;
  ChangeRequests change_requests_;
};

}  // namespace tessary::sim
