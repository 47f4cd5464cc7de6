#pragma once
#include "core/auth/auth.hpp"
#include "core/commands/command_table.hpp"
#include "core/commands/shell.hpp"
#include "core/platform/runtime.hpp"
#include "core/sync/live/live_sync.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/sync/ondemand/box_mounts.hpp"

namespace tessary::commands {

// The commands of the screens that drive the engine: sync_control_start, sync_control_stop,
// sync_state, sync_update_boxes_state, sync_subscribe_synced_boxes, sync_start_box,
// sync_desync_box, sync_force_box, sync_errors, sync_pick_choice. `engine`, `live`, `auth` and `runtime` must outlive the table.
void add_sync_commands(CommandTable& table, sync::SyncEngine& engine, sync::LiveSync& live, auth::AuthContext& auth,
                       platform::Runtime& runtime);

// The program's mounts of on-demand boxes (FUSE), fetching with the signed-in user's token; a
// file that cannot be fetched is among its box's errors. Handed to the engine once.
std::shared_ptr<sync::BoxMounts> program_box_mounts(sync::SyncEngine& engine, auth::AuthContext& auth);
// Sends "sync://state" (the sync_state answer) through `shell` after every change of the
// engine's state or a pass's progress, at most once per 100 ms. Lives as long as the process.
void announce_sync_state(sync::SyncEngine& engine, Shell& shell, platform::Runtime& runtime);

// After each pass that ended with sync errors the box did not have before (more of them, or
// other ones): one desktop notification through `shell`, naming the box and how many are new.
// Lives as long as the process.
void announce_new_sync_errors(sync::SyncEngine& engine, Shell& shell);

}  // namespace tessary::commands
