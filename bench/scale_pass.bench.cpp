// The engine at scale (bench/scale_pass starts the stack with a box of 100,000 files in 10,000
// folders). Three modes, each one process:
//   --download  the first pass of the box into TESSARY_BENCH_DIR
//   --start     what the program does at start: the store file loaded (timed, RSS after),
//               then a pass with nothing to do (timed, requests, peak RSS of the process)
//   --load FILE only the start's load, of a copy of a store file kept from a download (no
//               stack: for trying changes to the load quickly)
// Environment (not for --load): TESSARY_BENCH_TOKEN, TESSARY_BENCH_DIR, TESSARY_BENCH_ACCESS_LOG
// (nginx's), TESSARY_BENCH_CA_FILE (the stack's authority, for the curl loop of --download).
// Figures go to standard output; the engine's log to TESSARY_BENCH_DIR/engine-*.log.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/curl_loop.hpp"
#include "bench/support/process_figures.hpp"
#include "core/platform/call_context.hpp"
#include "core/platform/env.hpp"
#include "core/platform/runtime.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/sync/state/box_state.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessary;
using Clock = std::chrono::steady_clock;

constexpr const char* kBox = "bench_big";

std::string env(const char* name) { return bench::requiredEnv(name, "bench/scale_pass"); }

using bench::figuresAside;
using bench::lineCount;
using bench::seconds;
using bench::statusKib;

struct Pass {
  double seconds = 0;
  std::size_t requests = 0;
};

Pass pass(sync::SyncEngine& engine, platform::CallContext& context, const std::string& accessLog) {
  context.log = platform::LogContext{platform::make_process_id(kBox), "SyncControl"};
  const std::size_t before = lineCount(accessLog);
  const auto start = Clock::now();
  engine.control().forceBoxSync(kBox, context);
  engine.kept().flush();
  Pass result{seconds(Clock::now() - start), lineCount(accessLog) - before};
  const auto state = engine.state().getBox(kBox);
  const std::size_t errors = engine.state().getBoxOperations(kBox).value_or(sync::BoxOperations{}).errorCount();
  if (!state || state->status != sync::SyncStatus::SYNCED || errors != 0) {
    std::fprintf(stderr, "warning: the pass ended with status %d and %zu errors\n",
                 state ? static_cast<int>(state->status) : -1, errors);
  }
  return result;
}

}  // namespace

// The start's load alone, of a copy of `stored` (a load may set an unusable file aside).
int loadOnly(const fs::path& stored) {
  std::string pattern = (fs::temp_directory_path() / "tessary-bench-load.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
  const fs::path dir = pattern;
  struct Remove {
    fs::path dir;
    ~Remove() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } remove{dir};
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "Documents");
  fs::copy_file(stored, dir / "config" / ".sync");
  FILE* figures = figuresAside(dir / "engine-load.log");
  platform::Runtime runtime{4};
  const auto created = Clock::now();
  const double cpuBefore = bench::cpuSeconds();
  sync::SyncEngine engine(sync::EngineLocations{dir / "config" / ".sync", (dir / "Documents").string()});
  if (!engine.kept().loadStored()) throw std::runtime_error("the store file was not loaded");
  const double loadMs = seconds(Clock::now() - created) * 1000;
  // On a shared machine the time the process itself spent says more than the time it took.
  const double cpuMs = (bench::cpuSeconds() - cpuBefore) * 1000;
  std::size_t items = 0;
  engine.state().forEachBox([&](const std::string&, const sync::BoxState& box) { items += box.tree->size(); });
  std::fprintf(figures, "load: %zu items, %.0f ms (CPU %.0f ms), RSS %.0f MB (peak %.0f MB)\n", items, loadMs,
               cpuMs, static_cast<double>(statusKib("VmRSS:")) / 1024, static_cast<double>(statusKib("VmHWM:")) / 1024);
  return 0;
}

int main(int argc, char** argv) try {
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return loadOnly(argv[2]);
  if (argc != 2 || (std::strcmp(argv[1], "--download") != 0 && std::strcmp(argv[1], "--start") != 0)) {
    std::fprintf(stderr, "usage: %s --download | --start | --load FILE (see bench/scale_pass)\n", argv[0]);
    return 2;
  }
  const bool download = std::strcmp(argv[1], "--download") == 0;
  const fs::path dir = env("TESSARY_BENCH_DIR");
  const std::string accessLog = env("TESSARY_BENCH_ACCESS_LOG");
  FILE* figures = figuresAside(dir / (download ? "engine-download.log" : "engine-start.log"));
  char line[256];

  platform::env::write_environment();
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "Documents");
  platform::Runtime runtime{4};
  platform::CallContext context;
  context.auth.data.accessToken = env("TESSARY_BENCH_TOKEN");
  context.auth.data.login = "bench";
  context.auth.data.isAuthenticated = true;

  const auto created = Clock::now();
  sync::SyncEngine engine(sync::EngineLocations{dir / "config" / ".sync", (dir / "Documents").string()});
  if (download) {
    sync::BoxState state;
    state.name = "Bench Scale";
    state.status = sync::SyncStatus::IN_PROGRESS;
    engine.kept().putBox(kBox, state);
    const Pass first = pass(engine, context, accessLog);
    std::vector<std::string> urls;
    engine.kept().internalTree(kBox)->walk([&](const sync::ResourceNode& node) {
      if (!node.isDir() && node.url) urls.push_back(*node.url);
      return true;
    });
    // The peer: the same files fetched one after the other by plain libcurl on one kept-alive
    // connection (no listing: what the pass spends on those is part of what it is measured by).
    const fs::path loopDir = dir / "loop";
    fs::create_directories(loopDir);
    bench::CurlLoop loop(env("TESSARY_BENCH_CA_FILE"), env("TESSARY_BENCH_TOKEN"));
    const auto loopStart = Clock::now();
    for (std::size_t i = 0; i < urls.size(); ++i) loop.download(urls[i], loopDir / std::to_string(i));
    const double loopSeconds = seconds(Clock::now() - loopStart);
    std::snprintf(line, sizeof line,
                  "first download 100k: %zu files, %.1f s, %zu requests; curl loop %.1f s, ratio %.2f (target <= 1.0)",
                  urls.size(), first.seconds, first.requests, loopSeconds, first.seconds / loopSeconds);
    std::fprintf(figures, "%s\n", line);
    return 0;
  }

  if (!engine.kept().loadStored()) throw std::runtime_error("no store file: run --download first");
  const double loadMs = seconds(Clock::now() - created) * 1000;
  std::snprintf(line, sizeof line, "start-up 100k: load %.0f ms, RSS %.0f MB", loadMs,
                static_cast<double>(statusKib("VmRSS:")) / 1024);
  std::fprintf(figures, "%s\n", line);
  std::fflush(figures);

  const Pass noChange = pass(engine, context, accessLog);
  std::snprintf(line, sizeof line, "no-change pass 100k: %.0f ms, %zu requests, peak RSS %.0f MB",
                noChange.seconds * 1000, noChange.requests, static_cast<double>(statusKib("VmHWM:")) / 1024);
  std::fprintf(figures, "%s\n", line);
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "scale bench failed: %s\n", error.what());
  return 1;
}
