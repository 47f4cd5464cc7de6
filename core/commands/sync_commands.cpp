#include "core/commands/sync_commands.hpp"

#include "core/platform/application_store.hpp"
#include "core/sync/control/engine_box_mounts.hpp"

#include "core/commands/notification_texts.hpp"
#include "core/commands/tray_status.hpp"
#include "core/platform/logger.hpp"
#include "core/sync/errors/new_sync_errors.hpp"
#include "core/sync/control/state_announcer.hpp"
#include "core/sync/errors/sync_error_choices.hpp"
#include "core/sync/control/state_snapshot.hpp"

namespace tessary::commands {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kInitiator = "SyncControl";

// The context of engine work started now: the user's record, renewed when it expires soon.
// Without a signed-in user the call fails as the platform would, so the screens go back to
// the login.
platform::CallContext engineContext(auth::AuthContext& auth, const std::string& externalId = {}) {
  if (!auth.signed_in()) throw Failure("AuthenticationError", "user_not_authenticated");
  platform::CallContext context =
      auth.call_context(kInitiator, externalId.empty() ? std::nullopt : std::optional(externalId));
  context.auth.data = auth.renew_access_token(context.auth.data);
  return context;
}

std::string requireBox(sync::SyncEngine& engine, const Arguments& args) {
  auto externalId = args.get<std::string>("externalId");
  engine.control().loadStoredState();
  if (!engine.state().hasBox(externalId)) args.invalid("externalId", "no box with external id `" + externalId + "`");
  return externalId;
}

// Work that goes on after the command answered; its failure can only be logged (the box's
// status and exceptions already tell the user).
void inBackground(platform::Runtime& runtime, std::string label, std::function<void()> work) {
  runtime.post([label = std::move(label), work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& failure) {
      platform::Logger(platform::LogKind::warn, label)(failure);
    }
  });
}

}  // namespace

std::shared_ptr<sync::BoxMounts> program_box_mounts(sync::SyncEngine& engine, auth::AuthContext& auth) {
  return sync::engineBoxMounts(
      engine, [&auth](const std::string& externalId) { return engineContext(auth, externalId); },
      []() -> std::optional<std::int64_t> {
        const nlohmann::json limit = platform::application_store(".info").get("cacheLimitBytes");
        if (limit.is_number_integer() && limit.get<std::int64_t>() > 0) return limit.get<std::int64_t>();
        return std::nullopt;
      });
}

void add_sync_commands(CommandTable& table, sync::SyncEngine& engine, sync::LiveSync& live, auth::AuthContext& auth,
                       platform::Runtime& runtime) {
  // The drive folder, the stored states and a pass of every box taking part (in the
  // background), the watcher and the push listener. Each of their events renews the token.
  table.add("sync_control_start", RunsOn::runtime, [&](const Arguments&, CommandContext&) {
    live.start([&auth] { return engineContext(auth); });
    return ordered_json(nullptr);
  });
  table.add("sync_control_stop", RunsOn::runtime, [&live](const Arguments&, CommandContext&) {
    live.stop();
    return ordered_json(nullptr);
  });
  table.add("sync_subscribe_synced_boxes", RunsOn::runtime, [&engine](const Arguments&, CommandContext&) {
    engine.control().subscribeSyncedBoxes();
    return ordered_json(nullptr);
  });

  table.add("sync_state", RunsOn::runtime, [&engine](const Arguments&, CommandContext&) {
    engine.control().loadStoredState();  // not the empty state of before the start-up read
    return sync::syncStateSnapshot(engine.state(), engine.control());
  });

  table.add("sync_update_boxes_state", RunsOn::runtime, [&](const Arguments& args, CommandContext&) {
    const auto listed = args.get<std::vector<json>>("spheres");
    std::vector<sync::Sphere> spheres;
    for (const json& sphere : listed) {
      if (!sphere.is_object() || !sphere.contains("external_id") || !sphere["external_id"].is_string() ||
          !sphere.contains("name") || !sphere["name"].is_string()) {
        args.invalid("spheres", "each sphere needs the texts `external_id` and `name`");
      }
      spheres.push_back({sphere["external_id"].get<std::string>(), sphere["name"].get<std::string>()});
    }
    engine.control().updateBoxesState(spheres, engineContext(auth));
    return ordered_json(nullptr);
  });

  table.add("sync_start_box", RunsOn::runtime, [&](const Arguments& args, CommandContext&) {
    const std::string externalId = requireBox(engine, args);
    const platform::CallContext context = engineContext(auth, externalId);
    engine.control().switchBoxOn(externalId, context);
    inBackground(runtime, "startBoxSync", [&engine, externalId, context] {
      engine.control().forceBoxSync(externalId, context);
    });
    return ordered_json(nullptr);
  });

  table.add("sync_desync_box", RunsOn::runtime, [&](const Arguments& args, CommandContext&) {
    const std::string externalId = requireBox(engine, args);
    const bool deleteFiles = args.get<bool>("deleteFiles");
    engine.control().desyncBox(externalId, engineContext(auth, externalId), deleteFiles);
    return ordered_json(nullptr);
  });

  table.add("sync_set_box_storage", RunsOn::runtime, [&](const Arguments& args, CommandContext&) {
    const std::string externalId = requireBox(engine, args);
    const auto name = args.get<std::string>("storage");
    const auto storage = sync::boxStorageFromName(name);
    if (!storage) args.invalid("storage", "invalid value: string \"" + name + "\", expected \"full\" or \"onDemand\"");
    engine.control().setBoxStorage(externalId, *storage, engineContext(auth, externalId));
    return ordered_json(nullptr);
  });

  table.add("sync_free_up_space", RunsOn::runtime, [&](const Arguments& args, CommandContext&) {
    const std::string externalId = requireBox(engine, args);
    const std::int64_t freed = engine.control().freeUpSpace(externalId, engineContext(auth, externalId));
    return ordered_json{{"freedBytes", freed}};
  });

  table.add("sync_force_box", RunsOn::runtime, [&](const Arguments& args, CommandContext&) {
    const std::string externalId = requireBox(engine, args);
    // Paused, no pass would run: answering as after one would say the box is up to date.
    if (engine.state().paused()) throw SyncError("Synchronisation is paused", {{"externalId", externalId}});
    engine.control().forceBoxSync(externalId, engineContext(auth, externalId));
    return ordered_json(nullptr);
  });

  auto choices = std::make_shared<sync::SyncErrorChoices>(engine);
  table.add("sync_errors", RunsOn::runtime, [&auth, choices](const Arguments&, CommandContext&) {
    return choices->syncErrors(auth.auth_data().login.value_or(""));
  });
  table.add("sync_error_rows", RunsOn::runtime, [&auth, choices](const Arguments&, CommandContext&) {
    return choices->syncErrorRows(auth.auth_data().login.value_or(""));
  });
  // The page names the entry and the choice; what runs comes from the state as it is now.
  table.add("sync_pick_choice", RunsOn::runtime, [&auth, choices](const Arguments& args, CommandContext&) {
    const auto externalId = args.get<std::string>("externalId");
    const auto entryId = args.get<std::string>("entryId");
    const auto choiceId = args.get<int>("choiceId");
    const std::string login = auth.auth_data().login.value_or("");
    if (choices->choiceOf(externalId, entryId, choiceId, login).steps.empty()) return ordered_json(nullptr);
    choices->pickChoice(externalId, entryId, choiceId, engineContext(auth, externalId));
    return ordered_json(nullptr);
  });
  // One choice for many entries of a box (the whole list of a kind): their steps, then one pass.
  table.add("sync_pick_choices", RunsOn::runtime, [&auth, &engine, choices](const Arguments& args, CommandContext&) {
    const auto externalId = args.get<std::string>("externalId");
    const auto entryIds = args.get<std::vector<std::string>>("entryIds");
    const auto choiceId = args.get<int>("choiceId");
    if (!engine.state().hasBox(externalId)) throw Failure("Error", "Unknown box " + externalId);
    const sync::PickedChoices done = choices->pickChoices(externalId, entryIds, choiceId, engineContext(auth, externalId));
    return ordered_json{{"picked", done.picked}, {"skipped", done.skipped}, {"failed", done.failed}};
  });
}

void announce_sync_state(sync::SyncEngine& engine, Shell& shell, platform::Runtime&) {
  // Never destroyed: the state's listener may fire from any thread until the process ends.
  // On the engine's timer thread: passes hold the runtime's workers for as long as they last.
  auto* announcer = new sync::StateAnnouncer(engine.timers(), std::chrono::milliseconds(100), [&engine, &shell] {
    shell.emit("sync://state", json(sync::syncStateSnapshot(engine.state(), engine.control())));
    if (TrayStatusFeed* feed = program_tray_feed()) feed->refresh();
  });
  engine.kept().setChangeListener([announcer] { announcer->changed(); });
  engine.control().setProgressListener([announcer] { announcer->changed(); });
}

void announce_new_sync_errors(sync::SyncEngine& engine, Shell& shell) {
  engine.control().setPassEndListener([&engine, &shell](const std::string& externalId,
                                                        const sync::BoxOperations& before) {
    sync::ErrorViewer viewer;
    std::string box = externalId;
    if (!engine.state().readBox(externalId, [&](const sync::BoxState& state) {
          viewer.sphereRights = state.sphereRights.value_or(std::vector<std::string>{});
          if (!state.name.empty()) box = state.name;
        })) {
      return;
    }
    const auto after = engine.state().getBoxOperations(externalId);
    if (!after) return;
    // The ids only need to compare with themselves, so the admin rule's login is left out.
    const std::size_t count =
        sync::newSyncErrorCount(sync::syncErrorIds(sync::syncErrorEntries(externalId, before, viewer)),
                                sync::syncErrorIds(sync::syncErrorEntries(externalId, *after, viewer)));
    if (count == 0) return;
    const NotificationText text = sync_errors_notification(box, count);
    shell.run_on_main([&shell, text] { shell.show_sync_errors_notification(text.title, text.body); });
  });
}

}  // namespace tessary::commands
