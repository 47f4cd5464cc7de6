#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::sync {

// The JSON object of an "mqtt://event" text: everything after the first ": ", whatever it
// holds. Nothing when there is no ": " or the rest is not a JSON object.
std::optional<nlohmann::json> parsePushMessage(std::string_view text);

// The parts of a push message the engine reads: {data: {event, action, data: {externalId, ...}}}.
struct PushMessage {
  std::string event;
  std::string action;
  nlohmann::json data = nlohmann::json::object();  // the inner data
  std::string externalId;
  std::string author;

  // Nothing when `data` is not an object or its inner `data` is not an object.
  static std::optional<PushMessage> of(const nlohmann::json& message);
};

// The event names the platform publishes (they count for the dirty rule even when no handler
// acts on them).
bool isKnownPushEvent(std::string_view event) noexcept;

}  // namespace tessary::sync
