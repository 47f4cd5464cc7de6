#include "core/commands/dispatcher.hpp"

#include <atomic>
#include <exception>

#include "core/platform/log.hpp"
#include "core/platform/runtime.hpp"

namespace tessary::commands {

namespace {

using platform::log::Level;

// Holds a call's reply so it is answered exactly once: a second answer is dropped, and a
// reply dropped unanswered (a deferred body that lost it) rejects the call.
class PendingCall {
 public:
  PendingCall(std::string command, Reply reply) : command_(std::move(command)), reply_(std::move(reply)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  ~PendingCall() {
    if (!answered_.load()) complete(false, "command " + command_ + " ended without an answer");
  }

  void complete(bool ok, nlohmann::ordered_json value) {
    if (answered_.exchange(true)) return;
    try {
      reply_(ok, std::move(value));
    } catch (const std::exception& e) {
      // The transport failed (the window is gone); nothing is left to tell the caller.
      platform::log::write(Level::error, "app::commands",
                           "Cannot answer command " + command_ + ": " + e.what());
    } catch (...) {
      platform::log::write(Level::error, "app::commands", "Cannot answer command " + command_);
    }
  }

 private:
  std::string command_;
  Reply reply_;
  std::atomic<bool> answered_{false};
};

void run_command(const Command& command, const std::string& name, const nlohmann::json& args,
                 Shell& shell, platform::Runtime& runtime, const std::shared_ptr<PendingCall>& call) {
  try {
    const Arguments arguments(name, args);
    CommandContext context{shell, runtime, name};
    if (command.deferred) {
      command.deferred(arguments, context, [call](bool ok, nlohmann::ordered_json value) {
        call->complete(ok, std::move(value));
      });
    } else {
      call->complete(true, command.body(arguments, context));
    }
  } catch (const std::exception& e) {
    // Failure derives from std::exception; its what() is its message.
    call->complete(false, e.what());
  } catch (...) {
    call->complete(false, "command " + name + " failed");
  }
}

}  // namespace

Dispatcher::Dispatcher(Shell& shell, platform::Runtime& runtime, std::shared_ptr<const CommandTable> table)
    : shell_(shell), runtime_(runtime), table_(std::move(table)) {}

void Dispatcher::invoke(const std::string& name, const nlohmann::json& args, Reply reply) {
  std::shared_ptr<PendingCall> call;
  try {
    auto lookup = table_ ? table_->find(name) : CommandTable::Lookup{nullptr, name};
    call = std::make_shared<PendingCall>(lookup.name, std::move(reply));
    if (lookup.command == nullptr) {
      call->complete(false, "command " + lookup.name + " not found");
      return;
    }
    // The table outlives the task through this copy of its pointer.
    auto task = [table = table_, command = lookup.command, command_name = std::move(lookup.name),
                 args_copy = args, &shell = shell_, &runtime = runtime_, call]() {
      run_command(*command, command_name, args_copy, shell, runtime, call);
    };
    if (lookup.command->runs_on == RunsOn::main_thread) {
      shell_.run_on_main(std::move(task));
    } else {
      runtime_.post(std::move(task));
    }
  } catch (const std::exception& e) {
    if (call) {
      call->complete(false, e.what());
    } else if (reply) {
      try {
        reply(false, e.what());
      } catch (...) {
      }
    }
  }
}

}  // namespace tessary::commands
