/*
 * Builds the topic and JSON text of push messages. resource_message fills in the resource's
 * members and passes them to standard_message, which wraps them in two nested "data" objects, with
 * the event name and optional action in the outer one.
 */
#include "push_message.hpp"

namespace tessary::sim {

std::string topic_of(const std::string& external_id) { return "sphere-" + external_id; }

PushMessage standard_message(const std::string& external_id, const std::string& event,
                             const nlohmann::json& inner, const std::string& action) {
  // Anything but an object is replaced by an empty one, since externalId must be added as a
  // member; it overwrites a member of that name in inner.
  nlohmann::json data = inner.is_object() ? inner : nlohmann::json::object();
  data["externalId"] = external_id;
  nlohmann::json body = {{"event", event}, {"data", data}};
  if (!action.empty()) body["action"] = action;
  const nlohmann::json message = {{"data", body}};
  return {topic_of(external_id),
          message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

PushMessage resource_message(const std::string& event, const Resource& resource,
                             const std::string& author) {
  return standard_message(resource.sphere, event,
                          {{"id", resource.id}, {"author", author}, {"name", resource.name}});
}

}  // namespace tessary::sim
