/*
 * Carries the user's pause to the sync engine and to the stored setting that outlives the program.
 * Pausing and resuming store the choice before they touch the engine, and restore applies it at
 * the next start.
 */
#include "core/commands/pause_commands.hpp"

#include "core/platform/application_store.hpp"
#include "core/platform/logger.hpp"

namespace tessary::commands {

namespace {
constexpr const char* kPausedKey = "paused";
}

void PauseSwitch::restore() {
  try {
    // Only a stored true pauses; any other value leaves synchronisation running.
    if (platform::application_store(".info").get(kPausedKey) == nlohmann::json(true)) {
      engine_.kept().pause(true);
      platform::Logger(platform::LogKind::info, "pauseSync")("Synchronisation is paused since the last run");
    }
  } catch (const std::exception& failure) {
    platform::Logger(platform::LogKind::warn, "pauseSync")(failure);
  }
}

platform::CallContext PauseSwitch::context() const {
  platform::CallContext context;
  // Signed out, the context stays default-built, so pausing works without an account.
  if (auth_.signed_in()) context = auth_.call_context("SyncControl", std::nullopt);
  return context;
}

void PauseSwitch::keep(bool paused) { platform::application_store(".info").set(kPausedKey, paused); }

void PauseSwitch::pause() {
  keep(true);
  engine_.control().pause(context());
}

void PauseSwitch::resume() {
  keep(false);
  platform::CallContext context = this->context();
  const std::vector<std::string> waiting = engine_.control().resume(context);
  // Not signed in or not started: the start's own pass of every box comes later.
  if (waiting.empty() || !live_.started() || !auth_.signed_in()) return;
  // The task uses `this`, so the switch must outlive it. It is mutable because the renewed token
  // is written into its own copy of the context.
  runtime_.post([this, waiting, context]() mutable {
    try {
      // Renewal comes first because the pass uses the new token. If it throws, the pass is skipped
      // and logged, but the resume stands.
      context.auth.data = auth_.renew_access_token(context.auth.data);
      engine_.control().passBoxes(waiting, context);
    } catch (const std::exception& failure) {
      platform::Logger(platform::LogKind::warn, "resumeSync", context.log)(failure);
    }
  });
}

void add_pause_commands(CommandTable& table, PauseSwitch& pause) {
  table.add("sync_pause", RunsOn::runtime, [&pause](const Arguments&, CommandContext&) {
    pause.pause();
    return nlohmann::ordered_json(nullptr);
  });
  table.add("sync_resume", RunsOn::runtime, [&pause](const Arguments&, CommandContext&) {
    pause.resume();
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace tessary::commands
