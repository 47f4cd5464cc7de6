/*
 * Answers the page's requests that need the desktop, and reads and writes its two small stores.
 * Requests to open something build a URI first, then share one helper that passes it to the shell
 * and replies when the shell reports back. A URI that is refused throws before the shell is asked,
 * which rejects the call. Bodies that use the shell run on the main thread; the system information
 * and store commands run on the worker pool.
 */
#include "core/commands/desktop_commands.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/commands/desktop_links.hpp"
#include "tessary/build_config.hpp"
#include "core/platform/application_store.hpp"
#include "core/platform/log.hpp"
#include "core/platform/paths.hpp"

namespace tessary::commands {

namespace {

constexpr std::string_view kTarget = "app::desktop";

// VERSION_ID of /etc/os-release ("12" on Debian 12), else the kernel's release.
std::string os_version() {
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    // Position 0 is required, so a commented-out line or a longer key that merely contains this
    // text does not match.
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    std::string value = line.substr(11);
    // VERSION_ID="12" gives 12. The size check keeps a lone quote, which is both first and last
    // character, from being stripped as a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // An empty value does not end the search; when no later line has one either, the kernel's
    // release is used.
    if (!value.empty()) return value;
  }
  utsname names{};
  return ::uname(&names) == 0 ? std::string(names.release) : std::string();
}

nlohmann::ordered_json system_info(const Arguments&, CommandContext&) {
  utsname names{};
  const std::string os_type = ::uname(&names) == 0 ? names.sysname : "Linux";
  // A list of pairs that each start with a string becomes a JSON object, and the ordered type
  // keeps the members in the order written here.
  return {{"osType", os_type},
          {"osVersion", os_version()},
          {"appName", "Tessary Drive"},
          {"appVersion", std::string(build_config::version)},
          {"platform", "linux"}};
}

// Hands `uri` to the desktop and answers once it took it. A desktop without a handler for it
// (or headless mode) rejects, naming `what` the user asked to open, so the page can say why
// nothing appeared.
void open_with_desktop(Shell& shell, const std::string& uri, const std::string& what, Reply reply) {
  // The strings are captured by value because the answer may come after the command's body has
  // returned. The reply moves into the callback too: if the shell drops the callback uncalled, the
  // reply goes with it and the call is rejected rather than left open.
  shell.open_uri(uri, [uri, what, reply = std::move(reply)](std::optional<std::string> failure) {
    if (!failure) {
      reply(true, nullptr);
      return;
    }
    // The log gets the exact URI, while the page gets the readable wording in `what`.
    platform::log::write(platform::log::Level::warn, kTarget, "Cannot open " + uri + ": " + *failure);
    reply(false, "Cannot open " + what + ": " + *failure);
  });
}

platform::KeyValueFile& store_file(const Arguments& args) {
  const auto name = args.get<std::string>("store");
  // The check stands before application_store, which would otherwise be handed whatever name the
  // page sent.
  if (name != ".ui" && name != ".info") {
    args.invalid("store", "invalid value: string \"" + name + "\", expected \".ui\" or \".info\"");
  }
  return platform::application_store(name);
}

// The folder names of the boxes the state knows; a box whose name cannot make a folder has none.
std::set<std::string> box_folder_names(sync::SyncEngine& engine) {
  std::vector<std::string> ids;
  // The ids are copied out first, so the paths are worked out after the walk over the state has
  // ended and not inside its callback.
  engine.state().forEachBox([&ids](const std::string& externalId, const sync::BoxState&) { ids.push_back(externalId); });
  std::set<std::string> names;
  for (const auto& id : ids) {
    try {
      // Only the last component is kept, since box_folder compares it with the first step of the
      // page's path. The try sits inside the loop so that one box without a usable path does not
      // hide the others.
      names.insert(std::filesystem::path(engine.folders().getBoxPath(id)).filename().string());
    } catch (const std::exception&) {
    }
  }
  return names;
}

}  // namespace

// The folder command keeps a reference to `engine`, so the engine must outlive the table.
void add_desktop_commands(CommandTable& table, sync::SyncEngine& engine) {
  table.add("system_info", RunsOn::runtime, system_info);

  table.add("copy_text", RunsOn::main_thread, [](const Arguments& args, CommandContext& context) {
    const auto text = args.get<std::string>("text");
    // A missing clipboard is only logged; the call still resolves with null, so the page cannot
    // tell the difference.
    if (!context.shell.copy_text(text)) {
      platform::log::write(platform::log::Level::info, kTarget, "No clipboard to copy to");
    }
    return nlohmann::ordered_json(nullptr);
  });

  table.add_deferred("open_platform_page", RunsOn::main_thread,
                     [](const Arguments& args, CommandContext& context, Reply reply) {
                       const auto url = platform_page_url(build_config::web_host, args.get<std::string>("path"));
                       open_with_desktop(context.shell, url, url, std::move(reply));
                     });

  table.add_deferred("open_support_mail", RunsOn::main_thread, [](const Arguments&, CommandContext& context, Reply reply) {
    const std::string address(build_config::support_email);
    open_with_desktop(context.shell, support_mail_uri(address), "a new e-mail to " + address, std::move(reply));
  });

  table.add_deferred("open_log_folder", RunsOn::main_thread, [](const Arguments&, CommandContext& context, Reply reply) {
    const auto folder = platform::paths::log_folder();
    open_with_desktop(context.shell, file_uri(folder), "the folder " + folder.string(), std::move(reply));
  });

  table.add_deferred("open_box_folder", RunsOn::main_thread,
                     [&engine](const Arguments& args, CommandContext& context, Reply reply) {
                       // Without a subPath the empty string is passed on, and box_folder answers
                       // that with the drive folder itself.
                       const auto sub_path = args.optional<std::string>("subPath").value_or("");
                       // The box names are collected anew for each call, so a box that joined the
                       // state after the table was built is accepted too.
                       const auto folder = box_folder(engine.folders().driveFolder(), sub_path, box_folder_names(engine));
                       open_with_desktop(context.shell, file_uri(folder), "the folder " + folder.string(), std::move(reply));
  });

  table.add("set_reset_shortcut", RunsOn::main_thread, [](const Arguments& args, CommandContext& context) {
    const auto enabled = args.get<bool>("enabled");
    return nlohmann::ordered_json{{"registered", context.shell.set_reset_shortcut(enabled)}};
  });

  table.add("store_entries", RunsOn::runtime, [](const Arguments& args, CommandContext&) {
    return nlohmann::ordered_json(store_file(args).entries());
  });

  table.add("store_get", RunsOn::runtime, [](const Arguments& args, CommandContext&) {
    auto& file = store_file(args);
    return nlohmann::ordered_json(file.get(args.get<std::string>("key")));
  });

  table.add("store_set", RunsOn::runtime, [](const Arguments& args, CommandContext&) {
    auto& file = store_file(args);
    const auto key = args.get<std::string>("key");
    // Key and value are both decoded before the write, so a call with a missing argument leaves
    // the store as it was.
    auto value = args.get<nlohmann::json>("value");
    file.set(key, std::move(value));
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace tessary::commands
