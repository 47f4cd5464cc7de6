#include "core/commands/reset_commands.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/platform/application_store.hpp"
#include "core/platform/log.hpp"
#include "core/platform/paths.hpp"
#include "core/platform/runtime.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/commands/program_commands.hpp"

namespace tessary::commands {

namespace {

constexpr std::string_view kTarget = "webview";

void info(const std::string& message) { platform::log::write(platform::log::Level::info, kTarget, message); }

// The steps in their order; a failure to remove the drive folder is logged and the rest goes on.
void reset(sync::SyncEngine& engine) {
  // No watcher event or push message may start work in the folder about to be removed.
  stop_live_sync();
  engine.kept().switchAllOff();
  std::error_code error;
  std::filesystem::remove_all(platform::paths::drive_folder(), error);
  if (error) {
    platform::log::write(platform::log::Level::warn, kTarget,
                         "removeDriveDirectory : " + error.message());
  }
  // The on-demand boxes' files and fetched contents (their mounts went with the live sync).
  std::filesystem::remove_all(engine.folders().cacheFolder(), error);
  if (error) {
    platform::log::write(platform::log::Level::warn, kTarget, "removeCacheDirectory : " + error.message());
  }
  engine.kept().clearStore();
  platform::application_store(".ui").clear();
  platform::application_store(".info").clear();
}

// The answer must reach the page (headless: an HTTP reply) before the process goes; nothing
// is left to flush, the stores were written above.
void exit_soon() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::log::close();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }).detach();
}

void reset_and_exit(sync::SyncEngine& engine, platform::Runtime& runtime, const Reply& reply) {
  runtime.post([&engine, reply] {
    try {
      reset(engine);
    } catch (const std::exception& failure) {
      // Half a reset is still a reset: the user asked to start over, so the process ends anyway.
      platform::log::write(platform::log::Level::warn, kTarget, std::string("resetAndQuitApp : ") + failure.what());
    }
    reply(true, nlohmann::ordered_json{{"answer", "yes"}});
    exit_soon();
  });
}

}  // namespace

void add_reset_commands(CommandTable& table, sync::SyncEngine& engine) {
  table.add_deferred(
      "reset_and_quit", RunsOn::main_thread,
      [&engine](const Arguments& args, CommandContext& context, Reply reply) {
        const auto title = args.get<std::string>("title");
        const auto message = args.get<std::string>("message");
        const bool confirmed = args.optional<bool>("confirmed").value_or(false);
        platform::Runtime& runtime = context.runtime;
        // The page asked in its own dialog and logged the answer.
        if (confirmed) return reset_and_exit(engine, runtime, reply);
        context.shell.ask_yes_no(title, message, [&engine, &runtime, reply](std::optional<bool> yes) {
          if (!yes) return reply(true, nlohmann::ordered_json{{"answer", "ask_in_page"}});
          if (!*yes) {
            info("resetAndQuitApp cancelled");
            return reply(true, nlohmann::ordered_json{{"answer", "no"}});
          }
          info("resetAndQuitApp confirmed");
          reset_and_exit(engine, runtime, reply);
        });
      });
}

}  // namespace tessary::commands
