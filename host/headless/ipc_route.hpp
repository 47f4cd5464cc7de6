#pragma once
#include <httplib.h>

#include <memory>

#include "core/commands/dispatcher.hpp"
#include "host/headless/waiting_calls.hpp"

namespace tessary::host::headless {

// POST /ipc: one command, answered when it ends.
void add_ipc_route(httplib::Server& server, commands::Dispatcher& dispatcher,
                   std::shared_ptr<WaitingCalls> waiting);

}  // namespace tessary::host::headless
