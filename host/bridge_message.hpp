#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::host {

// One call posted by the page's bridge: {"id": ..., "cmd": "...", "args": {...}}.
struct BridgeCall {
  nlohmann::json id;
  std::string cmd;
  nlohmann::json args;
};

// A message that names a usable id but cannot be dispatched: the page is answered with a
// rejection carrying `error`, so its promise never hangs.
struct BridgeRejection {
  nlohmann::json id;
  std::string error;
};

// What became of one message: a call to dispatch, a rejection to send back, or nothing at all
// (no id to answer; the host drops it and logs `reason`).
struct BridgeDrop {
  std::string reason;
};

using BridgeMessage = std::variant<BridgeCall, BridgeRejection, BridgeDrop>;

// Never throws: garbage from the page becomes a drop or a rejection.
BridgeMessage parse_bridge_message(std::string_view text);

}  // namespace tessary::host
