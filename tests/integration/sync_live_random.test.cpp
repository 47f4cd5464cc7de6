// Two users on one box with the real program live: demo's program (tessary-drive --headless, in
// a process of its own) keeps the box folder in step through its watcher and push messages
// only, never a forced pass after its start-up; the test changes the box folder as demo and the
// platform as alice, at random from a seed, kills the program with SIGKILL and starts it again,
// and restarts the broker once. A model of every change gives the expected final tree; at the
// end both sides must equal it, nothing may be duplicated or half-downloaded, and a quiet period
// must send the platform no change at all.
//
// Items belong to the side that made them (or to one side from the start), so that the random
// changes never meet; the pairs that do meet on purpose touch files of their own. For such a
// pair the program must do what a full pass does: apply both changes, or keep both and list a
// sync error; never drop one side's change silently.
//
// The second suite runs the same on a box switched to files on demand after its first pass:
// demo's changes go through the box's mount, and a killed program starts again at once (its
// mount is dead meanwhile).
//
//   TESSARY_LIVE_SEED=N          run this seed only (the failure message prints it)
//   TESSARY_LIVE_ROUNDS=K        random changes per seed (default 18)
//   TESSARY_LIVE_QUIET_SECONDS=S the quiet period at the end (default 15; bench/live_random: 60)
//   TESSARY_LIVE_ARTIFACTS=DIR   where a failed seed leaves the program's log (default /tmp/tessary-live-random)
// To narrow a failure down:
//   TESSARY_LIVE_PAIRS=1,3       only these pairs (1 to 5, in the order of kPairKinds; "none": no pair)
//   TESSARY_LIVE_RANDOM=0        no random changes: the rounds are the pairs
//   TESSARY_LIVE_KILLS=N         N kills of the program (default 1 or 2 at random)
//   TESSARY_LIVE_BROKER=0        no broker restart
//   TESSARY_LIVE_DOWN=1          the program is down from the first round to the last: every change
//                                meets its start-up pass instead of its watcher and push messages
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/sync/local/ignored_paths.hpp"
#include "core/sync/ondemand/mount_points.hpp"
#include "integration/support/engine_fixture.hpp"
#include "integration/support/headless_program.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSynced = 2;
constexpr int kError = 3;
constexpr const char* kTopic = "sphere-engine_box";

std::optional<long> envNumber(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::strtol(value, nullptr, 10);
}

const std::vector<std::string> kPairKinds = {"local edit + remote rename", "local edit + remote move",
                                             "local edit + remote restrict", "local delete + remote rename",
                                             "remote edit + local rename"};

// The pairs to run, by their index in kPairKinds.
std::set<std::size_t> chosenPairs() {
  std::set<std::size_t> chosen;
  const char* value = std::getenv("TESSARY_LIVE_PAIRS");
  if (!value || !*value) {
    for (std::size_t i = 0; i < kPairKinds.size(); ++i) chosen.insert(i);
    return chosen;
  }
  std::istringstream list(value);
  for (std::string one; std::getline(list, one, ',');) {
    const long number = std::strtol(one.c_str(), nullptr, 10);
    if (number >= 1 && number <= static_cast<long>(kPairKinds.size())) chosen.insert(static_cast<std::size_t>(number - 1));
  }
  return chosen;
}

std::vector<std::uint32_t> seedsOr(std::vector<std::uint32_t> builtIn) {
  if (auto seed = envNumber("TESSARY_LIVE_SEED")) return {static_cast<std::uint32_t>(*seed)};
  return builtIn;
}

enum class Side { Local, Remote, Shared };

struct ModelItem {
  bool folder = false;
  std::string content;
  Side owner = Side::Shared;
};

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }
bool isBelow(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

ItemSummary fileSummary(const std::string& content) {
  return ItemSummary{false, static_cast<std::int64_t>(content.size()), sha256Hex(content)};
}

// Two changes on one file by both sides, and how their outcome is judged.
struct Pair {
  std::string kind;
  std::string original;                   // the file's path before both changes
  std::vector<std::string> candidates;    // every path the file may end at
  std::optional<std::string> localContent;   // what demo wrote, when he wrote
  std::optional<std::string> remoteContent;  // what alice wrote, when she wrote
  std::string baseContent;
  // The outcomes in which both sides agree: path -> content for each, (nothing: the file gone).
  std::vector<std::map<std::string, std::string>> agreed;
  // Where alice's rename or move put the file (it must stay there unless demo's deletion won).
  std::optional<std::string> remotePlace;
  bool localDeletes = false;
  bool restricted = false;
};

class LiveRandom : public EngineTest, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  // demo may change everything but does not see what alice restricts; alice may do everything.
  json members() const override {
    return json::array({{{"login", "demo"}, {"roles", {"PUBLISHER"}}}, {{"login", "alice"}, {"roles", {"ADMIN"}}}});
  }

  void SetUp() override {
    EngineTest::SetUp();
    seed_ = GetParam();
    random_.seed(seed_);
    rounds_ = static_cast<int>(envNumber("TESSARY_LIVE_ROUNDS").value_or(18));
    quietSeconds_ = static_cast<int>(envNumber("TESSARY_LIVE_QUIET_SECONDS").value_or(15));
    started_ = Clock::now();
    program_ = std::make_unique<HeadlessProgram>(home_);
  }

  void TearDown() override {
    phases_.push_back(Clock::now());
    // Where the time went, for bench/live_random's lines.
    std::ostringstream took;
    took << "[live random] seed " << seed_ << ": " << seconds(started_, phases_.back()) << " s";
    const char* names[] = {"start-up and first pass", "rounds", "coming to rest", "checks and quiet period"};
    auto from = started_;
    for (std::size_t i = 0; i < phases_.size() && i < 4; ++i) {
      took << (i == 0 ? " (" : ", ") << names[i] << " " << seconds(from, phases_[i]) << " s";
      from = phases_[i];
    }
    std::cerr << took.str() << ", program started " << (program_ ? program_->starts() : 0) << " times)\n";
    for (const auto& found : problems_) std::cerr << "[live random] problem: " << found.substr(0, found.find('\n')) << "\n";
    if (program_) program_->kill();
    // A killed program leaves its box's mount dead; it goes with the test's folder.
    const std::string mountPoint = boxFolder().string();
    if (onDemand_ && sync::isStaleMount(mountPoint)) sync::unmountStale(mountPoint);
    if (HasFailure()) keepArtifacts();
    program_.reset();
    EngineTest::TearDown();
  }

  static long seconds(Clock::time_point from, Clock::time_point to) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
  }

  std::string rerun() const {
    return "seed " + std::to_string(seed_) + "; re-run it alone: TESSARY_LIVE_SEED=" + std::to_string(seed_) +
           " build/tests/integration_sync_live_random (inside unshare --net and scripts/lib/test-session), "
           "or bench/live_random --start " + std::to_string(seed_) + " --count 1";
  }

  // ---- what happened, for the failure message ----------------------------------------------
  void note(const std::string& line) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    journal_.push_back(std::to_string(ms) + " ms  " + line);
  }
  std::string journal() const {
    std::string text;
    for (const auto& line : journal_) text += "  " + line + "\n";
    return text;
  }
  void keepArtifacts() {
    const char* base = std::getenv("TESSARY_LIVE_ARTIFACTS");
    const fs::path folder = fs::path(base && *base ? base : "/tmp/tessary-live-random") / ("seed-" + std::to_string(seed_));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder, ignored);
    fs::copy_file(program_->logFile(), folder / "program.log", fs::copy_options::overwrite_existing, ignored);
    fs::copy_file(program_->outputFile(), folder / "program.out", fs::copy_options::overwrite_existing, ignored);
    std::ofstream(folder / "journal.txt") << rerun() << "\n" << journal();
    std::cerr << "[live random] " << rerun() << "\n[live random] what was done:\n"
              << journal() << "[live random] the program's log: " << (folder / "program.log").string() << "\n";
  }

  // A failure of the product, kept for the runner's one-line summary.
  void problem(const std::string& text) {
    ADD_FAILURE() << text;
    problems_.push_back(text);
  }

  // ---- the program ---------------------------------------------------------------------------
  json state() {
    const json answer = program_->call("sync_state");
    return answer["boxes"].value(kBox, json::object());
  }

  // Waits for a log line holding all of `parts`, written after byte `from`; bounded.
  bool logShows(std::uintmax_t from, const std::vector<std::string>& parts, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      std::istringstream lines(program_->log(from));
      for (std::string line; std::getline(lines, line);) {
        if (std::all_of(parts.begin(), parts.end(), [&](const std::string& part) { return line.find(part) != std::string::npos; })) {
          return true;
        }
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // The program as the signed-in layout and the boxes screen start it: the engine, the box list,
  // the topics. On the first start demo signs in and switches the box on.
  void startProgram(bool first) {
    auto logFrom = program_->logSize();
    program_->start();
    // A long log is started afresh when the program opens it.
    if (program_->logSize() < logFrom) logFrom = 0;
    if (first) {
      ASSERT_EQ(program_->call("auth_sign_in", {{"login", "demo"}, {"password", "demo"}})["status"], "signed_in");
    } else if (!program_->call("auth_check")["signedIn"].get<bool>()) {
      // Without a Secret Service the record does not outlive the process.
      program_->call("auth_sign_in", {{"login", "demo"}, {"password", "demo"}});
    }
    program_->call("sync_control_start");
    program_->call("sync_update_boxes_state", {{"spheres", json::array({{{"external_id", kBox}, {"name", kBoxName}}})}});
    program_->call("sync_subscribe_synced_boxes");
    if (first) program_->call("sync_start_box", {{"externalId", kBox}});
    // Until the topic is followed, alice's changes would reach nobody (a clean session).
    ASSERT_TRUE(logShows(logFrom, {"Subscribed to", kTopic}, 60s)) << "the program never subscribed the box's topic";
    note(std::string(first ? "program started" : "program started again") + ", topic subscribed");
  }

  // The box at rest: no pass, no handler, no pending local change, nothing changing on either
  // side, for long enough to cover the watcher's quiet period. Bounded.
  bool waitQuiet(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    auto stableSince = Clock::now();
    json lastState;
    TreeSummary lastLocal, lastPlatform;
    while (Clock::now() < deadline) {
      json box = state();
      const bool rest = (box.value("status", -1) == kSynced || box.value("status", -1) == kError) &&
                        box.value("mode", -1) == 0 && !box.value("dirty", true) && box.value("progress", json()).is_null();
      TreeSummary local = localTree(), platform = platformTree();
      if (!rest || box != lastState || local != lastLocal || platform != lastPlatform) stableSince = Clock::now();
      lastState = std::move(box);
      lastLocal = std::move(local);
      lastPlatform = std::move(platform);
      if (Clock::now() - stableSince >= 6s) return true;
      std::this_thread::sleep_for(500ms);
    }
    return false;
  }

  // The broker goes away for a moment; what alice changes meanwhile is announced to nobody, so
  // the program's pass after it reconnects must bring it.
  void restartBroker() {
    stack_->stop_broker();
    note("broker stopped");
    std::this_thread::sleep_for(between(300, 2500));
    if (chance(0.6)) randomChange(Side::Remote);
    const auto logFrom = program_->logSize();
    stack_->start_broker();
    stack_->admin("POST", "/broker/restart");
    bool connected = false;
    const auto deadline = Clock::now() + 30s;
    while (!(connected = stack_->admin("GET", "/broker")["connected"].get<bool>()) && Clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(connected) << "the platform did not reconnect to the broker";
    ASSERT_TRUE(logShows(logFrom, {"Successfully reconnected"}, 90s)) << "the program did not reconnect to the broker";
    note("broker back, program reconnected");
  }

  // ---- the model ------------------------------------------------------------------------------
  std::string unique(const std::string& tag) { return tag + std::to_string(++counter_); }
  std::string text(const std::string& tag) {
    std::uniform_int_distribution<int> size(0, 3000), letter('a', 'z');
    std::string content = tag + "\n";
    const int n = size(random_);
    for (int i = 0; i < n; ++i) content += static_cast<char>(i % 64 == 63 ? '\n' : letter(random_));
    return content;
  }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  std::chrono::milliseconds between(int low, int high) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random_));
  }

  std::vector<std::string> owned(Side side, std::optional<bool> folders) const {
    std::vector<std::string> paths;
    for (const auto& [path, item] : model_) {
      if (item.owner == side && (!folders || item.folder == *folders)) paths.push_back(path);
    }
    return paths;
  }
  // Where a side may put things: the top of the box and its own folders.
  std::vector<std::string> places(Side side) const {
    std::vector<std::string> result = {""};
    for (const auto& path : owned(side, true)) result.push_back(path);
    return result;
  }
  void moveInModel(const std::string& from, const std::string& to) {
    std::map<std::string, ModelItem> moved;
    for (auto it = model_.begin(); it != model_.end();) {
      if (it->first == from || isBelow(it->first, from)) {
        moved[to + it->first.substr(from.size())] = it->second;
        it = model_.erase(it);
      } else {
        ++it;
      }
    }
    model_.merge(moved);
  }
  void removeFromModel(const std::string& path) {
    std::erase_if(model_, [&](const auto& entry) { return entry.first == path || isBelow(entry.first, path); });
  }
  TreeSummary modelTree(const std::set<std::string>& leaveOut) const {
    TreeSummary tree;
    for (const auto& [path, item] : model_) {
      if (leaveOut.contains(path)) continue;
      tree[decomposed(path)] = item.folder ? ItemSummary{true, 0, ""} : fileSummary(item.content);
    }
    return tree;
  }

  // ---- one side's change ----------------------------------------------------------------------
  void byDemo(const std::string& what, const std::function<void()>& change) {
    note("demo:  " + what);
    try {
      change();
    } catch (const std::exception& failure) {
      problem("demo's change '" + what + "' failed: " + failure.what() + " (the program moved or removed an item only demo touches)");
    }
  }
  void byAlice(const std::string& what, const std::function<void()>& change) {
    note("alice: " + what);
    try {
      change();
    } catch (const std::exception& failure) {
      problem("alice's change '" + what + "' failed: " + failure.what() + " (the program moved or removed an item only alice touches)");
    }
  }

  void localWrite(const std::string& path, const std::string& content) {
    if (!fs::exists(local(parentOf(path) + "/"))) throw std::runtime_error("no folder " + parentOf(path));
    std::ofstream out(local(path), std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
  }
  void localRename(const std::string& from, const std::string& to) {
    if (!fs::exists(local(from))) throw std::runtime_error("nothing at " + from);
    fs::rename(local(from), local(to));
  }

  // One random change of one item by one side, applied and recorded in the model.
  void randomChange(Side side) {
    const char tag = side == Side::Local ? 'L' : 'R';
    const auto files = owned(side, false), folders = owned(side, true);
    const bool full = model_.size() > 45;
    std::vector<std::pair<std::string, int>> kinds = {{"edit", 3}, {"rename", 2}, {"move", 2}, {"delete", 1}};
    if (!full) kinds.insert(kinds.end(), {{"create file", 4}, {"create folder", 1}});
    std::vector<int> weights;
    for (const auto& kind : kinds) weights.push_back(kind.second);
    std::string kind = kinds[std::discrete_distribution<int>(weights.begin(), weights.end())(random_)].first;
    if (files.empty() && kind != "create folder") kind = "create file";
    if (kind == "create file" || kind == "create folder") {
      const bool folder = kind == "create folder";
      const std::string name = unique(std::string(1, tag)) + (folder ? " folder" : " note.txt");
      const std::string path = pick(places(side)) + "/" + name;
      const std::string content = folder ? "" : text(name);
      if (side == Side::Local) {
        byDemo(kind + " " + path, [&] {
          if (folder) fs::create_directory(local(path));
          else localWrite(path, content);
        });
        lastLocalCreation_ = path;
      } else {
        byAlice(kind + " " + path, [&] {
          if (folder) remoteFolder(path);
          else remoteFile(path, content);
        });
      }
      model_[path] = ModelItem{folder, content, side};
      return;
    }
    // Which item: sometimes demo's newest one, whose own push message may still be on its way.
    std::vector<std::string> items = files;
    if (kind != "edit") items.insert(items.end(), folders.begin(), folders.end());
    std::string path = pick(items);
    if (side == Side::Local && kind != "edit" && model_.contains(lastLocalCreation_) && chance(0.3)) {
      path = lastLocalCreation_;
    }
    const bool folder = model_[path].folder;
    if (kind == "edit") {
      const std::string content = text(unique("edit ") + " of " + nameOf(path));
      if (side == Side::Local) byDemo("edit " + path, [&] { localWrite(path, content); });
      else byAlice("edit " + path, [&] { remoteContent(remoteId(path), content); });
      model_[path].content = content;
    } else if (kind == "rename") {
      const std::string name = unique(std::string(1, tag)) + (folder ? " renamed" : " renamed.txt");
      const std::string to = parentOf(path) + "/" + name;
      if (side == Side::Local) byDemo("rename " + path + " -> " + to, [&] { localRename(path, to); });
      else byAlice("rename " + path + " -> " + to, [&] {
        if (folder) remoteRename(remoteId(path), name);
        else remoteRename(remoteId(path), name.substr(0, name.size() - 4), "txt");
      });
      moveInModel(path, to);
    } else if (kind == "move") {
      std::vector<std::string> targets;
      for (const auto& place : places(side)) {
        if (place != parentOf(path) && place != path && !isBelow(place, path)) targets.push_back(place);
      }
      if (targets.empty()) return randomChange(side);
      const std::string to = pick(targets) + "/" + nameOf(path);
      if (side == Side::Local) byDemo("move " + path + " -> " + to, [&] { localRename(path, to); });
      else byAlice("move " + path + " -> " + to, [&] { remoteMove(remoteId(path), parentOf(to)); });
      moveInModel(path, to);
    } else {
      if (side == Side::Local) byDemo("delete " + path, [&] {
        if (!fs::exists(local(path))) throw std::runtime_error("nothing at " + path);
        fs::remove_all(local(path));
      });
      else byAlice("delete " + path, [&] { remoteDelete(remoteId(path)); });
      removeFromModel(path);
    }
  }

  // ---- the pairs --------------------------------------------------------------------------------
  // Demo changes first (unsent for a while: his program waits for quiet), then alice, so that her
  // push message meets his unsent change.
  void runPair(Pair& pair) {
    const std::string file = nameOf(pair.original);
    const std::string stem = file.substr(0, file.size() - 4);
    const auto gap = between(0, 900);
    // Alice holds her item, whatever it is called by the time she acts: demo's rename or move
    // may reach the platform first (a pass already running sends it at once).
    const std::int64_t id = remoteId(pair.original);
    if (pair.kind == "local edit + remote rename") {
      pair.localContent = text("demo's edit of " + file);
      const std::string to = "/Shared/" + stem + " renamed.txt";
      byDemo("edit " + pair.original + " (pair)", [&] { localWrite(pair.original, *pair.localContent); });
      std::this_thread::sleep_for(gap);
      byAlice("rename " + pair.original + " -> " + to + " (pair)", [&] { remoteRename(id, stem + " renamed", "txt"); });
      pair.candidates = {pair.original, to};
      pair.remotePlace = to;
      pair.agreed = {{{to, *pair.localContent}}};
    } else if (pair.kind == "local edit + remote move") {
      pair.localContent = text("demo's edit of " + file);
      const std::string to = "/Shared/Moved/" + file;
      byDemo("edit " + pair.original + " (pair)", [&] { localWrite(pair.original, *pair.localContent); });
      std::this_thread::sleep_for(gap);
      byAlice("move " + pair.original + " -> " + to + " (pair)", [&] { remoteMove(id, "/Shared/Moved"); });
      pair.candidates = {pair.original, to};
      pair.remotePlace = to;
      pair.agreed = {{{to, *pair.localContent}}};
    } else if (pair.kind == "local edit + remote restrict") {
      pair.localContent = text("demo's edit of " + file);
      byDemo("edit " + pair.original + " (pair)", [&] { localWrite(pair.original, *pair.localContent); });
      std::this_thread::sleep_for(gap);
      byAlice("restrict " + pair.original + " to alice (pair)", [&] {
        stack_->admin("POST", "/resources/" + std::to_string(id) + "/restrict",
                      {{"as", "alice"}, {"restricted", true}, {"allowed", json::array()}});
      });
      pair.candidates = {pair.original};
      pair.remotePlace = pair.original;
      pair.restricted = true;
      // demo can no longer see alice's file: his edit stays with him, with a sync error.
    } else if (pair.kind == "local delete + remote rename") {
      const std::string to = "/Shared/" + stem + " renamed.txt";
      byDemo("delete " + pair.original + " (pair)", [&] { fs::remove(local(pair.original)); });
      std::this_thread::sleep_for(gap);
      bool deletedFirst = false;
      byAlice("rename " + pair.original + " -> " + to + " (pair)", [&] {
        try {
          remoteRename(id, stem + " renamed", "txt");
        } catch (const std::exception& failure) {
          // Demo's deletion may reach the platform before alice acts (a pass already running
          // sends it at once); the platform then refuses to rename the deleted item.
          if (std::string(failure.what()).find("error-resource-deleted") == std::string::npos) throw;
          deletedFirst = true;
        }
      });
      pair.candidates = {pair.original, to};
      pair.remotePlace = to;
      pair.localDeletes = true;
      if (deletedFirst) {
        note("alice: the rename was refused, demo's deletion was there first");
        pair.agreed = {{}};
      } else {
        // A full pass sends the deletion; keeping alice's renamed file is as good.
        pair.agreed = {{}, {{to, pair.baseContent}}};
      }
    } else {  // remote edit + local rename
      pair.remoteContent = text("alice's edit of " + file);
      const std::string to = "/Shared/" + stem + " by demo.txt";
      byDemo("rename " + pair.original + " -> " + to + " (pair)", [&] { localRename(pair.original, to); });
      std::this_thread::sleep_for(gap);
      byAlice("edit " + pair.original + " (pair)", [&] { remoteContent(id, *pair.remoteContent); });
      pair.candidates = {pair.original, to};
      pair.agreed = {{{to, *pair.remoteContent}}};
    }
  }

  // Problems of one pair's outcome; empty when it is acceptable.
  std::string judge(const Pair& pair, const TreeSummary& localNow, const TreeSummary& platformNow,
                    const std::set<std::string>& errorPaths) {
    std::map<std::string, ItemSummary> here, there;
    for (const auto& path : pair.candidates) {
      if (auto it = localNow.find(decomposed(path)); it != localNow.end()) here[path] = it->second;
      if (auto it = platformNow.find(decomposed(path)); it != platformNow.end()) there[path] = it->second;
    }
    std::ostringstream seen;
    seen << "demo has {";
    for (const auto& [path, item] : here) seen << " " << path << ": " << describe(item);
    seen << " }, the platform has {";
    for (const auto& [path, item] : there) seen << " " << path << ": " << describe(item);
    seen << " }";
    for (const auto& outcome : pair.agreed) {
      std::map<std::string, ItemSummary> expected;
      for (const auto& [path, content] : outcome) expected[path] = fileSummary(content);
      if (here == expected && there == expected) return {};
    }
    // Not agreed: both changes must still be somewhere, and the user must be told.
    const bool listed = std::any_of(pair.candidates.begin(), pair.candidates.end(),
                                    [&](const std::string& path) { return errorPaths.contains(decomposed(path)); });
    std::string problems;
    if (!listed) problems += "the sides differ and no sync error names the file; ";
    const auto holds = [](const std::map<std::string, ItemSummary>& side, const std::string& content) {
      return std::any_of(side.begin(), side.end(), [&](const auto& entry) { return entry.second == fileSummary(content); });
    };
    if (pair.localContent && !holds(here, *pair.localContent) && !holds(there, *pair.localContent)) {
      problems += "demo's edit is gone from both sides; ";
    }
    if (pair.remoteContent && !holds(there, *pair.remoteContent)) problems += "alice's edit is gone from the platform; ";
    if (pair.remotePlace && !pair.localDeletes && !there.contains(*pair.remotePlace)) {
      problems += "alice's file is no longer at " + *pair.remotePlace + " on the platform; ";
    }
    if (here.size() > 1 || there.size() > 1) problems += "the file is duplicated; ";
    return problems.empty() ? std::string() : problems + seen.str();
  }

  // The test's body, for both kinds of box.
  void run();

  bool onDemand_ = false;
  std::uint32_t seed_ = 0;
  std::mt19937 random_;
  int rounds_ = 18;
  int quietSeconds_ = 15;
  int counter_ = 0;
  Clock::time_point started_;
  std::vector<Clock::time_point> phases_;  // first pass done, last change, at rest
  std::unique_ptr<HeadlessProgram> program_;
  std::map<std::string, ModelItem> model_;
  std::string lastLocalCreation_;
  std::vector<std::string> journal_;
  std::vector<std::string> problems_;
};

TEST_P(LiveRandom, TwoUsersConvergeWithKillsAndABrokerRestart) { run(); }

// The same on a box whose files are on demand: demo's changes are made through the box's mount.
class LiveRandomOnDemand : public LiveRandom {
 protected:
  void SetUp() override {
    LiveRandom::SetUp();
    onDemand_ = true;
  }
};

TEST_P(LiveRandomOnDemand, TwoUsersConvergeThroughTheMountWithKillsAndABrokerRestart) { run(); }

void LiveRandom::run() {
  SCOPED_TRACE(rerun());
  ASSERT_TRUE(fs::exists(HeadlessProgram::binary())) << "build tessary-drive first";

  // The starting tree, made by alice before demo's program starts.
  const std::set<std::size_t> chosen = chosenPairs();
  const bool randomChanges = envNumber("TESSARY_LIVE_RANDOM").value_or(1) != 0;
  const bool alwaysDown = envNumber("TESSARY_LIVE_DOWN").value_or(0) != 0;
  const bool brokerRestart = envNumber("TESSARY_LIVE_BROKER").value_or(1) != 0 && !alwaysDown;
  remoteFolder("/Shared");
  remoteFolder("/Shared/Moved");
  model_["/Shared"] = {true, "", Side::Shared};
  model_["/Shared/Moved"] = {true, "", Side::Shared};
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < kPairKinds.size(); ++i) {
    Pair pair;
    pair.kind = kPairKinds[i];
    pair.original = "/Shared/p" + std::to_string(i + 1) + ".txt";
    pair.baseContent = text("first content of p" + std::to_string(i + 1));
    remoteFile(pair.original, pair.baseContent);
    if (chosen.contains(i)) pairs.push_back(pair);
    else model_[pair.original] = {false, pair.baseContent, Side::Shared};  // left alone
  }
  for (Side side : {Side::Local, Side::Remote}) {
    const std::string tag = side == Side::Local ? "L" : "R";
    const std::string folder = "/" + unique(tag) + " start";
    remoteFolder(folder);
    model_[folder] = {true, "", side};
    for (const std::string& path : {folder + "/" + unique(tag) + " a.txt", folder + "/" + unique(tag) + " b.txt",
                                    "/" + unique(tag) + " top.txt"}) {
      model_[path] = {false, text(path), side};
      remoteFile(path, model_[path].content);
    }
  }
  note("starting tree made by alice");

  startProgram(true);
  if (HasFatalFailure()) return;
  {
    TreeSummary expected = modelTree({});
    for (const auto& pair : pairs) expected[decomposed(pair.original)] = fileSummary(pair.baseContent);
    bool same = false;
    const auto deadline = Clock::now() + 90s;
    while (!(same = localTree() == expected) && Clock::now() < deadline) std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(same) << "the first pass did not bring the box:\n" << differences(expected, localTree());
    ASSERT_TRUE(waitQuiet(90s)) << "the first pass did not come to rest: " << state().dump();
    note("first pass done");
    if (onDemand_) {
      program_->call("sync_set_box_storage", {{"externalId", kBox}, {"storage", "onDemand"}});
      ASSERT_EQ(state()["storage"], "onDemand");
      ASSERT_TRUE(waitQuiet(90s)) << "the switch did not come to rest: " << state().dump();
      note("box switched to files on demand");
    }
    phases_.push_back(Clock::now());
  }

  // The plan: which rounds carry a pair, a kill of the program, the broker's restart.
  const int rounds = randomChanges ? std::max(rounds_, static_cast<int>(pairs.size()) + 5) : static_cast<int>(pairs.size());
  std::vector<int> order(static_cast<std::size_t>(randomChanges ? rounds - 2 : rounds));
  std::iota(order.begin(), order.end(), randomChanges ? 1 : 0);
  std::shuffle(order.begin(), order.end(), random_);
  std::map<int, std::size_t> pairAt;
  for (std::size_t i = 0; i < pairs.size(); ++i) pairAt[order[i]] = i;
  std::vector<int> kills;
  std::uniform_int_distribution<int> anyRound(0, std::max(0, rounds - 1));
  const long killCount = envNumber("TESSARY_LIVE_KILLS").value_or(chance(0.5) ? 2 : 1);
  for (long i = 0; i < killCount && !alwaysDown; ++i) kills.push_back(anyRound(random_));
  std::sort(kills.begin(), kills.end());
  const int brokerAt = anyRound(random_);
  std::size_t killed = 0;
  bool brokerRestarted = !brokerRestart;
  int downFor = 0;  // rounds left while the program is down
  if (alwaysDown) {
    program_->kill();
    downFor = rounds;
    note("program killed (SIGKILL) for every round");
  }

  for (int round = 0; round < rounds; ++round) {
    if (killed < kills.size() && round >= kills[killed] && downFor == 0) {
      program_->kill();
      ++killed;
      if (onDemand_) {
        // The folder of an on-demand box is a dead mount while the program is down: nobody can
        // change it then, so the program starts again before the round's changes.
        note("program killed (SIGKILL)");
        std::this_thread::sleep_for(between(0, 1500));
        startProgram(false);
        if (HasFatalFailure()) return;
      } else {
        downFor = std::uniform_int_distribution<int>(1, 3)(random_);
        note("program killed (SIGKILL); " + std::to_string(downFor) + " rounds while it is down");
      }
    }
    if (!brokerRestarted && round >= brokerAt && downFor == 0) {
      restartBroker();
      brokerRestarted = true;
      if (HasFatalFailure()) return;
    }
    if (auto pair = pairAt.find(round); pair != pairAt.end()) {
      runPair(pairs[pair->second]);
    } else if (randomChanges) {
      randomChange(chance(0.5) ? Side::Local : Side::Remote);
    }
    if (downFor > 0 && --downFor == 0) {
      std::this_thread::sleep_for(between(0, 1500));
      startProgram(false);
      if (HasFatalFailure()) return;
    }
    // Short pauses, and now and then one long enough for a pass to run between changes.
    std::this_thread::sleep_for(chance(0.1) ? between(6000, 8000) : between(100, 1200));
  }
  if (downFor > 0) {
    startProgram(false);
    if (HasFatalFailure()) return;
  }
  if (!brokerRestarted) {
    restartBroker();
    if (HasFatalFailure()) return;
  }
  note("last change made; waiting for rest");
  phases_.push_back(Clock::now());

  ASSERT_TRUE(waitQuiet(150s)) << "the box never came to rest: " << state().dump() << "\n" << journal();
  note("at rest: " + state().dump());
  phases_.push_back(Clock::now());

  // Both sides against the model, the pairs judged on their own.
  std::set<std::string> pairPaths;
  for (const auto& pair : pairs) pairPaths.insert(pair.candidates.begin(), pair.candidates.end());
  const TreeSummary localNow = localTree(), platformNow = platformTree();
  const auto without = [&](TreeSummary tree) {
    for (const auto& path : pairPaths) tree.erase(decomposed(path));
    return tree;
  };
  const TreeSummary expected = modelTree(pairPaths);
  if (auto found = differences(expected, without(localNow)); !found.empty()) problem("demo's box folder differs from the model:\n" + found);
  if (auto found = differences(expected, without(platformNow)); !found.empty()) problem("the platform differs from the model:\n" + found);

  const json errors = program_->call("sync_errors");
  note("sync_errors: " + errors.dump() + "; errorCount " + program_->call("sync_state")["errorCount"].dump());
  std::set<std::string> errorPaths;
  std::string errorList;
  for (const auto& entry : errors.value(kBox, json::array())) {
    errorPaths.insert(decomposed(entry.value("path", std::string())));
    errorList += "  " + entry.value("entry", std::string()) + " " + entry.value("path", std::string()) + " " +
                 entry.value("values", json::object()).dump() + "\n";
  }
  for (const auto& pair : pairs) {
    if (auto found = judge(pair, localNow, platformNow, errorPaths); !found.empty()) {
      problem(pair.kind + " on " + pair.original + ": " + found);
    }
  }
  for (const auto& path : errorPaths) {
    const bool ofAPair = std::any_of(pairPaths.begin(), pairPaths.end(), [&](const std::string& p) { return decomposed(p) == path; });
    if (!ofAPair) problem("a sync error about an item only one side changed: " + path + "\n" + errorList);
  }
  if (!errorList.empty()) note("sync errors:\n" + errorList);

  // No half-written download is left behind.
  std::vector<std::string> leftovers;
  for (fs::recursive_directory_iterator it(boxFolder()), end; it != end; ++it) {
    if (it->path().filename().string().rfind(".~lock.tessary-", 0) == 0) leftovers.push_back(it->path().string());
  }
  for (const auto& leftover : leftovers) problem("a temporary download file is left: " + leftover);

  // At rest the program sends the platform nothing.
  const json before = stack_->admin("GET", "/requests");
  std::this_thread::sleep_for(std::chrono::seconds(quietSeconds_));
  const json after = stack_->admin("GET", "/requests");
  if (after["changes"] != before["changes"]) {
    problem(std::to_string(after["changes"].get<long>() - before["changes"].get<long>()) + " change requests during " +
            std::to_string(quietSeconds_) + " s of rest; the last ones: " + after["recent"].dump());
  }
  if (auto found = differences(localNow, localTree()); !found.empty()) problem("the box folder changed during the rest:\n" + found);
  if (auto found = differences(platformNow, platformTree()); !found.empty()) problem("the platform changed during the rest:\n" + found);
  note("quiet period of " + std::to_string(quietSeconds_) + " s done");
  if (HasFailure()) std::cerr << "[live random] sync errors at the end:\n" << errorList;
}

INSTANTIATE_TEST_SUITE_P(Seeds, LiveRandom, ::testing::ValuesIn(seedsOr({1001, 2002, 3003})),
                         [](const ::testing::TestParamInfo<std::uint32_t>& seed) { return "seed_" + std::to_string(seed.param); });
INSTANTIATE_TEST_SUITE_P(Seeds, LiveRandomOnDemand, ::testing::ValuesIn(seedsOr({4004})),
                         [](const ::testing::TestParamInfo<std::uint32_t>& seed) { return "seed_" + std::to_string(seed.param); });

}  // namespace
}  // namespace tessary::testing
