#pragma once
#include "core/auth/auth.hpp"
#include "core/commands/command_table.hpp"
#include "core/platform/runtime.hpp"
#include "core/sync/live/live_sync.hpp"
#include "core/sync/control/sync_engine.hpp"

namespace tessary::commands {

// The user's pause of all synchronisation (the page's and the tray's), kept in ".info" under
// "paused" so that it holds across a restart. Every member may be called from any thread.
class PauseSwitch {
 public:
  PauseSwitch(sync::SyncEngine& engine, sync::LiveSync& live, auth::AuthContext& auth, platform::Runtime& runtime)
      : engine_(engine), live_(live), auth_(auth), runtime_(runtime) {}

  // At start, before any pass: the pause the last run left.
  void restore();
  // Both write ".info" first and change nothing when it cannot be written (they throw its
  // failure). Pausing while nothing is synchronised is allowed. Resuming gives a pass, in the
  // background, to every box that waits for one.
  void pause();
  void resume();
  bool paused() const { return engine_.state().paused(); }

 private:
  platform::CallContext context() const;
  void keep(bool paused);

  sync::SyncEngine& engine_;
  sync::LiveSync& live_;
  auth::AuthContext& auth_;
  platform::Runtime& runtime_;
};

// sync_pause, sync_resume. `pause` must outlive the table.
void add_pause_commands(CommandTable& table, PauseSwitch& pause);

}  // namespace tessary::commands
