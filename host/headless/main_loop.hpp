#pragma once
#include <httplib.h>

#include <string>

#include "core/platform/runtime.hpp"
#include "host/headless/event_streams.hpp"
#include "host/headless/waiting_calls.hpp"

// The GLib main loop of headless mode: the main thread of the commands, turning until a signal.
namespace tessary::host::headless {

// Serves until SIGINT or SIGTERM (or the server fails), then stops the streams, the waiting
// calls, the server and the work still running, in that order. The process's exit status.
int serve_until_stopped(httplib::Server& server, platform::Runtime& runtime, EventStreams& streams,
                        WaitingCalls& waiting, const std::string& url, const std::string& authority_ip);

}  // namespace tessary::host::headless
