#pragma once
#include "core/commands/command_table.hpp"

namespace tessary::sync {
class SyncEngine;
}

namespace tessary::commands {

// reset_and_quit: asks yes/no (a native dialog where the shell has one; otherwise the page
// asks and calls again with confirmed), then unsyncs every box, removes the drive folder,
// clears the ".sync", ".ui" and ".info" stores and ends the process with 0. The stored
// sign-in record is kept.
void add_reset_commands(CommandTable& table, sync::SyncEngine& engine);

}  // namespace tessary::commands
