#include "host/single_instance.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/platform/log.hpp"
#include "core/platform/paths.hpp"

namespace tessary::host::single_instance {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view log_target = "app::single_instance";
constexpr const char* object_path = "/com/tessary/drive/Instance";
constexpr const char* interface_name = "com.tessary.drive.Instance";
constexpr const char* interface_xml =
    "<node><interface name='com.tessary.drive.Instance'><method name='Show'/></interface></node>";

// Bounds, not paces: the running program may itself be starting (its record is written at once,
// its address on the bus once its main loop runs).
constexpr auto record_wait = std::chrono::seconds(3);
constexpr auto show_wait = std::chrono::seconds(30);
constexpr int show_call_timeout_ms = 10000;

// The lock of the running program; never closed: the kernel releases it when the process ends.
int held_lock = -1;
json held_record;

std::system_error os_error(int error, const std::string& what) {
  return std::system_error(error, std::generic_category(), what);
}

// The descriptor holding the lock, or -1 when another process holds it. Throws when the file
// cannot be opened or locked.
int take_lock(const fs::path& path) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Close-on-exec: a file manager or browser started by the program must not inherit the
    // lock and keep the next start out after the program ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw os_error(errno, "cannot open " + path.string());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return -1;
      if (error == EINTR) continue;
      throw os_error(error, "cannot lock " + path.string());
    }
    // The lock must be on the file the path names now, not on one removed or replaced since
    // the open: a later start opens the path.
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return fd;
    }
    ::close(fd);
  }
  throw os_error(EAGAIN, "cannot lock " + path.string() + ": it keeps being replaced");
}

// Rewritten in place: a reader may see a half-written record, which does not parse, and reads
// again.
void write_record(const json& record) {
  const std::string text = record.dump() + "\n";
  if (::pwrite(held_lock, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      ::ftruncate(held_lock, static_cast<off_t>(text.size())) != 0) {
    platform::log::write(platform::log::Level::warn, log_target,
                         "Cannot write the lock file's record: " + std::system_category().message(errno));
  }
}

std::optional<json> read_record(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 4096) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  json record = json::parse(text, nullptr, false);
  if (record.is_discarded() || !record.is_object() || !record.contains("mode")) return std::nullopt;
  return record;
}

std::string mode_of(const json& record) {
  const auto mode = record.find("mode");
  return mode != record.end() && mode->is_string() ? mode->get<std::string>() : std::string();
}

// The running desktop program's address on the session bus: nothing until it has one, "" when
// it has none.
std::optional<std::string> bus_of(const json& record) {
  const auto bus = record.find("bus");
  if (bus == record.end() || !bus->is_string()) return std::nullopt;
  return bus->get<std::string>();
}

std::string process_of(const std::optional<json>& record) {
  if (!record) return "";
  const auto pid = record->find("pid");
  return pid != record->end() && pid->is_number_integer() ? " (process " + std::to_string(pid->get<long>()) + ")" : "";
}

// Reads the running program's record until `enough` accepts it or the bound passes.
std::optional<json> wait_for_record(const fs::path& path, Clock::duration bound,
                                    const std::function<bool(const json&)>& enough) {
  const auto deadline = Clock::now() + bound;
  std::optional<json> record;
  for (;;) {
    record = read_record(path);
    if ((record && enough(*record)) || Clock::now() >= deadline) return record;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Asks the program at `bus_name` to show its window; the failure's text, or nothing.
std::optional<std::string> ask_to_show(const std::string& bus_name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error ? error->message : "no session bus";
    g_clear_error(&error);
    return text;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, bus_name.c_str(), object_path, interface_name, "Show", nullptr,
                                                nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, show_call_timeout_ms,
                                                nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string text = error ? error->message : "no answer";
    g_clear_error(&error);
    return text;
  }
  g_variant_unref(reply);
  return std::nullopt;
}

int hand_over(Start start, const fs::path& path) {
  if (start == Start::headless) {
    const auto record = wait_for_record(path, record_wait, [](const json&) { return true; });
    std::cerr << "tessary-drive: Tessary Drive already runs for this user" << process_of(record)
              << "; a second program is not started" << std::endl;
    return 1;
  }
  // A desktop start: the running program shows its window.
  const auto deadline = Clock::now() + show_wait;
  std::string failure = "it did not say where to reach it";
  std::optional<json> record;
  while (Clock::now() < deadline) {
    record = wait_for_record(path, deadline - Clock::now(), [](const json& r) {
      return mode_of(r) != "desktop" || bus_of(r).has_value();
    });
    if (!record) break;
    if (mode_of(*record) == "headless") {
      std::cerr << "tessary-drive: Tessary Drive already runs headless for this user" << process_of(record)
                << ": it has no window to show" << std::endl;
      return 1;
    }
    const auto bus = bus_of(*record);
    if (!bus) break;
    if (bus->empty()) {
      failure = "it is not on the session bus";
      break;
    }
    const auto refused = ask_to_show(*bus);
    if (!refused) {
      std::cout << "Tessary Drive already runs; its window is shown." << std::endl;
      return 0;
    }
    // The record may still be a crashed program's, about to be replaced by the new holder's.
    failure = *refused;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::cerr << "tessary-drive: Tessary Drive already runs for this user" << process_of(record)
            << ", but its window could not be shown: " << failure << std::endl;
  return 1;
}

// ---- the running desktop program's side -----------------------------------------------------

struct ShowRequests {
  std::function<void()> show;
};

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer data) {
  if (std::string_view(method) != "Show") {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                          method);
    return;
  }
  platform::log::write(platform::log::Level::info, log_target, "Another start of the program asked for the window");
  static_cast<ShowRequests*>(data)->show();
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void publish_bus_name(const std::string& name) {
  held_record["bus"] = name;
  write_record(held_record);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    platform::log::write(platform::log::Level::warn, log_target,
                         std::string("No session bus: a second start cannot show the window: ") +
                             (error ? error->message : ""));
    g_clear_error(&error);
    publish_bus_name("");
    return;
  }
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  // The connection and the requests live as long as the process.
  const guint id = g_dbus_connection_register_object(bus, object_path, node->interfaces[0], &vtable, data, nullptr,
                                                     &error);
  if (id == 0) {
    platform::log::write(platform::log::Level::warn, log_target,
                         std::string("Cannot answer a second start's show request: ") +
                             (error ? error->message : ""));
    g_clear_error(&error);
    publish_bus_name("");
    return;
  }
  publish_bus_name(g_dbus_connection_get_unique_name(bus));
}

}  // namespace

fs::path lock_file(const fs::path& app_folder) { return app_folder / "instance.lock"; }

std::optional<int> claim(Start start) {
  const fs::path folder = platform::paths::app_folder();
  const fs::path path = lock_file(folder);
  int fd = -1;
  try {
    std::error_code ignored;  // a folder that cannot be made shows in the open that follows
    fs::create_directories(folder, ignored);
    fd = take_lock(path);
  } catch (const std::exception& error) {
    std::cerr << "tessary-drive: cannot tell whether Tessary Drive already runs: " << error.what() << std::endl;
    return 1;
  }
  if (fd < 0) return start == Start::desktop_hidden ? 0 : hand_over(start, path);
  held_lock = fd;
  held_record = {{"mode", start == Start::headless ? "headless" : "desktop"}, {"pid", static_cast<long>(::getpid())}};
  write_record(held_record);
  return std::nullopt;
}

void accept_show_requests(std::function<void()> show) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new ShowRequests{std::move(show)});
}

}  // namespace tessary::host::single_instance
