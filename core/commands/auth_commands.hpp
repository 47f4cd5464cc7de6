#pragma once
#include "core/auth/auth_services.hpp"
#include "core/commands/command_table.hpp"
#include "core/commands/shell.hpp"

namespace tessary::commands {

// get_auth_data, set_auth_data, delete_auth_data (main thread, the credential store as it is)
// and the sign-in and account commands of the screens (runtime): auth_sign_in,
// auth_second_factor, auth_check, auth_current, auth_log_off, auth_reset, get_profile,
// get_boxes_page, remove_install_notice. `services` must outlive the table.
void add_auth_commands(CommandTable& table, auth::AuthServices& services);

// Sends "auth://state" {"signedIn": bool} through `shell` each time the user is signed in or
// out. `shell` must outlive `services`' use.
void announce_auth_state(auth::AuthServices& services, Shell& shell, std::function<void(bool)> also = {});

}  // namespace tessary::commands
