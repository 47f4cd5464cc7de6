#include "core/sync/live/live_sync.hpp"

#include <asio/post.hpp>

#include "core/platform/logger.hpp"
#include "core/sync/control/box_context.hpp"
#include "core/sync/live/own_writes.hpp"
#include "core/sync/live/push_message.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/sync/local/ignored_paths.hpp"

namespace tessary::sync {

namespace {

using platform::CallContext;
using platform::LogKind;
using platform::Logger;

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
                  inBackground("forceBoxSync", [this, externalId, context] {
                    ++passes_;
                    engine_.control().forceBoxSync(externalId, context);
                  });
                }),
      debouncer_(executor) {
  // A watch of a box folder made before its mount watches the folder under the mount.
  engine_.mounts().setMountListener([this](const std::string&) {
    std::lock_guard guard(mutex_);
    if (watcher_) watcher_->refresh();
  });
}

LiveSync::~LiveSync() {
  stop();
  engine_.mounts().setMountListener({});
}

bool LiveSync::started() const {
  std::lock_guard guard(mutex_);
  return started_;
}

void LiveSync::start(ContextSource contexts) {
  {
    std::lock_guard guard(mutex_);
    contexts_ = contexts;
    if (started_) return;
  }
  const CallContext context = contexts();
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
  std::unique_ptr<asio::steady_timer> unwatchedTimer;
  {
    std::lock_guard guard(mutex_);
    started_ = false;
    watcher = std::move(watcher_);
    // A later start arms its own when the watch limit is met again.
    unwatchedTimer = std::move(unwatchedTimer_);
    ++unwatchedGeneration_;
  }
  if (unwatchedTimer) unwatchedTimer->cancel();
  watcher.reset();  // joins its thread, outside the lock its events take
  debouncer_.cancelAll();
  // Signed out or exiting: no box folder shows files the engine no longer keeps in step.
  engine_.control().unmountAll();
}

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
    try {
      work();
    } catch (const std::exception& failure) {
      Logger(LogKind::warn, label)(failure);
    }
  });
}

namespace {

bool changeType(const std::string& type) {
  return type == "Create" || type == "Remove" || type == "Write" || type == "Rename";
}

// Up to this many events of a batch are logged one by one; a larger batch (a folder unpacked
// or deleted) gets one line that counts them.
constexpr std::size_t kEventsLoggedOneByOne = 20;

}  // namespace

void LiveSync::onWatcherEvents(std::vector<fs::WatchEvent> events) {
  // Off the watcher's thread: renewing the token may ask the platform.
  asio::post(executor_, [this, events = std::move(events)] {
    if (!started()) return;
    // One renewal per batch: a flood of events must not ask the platform once per file.
    auto context = freshContext("localListener");
    if (!context) {
      // No context now (the token could not be renewed): nothing is dropped; the boxes the
      // events name get a pass later, which takes its own context.
      for (const fs::WatchEvent& event : events) deferToPass(event);
      return;
    }
    BatchAgreement agreement = agreementOf(events);
    const bool oneByOne = events.size() <= kEventsLoggedOneByOne;
    if (!oneByOne) {
      std::map<std::string, std::size_t> counts;
      for (const auto& event : events) ++counts[event.type];
      Logger(LogKind::info, "localListener", context->log)(
          nlohmann::json{{"events", events.size()}, {"types", counts}});
    }
    for (const fs::WatchEvent& event : events) {
      try {
        if (oneByOne) logEvent(event, *context);
        handleEvent(event, *context, &agreement);
      } catch (const std::exception& failure) {
        Logger(LogKind::warn, "localListener", context->log)(failure);
      }
    }
  });
}

LiveSync::BatchAgreement LiveSync::agreementOf(const std::vector<fs::WatchEvent>& events) const {
  // The paths of each box, so the internal tree is read once per box and batch.
  std::map<std::string, std::vector<std::string>> byBox;
  for (const auto& event : events) {
    if (!changeType(event.type)) continue;
    // Every path, a temporary one included: the old name of a download renamed into place
    // must agree too.
    for (const auto& path : event.paths) {
      try {
        byBox[engine_.folders().extractExternalId(path)].push_back(path);
      } catch (const std::exception&) {
        // Outside every box folder.
      }
    }
  }
  BatchAgreement agreement;
  for (const auto& [externalId, paths] : byBox) {
    agreement.agreeing.merge(agreeingPaths(engine_.state(), engine_.folders(), externalId, paths));
  }
  return agreement;
}

void LiveSync::logEvent(const fs::WatchEvent& event, const CallContext& context) const {
  const std::string prefix = engine_.folders().driveFolder();
  const auto shown = [&](const std::string& path) {
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
  };
  nlohmann::json path = event.paths.size() > 1 ? nlohmann::json::array() : nlohmann::json(shown(event.paths[0]));
  if (event.paths.size() > 1) {
    for (const auto& one : event.paths) path.push_back(shown(one));
  }
  Logger(LogKind::info, "localListener", context.log)(nlohmann::json{{"type", event.type}, {"path", path}});
}

void LiveSync::localListener(const fs::WatchEvent& event, const CallContext& context) {
  if (event.paths.empty()) return;
  logEvent(event, context);
  handleEvent(event, context, nullptr);
}

void LiveSync::handleEvent(const fs::WatchEvent& event, const CallContext& context, BatchAgreement* agreement) {
  if (event.paths.empty()) return;
  if (event.type == "Rescan") {
    // The kernel dropped events below the path: every box there needs a pass like any change.
    rescan(event.paths.front(), context);
  } else if (changeType(event.type)) {
    processForceSync(event.paths, context, agreement);
  } else if (event.type == "Chmod") {
    std::string externalId;
    try {
      externalId = engine_.folders().extractExternalId(event.paths.back());
    } catch (const std::exception&) {
      return;
    }
    debouncer_.call("chmod\n" + externalId, timings_.permissionQuiet, [this, paths = event.paths] {
      asio::post(executor_, [this, paths] {
        if (auto fresh = freshContext("localListener")) processForceSync(paths, *fresh);
      });
    });
  }
}

void LiveSync::rescan(const std::string& path, const CallContext& context) {
  std::string drive = engine_.folders().driveFolder();
  std::vector<std::string> boxes;
  if (path == drive || path == drive + "/") {
    engine_.state().forEachBox([&](const std::string& externalId, const BoxState& box) {
      if (box.takesPart()) boxes.push_back(externalId);
    });
  } else {
    try {
      boxes.push_back(engine_.folders().extractExternalId(path));
    } catch (const std::exception&) {
      return;
    }
  }
  // Through each box's own quiet period: overflows in a row cost one pass per box.
  for (const auto& externalId : boxes) requestPass(externalId, &context);
}

void LiveSync::deferToPass(const fs::WatchEvent& event) {
  if (event.paths.empty() || !(changeType(event.type) || event.type == "Rescan" || event.type == "Chmod")) return;
  const std::string& path = event.paths.back();
  if (ignored(path)) return;
  std::string externalId;
  try {
    externalId = engine_.folders().extractExternalId(path);
  } catch (const std::exception&) {
    return;
  }
  requestPass(externalId, nullptr);
}

void LiveSync::requestPass(const std::string& externalId, const CallContext* context) {
  auto box = engine_.state().getBox(externalId);
  if (!box || box->status == SyncStatus::UNSYNCED) return;
  if (engine_.state().paused()) {
    engine_.control().markForResume(externalId);  // the resume passes it
    return;
  }
  if (box->mode == SyncMode::FORCED) {
    engine_.kept().markDirty(externalId);
    ++dirtyMarks_;
    return;
  }
  if (box->status != SyncStatus::IN_PROGRESS) {
    if (context) {
      engine_.control().setBoxStatus(externalId, SyncStatus::IN_PROGRESS, *context);
    } else {
      engine_.kept().setStatus(externalId, SyncStatus::IN_PROGRESS);
    }
  }
  schedulePass(externalId);
}

void LiveSync::processForceSync(const std::vector<std::string>& paths, const CallContext& context) {
  processForceSync(paths, context, nullptr);
}

void LiveSync::processForceSync(const std::vector<std::string>& paths, const CallContext& context,
                                BatchAgreement* agreement) {
  if (paths.empty()) return;
  const std::string& path = paths.size() > 1 ? paths[1] : paths[0];
  if (ignored(path)) return;

  std::string drive = engine_.folders().driveFolder();
  if (path == drive || path == drive + "/") {
    engine_.folders().createDriveDirectory();
    {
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
  // One change of a box in a batch is enough: the rest of its events ask for the same pass.
  if (agreement && agreement->passed.contains(externalId)) return;
  auto box = engine_.state().getBox(externalId);
  if (!box || box->status == SyncStatus::UNSYNCED) return;

  // The engine's own downloads, renames and removals are recorded as they are made: finding the
  // disk as recorded means no change to send.
  bool own = true;
  for (const auto& one : paths) {
    const bool agrees = agreement ? agreement->agreeing.contains(one)
                                  : agreesWithInternalTree(engine_.state(), engine_.folders(), externalId, one);
    if (!agrees) own = false;
  }
  if (own) return;
  if (agreement) agreement->passed.insert(externalId);

  if (engine_.state().paused()) {
    engine_.control().markForResume(externalId);  // the resume passes it
    return;
  }
  if (box->mode == SyncMode::FORCED) {
    engine_.control().setBoxAsDirty(externalId, context);
    ++dirtyMarks_;
    return;
  }
  engine_.control().setBoxStatus(externalId, SyncStatus::IN_PROGRESS, context);
  schedulePass(externalId);
}

void LiveSync::schedulePass(const std::string& externalId) {
  debouncer_.call(externalId, timings_.localQuiet, [this, externalId] {
    asio::post(executor_, [this, externalId] { runPass(externalId); });
  });
}

void LiveSync::runPass(const std::string& externalId) {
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
  if (engine_.state().paused()) {
    // No handler starts while paused; the resume's pass brings the change.
    if (isKnownPushEvent(parsed->event)) {
      Logger(LogKind::info, "remoteListener", context.log)("Synchronisation paused - the box is set to \"dirty\"");
      engine_.control().markForResume(parsed->externalId);
    }
    return;
  }
  if (box->mode == SyncMode::FORCED) {
    if (!parsed->author.empty() && parsed->author == context.auth.data.login) {
      Logger(LogKind::info, "remoteListener", context.log)("Same author during forced sync mode - ignored mqtt");
    } else if (isKnownPushEvent(parsed->event)) {
      Logger(LogKind::info, "remoteListener", context.log)(
          "Ongoing forced sync \xF0\x9F\x94\x84 \xE2\x80\x94 the box is set to \"dirty\"");
      engine_.control().setBoxAsDirty(parsed->externalId, context);
    }
    return;
  }

  engine_.kept().handlerStarted(parsed->externalId);
  // The count is released whatever the handler does, or later handlers never show SYNCED.
  struct Release {
    KeptState& kept;
    const std::string& externalId;
    ~Release() { kept.handlerEnded(externalId); }
  } release{engine_.kept(), parsed->externalId};
  try {
    dispatch(*parsed, context);
  } catch (const SyncError&) {
    if (!engine_.state().paused()) throw;
    // Paused mid-handler: not the box's failure; the resume's pass finishes what it began.
    engine_.kept().waitForResume(parsed->externalId);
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
    if (message.action != "update_name") return;
    auto name = message.data.find("name");
    if (name == message.data.end() || !name->is_string()) return;
    engine_.control().processSphereUpdateName(message.externalId, name->get<std::string>(), context);
  } else {
    Logger(LogKind::warn, "remoteListener", context.log)("Unknown MQTT event", nlohmann::json{{"data", message.data}});
  }
}

void LiveSync::pushReconnected() {
  {
    // A catch-up queued or running covers this one up to its own start: at most one more
    // follows it, however often the connection came back meanwhile.
    std::lock_guard guard(mutex_);
    if (catchUpBusy_) {
      catchUpAgain_ = true;
      return;
    }
    catchUpBusy_ = true;
  }
  inBackground("forceSync", [this] {
    for (;;) {
      {
        std::lock_guard guard(mutex_);
        catchUpAgain_ = false;
      }
      if (auto context = freshContext("pushReconnected")) {
        ++catchUps_;
        try {
          engine_.control().subscribeSyncedBoxes();
          engine_.control().forceSync(*context);
        } catch (const std::exception& failure) {
          Logger(LogKind::warn, "forceSync", context->log)(failure);
        }
      }
      std::lock_guard guard(mutex_);
      if (!catchUpAgain_) {
        catchUpBusy_ = false;
        return;
      }
    }
  });
}

void LiveSync::watchLimitReached(const fs::Watcher::Problem& problem) {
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
  if (unwatchedTimer_) return;
  unwatchedTimer_ = std::make_unique<asio::steady_timer>(executor_);
  struct Tick {
    LiveSync* self;
    std::uint64_t generation;
    void operator()(const std::error_code& error) const {
      if (error || !current()) return;
      if (auto context = self->freshContext("forceSync")) {
        ++self->unwatchedPasses_;
        try {
          self->engine_.control().forceSync(*context);
        } catch (const std::exception& failure) {
          Logger(LogKind::warn, "forceSync")(failure);
        }
      }
      std::lock_guard guard(self->mutex_);
      // Stopped (and perhaps started again with a timer of its own) during the pass.
      if (self->unwatchedGeneration_ != generation || !self->unwatchedTimer_) return;
      self->unwatchedTimer_->expires_after(self->timings_.unwatchedPassInterval);
      self->unwatchedTimer_->async_wait(*this);
    }
    bool current() const {
      std::lock_guard guard(self->mutex_);
      return self->unwatchedGeneration_ == generation;
    }
  };
  unwatchedTimer_->expires_after(timings_.unwatchedPassInterval);
  unwatchedTimer_->async_wait(Tick{this, unwatchedGeneration_});
}

}  // namespace tessary::sync
