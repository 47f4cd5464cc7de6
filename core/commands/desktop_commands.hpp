#pragma once
#include "core/commands/command_table.hpp"
#include "core/sync/control/sync_engine.hpp"

namespace tessary::commands {

// The commands that ask the desktop for something (through the Shell) or describe the
// program: system_info, copy_text, open_platform_page, open_support_mail, open_log_folder,
// open_box_folder, set_reset_shortcut; and the ".ui" / ".info" stores: store_entries,
// store_get, store_set. open_box_folder opens only the folders of the boxes `engine` knows.
void add_desktop_commands(CommandTable& table, sync::SyncEngine& engine);

}  // namespace tessary::commands
