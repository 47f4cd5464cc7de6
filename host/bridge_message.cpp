#include "host/bridge_message.hpp"

#include <charconv>

namespace tessary::host {
namespace {

// The page's bridge always writes JSON.stringify({id, cmd, args}), so the id leads the text.
// When the rest is not JSON nlohmann accepts (a lone UTF-16 surrogate in a string, which
// JSON.stringify writes as an escape), the id still lets the call be rejected instead of left
// pending forever.
std::optional<long long> leading_id(std::string_view text) {
  constexpr std::string_view prefix = R"({"id":)";
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  long long id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end == text.data() + text.size() || *end != ',') return std::nullopt;
  return id;
}

}  // namespace

BridgeMessage parse_bridge_message(std::string_view text) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    if (const auto id = leading_id(text)) return BridgeRejection{*id, "the call is not valid JSON text"};
    return BridgeDrop{"the message is not JSON"};
  }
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
