#pragma once
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/commands/command_table.hpp"
#include "core/commands/shell.hpp"

namespace tessary::platform {
class Runtime;
}

namespace tessary::commands {

// Routes every call from the page (desktop bridge, headless /ipc, tests) to its command.
class Dispatcher {
 public:
  Dispatcher(Shell& shell, platform::Runtime& runtime, std::shared_ptr<const CommandTable> table);

  // Never throws; every outcome, bad input included, goes through reply. Callable from any
  // thread: main-thread commands are queued with Shell::run_on_main, asynchronous ones are
  // posted to the runtime's worker pool.
  void invoke(const std::string& name, const nlohmann::json& args, Reply reply);

 private:
  Shell& shell_;
  platform::Runtime& runtime_;
  std::shared_ptr<const CommandTable> table_;
};

}  // namespace tessary::commands
