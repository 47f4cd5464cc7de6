#include "core/commands/program_commands.hpp"

#include <atomic>

#include <asio/post.hpp>

#include "core/auth/auth_services.hpp"
#include "core/commands/auth_commands.hpp"
#include "core/commands/autostart_commands.hpp"
#include "core/commands/base_commands.hpp"
#include "core/commands/desktop_commands.hpp"
#include "core/commands/platform_commands.hpp"
#include "core/commands/pause_commands.hpp"
#include "core/commands/push_commands.hpp"
#include "core/commands/reset_commands.hpp"
#include "core/commands/sync_commands.hpp"
#include "core/commands/tray_status.hpp"
#include "core/platform/log.hpp"
#include "core/push/mqtt_client.hpp"

namespace tessary::commands {

namespace {
std::atomic<sync::SyncEngine*> program_engine{nullptr};
std::atomic<push::MqttClient*> program_push{nullptr};
std::atomic<sync::LiveSync*> program_live{nullptr};
std::atomic<PauseSwitch*> program_pause{nullptr};
std::atomic<platform::Runtime*> program_runtime{nullptr};
std::atomic<bool> push_online{false};
std::atomic<bool> autostart_default{false};
std::atomic<auth::AuthServices*> program_services{nullptr};
}

void use_autostart_default() { autostart_default = true; }

std::shared_ptr<const CommandTable> program_command_table(Shell& shell, platform::Runtime& runtime) {
  // One sign-in state and one engine per process: never destroyed, so worker threads that
  // still run at exit never meet a dead object.
  static auth::AuthServices* services = [&shell] {
    auto* made = new auth::AuthServices();
    program_services = made;
    announce_auth_state(*made, shell, [](bool signed_in) {
      if (signed_in && autostart_default) autostart_after_sign_in();
    });
    return made;
  }();
  static sync::SyncEngine* engine = [&shell, &runtime] {
    auto* made = new sync::SyncEngine(sync::EngineLocations::ofUser());
    // The tray's status follows the box states, the pause and the push connection.
    set_program_tray_feed(new TrayStatusFeed(shell, [made] {
      std::vector<BoxActivity> boxes;
      made->state().forEachBox([&](const std::string&, const sync::BoxState& box) {
        boxes.push_back({box.status, box.mode});
      });
      return tray_summary(boxes, made->state().errorCount(), made->state().paused(), push_online.load());
    }));
    announce_sync_state(*made, shell, runtime);
    announce_new_sync_errors(*made, shell);
    program_engine = made;
    made->setBoxMounts(program_box_mounts(*made, services->auth()));
    return made;
  }();
  static sync::LiveSync* live = [&runtime] {
    auto* made = new sync::LiveSync(*engine, runtime.executor());
    program_live = made;
    return made;
  }();
  // Before any pass can start: the pause the last run left holds.
  static PauseSwitch* pause = [&runtime] {
    auto* made = new PauseSwitch(*engine, *live, services->auth(), runtime);
    made->restore();
    program_pause = made;
    program_runtime = &runtime;
    return made;
  }();
  // One broker connection for the process; its messages go to the page and to the engine.
  static push::MqttClient* client = [&shell, &runtime] {
    auto* made = new push::MqttClient(push::MqttOptions::ofProgram());
    made->setDelivery([&shell](const std::string& text) {
      shell.emit("mqtt://event", text);
      live->pushEvent(text);
    });
    made->setReconnected([] { live->pushReconnected(); });
    made->setTopicRefused([](const std::string& topic, const std::string& reason) {
      engine->control().topicRefused(topic, reason);
    });
    made->setConnectionListener([](bool up) {
      push_online = up;
      if (TrayStatusFeed* feed = program_tray_feed()) feed->refresh();
    });
    // The engine's topic changes go out in order, off the caller's thread, and only while the
    // push listener is there (as the page's own calls would).
    auto* calls = new asio::strand<asio::thread_pool::executor_type>(runtime.make_strand());
    engine->control().setTopicCalls(
        [made, calls](const std::vector<std::string>& topics) {
          if (!live->started()) return;
          asio::post(*calls, [made, topics] { made->subscribeMany(topics); });
        },
        [made, calls](const std::vector<std::string>& topics) {
          if (!live->started()) return;
          asio::post(*calls, [made, topics] { made->unsubscribeMany(topics); });
        });
    program_push = made;
    return made;
  }();
  std::shared_ptr<CommandTable> table = base_command_table();
  add_auth_commands(*table, *services);
  add_platform_commands(*table);
  add_push_commands(*table, *client);
  add_sync_commands(*table, *engine, *live, services->auth(), runtime);
  add_desktop_commands(*table, *engine);
  add_reset_commands(*table, *engine);
  add_pause_commands(*table, *pause);
  add_autostart_commands(*table);
  if (TrayStatusFeed* feed = program_tray_feed()) feed->refresh();
  return table;
}

void set_sync_paused(bool paused) {
  PauseSwitch* pause = program_pause.load();
  platform::Runtime* runtime = program_runtime.load();
  if (!pause || !runtime) return;
  runtime->post([pause, paused] {
    try {
      if (paused) pause->pause();
      else pause->resume();
    } catch (const std::exception& failure) {
      platform::log::write(platform::log::Level::error, "app::commands::program_commands",
                           std::string(paused ? "Cannot pause: " : "Cannot resume: ") + failure.what());
    }
  });
}

void start_push_connection() {
  if (push::MqttClient* client = program_push.load()) client->start();
}

void stop_live_sync() {
  if (push::MqttClient* client = program_push.load()) {
    client->setDelivery({});
    client->setReconnected({});
  }
  if (sync::LiveSync* live = program_live.load()) live->stop();
}

bool page_may_rest() {
  auth::AuthServices* services = program_services.load();
  if (services == nullptr || !services->auth().signed_in()) return true;
  sync::LiveSync* live = program_live.load();
  return live != nullptr && live->started();
}

void flush_program_state() {
  sync::SyncEngine* engine = program_engine.load();
  if (!engine) return;
  try {
    engine->kept().flush();
  } catch (const std::exception& failure) {
    // The last changes of the engine's state are lost with this exit: say so where it is read.
    platform::log::write(platform::log::Level::error, "app::commands::program_commands",
                         std::string("The synchronisation state could not be saved before exit: ") + failure.what());
  }
  // On-demand boxes' folders are ordinary folders again after the program (a mount left behind
  // answers every call with "Transport endpoint is not connected" until the next start); files
  // still open get a short wait, then the mount is detached.
  try {
    engine->control().unmountAll();
  } catch (const std::exception& failure) {
    platform::log::write(platform::log::Level::error, "app::commands::program_commands",
                         std::string("A box folder could not be unmounted before exit: ") + failure.what());
  }
}

}  // namespace tessary::commands
