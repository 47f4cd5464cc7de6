#include "core/commands/program_commands.hpp"

#include "core/auth/auth_services.hpp"
#include "core/commands/auth_commands.hpp"
#include "core/commands/base_commands.hpp"
#include "core/commands/platform_commands.hpp"

namespace tessary::commands {

std::shared_ptr<const CommandTable> program_command_table(Shell& shell) {
  // One sign-in state per process: never destroyed, so worker threads that still run at exit
  // never meet a dead object.
  static auth::AuthServices* services = [&shell] {
    auto* made = new auth::AuthServices();
    announce_auth_state(*made, shell);
    return made;
  }();
  std::shared_ptr<CommandTable> table = base_command_table();
  add_auth_commands(*table, *services);
  add_platform_commands(*table);
  return table;
}

}  // namespace tessary::commands
