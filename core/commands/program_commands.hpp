#pragma once
#include <memory>

#include "core/commands/command_table.hpp"
#include "core/commands/shell.hpp"

namespace tessary::commands {

// The whole command table of the program: the base commands, the credential store, sign-in and
// account commands, and the uploads. The services behind them (credential store, sign-in state)
// are made on the first call and live as long as the process; both the desktop and the headless
// start use this, so the page sees the same commands in either mode. `shell` must live as long
// as the process too (it carries "auth://state").
std::shared_ptr<const CommandTable> program_command_table(Shell& shell);

}  // namespace tessary::commands
