#pragma once
#include "core/commands/command_table.hpp"

namespace tessary::commands {

// upload_box_resource and create_box_resource_version (runtime): multipart uploads streamed
// from disk to the platform.
void add_platform_commands(CommandTable& table);

}  // namespace tessary::commands
