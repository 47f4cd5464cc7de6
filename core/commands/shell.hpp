#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessary::commands {

// What the commands need of the program around them. The desktop host implements it with
// the GTK window and tray; headless mode with its event stream and no window or tray (those
// calls then have no effect). Tests implement it with a recorder.
class Shell {
 public:
  virtual ~Shell() = default;

  // Runs fn on the main thread (the GLib main context), after what is already queued.
  virtual void run_on_main(std::function<void()> fn) = 0;

  // Sends an event to the page: "log://log", "mqtt://event", "sync://state", "auth://state".
  // Callable from any thread.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // Sets the label of one tray item ("open", "website" or "quit"). Main thread only.
  virtual void set_tray_label(std::string_view item_id, std::string_view label) = 0;
};

}  // namespace tessary::commands
