// The live engine through the local stack (bench/live_sync starts it and makes the boxes): push
// latency (an admin change of one 4 KB file to the file on disk), local latency (a save to the
// platform holding it, with the program's quiet periods), the passes the engine's own writes
// cause during a first download of 1,000 files, a flood of small files copied into a box (time
// until the platform has them, peak memory), and the CPU time of two synchronised boxes doing
// nothing for 60 s. The engine runs with the program's timings.
//
// Environment (set by bench/live_sync): TESSARY_BENCH_TOKEN, TESSARY_BENCH_DIR,
// TESSARY_BENCH_CA_FILE, TESSARY_BENCH_WSS_URL, TESSARY_BENCH_ADMIN_URL, TESSARY_BENCH_ADMIN_TOKEN.
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/platform/env.hpp"
#include "core/platform/runtime.hpp"
#include "core/push/mqtt_client.hpp"
#include "core/sync/live/live_sync.hpp"
#include "core/sync/control/sync_engine.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace tessary;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set (run bench/live_sync)");
  return value;
}

double ms(Clock::duration elapsed) { return std::chrono::duration<double, std::milli>(elapsed).count(); }

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One admin call on the simulator's loopback port; gives `result`.
json admin(const std::string& method, const std::string& path, const json& body = nullptr) {
  static const std::string base = env("TESSARY_BENCH_ADMIN_URL");
  static const std::string token = "X-Admin-Token: " + env("TESSARY_BENCH_ADMIN_TOKEN");
  CURL* curl = curl_easy_init();
  std::string answer;
  const std::string text = body.is_null() ? "" : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, token.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, (base + path).c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!body.is_null()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) throw std::runtime_error(path + ": " + curl_easy_strerror(code));
  if (status != 200) return nullptr;
  return json::parse(answer).value("result", json());
}

// How many live items a box has on the platform: the count alone, so that waiting on a flood of
// 100k files never holds their listing in this process, whose peak memory the bench reports.
std::size_t liveItems(const std::string& box) {
  const json answer = admin("GET", "/spheres/" + box + "/tree?count=1");
  return answer.is_object() ? answer.value("count", std::size_t{0}) : 0;
}

template <typename Check>
bool waitUntil(Check check, std::chrono::milliseconds limit, std::chrono::milliseconds step = 1ms) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(step);
  }
  return check();
}

double cpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() try {
  platform::env::write_environment();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const stdfs::path dir = env("TESSARY_BENCH_DIR");
  stdfs::create_directories(dir / "Documents");

  platform::CallContext context;
  context.auth.data.accessToken = env("TESSARY_BENCH_TOKEN");
  context.auth.data.login = "bench";
  context.auth.data.isAuthenticated = true;
  context.log = platform::LogContext{platform::make_process_id(), "SyncControl"};

  platform::Runtime runtime(4);
  sync::SyncEngine engine(sync::EngineLocations{dir / ".sync", (dir / "Documents").string()});
  push::MqttOptions options;
  options.address = env("TESSARY_BENCH_WSS_URL");
  options.trustFile = env("TESSARY_BENCH_CA_FILE");
  push::MqttClient client(options);
  sync::LiveSync live(engine, runtime.executor());  // the program's quiet periods
  client.setDelivery([&live](const std::string& text) { live.pushEvent(text); });
  engine.control().setTopicCalls([&client](const std::vector<std::string>& t) { client.subscribeMany(t); },
                                 [&client](const std::vector<std::string>& t) { client.unsubscribeMany(t); });
  client.start();
  if (!waitUntil([&] { return client.connected(); }, 30s, 10ms)) throw std::runtime_error("no broker connection");
  live.start([&context] { return context; });

  const auto addBox = [&](const std::string& externalId, const std::string& name) {
    sync::BoxState box;
    box.name = name;
    engine.kept().putBox(externalId, box);
    engine.control().switchBoxOn(externalId, context);
    engine.control().forceBoxSync(externalId, context);
  };
  const auto settled = [&] {
    bool quiet = true;
    engine.state().forEachBox([&](const std::string&, const sync::BoxState& box) {
      if (box.takesPart() && (box.status != sync::SyncStatus::SYNCED || box.mode != sync::SyncMode::AUTO)) quiet = false;
    });
    return quiet;
  };

  // TESSARY_BENCH_FLOOD_ONLY=1 runs the flood and its peer alone, for quicker rounds on them.
  const char* floodOnlyGiven = std::getenv("TESSARY_BENCH_FLOOD_ONLY");
  const bool floodOnly = floodOnlyGiven && std::string(floodOnlyGiven) == "1";
  char line[512];
  if (floodOnly) {
    addBox("live_a", "Live A");
    addBox("live_b", "Live B");
    waitUntil(settled, 60s, 50ms);
  } else {
    // Own writes: a first download of 1,000 files with the watcher on, then both quiet periods.
    const auto downloadStart = Clock::now();
    addBox("live_down", "Live Download");
    const double downloadMs = ms(Clock::now() - downloadStart);
    std::this_thread::sleep_for(1000ms + 5000ms + 2000ms);
    waitUntil(settled, 60s, 50ms);
    std::snprintf(line, sizeof line,
                  "own writes: 1000-file first download in %.1f s, passes caused %zu (target 0), running passes made dirty %zu; "
                  "peer (one more pass after each) 1",
                  downloadMs / 1000, live.passesStarted(), live.dirtyMarks());
    report(line);

    // Push latency: 50 files of 4 KB added by another user, each to its file on disk.
    addBox("live_a", "Live A");
    addBox("live_b", "Live B");
    const std::string folderA = engine.folders().boxFolder("live_a");
    std::vector<double> latencies;
    for (int i = 0; i < 50; ++i) {
      const std::string name = "push-" + std::to_string(i) + ".bin";
      const auto start = Clock::now();
      admin("POST", "/spheres/live_a/resources",
            {{"as", "alice"}, {"path", "/" + name}, {"type", "file"}, {"generate", {{"size", 4096}, {"seed", i + 1}}}});
      const bool arrived = waitUntil(
          [&] {
            struct stat info {};
            return ::stat((folderA + "/" + name).c_str(), &info) == 0 && info.st_size == 4096;
          },
          20s);
      if (!arrived) throw std::runtime_error("push change " + name + " never reached the disk");
      latencies.push_back(ms(Clock::now() - start));
    }
    std::sort(latencies.begin(), latencies.end());
    std::snprintf(line, sizeof line, "push latency: median %.1f ms, max %.1f ms over 50 changes of 4 KB (target < 500 ms)",
                  (latencies[24] + latencies[25]) / 2, latencies.back());
    report(line);
    waitUntil(settled, 60s, 50ms);

    // Local latency: a save to the platform holding it, with the watcher's 1000 ms and the box's
    // 5000 ms of quiet.
    std::vector<double> locals;
    for (int i = 0; i < 5; ++i) {
      const std::string name = "local-" + std::to_string(i) + ".txt";
      const auto start = Clock::now();
      std::ofstream(folderA + "/" + name) << "saved " << i;
      const bool arrived = waitUntil([&] { return !admin("GET", "/spheres/live_a/resource?path=/" + name).is_null(); },
                                     60s, 20ms);
      if (!arrived) throw std::runtime_error("local save " + name + " never reached the platform");
      locals.push_back(ms(Clock::now() - start));
      waitUntil(settled, 60s, 50ms);
    }
    std::sort(locals.begin(), locals.end());
    std::snprintf(line, sizeof line,
                  "local latency: median %.0f ms, max %.0f ms over 5 saves; without the 6000 ms of quiet periods: median %.0f ms",
                  locals[2], locals.back(), locals[2] - 6000);
    report(line);
  }

  // Flood: a tree of small files copied into a synchronised box at once (an archive unpacked),
  // until the platform has every one; the watcher, the own-write check and the pass must keep
  // up without holding every event.
  const char* given = std::getenv("TESSARY_BENCH_FLOOD_FILES");
  const int files = given && *given ? std::max(10, std::atoi(given)) : 5000;
  const int folders = 10;
  const stdfs::path source = dir / "flood";
  double floodMs = 0;
  {
    for (int f = 0; f < folders; ++f) {
      stdfs::create_directories(source / ("part " + std::to_string(f)));
      for (int i = f; i < files; i += folders) {
        std::ofstream(source / ("part " + std::to_string(f)) / ("file " + std::to_string(i) + ".txt")) << "flood " << i;
      }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long rssBefore = usage.ru_maxrss;
    const std::string folderB = engine.folders().boxFolder("live_b");
    const auto start = Clock::now();
    const std::string copy = "cp -r '" + source.string() + "' '" + folderB + "/flood'";
    if (std::system(copy.c_str()) != 0) throw std::runtime_error("cp -r failed");
    const double copiedMs = ms(Clock::now() - start);
    const auto expected = static_cast<std::size_t>(files + folders + 1);
    const bool arrived = waitUntil(
        [&] {
          return liveItems("live_b") >= expected;
        },
        30min, 1s);
    if (!arrived) throw std::runtime_error("the flood never reached the platform");
    const double totalMs = ms(Clock::now() - start);
    floodMs = totalMs;
    getrusage(RUSAGE_SELF, &usage);
    std::snprintf(line, sizeof line,
                  "flood: %d files in %d folders copied by cp -r in %.1f s, on the platform after %.1f s; "
                  "peak RSS %.0f MB (%.0f MB before); passes started %zu",
                  files, folders, copiedMs / 1000, totalMs / 1000, usage.ru_maxrss / 1024.0, rssBefore / 1024.0,
                  live.passesStarted());
    report(line);
    waitUntil(settled, 10min, 50ms);
  }

  // Idle: every box synchronised, nothing changes for 60 s.
  if (!floodOnly) {
    waitUntil(settled, 60s, 50ms);
    std::this_thread::sleep_for(2s);
    const double before = cpuMs();
    std::this_thread::sleep_for(60s);
    const double used = cpuMs() - before - 0.0;
    std::snprintf(line, sizeof line, "idle: %.1f ms of CPU over 60 s with %s synchronised boxes (target < 50 ms)", used, "3");
    report(line);
  }

  live.stop();

  // The flood's peer: the same files sent by one upload pass alone (the watcher stopped, no
  // events), into another box, from the moment the pass starts until the platform has them.
  {
    const std::string folderA = engine.folders().boxFolder("live_a");
    const std::size_t before = liveItems("live_a");
    const std::string copy = "cp -r '" + source.string() + "' '" + folderA + "/flood'";
    if (std::system(copy.c_str()) != 0) throw std::runtime_error("cp -r failed");
    const auto start = Clock::now();
    engine.control().forceBoxSync("live_a", context);
    const auto expected = before + static_cast<std::size_t>(files + folders + 1);
    const bool arrived = waitUntil(
        [&] { return liveItems("live_a") >= expected; }, 30min,
        100ms);
    if (!arrived) throw std::runtime_error("the upload pass never brought the flood's files to the platform");
    const double peerMs = ms(Clock::now() - start);
    std::snprintf(line, sizeof line,
                  "flood peer: the same %d files sent by one upload pass alone in %.1f s; flood / pass ratio %.2f "
                  "(target <= 1.2)",
                  files, peerMs / 1000, floodMs / peerMs);
    report(line);
  }

  client.stop();
  runtime.join();
  curl_global_cleanup();
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "live sync bench failed: %s\n", error.what());
  return 1;
}
