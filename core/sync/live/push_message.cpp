/*
 * Turns the text of a push notification into plain fields in two separate steps: one cuts out and
 * parses the JSON object, the other reads the nested objects inside it. Malformed input gives an
 * empty optional in both. The check of event names stands apart, so a parsed message may carry an
 * unknown event.
 */
#include "core/sync/live/push_message.hpp"

#include <array>

namespace tessary::sync {

std::optional<nlohmann::json> parsePushMessage(std::string_view text) {
  const auto separator = text.find(": ");
  if (separator == std::string_view::npos) return std::nullopt;
  // With exceptions off, a syntax error gives a discarded value. For `a: {"b": 1}` the separator
  // is at 1 and parsing starts at 3, so later ": " pairs stay in the JSON.
  nlohmann::json parsed = nlohmann::json::parse(text.substr(separator + 2), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<PushMessage> PushMessage::of(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  auto outer = message.find("data");
  if (outer == message.end() || !outer->is_object()) return std::nullopt;
  auto inner = outer->find("data");
  if (inner == outer->end() || !inner->is_object()) return std::nullopt;
  PushMessage parsed;
  // A missing key and a value that is not a string both read as "".
  const auto text = [](const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  parsed.event = text(*outer, "event");
  parsed.action = text(*outer, "action");
  parsed.data = *inner;
  parsed.externalId = text(*inner, "externalId");
  parsed.author = text(*inner, "author");
  return parsed;
}

bool isKnownPushEvent(std::string_view event) noexcept {
  static constexpr std::array<std::string_view, 7> known{
      "addBoxResource", "deleteBoxResource", "updateBoxResource", "onRefreshBox",
      "removeMember",   "sphere",            "onForceRenameBoxResource"};
  for (auto name : known) {
    if (name == event) return true;
  }
  return false;
}

}  // namespace tessary::sync
