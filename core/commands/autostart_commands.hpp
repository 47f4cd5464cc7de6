#pragma once
#include "core/commands/command_table.hpp"

namespace tessary::commands {

// autostart_get -> {"enabled"}, autostart_set {enabled} -> null: the XDG autostart entry that
// starts the program hidden with the session. The user's choice is kept in ".info"
// ("autostart"), so the default below never overrides it.
void add_autostart_commands(CommandTable& table);

// After a successful sign-in: the entry is switched on unless the user has chosen already.
// A failure is logged; nothing else changes.
void autostart_after_sign_in();

}  // namespace tessary::commands
