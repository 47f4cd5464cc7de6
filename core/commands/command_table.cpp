/*
 * Stores the page's commands in one sorted map and resolves the names the page sends. Both adders
 * refuse an empty body and go through the same insert, so a stored command holds exactly one of
 * its two callables, which is what the dispatcher branches on. A lookup hands out a pointer into
 * the map, so the table must outlive its use.
 */
#include "core/commands/command_table.hpp"

#include <stdexcept>

namespace tessary::commands {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";

}  // namespace

void CommandTable::add(std::string name, RunsOn runs_on, Body body) {
  if (!body) throw std::logic_error("command " + name + " has no body");
  insert(std::move(name), Command{runs_on, std::move(body), {}});
}

void CommandTable::add_deferred(std::string name, RunsOn runs_on, DeferredBody body) {
  if (!body) throw std::logic_error("command " + name + " has no body");
  insert(std::move(name), Command{runs_on, {}, std::move(body)});
}

void CommandTable::insert(std::string name, Command command) {
  if (commands_.contains(name)) throw std::logic_error("command " + name + " is already in the table");
  commands_.emplace(std::move(name), std::move(command));
}

CommandTable::Lookup CommandTable::find(std::string_view sent) const {
  Lookup lookup;
  lookup.name = std::string(sent);
  if (const auto it = commands_.find(sent); it != commands_.end()) lookup.command = &it->second;

  // A plug-in answers for its own names, so errors quote the part after "|", as the plug-in
  // sees it. An unknown plug-in leaves the whole name.
  if (sent.starts_with(plugin_prefix)) {
    const auto bar = sent.find('|');
    if (bar != std::string_view::npos) {
      const std::string_view plugin_part = sent.substr(0, bar + 1);
      // The map is sorted, so the first key not below "plugin:log|" begins with it exactly when
      // that plug-in has a command here. An unknown "plugin:log|foo" then gets the name "foo" with
      // a null command.
      const auto first = commands_.lower_bound(plugin_part);
      if (first != commands_.end() && std::string_view(first->first).starts_with(plugin_part)) {
        lookup.name = std::string(sent.substr(bar + 1));
      }
    }
  }
  return lookup;
}

bool CommandTable::contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& entry : commands_) out.push_back(entry.first);
  return out;
}

}  // namespace tessary::commands
