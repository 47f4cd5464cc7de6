// On-demand boxes through their real FUSE mounts (bench/on_demand starts the stack and seeds the
// boxes). Three modes, each one process:
//   --figures       bench_od (10,000 files of 4 KB in 1,000 folders) on demand: `find` over the
//                   mount against `find` over the backing folder, first reads of files not yet
//                   fetched; bench_large (one large file) on demand: fetched by opening, then
//                   read through the mount against the cache file; bench_full (the same file)
//                   downloaded by the engine's pass, the fetch's peer
//   --download-big  bench_big (TESSARY_BENCH_BIG_FILES files) synchronised on demand with
//                   nothing mounted: its placeholders and the store file
//   --mount-big     the program's start without passes: the store loaded, then bench_big
//                   mounted and walked once by `find`, the process's resident size before and
//                   after
// Environment: TESSARY_BENCH_TOKEN, TESSARY_BENCH_DIR (Documents, the store, scratch files; the
// script points XDG_CACHE_HOME under it), TESSARY_BENCH_LARGE_BYTES (the large file's size),
// TESSARY_BENCH_BIG_FILES (the files of bench_big, for the line).
// Figures go to standard output; the engine's log to TESSARY_BENCH_DIR/engine-*.log.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/process_figures.hpp"
#include "core/platform/call_context.hpp"
#include "core/platform/env.hpp"
#include "core/platform/runtime.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/sync/ondemand/content_cache.hpp"
#include "core/sync/ondemand/fuse_box_mounts.hpp"
#include "core/sync/ondemand/placeholder.hpp"
#include "core/sync/state/box_state.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tessary;
using Clock = std::chrono::steady_clock;

constexpr const char* kTreeBox = "bench_od";
constexpr const char* kLargeBox = "bench_large";
constexpr const char* kFullBox = "bench_full";
constexpr const char* kBigBox = "bench_big";
constexpr const char* kLargeName = "/large.bin";

std::string env(const char* name) { return bench::requiredEnv(name, "bench/on_demand"); }

using bench::seconds;
using bench::statusKib;

// Runs `argv` (looked up in PATH) with its standard output counted in lines, as `| wc -l` would.
std::size_t runCountingLines(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    throw std::runtime_error("cannot run " + argv[0]);
  }
  std::size_t lines = 0;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    lines += static_cast<std::size_t>(std::count(buffer, buffer + got, '\n'));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return lines;
}

// `find DIR -type f`: the best of three runs after one to warm up, and the files it found.
struct Walk {
  double bestMs = 0;
  std::size_t files = 0;
};
Walk findFiles(const std::string& folder) {
  Walk walk;
  walk.files = runCountingLines({"find", folder, "-type", "f"});
  walk.bestMs = 1e300;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    const std::size_t files = runCountingLines({"find", folder, "-type", "f"});
    walk.bestMs = std::min(walk.bestMs, seconds(Clock::now() - start) * 1000);
    if (files != walk.files) throw std::runtime_error("find saw " + std::to_string(files) + " files, then " + std::to_string(walk.files));
  }
  return walk;
}

// Drops the kernel's page cache (clean pages only: written files are synced first); false where
// the sandbox refuses it.
bool dropPageCache() {
  ::sync();
  std::ofstream out("/proc/sys/vm/drop_caches");
  out << "3" << std::flush;
  return static_cast<bool>(out);
}

// Reads the whole file at `fd` from its start in 1 MiB reads; gives the bytes read.
std::int64_t readAll(int fd) {
  static std::vector<char> buffer(1 << 20);
  std::int64_t total = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::string("read failed: ") + std::strerror(errno));
    if (got == 0) return total;
    total += got;
  }
}

int openOrThrow(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

// Seconds to open `path` and read all of it; checks the size.
double timedRead(const std::string& path, std::int64_t size) {
  const auto start = Clock::now();
  const int fd = openOrThrow(path);
  const std::int64_t got = readAll(fd);
  ::close(fd);
  const double taken = seconds(Clock::now() - start);
  if (got != size) throw std::runtime_error(path + ": read " + std::to_string(got) + " bytes of " + std::to_string(size));
  return taken;
}

std::string sizeText(std::int64_t bytes) {
  if (bytes % (std::int64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  return std::to_string(bytes >> 20) + " MiB";
}

struct Bench {
  platform::Runtime runtime{4};
  sync::SyncEngine engine;
  platform::CallContext context;
  std::shared_ptr<sync::FuseBoxMounts> mounts;

  explicit Bench(const fs::path& dir)
      : engine(sync::EngineLocations{dir / "config" / ".sync", (dir / "Documents").string()}) {
    context.auth.data.accessToken = env("TESSARY_BENCH_TOKEN");
    context.auth.data.login = "bench";
    context.auth.data.isAuthenticated = true;
  }

  // The program's mounts, fetching as the program does: the url the internal tree records,
  // downloaded with the user's token.
  // `cacheLimit`: what the contents may take, when the default (a tenth of the disk) could drop
  // a content the bench still reads.
  void useMounts(std::optional<std::int64_t> cacheLimit = std::nullopt) {
    sync::FuseBoxMounts::Hooks hooks;
    hooks.cacheLimit = [cacheLimit] { return cacheLimit; };
    hooks.recordedUrl = [this](const std::string& externalId, std::int64_t id) -> std::optional<std::string> {
      const auto tree = engine.kept().internalTree(externalId);
      const sync::ResourceNode* node = tree ? tree->find(id) : nullptr;
      return node && node->url ? std::optional(*node->url) : std::nullopt;
    };
    hooks.download = [this](const std::string& externalId, const std::string& url, const std::string& destination) {
      engine.resources().getAttachment(url, destination, context, externalId);
    };
    hooks.fetchFailed = [](const std::string& externalId, const std::string& relativePath,
                           const sync::ContentFetchFailed& failure) {
      std::fprintf(stderr, "warning: fetch of %s in %s failed: %s\n", relativePath.c_str(), externalId.c_str(),
                   failure.what());
    };
    mounts = std::make_shared<sync::FuseBoxMounts>(std::move(hooks));
    engine.setBoxMounts(mounts);
  }

  void addBox(const std::string& box, sync::BoxStorage storage) {
    sync::BoxState state;
    state.name = box;
    state.status = sync::SyncStatus::IN_PROGRESS;
    engine.kept().putBox(box, state);
    if (storage == sync::BoxStorage::onDemand) engine.kept().setStorage(box, storage);
  }

  double pass(const std::string& box) {
    context.log = platform::LogContext{platform::make_process_id(box), "SyncControl"};
    const auto start = Clock::now();
    engine.control().forceBoxSync(box, context);
    engine.kept().flush();
    const double taken = seconds(Clock::now() - start);
    const auto state = engine.state().getBox(box);
    const std::size_t errors = engine.state().getBoxOperations(box).value_or(sync::BoxOperations{}).errorCount();
    if (!state || state->status != sync::SyncStatus::SYNCED || errors != 0) {
      std::fprintf(stderr, "warning: the pass of %s ended with status %d and %zu errors\n", box.c_str(),
                   state ? static_cast<int>(state->status) : -1, errors);
    }
    return taken;
  }

  ~Bench() {
    if (mounts) engine.mounts().unmountAll();
  }
};

void prepare(const fs::path& dir) {
  platform::env::write_environment();
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "Documents");
}

int figures(const fs::path& dir) {
  FILE* out = bench::figuresAside(dir / "engine-figures.log");
  auto report = [out](const char* line) {
    std::fprintf(out, "%s\n", line);
    std::fflush(out);
  };
  char line[512];
  prepare(dir);
  const std::int64_t largeBytes = std::stoll(env("TESSARY_BENCH_LARGE_BYTES"));
  Bench bench(dir);
  bench.useMounts(std::max(2 * largeBytes + (std::int64_t{256} << 20), sync::ContentCache::defaultLimitFor(dir.string())));

  // `find` over 10,000 placeholders through the mount, against the same tree on disk: the
  // backing folder itself, the very files the mount serves.
  bench.addBox(kTreeBox, sync::BoxStorage::onDemand);
  const double treePass = bench.pass(kTreeBox);
  const std::string visible = bench.engine.folders().visibleFolder(kTreeBox);
  const std::string backing = bench.engine.folders().backingFolder(kTreeBox);
  if (!bench.engine.mounts().mounted(kTreeBox)) throw std::runtime_error("bench_od is not mounted");
  std::fprintf(stderr, "bench_od synchronised on demand in %.1f s\n", treePass);
  const Walk onDemand = findFiles(visible);
  const Walk onDisk = findFiles(backing);
  if (onDemand.files != onDisk.files) throw std::runtime_error("the mount and the backing folder differ");
  std::snprintf(line, sizeof line, "find %zuk on demand: %.0f ms; same tree on disk: %.0f ms, ratio %.2f (target <= 2.0)",
                onDemand.files / 1000, onDemand.bestMs, onDisk.bestMs, onDemand.bestMs / onDisk.bestMs);
  report(line);

  // First reads: files no open fetched yet, each in its own folder, one after the other.
  std::vector<double> latencies;
  for (int top = 0; top < 10; ++top) {
    for (int sub = 0; sub < 5; ++sub) {
      const std::string path = visible + "/dir " + std::to_string(top) + "/sub " + std::to_string(sub) + "/file 5.txt";
      latencies.push_back(timedRead(path, 4096) * 1000);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  const double median = (latencies[latencies.size() / 2 - 1] + latencies[latencies.size() / 2]) / 2;
  std::snprintf(line, sizeof line, "first read 4 KB: median %.1f ms over %zu files (target <= 50 ms)", median,
                latencies.size());
  report(line);
  std::fprintf(stderr, "first read 4 KB: fastest %.1f ms, slowest %.1f ms\n", latencies.front(), latencies.back());

  // The large file: the engine's own download first (a pass of a box holding only it), then the
  // same bytes fetched by opening the placeholder of an on-demand box.
  bench.addBox(kFullBox, sync::BoxStorage::full);
  ::sync();
  const double engineDownload = bench.pass(kFullBox);
  const std::string downloaded = bench.engine.folders().boxFolder(kFullBox) + kLargeName;
  if (static_cast<std::int64_t>(fs::file_size(downloaded)) != largeBytes) throw std::runtime_error("bench_full: wrong size");

  bench.addBox(kLargeBox, sync::BoxStorage::onDemand);
  bench.pass(kLargeBox);
  const std::string largeVisible = bench.engine.folders().visibleFolder(kLargeBox) + kLargeName;
  const std::string largeBacking = bench.engine.folders().backingFolder(kLargeBox) + kLargeName;
  const std::optional<sync::PlaceholderMark> mark = sync::readPlaceholder(largeBacking);
  if (!mark) throw std::runtime_error("bench_large's file is not a placeholder");
  const std::string cacheFile =
      (fs::path(bench.engine.folders().backingFolder(kLargeBox)).parent_path() / "content" / sync::ContentCache::keyOf(*mark))
          .string();
  ::sync();
  const auto openStart = Clock::now();
  const int fd = openOrThrow(largeVisible);  // returns once the content is fetched
  const double fetch = seconds(Clock::now() - openStart);
  ::close(fd);
  if (static_cast<std::int64_t>(fs::file_size(cacheFile)) != largeBytes) throw std::runtime_error("the cache file has the wrong size");

  // Reading the fetched file: through the mount against the cache file the mount reads from.
  const bool cold = dropPageCache();
  double throughMount = 0;
  double fromCache = 0;
  if (cold) {
    throughMount = timedRead(largeVisible, largeBytes);
    dropPageCache();
    fromCache = timedRead(cacheFile, largeBytes);
  }
  // Warm: each read twice, the second timed (the only figures where the cache cannot be dropped).
  timedRead(largeVisible, largeBytes);
  const double warmMount = timedRead(largeVisible, largeBytes);
  timedRead(cacheFile, largeBytes);
  const double warmCache = timedRead(cacheFile, largeBytes);
  if (!cold) {
    throughMount = warmMount;
    fromCache = warmCache;
  }
  const std::string size = sizeText(largeBytes);
  std::snprintf(line, sizeof line,
                "read %s downloaded: %.2f s through the mount, %.2f s from the cache file, ratio %.2f (target >= 0.8; %s)",
                size.c_str(), throughMount, fromCache, fromCache / throughMount,
                cold ? "page cache dropped before each read" : "warm cache: read twice, the second timed");
  report(line);
  std::fprintf(stderr, "read %s warm: %.2f s through the mount, %.2f s from the cache file, ratio %.2f\n", size.c_str(),
               warmMount, warmCache, warmCache / warmMount);
  std::snprintf(line, sizeof line, "fetch %s by opening: %.2f s; the engine's own download: %.2f s, ratio %.2f (target >= 0.9)",
                size.c_str(), fetch, engineDownload, engineDownload / fetch);
  report(line);
  return 0;
}

int downloadBig(const fs::path& dir) {
  FILE* out = bench::figuresAside(dir / "engine-download-big.log");
  prepare(dir);
  Bench bench(dir);
  bench.addBox(kBigBox, sync::BoxStorage::onDemand);
  const double taken = bench.pass(kBigBox);
  std::fprintf(stderr, "bench_big synchronised on demand (nothing mounted) in %.1f s\n", taken);
  std::fflush(out);
  return 0;
}

int mountBig(const fs::path& dir) {
  FILE* out = bench::figuresAside(dir / "engine-mount-big.log");
  prepare(dir);
  Bench bench(dir);
  if (!bench.engine.kept().loadStored()) throw std::runtime_error("no store file: run --download-big first");
  bench.useMounts();
  const long before = statusKib("VmRSS:");
  const auto start = Clock::now();
  bench.engine.mounts().mount(kBigBox);
  const double mountMs = seconds(Clock::now() - start) * 1000;
  const long mounted = statusKib("VmRSS:");
  // Every item looked up and its attributes asked, as a file manager's walk does.
  const auto walkStart = Clock::now();
  const std::size_t items =
      runCountingLines({"find", bench.engine.folders().visibleFolder(kBigBox), "-printf", "%s %M\n"});
  const double walkSeconds = seconds(Clock::now() - walkStart);
  const long after = statusKib("VmRSS:");
  const long expected = std::stol(env("TESSARY_BENCH_BIG_FILES"));
  std::fprintf(stderr,
               "bench_big: mounted in %.0f ms (RSS %.1f MB -> %.1f MB), walked %zu items in %.1f s (RSS %.1f MB)\n",
               mountMs, before / 1024.0, mounted / 1024.0, items, walkSeconds, after / 1024.0);
  const std::string count = expected % 1000 == 0 ? std::to_string(expected / 1000) + "k" : std::to_string(expected);
  std::fprintf(out, "mounted %s box: RSS +%.1f MB (target <= 30 MB)\n", count.c_str(), (after - before) / 1024.0);
  std::fflush(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) try {
  const std::string mode = argc == 2 ? argv[1] : "";
  const fs::path dir = env("TESSARY_BENCH_DIR");
  if (mode == "--figures") return figures(dir);
  if (mode == "--download-big") return downloadBig(dir);
  if (mode == "--mount-big") return mountBig(dir);
  std::fprintf(stderr, "usage: %s --figures | --download-big | --mount-big (see bench/on_demand)\n", argv[0]);
  return 2;
} catch (const std::exception& error) {
  std::fprintf(stderr, "on-demand bench failed: %s\n", error.what());
  return 1;
}
