#pragma once
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/arguments.hpp"
#include "core/commands/shell.hpp"

namespace tessary::platform {
class Runtime;
}

namespace tessary::commands {

// Completes one call: ok = true resolves with value, ok = false rejects with value (a JSON
// string). Called exactly once, on the main thread for main-thread commands and on a worker
// thread for asynchronous ones. Values are ordered so that objects whose member order is part
// of their format (the file metadata) keep it up to the page; nlohmann::json converts to and
// from it implicitly.
using Reply = std::function<void(bool ok, nlohmann::ordered_json value)>;

// Where a command's body runs: short, window-bound work on the main thread; everything that
// may block (files, network, waiting for a pass) on the runtime's worker pool.
enum class RunsOn { main_thread, runtime };

// What a body may use besides its arguments. Valid only while the body runs: copy the pieces
// a deferred body keeps.
struct CommandContext {
  Shell& shell;
  platform::Runtime& runtime;
  // The name as the table knows it (bare for a plug-in's command).
  std::string command;
};

// Decodes its arguments, does the work and returns the result (null for none). Throwing
// rejects the call with the exception's message.
using Body = std::function<nlohmann::ordered_json(const Arguments&, CommandContext&)>;

// For commands that answer when other work ends (a pass, a push round trip) without holding a
// worker thread meanwhile: call `reply` once, from any thread. A reply that is dropped without
// being called rejects the call.
using DeferredBody = std::function<void(const Arguments&, CommandContext&, Reply reply)>;

struct Command {
  RunsOn runs_on = RunsOn::runtime;
  Body body;
  DeferredBody deferred;
};

// Every command the page can call, by name. Built once at start, then shared read-only with
// the dispatcher. A plug-in's commands are added under "plugin:<plug-in>|<command>".
class CommandTable {
 public:
  // Adds a command; a name that is already taken is a programming error (std::logic_error).
  void add(std::string name, RunsOn runs_on, Body body);
  void add_deferred(std::string name, RunsOn runs_on, DeferredBody body);

  struct Lookup {
    const Command* command = nullptr;  // nullptr: no such command
    // The name the command answers to: the bare name inside a known plug-in, otherwise the
    // name as sent. Errors quote it.
    std::string name;
  };
  Lookup find(std::string_view sent) const;

  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  void insert(std::string name, Command command);
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace tessary::commands
