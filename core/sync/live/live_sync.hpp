#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "core/fs/watcher.hpp"
#include "core/platform/call_context.hpp"
#include "core/sync/live/box_debouncer.hpp"
#include "core/sync/live/push_handlers.hpp"
#include "core/sync/live/push_message.hpp"

namespace tessary::sync {

class SyncEngine;

struct LiveSyncTimings {
  std::chrono::milliseconds watcherQuiet{1000};     // the watcher's own debounce
  std::chrono::milliseconds localQuiet{5000};       // then per box before its pass
  std::chrono::milliseconds permissionQuiet{10000}; // permission changes, before the above
  // Once the kernel's watch limit is reached, every box taking part gets a pass this often.
  std::chrono::milliseconds unwatchedPassInterval{std::chrono::minutes(5)};
};

// What keeps a started engine live: the watcher on the drive folder turns local changes into
// debounced passes of their box, and push messages go to their handlers. Started and stopped
// with the signed-in part of the program.
class LiveSync {
 public:
  // The context of one event: the signed-in user's record with its token renewed first. Throws
  // when no one is signed in (the event is then dropped).
  using ContextSource = std::function<platform::CallContext()>;

  LiveSync(SyncEngine& engine, asio::any_io_executor executor, LiveSyncTimings timings = {});
  ~LiveSync();
  LiveSync(const LiveSync&) = delete;
  LiveSync& operator=(const LiveSync&) = delete;

  // The drive folder, the stored box states and a pass of every box taking part (in the
  // background), the watcher and the push listener. Calling it again while started changes
  // nothing but the context source.
  void start(ContextSource contexts);
  // The watcher and the push listener go; running work ends on its own.
  void stop();
  bool started() const;

  // Intake of one watcher event.
  void localListener(const fs::WatchEvent& event, const platform::CallContext& context);
  // Whether and which box needs a pass for a path (or [old, new]).
  void processForceSync(const std::vector<std::string>& paths, const platform::CallContext& context);

  // One "mqtt://event" text, from the push client's thread: handed to the box's queue of work.
  void pushEvent(const std::string& text);
  // Intake of one push message; runs its handler and returns when it ended.
  void remoteListener(const nlohmann::json& message, const platform::CallContext& context);
  // After the push connection came back: the topics again and a pass of every box taking part,
  // since what was published meanwhile is lost.
  void pushReconnected();

  PushHandlers& handlers() { return handlers_; }
  // Passes started by watcher events and by handlers, and how often a running pass was made
  // dirty: what the engine's own writes would cost.
  std::size_t passesStarted() const { return passes_.load(); }
  std::size_t dirtyMarks() const { return dirtyMarks_.load(); }
  // Catch-ups after the push connection came back, and passes of every box made because the
  // watch limit was reached.
  std::size_t catchUps() const { return catchUps_.load(); }
  std::size_t unwatchedPasses() const { return unwatchedPasses_.load(); }

 private:
  // What one batch of watcher events knows already: the paths that agree with the internal
  // tree (looked up once per box), and the boxes already given their pass.
  struct BatchAgreement {
    std::unordered_set<std::string> agreeing;
    std::set<std::string> passed;
  };
  void onWatcherEvents(std::vector<fs::WatchEvent> events);
  BatchAgreement agreementOf(const std::vector<fs::WatchEvent>& events) const;
  void logEvent(const fs::WatchEvent& event, const platform::CallContext& context) const;
  void handleEvent(const fs::WatchEvent& event, const platform::CallContext& context, BatchAgreement* agreement);
  void processForceSync(const std::vector<std::string>& paths, const platform::CallContext& context,
                        BatchAgreement* agreement);
  void rescan(const std::string& path, const platform::CallContext& context);
  // An event that cannot be handled now: its box gets a pass later (with a context of its own).
  void deferToPass(const fs::WatchEvent& event);
  void requestPass(const std::string& externalId, const platform::CallContext* context);
  void schedulePass(const std::string& externalId);
  void runPass(const std::string& externalId);
  void inBackground(std::string label, std::function<void()> work);
  std::optional<platform::CallContext> freshContext(const char* label) const;
  asio::strand<asio::any_io_executor>& strandOf(const std::string& externalId);
  void dispatch(const PushMessage& message, const platform::CallContext& context);
  void watchLimitReached(const fs::Watcher::Problem& problem);
  void armUnwatchedPasses();

  SyncEngine& engine_;
  asio::any_io_executor executor_;
  LiveSyncTimings timings_;
  PushHandlers handlers_;
  BoxDebouncer debouncer_;

  mutable std::mutex mutex_;
  bool started_ = false;
  ContextSource contexts_;
  std::unique_ptr<fs::Watcher> watcher_;
  std::map<std::string, std::unique_ptr<asio::strand<asio::any_io_executor>>> strands_;
  std::unique_ptr<asio::steady_timer> unwatchedTimer_;
  std::uint64_t unwatchedGeneration_ = 0;
  bool catchUpBusy_ = false;
  bool catchUpAgain_ = false;

  std::atomic<std::size_t> passes_{0};
  std::atomic<std::size_t> dirtyMarks_{0};
  std::atomic<std::size_t> catchUps_{0};
  std::atomic<std::size_t> unwatchedPasses_{0};
};

}  // namespace tessary::sync
