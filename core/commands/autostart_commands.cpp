/*
 * Reads and changes whether the application starts at login, and switches it on once after a
 * sign-in if no choice is on record. The autostart file is what takes effect; the "autostart" key
 * in the ".info" store only remembers that a choice was made. Both ways of changing it go through
 * set_and_record under one mutex.
 */
#include "core/commands/autostart_commands.hpp"

#include <mutex>

#include "core/platform/application_store.hpp"
#include "core/platform/autostart.hpp"
#include "core/platform/log.hpp"
#include "core/platform/paths.hpp"

namespace tessary::commands {

namespace {

constexpr const char* kChoiceKey = "autostart";
constexpr std::string_view kTarget = "app::autostart";

// One change at a time: the default after a sign-in must not land between a user's write of
// the entry and the record of that choice.
std::mutex& choice_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The caller must hold choice_mutex. The entry is written before the record, so if that write
// throws, no choice is recorded and a later sign-in tries again.
void set_and_record(bool enabled) {
  platform::autostart::set_enabled(platform::paths::autostart_file(), enabled,
                                   platform::autostart::running_executable());
  platform::application_store(".info").set(kChoiceKey, enabled);
}

}  // namespace

void add_autostart_commands(CommandTable& table) {
  table.add("autostart_get", RunsOn::runtime, [](const Arguments&, CommandContext&) {
    // Answers from the entry itself, not from the recorded choice, so a change made outside the
    // application shows.
    return nlohmann::ordered_json{{"enabled", platform::autostart::enabled(platform::paths::autostart_file())}};
  });
  table.add("autostart_set", RunsOn::runtime, [](const Arguments& args, CommandContext&) {
    // Decoded before the lock and the write, so a bad argument changes nothing.
    const bool enabled = args.get<bool>("enabled");
    std::lock_guard lock(choice_mutex());
    set_and_record(enabled);
    platform::log::write(platform::log::Level::info, kTarget,
                         enabled ? "Start at login switched on" : "Start at login switched off");
    return nlohmann::ordered_json(nullptr);
  });
}

void autostart_after_sign_in() {
  try {
    std::lock_guard lock(choice_mutex());
    // Any recorded value ends it here, false included: a user who switched it off is not overruled
    // by the next sign-in.
    if (!platform::application_store(".info").get(kChoiceKey).is_null()) return;
    set_and_record(true);
    platform::log::write(platform::log::Level::info, kTarget, "Start at login switched on after the first sign-in");
  } catch (const std::exception& failure) {
    platform::log::write(platform::log::Level::warn, kTarget,
                         std::string("Start at login could not be switched on: ") + failure.what());
  }
}

}  // namespace tessary::commands
