/*
 * Turns changes on disk and push messages into sync work on the boxes. Watcher events pass through
 * localListener to processForceSync, which schedules a delayed pass; push messages pass through
 * pushEvent and remoteListener to a handler. Both paths first look at the paused state and at
 * FORCED mode, and then only mark the box so that a later pass brings the change. The work runs on
 * the executor, and freshContext yields nothing unless start has completed and stop has not been
 * called. mutex_ guards the started flag, the context source, the watcher, the strands and the
 * timer.
 */
#include "core/sync/control/live_sync.hpp"

#include <asio/post.hpp>

#include "core/platform/logger.hpp"
#include "core/sync/control/own_writes.hpp"
#include "core/sync/control/push_message.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/sync/local/ignored_paths.hpp"

namespace tessary::sync {

namespace {

using platform::CallContext;
using platform::LogKind;
using platform::Logger;

CallContext forBox(CallContext context, const std::string& externalId) {
  if (context.log) context.log->processId = platform::make_process_id(externalId);
  return context;
}

std::string fileNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// System files, office and lock files, and the engine's own download files start no work.
bool ignored(const std::string& path) { return isIgnoredPath(path) || isDownloadTemporaryName(fileNameOf(path)); }

}  // namespace

LiveSync::LiveSync(SyncEngine& engine, asio::any_io_executor executor, LiveSyncTimings timings)
    : engine_(engine),
      executor_(executor),
      timings_(timings),
      handlers_(engine,
                [this](const std::string& externalId, const CallContext& context) {
                  // Handlers ask for a full pass through this callback; posting it lets the
                  // handler return without waiting for the pass.
                  inBackground("forceBoxSync", [this, externalId, context] {
                    ++passes_;
                    engine_.control().forceBoxSync(externalId, context);
                  });
                }),
      debouncer_(executor) {}

LiveSync::~LiveSync() { stop(); }

bool LiveSync::started() const {
  std::lock_guard guard(mutex_);
  return started_;
}

void LiveSync::start(ContextSource contexts) {
  {
    std::lock_guard guard(mutex_);
    // Replaced even when already started, so a second call only swaps the source of contexts.
    contexts_ = contexts;
    if (started_) return;
  }
  const CallContext context = contexts();
  // The watcher below is set on this directory, so it is created first.
  engine_.folders().createDriveDirectory();
  inBackground("initStateFromStore", [this, context] { engine_.control().initStateFromStore(context); });

  const std::string drive = engine_.folders().driveFolder() + "/";
  Logger(LogKind::info, "watchEntry", context.log)(nlohmann::json{{"path", drive}});
  std::unique_ptr<fs::Watcher> watcher;
  try {
    watcher = std::make_unique<fs::Watcher>(
        drive, timings_.watcherQuiet, [this](std::vector<fs::WatchEvent> events) { onWatcherEvents(std::move(events)); },
        [this](const fs::Watcher::Problem& problem) { watchLimitReached(problem); });
  } catch (const std::exception& failure) {
    // Without a watcher local changes wait for passes; say so rather than fail silently.
    Logger(LogKind::warn, "watchEntry", context.log)(nlohmann::json{{"path", drive}}, failure);
    armUnwatchedPasses();
  }
  std::lock_guard guard(mutex_);
  watcher_ = std::move(watcher);
  started_ = true;
}

void LiveSync::stop() {
  std::unique_ptr<fs::Watcher> watcher;
  {
    std::lock_guard guard(mutex_);
    // Work already queued that asks freshContext for a context now gets none and ends early.
    started_ = false;
    watcher = std::move(watcher_);
    // A wait cancelled here hands Tick an error, and Tick then returns without arming the timer
    // again.
    if (unwatchedTimer_) unwatchedTimer_->cancel();
  }
  watcher.reset();  // joins its thread, outside the lock its events take
  debouncer_.cancelAll();
}

// Gives nothing both when stopped and when the source throws, so callers have a single case to
// handle: drop the event. The source is copied under the lock but called outside it, because
// renewing a token may take time and other threads need mutex_ meanwhile.
std::optional<CallContext> LiveSync::freshContext(const char* label) const {
  ContextSource contexts;
  {
    std::lock_guard guard(mutex_);
    if (!started_) return std::nullopt;
    contexts = contexts_;
  }
  try {
    return contexts();
  } catch (const std::exception& failure) {
    Logger(LogKind::warn, label)("Event dropped: ", failure);
    return std::nullopt;
  }
}

void LiveSync::inBackground(std::string label, std::function<void()> work) {
  asio::post(executor_, [label = std::move(label), work = std::move(work)] {
    // The caller has long returned when this runs, so a failure is logged here; otherwise it would
    // escape into the thread that runs the executor.
    try {
      work();
    } catch (const std::exception& failure) {
      Logger(LogKind::warn, label)(failure);
    }
  });
}

void LiveSync::onWatcherEvents(std::vector<fs::WatchEvent> events) {
  // Off the watcher's thread: renewing the token may ask the platform.
  asio::post(executor_, [this, events = std::move(events)] {
    for (const fs::WatchEvent& event : events) {
      // Asked for per event, so a long batch does not run on one ageing context. Without a context
      // the rest of the batch is dropped.
      auto context = freshContext("localListener");
      if (!context) return;
      // Inside the loop, so one event's failure does not cost the events after it.
      try {
        localListener(event, *context);
      } catch (const std::exception& failure) {
        Logger(LogKind::warn, "localListener", context->log)(failure);
      }
    }
  });
}

void LiveSync::localListener(const fs::WatchEvent& event, const CallContext& context) {
  if (event.paths.empty()) return;
  const std::string prefix = engine_.folders().driveFolder();
  const auto shown = [&](const std::string& path) {
    // With the drive at /home/u/Drive, the path /home/u/Drive/Box/a.txt is logged as /Box/a.txt; a
    // path that does not start with the drive is logged whole.
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
  };
  // The log shows a single path as a plain string and several as an array.
  nlohmann::json path = event.paths.size() > 1 ? nlohmann::json::array() : nlohmann::json(shown(event.paths[0]));
  if (event.paths.size() > 1) {
    for (const auto& one : event.paths) path.push_back(shown(one));
  }
  Logger(LogKind::info, "localListener", context.log)(nlohmann::json{{"type", event.type}, {"path", path}});

  // "Rescan": the kernel dropped events, so the paths' boxes need a pass like any change.
  if (event.type == "Create" || event.type == "Remove" || event.type == "Write" || event.type == "Rename" ||
      event.type == "Rescan") {
    processForceSync(event.paths, context);
  } else if (event.type == "Chmod") {
    std::string externalId;
    try {
      externalId = engine_.folders().extractExternalId(event.paths.back());
    } catch (const std::exception&) {
      return;
    }
    // The "chmod\n" prefix keeps this entry apart from the one schedulePass makes under the bare
    // external id, so the two waits, which have different lengths, do not share a key.
    debouncer_.call("chmod\n" + externalId, timings_.permissionQuiet, [this, paths = event.paths] {
      asio::post(executor_, [this, paths] {
        // The context passed to localListener dates from before the quiet time, so a new one is
        // fetched.
        if (auto fresh = freshContext("localListener")) processForceSync(paths, *fresh);
      });
    });
  }
}

void LiveSync::processForceSync(const std::vector<std::string>& paths, const CallContext& context) {
  if (paths.empty()) return;
  // With several paths the second alone decides whether the change is ignored and which box it
  // belongs to; the comparison with the internal tree further down looks at all of them.
  const std::string& path = paths.size() > 1 ? paths[1] : paths[0];
  if (ignored(path)) return;

  std::string drive = engine_.folders().driveFolder();
  // A change to the drive folder itself belongs to no single box, so the folder is created again
  // if needed, the watcher refreshed and every box left to a general pass.
  if (path == drive || path == drive + "/") {
    engine_.folders().createDriveDirectory();
    {
      // stop moves the watcher out under this same lock, so it cannot go away during the refresh.
      std::lock_guard guard(mutex_);
      if (watcher_) watcher_->refresh();
    }
    inBackground("forceSync", [this, context] { engine_.control().forceSync(context); });
    return;
  }
  std::string externalId;
  try {
    externalId = engine_.folders().extractExternalId(path);
  } catch (const std::exception&) {
    return;  // outside every box folder
  }
  auto box = engine_.state().getBox(externalId);
  if (!box || box->status == SyncStatus::UNSYNCED) return;

  // The engine's own downloads, renames and removals are recorded as they are made: finding the
  // disk as recorded means no change to send.
  bool own = true;
  for (const auto& one : paths) {
    // One path that differs from the record is enough to make the whole event a change to send.
    if (!agreesWithInternalTree(engine_.state(), engine_.folders(), externalId, one)) own = false;
  }
  if (own) return;

  // Tested after the comparison above, so the engine's own writes do not mark a box for the
  // resume.
  if (engine_.state().paused()) {
    engine_.control().markForResume(externalId);  // the resume passes it
    return;
  }
  if (box->mode == SyncMode::FORCED) {
    // A pass is already running and may have gone past this path; the mark makes it start over, so
    // no second pass is scheduled.
    engine_.control().setBoxAsDirty(externalId, context);
    ++dirtyMarks_;
    return;
  }
  // Set before the quiet time starts, so the box shows as in progress while its pass is still
  // waiting.
  engine_.control().setBoxStatus(externalId, SyncStatus::IN_PROGRESS, context);
  schedulePass(externalId);
}

void LiveSync::schedulePass(const std::string& externalId) {
  // Keyed by box, so each box has its own quiet time. The callback only posts, which keeps the
  // pass itself out of the debouncer's callback.
  debouncer_.call(externalId, timings_.localQuiet, [this, externalId] {
    asio::post(executor_, [this, externalId] { runPass(externalId); });
  });
}

void LiveSync::runPass(const std::string& externalId) {
  // Read again because the box may have gone, stopped taking part or entered FORCED mode during
  // the quiet time.
  auto box = engine_.state().getBox(externalId);
  if (!box || !box->takesPart()) return;
  auto context = freshContext("forceBoxSync");
  if (!context) return;
  if (box->mode == SyncMode::FORCED) {
    // A pass started meanwhile; it starts over once it ends.
    engine_.control().setBoxAsDirty(externalId, *context);
    ++dirtyMarks_;
    return;
  }
  ++passes_;
  try {
    engine_.control().forceBoxSync(externalId, forBox(*context, externalId));
  } catch (const std::exception& failure) {
    Logger(LogKind::warn, "forceBoxSync", context->log)(nlohmann::json{{"externalId", externalId}}, failure);
  }
}

asio::strand<asio::any_io_executor>& LiveSync::strandOf(const std::string& externalId) {
  std::lock_guard guard(mutex_);
  auto& slot = strands_[externalId];
  // Made at the box's first message and kept behind a pointer, so the returned reference stays
  // good after the lock is released, even when the map grows.
  if (!slot) slot = std::make_unique<asio::strand<asio::any_io_executor>>(asio::make_strand(executor_));
  return *slot;
}

void LiveSync::pushEvent(const std::string& text) {
  if (!started()) return;
  auto message = parsePushMessage(text);
  if (!message) {
    Logger(LogKind::warn, "remoteListener")("Push message without a JSON object: " + text);
    return;
  }
  auto parsed = PushMessage::of(*message);
  // One box's messages are handled one after the other, in arrival order.
  asio::post(strandOf(parsed ? parsed->externalId : std::string()), [this, message = std::move(*message)] {
    auto context = freshContext("remoteListener");
    if (!context) return;
    try {
      remoteListener(message, *context);
    } catch (const std::exception& failure) {
      Logger(LogKind::warn, "remoteListener", context->log)(failure);
    }
  });
}

void LiveSync::remoteListener(const nlohmann::json& message, const CallContext& given) {
  Logger(LogKind::info, "remoteListener", given.log)(nlohmann::json{{"message", message}});
  const auto parsed = PushMessage::of(message);
  if (!parsed) {
    Logger(LogKind::warn, "remoteListener", given.log)("Push message without data");
    return;
  }
  const auto box = engine_.state().getBox(parsed->externalId);
  if (!box) {
    Logger(LogKind::info, "remoteListener", given.log)("No box for the push message of " + parsed->externalId);
    return;
  }
  const CallContext context = forBox(given, parsed->externalId);
  // Comes before the FORCED test, so a paused box is marked for the resume whatever its mode.
  if (engine_.state().paused()) {
    // No handler starts while paused; the resume's pass brings the change.
    if (isKnownPushEvent(parsed->event)) {
      Logger(LogKind::info, "remoteListener", context.log)("Synchronisation paused - the box is set to \"dirty\"");
      engine_.control().markForResume(parsed->externalId);
    }
    return;
  }
  if (box->mode == SyncMode::FORCED) {
    // The author's own changes come back as messages while the pass that sends them runs; marking
    // the box dirty for them would make it start over for nothing. The empty test keeps a message
    // without an author from matching an empty login.
    if (!parsed->author.empty() && parsed->author == context.auth.data.login) {
      Logger(LogKind::info, "remoteListener", context.log)("Same author during forced sync mode - ignored mqtt");
    } else if (isKnownPushEvent(parsed->event)) {
      Logger(LogKind::info, "remoteListener", context.log)(
          "Ongoing forced sync \xF0\x9F\x94\x84 \xE2\x80\x94 the box is set to \"dirty\"");
      engine_.control().setBoxAsDirty(parsed->externalId, context);
    }
    return;
  }

  engine_.state().incrementProcessCounterForBox(parsed->externalId);
  // The count is released whatever the handler does, or later handlers never show SYNCED.
  struct Release {
    SyncState& state;
    // A reference is enough: parsed is declared before release and so is destroyed after it.
    const std::string& externalId;
    ~Release() { state.decrementProcessCounterForBox(externalId); }
  } release{engine_.state(), parsed->externalId};
  try {
    dispatch(*parsed, context);
  } catch (const SyncError&) {
    // When not paused, the error goes on to pushEvent's posted work, which logs it. The count is
    // released on the way out in both cases.
    if (!engine_.state().paused()) throw;
    // Paused mid-handler: not the box's failure; the resume's pass finishes what it began.
    engine_.state().updateBox(parsed->externalId, [](BoxState& box) {
      // The box may have stopped taking part while the handler ran; it must not be put back in
      // progress.
      if (!box.takesPart()) return;
      box.status = SyncStatus::IN_PROGRESS;
      box.dirty = true;
    });
  }
}

void LiveSync::dispatch(const PushMessage& message, const CallContext& context) {
  const std::string& event = message.event;
  if (event == "addBoxResource") {
    handlers_.processAdd(message.data, context);
  } else if (event == "updateBoxResource" || event == "deleteBoxResource") {
    // A deletion by anyone else must reach the disk too; the update handler removes only what
    // the internal tree recorded and does nothing for an item already gone.
    handlers_.processUpdate(message.data, context);
  } else if (event == "onRefreshBox") {
    handlers_.processRefresh(message.data, context);
  } else if (event == "removeMember") {
    handlers_.processRemoveMember(message.data, context);
  } else if (event == "sphere") {
    // A sphere message with another action, or with a name that is missing or not a string, is
    // dropped without a log line.
    if (message.action != "update_name") return;
    auto name = message.data.find("name");
    if (name == message.data.end() || !name->is_string()) return;
    engine_.control().processSphereUpdateName(message.externalId, name->get<std::string>(), context);
  } else {
    Logger(LogKind::warn, "remoteListener", context.log)("Unknown MQTT event", nlohmann::json{{"data", message.data}});
  }
}

void LiveSync::pushReconnected() {
  auto context = freshContext("pushReconnected");
  if (!context) return;
  inBackground("forceSync", [this, context = *context] {
    // Subscribing comes first: a change made while the pass runs then arrives as a message. In the
    // other order, one made between the two steps could be missed by both.
    engine_.control().subscribeSyncedBoxes();
    engine_.control().forceSync(context);
  });
}

void LiveSync::watchLimitReached(const fs::Watcher::Problem& problem) {
  // Problems other than the limit are only logged; they do not start the periodic passes.
  if (!problem.limitReached) {
    Logger(LogKind::warn, "watchEntry")(nlohmann::json{{"path", problem.path}, {"error", problem.text}});
    return;
  }
  Logger(LogKind::warn, "watchEntry")("The watch limit " + problem.text + " is reached: changes below " + problem.path +
                                      " are found by full passes, every few minutes");
  armUnwatchedPasses();
}

void LiveSync::armUnwatchedPasses() {
  std::lock_guard guard(mutex_);
  // The timer's existence marks the loop as armed, so repeated limit problems share one loop.
  if (unwatchedTimer_) return;
  unwatchedTimer_ = std::make_unique<asio::steady_timer>(executor_);
  // Passes a copy of itself to each new wait, which keeps the loop going. The next wait is set
  // only after forceSync returns: with an interval of 5 minutes and a call of 2, starts are 7
  // minutes apart and calls from this loop do not overlap.
  struct Tick {
    LiveSync* self;
    void operator()(const std::error_code& error) const {
      if (error) return;
      // Without a context this round is skipped, but the next one is still armed.
      if (auto context = self->freshContext("forceSync")) {
        try {
          self->engine_.control().forceSync(*context);
        } catch (const std::exception& failure) {
          Logger(LogKind::warn, "forceSync")(failure);
        }
      }
      // Taken only now, because freshContext locks the same mutex and would deadlock if it were
      // already held.
      std::lock_guard guard(self->mutex_);
      self->unwatchedTimer_->expires_after(self->timings_.unwatchedPassInterval);
      self->unwatchedTimer_->async_wait(*this);
    }
  };
  unwatchedTimer_->expires_after(timings_.unwatchedPassInterval);
  unwatchedTimer_->async_wait(Tick{this});
}

}  // namespace tessary::sync
