#include "core/commands/base_commands.hpp"

#include <map>
#include <string>

#include "core/commands/translations.hpp"
#include "core/fs/metadata.hpp"
#include "core/platform/env.hpp"
#include "core/platform/log.hpp"

namespace tessary::commands {

namespace {

nlohmann::ordered_json read_env_variable(const Arguments& args, CommandContext&) {
  return platform::env::read_env_variable(args.get<std::string>("key"));
}

nlohmann::ordered_json set_translations_command(const Arguments& args, CommandContext& context) {
  // Decoding the whole object first means one non-string value changes no label.
  const auto translations = args.get<std::map<std::string, std::string>>("translations");
  set_translations(context.shell, translations);
  return nullptr;
}

nlohmann::ordered_json metadata_command(const Arguments& args, CommandContext&) {
  return fs::metadata(args.get<std::string>("path"));
}

// A page log entry; file, line and keyValues are accepted and not written.
nlohmann::ordered_json log_command(const Arguments& args, CommandContext&) {
  const auto number = args.get<long long>("level");
  const auto level = platform::log::level_from_number(number);
  if (!level) args.invalid("level", "invalid value: integer `" + std::to_string(number) + "`, expected a level from 1 to 5");
  const auto message = args.get<std::string>("message");
  const auto location = args.optional<std::string>("location");
  platform::log::write(*level, location.value_or("webview"), message);
  return nullptr;
}

}  // namespace

void add_base_commands(CommandTable& table) {
  table.add("read_env_variable", RunsOn::main_thread, read_env_variable);
  table.add("set_translations", RunsOn::main_thread, set_translations_command);
  table.add("plugin:fs-extra-nightly|metadata", RunsOn::runtime, metadata_command);
  // On the main thread, so the page's entries keep the order it sent them in.
  table.add("plugin:log|log", RunsOn::main_thread, log_command);
}

std::shared_ptr<CommandTable> base_command_table() {
  auto table = std::make_shared<CommandTable>();
  add_base_commands(*table);
  return table;
}

}  // namespace tessary::commands

