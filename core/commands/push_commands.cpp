/*
 * Hands the page's topic lists, on the runtime, to the MQTT client that the engine's own topic
 * changes also use.
 */
#include "core/commands/push_commands.hpp"

namespace tessary::commands {

void add_push_commands(CommandTable& table, push::MqttClient& client) {
  table.add("subscribe_many_mqtt", RunsOn::runtime, [&client](const Arguments& args, CommandContext&) {
    // Called directly, not through the strand that orders the engine's topic changes.
    client.subscribeMany(args.get<std::vector<std::string>>("subscriptions"));
    return nlohmann::ordered_json(nullptr);
  });
  table.add("unsubscribe_many_mqtt", RunsOn::runtime, [&client](const Arguments& args, CommandContext&) {
    client.unsubscribeMany(args.get<std::vector<std::string>>("subscriptions"));
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace tessary::commands
