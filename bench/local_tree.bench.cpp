// The local tree of a large box folder. bench/local_tree drives it:
//   --generate BOX_FOLDER TOP SUB FILES   TOP folders, each with SUB folders of FILES files
//   --scan DOCUMENTS EXTERNAL_ID NAME RUNS  builds the box's local tree RUNS times against an
//                                          internal tree that knows every item (a pass with
//                                          nothing changed) and prints "ITEMS BEST_MS"
// Without arguments, Google Benchmark times the scan of a small generated box.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/sync/local/box_folders.hpp"
#include "core/sync/local/local_scan.hpp"
#include "core/sync/local/local_tree.hpp"
#include "core/sync/state/sync_state.hpp"
#include "core/sync/state/internal_tree.hpp"

namespace {

using namespace tessary::sync;
using Clock = std::chrono::steady_clock;

int generate(const std::string& box, int top, int sub, int files) {
  std::filesystem::create_directories(box);
  const std::string content = "bench content\n";
  for (int t = 0; t < top; ++t) {
    const std::string top_folder = box + "/folder " + std::to_string(t);
    ::mkdir(top_folder.c_str(), 0755);
    for (int s = 0; s < sub; ++s) {
      const std::string folder = top_folder + "/sub " + std::to_string(s);
      ::mkdir(folder.c_str(), 0755);
      for (int f = 0; f < files; ++f) {
        const std::string file = folder + "/document " + std::to_string(f) + ".pdf";
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0) return 1;
        if (::write(fd, content.data(), content.size()) < 0) return 1;
        ::close(fd);
      }
    }
  }
  return 0;
}

// The internal tree a finished pass leaves: every local item known by its local identity.
ResourceTree knownInternalTree(const std::string& externalId, const std::vector<LocalEntry>& entries) {
  auto local = buildLocalTree(externalId, entries, ResourceTree());
  return ResourceTree::fromTree(local.toArray(), TreeType::Internal);
}

int scan(const std::string& documents, const std::string& externalId, const std::string& name, int runs) {
  SyncState state;
  BoxState box;
  box.name = name;
  state.setBox(externalId, box);
  BoxFolders folders([&state](const std::string& id) { return state.boxName(id); }, documents);
  const std::string root = folders.boxFolder(externalId);
  state.updateBox(externalId, [&](BoxState& b) { b.tree = knownInternalTree(externalId, buildEntries(root)); });
  InternalTree internal(state);
  const ResourceTree known = *internal.snapshotInternalTree(externalId);

  double best = 1e18;
  std::size_t items = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    const auto local = buildLocalTree(externalId, buildEntries(root), known);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    items = local.size();
    best = std::min(best, ms);
  }
  std::printf("%zu %.1f\n", items, best);
  return 0;
}

void BM_BuildLocalTree(benchmark::State& state) {
  const auto base = std::filesystem::temp_directory_path() / ("local-bench-" + std::to_string(::getpid()));
  const std::string box = (base / "box").string();
  generate(box, 10, 10, 10);
  const auto entries = buildEntries(box);
  const auto known = knownInternalTree("bench", entries);
  for (auto _ : state) benchmark::DoNotOptimize(buildLocalTree("bench", buildEntries(box), known));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
  std::filesystem::remove_all(base);
}
BENCHMARK(BM_BuildLocalTree)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--generate" && argc == 6) return generate(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]));
  if (mode == "--scan" && argc == 6) return scan(argv[2], argv[3], argv[4], std::stoi(argv[5]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
