// Resource tree operations at the size of a large box. `--summary` prints the figures the
// issue asks for on one line each; without it, Google Benchmark runs the micro benchmarks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>

#include "core/sync/state/internal_tree.hpp"
#include "core/sync/model/resource_tree.hpp"
#include "core/sync/state/sync_state.hpp"
#include "core/sync/state/sync_store.hpp"
#include "core/sync/model/resource_node_json.hpp"

namespace {

using namespace tessary::sync;
using Clock = std::chrono::steady_clock;

// Ids follow from these two counts: folders take 1 to 1000 and files 1001 to 100,000. changes()
// and the benchmarks look nodes up by such ids, so another numbering in platformList() must be
// carried over to them.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 99;  // 1000 + 99,000 = 100,000 nodes

// A platform-like flat list: folders first, then their files; shared sphere and owner values.
std::vector<ResourceNode> platformList() {
  KeptJsonPool pool;
  const nlohmann::json sphere = {{"external_id", "bench1"}, {"logo", "https://localhost/logo.png"},
                                 {"color_theme", {{"hexa", "#123456"}, {"hexa_links", "#abcdef"}, {"hexa_textButton", "#fff"}}},
                                 {"description", "A box for benchmarks"}, {"name", "Bench"}};
  std::vector<ResourceNode> list;
  list.reserve(kFolders * (kFilesPerFolder + 1));
  std::int64_t id = 1;
  for (int f = 0; f < kFolders; ++f) {
    list.push_back(resourceNodeFromJson({{"id", id}, {"parent_id", nullptr}, {"name", "folder " + std::to_string(f)},
                                         {"ext", ""}, {"type", 1}, {"sphere", sphere},
                                         {"owner", {{"login", "ann"}, {"avatar", ""}, {"fullName", "Ann"}}}},
                                        &pool));
    // The offset keeps local ids clear of the platform ids, which end at 100,000: node 1 gets
    // 10,000,001.
    list.back().localId = id + 10'000'000;
    ++id;
  }
  for (int f = 0; f < kFolders; ++f) {
    for (int n = 0; n < kFilesPerFolder; ++n, ++id) {
      // Folder f was given id f + 1 above, so the parent exists: the files of f = 0 are 1001 to
      // 1099, all under folder 1.
      list.push_back(resourceNodeFromJson(
          {{"id", id}, {"parent_id", f + 1}, {"name", "document " + std::to_string(n)}, {"ext", "pdf"}, {"type", 2},
           {"size", 1000 + n}, {"cloudfile_id", "cf" + std::to_string(id)},
           {"url", "https://localhost:8443/api/files/" + std::to_string(id)}, {"sphere", sphere},
           {"owner", {{"login", "ann"}, {"avatar", ""}, {"fullName", "Ann"}}}, {"is_bookmarked", false}},
          &pool));
      list.back().localId = id + 10'000'000;
      // Equal to the "size" given above, so the local and the platform size agree for each file.
      list.back().localSize = 1000 + n;
    }
  }
  return list;
}

// 10,000 changes a pass's tasks would make: renames and size changes, one in ten a move.
std::vector<ResourceNode> changes(const ResourceTree& tree, int count) {
  // The fixed seed draws the same files on every run, which keeps timings comparable between runs.
  std::mt19937 random(7);
  std::vector<ResourceNode> result;
  result.reserve(count);
  const std::int64_t first_file = kFolders + 1;
  const std::int64_t last_file = kFolders * (kFilesPerFolder + 1);
  for (int i = 0; i < count; ++i) {
    // The result of find is dereferenced unchecked, so the tree must hold all ids of
    // platformList(). Nodes are copied and the tree stays as it was: a file drawn twice gives
    // "document 5-v2" both times, not "-v2-v2".
    ResourceNode node = *tree.find(std::uniform_int_distribution<std::int64_t>(first_file, last_file)(random));
    node.name += "-v2";
    node.size += 1;
    // With 10,000 changes this gives 1000 new parents; the draw can hit the folder the file is
    // already in.
    if (i % 10 == 0) node.parent_id = std::uniform_int_distribution<std::int64_t>(1, kFolders)(random);
    result.push_back(std::move(node));
  }
  return result;
}

// The second field of statm is the resident size in pages: with 4096-byte pages, 1000 pages give
// 4000 KB. An unreadable file gives 0.
long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int summary() {
  const long before_kb = residentKb();
  auto list = platformList();
  // The clock starts once the list exists, so the build time leaves out making the JSON nodes. The
  // memory difference started earlier and also counts what the list left resident.
  auto start = Clock::now();
  auto tree = ResourceTree::fromList(std::move(list));
  const double build_ms = msSince(start);
  const long tree_kb = residentKb() - before_kb;

  const auto updates = changes(tree, 10'000);
  start = Clock::now();
  for (const auto& node : updates) tree.update(node);
  const double update_ms = msSince(start);

  // The same changes through the engine's path: the box state, its lock and the store file
  // (coalesced writes of the whole 100k-node box run meanwhile on a worker).
  const auto folder = std::filesystem::temp_directory_path() / ("tree-bench-" + std::to_string(::getpid()));
  // These outlive the block below, whose end destroys the state, the store and the pool before the
  // file is measured.
  double state_ms = 0;
  double flush_ms = 0;
  std::size_t writes = 0;
  {
    // Declaration order matters: the store uses the pool's executor and the state points to the
    // store, so destruction in reverse order takes each user down before what it uses.
    asio::thread_pool pool(1);
    SyncStore store(folder / ".sync", pool.get_executor());
    SyncState state(&store);
    BoxState box;
    box.name = "Bench";
    // A fresh tree, since the first one already took the updates; both timings thus start from the
    // same content.
    box.tree = ResourceTree::fromList(platformList());
    state.setBox("bench1", std::move(box));
    InternalTree internal(state);
    start = Clock::now();
    for (const auto& node : updates) internal.updateResource(node);
    state_ms = msSince(start);
    start = Clock::now();
    state.flush();
    flush_ms = msSince(start);
    writes = store.writeCount();
    // Waits for the worker to finish its outstanding work while the store still exists.
    pool.join();
  }
  const auto file_size = std::filesystem::file_size(folder / ".sync");
  std::filesystem::remove_all(folder);

  // Linux gives ru_maxrss in KB. It is the peak of the whole process, so the second tree and the
  // store's work count too.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("tree build: %zu nodes, %.0f ms, %.1f MB resident\n", tree.size(), build_ms, tree_kb / 1024.0);
  std::printf("tree updates: 10000 single updates on %zu nodes, %.1f ms\n", tree.size(), update_ms);
  std::printf("state updates: 10000 updateResource with the store attached, %.0f ms; final flush %.0f ms; "
              "%zu file writes of %.1f MB\n",
              state_ms, flush_ms, writes, file_size / 1048576.0);
  std::printf("peak RSS: %.1f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}

void BM_FromList(benchmark::State& state) {
  const auto list = platformList();
  // The list must survive for the next iteration, so it is passed without the move that summary()
  // uses.
  for (auto _ : state) benchmark::DoNotOptimize(ResourceTree::fromList(list));
}
BENCHMARK(BM_FromList)->Unit(benchmark::kMillisecond);

void BM_SingleUpdate(benchmark::State& state) {
  auto tree = ResourceTree::fromList(platformList());
  const auto updates = changes(tree, 10'000);
  std::size_t i = 0;
  // The index wraps after 10,000 updates; from the second round on, a file drawn only once
  // receives values it already has.
  for (auto _ : state) benchmark::DoNotOptimize(tree.update(updates[i++ % updates.size()]));
}
BENCHMARK(BM_SingleUpdate);

void BM_FolderRename(benchmark::State& state) {
  auto tree = ResourceTree::fromList(platformList());
  ResourceNode folder = *tree.find(500);
  int n = 0;
  for (auto _ : state) {
    // The counter makes each name new, so no iteration repeats the name before it. Folder 500
    // holds 99 files.
    folder.name = "renamed " + std::to_string(n++);
    benchmark::DoNotOptimize(tree.update(folder));
  }
}
BENCHMARK(BM_FolderRename);

void BM_AddRemove(benchmark::State& state) {
  auto tree = ResourceTree::fromList(platformList());
  ResourceNode extra = *tree.find(2000);
  // An id far above 100,000 is not in the tree yet. Each iteration removes what it added, so the
  // tree stays at 100,000 nodes.
  extra.id = 5'000'000;
  for (auto _ : state) {
    tree.add(extra);
    tree.remove(extra);
  }
}
BENCHMARK(BM_AddRemove);

void BM_SerializeBox(benchmark::State& state) {
  BoxState box;
  box.tree = ResourceTree::fromList(platformList());
  std::string out;  // reused, as the store reuses its buffer
  for (auto _ : state) {
    // appendJson adds to the end, so without this the text would grow with every iteration.
    out.clear();
    appendJson(out, box);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SerializeBox)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Checked before Google Benchmark parses the arguments, and only in first place; with --summary
  // no micro benchmark runs.
  if (argc > 1 && std::string(argv[1]) == "--summary") return summary();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
