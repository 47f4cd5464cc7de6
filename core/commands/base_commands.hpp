#pragma once
#include <memory>

#include "core/commands/command_table.hpp"

namespace tessary::commands {

// Adds the commands that need nothing but the shell: read_env_variable, set_translations,
// "plugin:fs-extra-nightly|metadata" and "plugin:log|log".
void add_base_commands(CommandTable& table);

// A new table holding the base commands; the host adds the sign-in, upload, push and sync
// commands to it before handing it to the Dispatcher.
std::shared_ptr<CommandTable> base_command_table();

}  // namespace tessary::commands
