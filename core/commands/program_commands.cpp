#include "core/commands/program_commands.hpp"

#include <atomic>

#include "core/auth/auth_services.hpp"
#include "core/commands/auth_commands.hpp"
#include "core/commands/base_commands.hpp"
#include "core/commands/desktop_commands.hpp"
#include "core/commands/platform_commands.hpp"
#include "core/commands/reset_commands.hpp"
#include "core/commands/sync_commands.hpp"

namespace tessary::commands {

namespace {
std::atomic<sync::SyncEngine*> program_engine{nullptr};
}

std::shared_ptr<const CommandTable> program_command_table(Shell& shell, platform::Runtime& runtime) {
  // One sign-in state and one engine per process: never destroyed, so worker threads that
  // still run at exit never meet a dead object.
  static auth::AuthServices* services = [&shell] {
    auto* made = new auth::AuthServices();
    announce_auth_state(*made, shell);
    return made;
  }();
  static sync::SyncEngine* engine = [&shell, &runtime] {
    auto* made = new sync::SyncEngine(runtime.executor(), sync::EngineLocations::ofUser());
    announce_sync_state(*made, shell, runtime);
    program_engine = made;
    return made;
  }();
  std::shared_ptr<CommandTable> table = base_command_table();
  add_auth_commands(*table, *services);
  add_platform_commands(*table);
  add_sync_commands(*table, *engine, services->auth(), runtime);
  add_desktop_commands(*table);
  add_reset_commands(*table, *engine);
  return table;
}

void flush_program_state() {
  if (sync::SyncEngine* engine = program_engine.load()) engine->state().flush();
}

}  // namespace tessary::commands
