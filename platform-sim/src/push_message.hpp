#pragma once
// The push messages the platform publishes on a sphere's topic after each change.
#include "model.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tessary::sim {

struct PushMessage {
  std::string topic;
  std::string payload;
};

// What a change produced besides the new state: the messages to publish, in order.
struct Effects {
  std::vector<PushMessage> messages;
};

std::string topic_of(const std::string& external_id);
PushMessage standard_message(const std::string& external_id, const std::string& event,
                             const nlohmann::json& inner, const std::string& action = {});
PushMessage resource_message(const std::string& event, const Resource& resource,
                             const std::string& author);

}  // namespace tessary::sim
