#include "host/bridge_message.hpp"

namespace tessary::host {

BridgeMessage parse_bridge_message(std::string_view text) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) return BridgeDrop{"the message is not JSON"};
  if (!message.is_object()) return BridgeDrop{"the message is not a JSON object"};
  const auto id = message.find("id");
  // The page's bridge numbers its calls; a string id is accepted too. Anything else could not
  // be matched to a pending call.
  if (id == message.end() || !(id->is_number_integer() || id->is_number_unsigned() || id->is_string())) {
    return BridgeDrop{"the message has no usable id"};
  }
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return BridgeRejection{*id, "the call names no command"};
  }
  const auto args = message.find("args");
  if (args == message.end() || args->is_null()) {
    return BridgeCall{*id, cmd->get<std::string>(), nlohmann::json::object()};
  }
  if (!args->is_object()) {
    return BridgeRejection{*id, "the arguments of command " + cmd->get<std::string>() +
                                    " are not a JSON object"};
  }
  return BridgeCall{*id, cmd->get<std::string>(), *args};
}

}  // namespace tessary::host
