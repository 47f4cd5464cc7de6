#pragma once
#include "core/commands/command_table.hpp"
#include "core/push/mqtt_client.hpp"

namespace tessary::commands {

// subscribe_many_mqtt and unsubscribe_many_mqtt: the topics the page follows. Both answer null
// whatever the broker said (the log tells). `client` must outlive the table.
void add_push_commands(CommandTable& table, push::MqttClient& client);

}  // namespace tessary::commands
