// Full passes of the engine through the local stack (bench/full_pass starts it and builds the
// platform side): a first download of 10,000 files of 4 KB in 1,000 folders, a pass with nothing
// to do right after, and a first upload of as many local files; the two transfers are set
// against a curl loop that makes the same requests on one kept-alive connection.
//
// Environment (set by bench/full_pass): TESSARY_BENCH_TOKEN (the bench user's access token),
// TESSARY_BENCH_DIR (a fresh folder for Documents, the store and scratch files),
// TESSARY_BENCH_ACCESS_LOG (nginx's access log), TESSARY_BENCH_CA_FILE (the stack's authority),
// TESSARY_BENCH_TOP_FOLDERS (10; fewer only to check the script quickly).
// Boxes: bench_down (filled), bench_up and bench_up_loop (empty). Figures go to standard output,
// one line each; the engine's log goes to TESSARY_BENCH_DIR/engine.log.
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/curl_loop.hpp"
#include "bench/support/process_figures.hpp"
#include "core/platform/api_client.hpp"
#include "core/platform/call_context.hpp"
#include "core/platform/env.hpp"
#include "core/platform/runtime.hpp"
#include "core/sync/state/box_state.hpp"
#include "core/sync/control/sync_engine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessary;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kSubFolders = 99;      // per top folder: 10 + 990 = 1,000 folders
constexpr int kFilesPerFolder = 10;  // in each sub folder: 9,900 files ...
constexpr int kTopFiles = 10;        // ... and 10 in each top folder: 10,000
constexpr std::size_t kFileSize = 4096;

constexpr const char* kDownloadBox = "bench_down";
constexpr const char* kUploadBox = "bench_up";
constexpr const char* kLoopBox = "bench_up_loop";

std::string env(const char* name) { return bench::requiredEnv(name, "bench/full_pass"); }

// Times a thread of this process went to sleep and was woken again (a wait for the network or
// for another thread): on a virtual machine each costs as much CPU as a small request's bytes.
long wakeUps() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

using bench::CurlLoop;
using bench::lineCount;
using bench::seconds;
using bench::statusKib;

// Every folder of the layout, parents first, and every file with its folder.
struct Layout {
  std::vector<std::string> folders;                         // "/dir 3/sub 41"
  std::vector<std::pair<std::string, std::string>> files;   // folder, file name
};

Layout layout(int topFolders) {
  Layout result;
  for (int t = 0; t < topFolders; ++t) {
    const std::string top = "/dir " + std::to_string(t);
    result.folders.push_back(top);
    for (int f = 0; f < kTopFiles; ++f) result.files.emplace_back(top, "file " + std::to_string(f) + ".txt");
    for (int s = 0; s < kSubFolders; ++s) {
      const std::string sub = top + "/sub " + std::to_string(s);
      result.folders.push_back(sub);
      for (int f = 0; f < kFilesPerFolder; ++f) result.files.emplace_back(sub, "file " + std::to_string(f) + ".txt");
    }
  }
  return result;
}

struct Engine {
  platform::Runtime runtime{4};
  sync::SyncEngine engine;
  platform::CallContext context;

  Engine(const fs::path& dir, const std::string& token)
      : engine(sync::EngineLocations{dir / "config" / ".sync", (dir / "Documents").string()}) {
    context.auth.data.accessToken = token;
    context.auth.data.login = "bench";
    context.auth.data.isAuthenticated = true;
  }

  void addBox(const std::string& box, const std::string& name) {
    sync::BoxState state;
    state.name = name;
    state.status = sync::SyncStatus::IN_PROGRESS;
    engine.kept().putBox(box, state);
  }

  struct Pass {
    double seconds = 0;
    std::size_t storeWrites = 0;
  };
  Pass pass(const std::string& box) {
    context.log = platform::LogContext{platform::make_process_id(box), "SyncControl"};
    const std::size_t writes = engine.store().writeCount();
    const auto start = Clock::now();
    engine.control().forceBoxSync(box, context);
    engine.kept().flush();
    Pass result{seconds(Clock::now() - start), engine.store().writeCount() - writes};
    const auto state = engine.state().getBox(box);
    const std::size_t errors = engine.state().getBoxOperations(box).value_or(sync::BoxOperations{}).errorCount();
    if (!state || state->status != sync::SyncStatus::SYNCED || errors != 0) {
      std::fprintf(stderr, "warning: the pass of %s ended with status %d and %zu errors\n", box.c_str(),
                   state ? static_cast<int>(state->status) : -1, errors);
    }
    return result;
  }

};

// 4 KB that differ from file to file.
std::string contentOf(std::size_t index) {
  std::string content(kFileSize, '\0');
  std::mt19937_64 generator(index + 1);
  for (std::size_t i = 0; i < content.size(); i += 8) {
    const auto value = generator();
    std::memcpy(content.data() + i, &value, 8);
  }
  return content;
}

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main() try {
  const fs::path dir = env("TESSARY_BENCH_DIR");
  const std::string token = env("TESSARY_BENCH_TOKEN");
  const std::string accessLog = env("TESSARY_BENCH_ACCESS_LOG");
  const std::string caFile = env("TESSARY_BENCH_CA_FILE");

  // The engine logs every task to standard output: that goes to a file, the figures stay here.
  FILE* figures = bench::figuresAside(dir / "engine.log");
  auto report = [figures](const std::string& line) {
    std::fprintf(figures, "%s\n", line.c_str());
    std::fflush(figures);
  };
  char line[512];

  platform::env::write_environment();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string api = platform::ApiSettings::from_environment().apiBaseUrl;
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "Documents");
  Engine engine(dir, token);
  const char* top = std::getenv("TESSARY_BENCH_TOP_FOLDERS");
  const Layout shape = layout(top ? std::atoi(top) : 10);

  // First download.
  engine.addBox(kDownloadBox, "Bench Download");
  std::size_t requests = lineCount(accessLog);
  double cpu = bench::cpuSeconds();
  long wakes = wakeUps();
  const Engine::Pass download = engine.pass(kDownloadBox);
  const double downloadCpu = bench::cpuSeconds() - cpu;
  const long downloadWakes = wakeUps() - wakes;
  const std::size_t downloadRequests = lineCount(accessLog) - requests;
  std::vector<std::string> urls;
  engine.engine.kept().internalTree(kDownloadBox)->walk([&](const sync::ResourceNode& node) {
    if (!node.isDir() && node.url) urls.push_back(*node.url);
    return true;
  });
  double downloadLoop = 0;
  double loopCpu = 0;
  long loopWakes = 0;
  {
    fs::create_directories(dir / "loop");
    CurlLoop loop(caFile, token);
    const auto start = Clock::now();
    cpu = bench::cpuSeconds();
    wakes = wakeUps();
    for (std::size_t i = 0; i < urls.size(); ++i) loop.download(urls[i], dir / "loop" / std::to_string(i));
    downloadLoop = seconds(Clock::now() - start);
    loopCpu = bench::cpuSeconds() - cpu;
    loopWakes = wakeUps() - wakes;
  }
  std::snprintf(line, sizeof line, "download 10k: %.0f files/s, pass %.1f s, curl loop %.1f s, ratio %.2f, store writes %zu",
                static_cast<double>(urls.size()) / download.seconds, download.seconds, downloadLoop,
                download.seconds / downloadLoop, download.storeWrites);
  report(line);
  // Client and stack share the machine's cores: the CPU the client spends is what the stack
  // cannot use, so it is shown beside the one of the curl loop.
  std::fprintf(stderr,
               "download: %zu files, %zu requests in the pass, client CPU %.1f s, %ld wake-ups (curl loop %.1f s, %ld)\n",
               urls.size(), downloadRequests, downloadCpu, downloadWakes, loopCpu, loopWakes);

  // The same box again, nothing changed on either side.
  requests = lineCount(accessLog);
  std::ofstream("/proc/self/clear_refs") << "5";
  const Engine::Pass noChange = engine.pass(kDownloadBox);
  const long peakKib = statusKib("VmHWM:");
  const std::size_t noChangeRequests = lineCount(accessLog) - requests;
  std::snprintf(line, sizeof line,
                "no-change pass: %zu files, %zu folders, %.0f ms, %zu requests, peak RSS %.0f MB, store writes %zu",
                shape.files.size(), shape.folders.size(), noChange.seconds * 1000, noChangeRequests,
                static_cast<double>(peakKib) / 1024, noChange.storeWrites);
  report(line);

  // First upload: the files written into a new box's folder, then one pass.
  engine.addBox(kUploadBox, "Bench Upload");
  const fs::path uploadFolder = engine.engine.folders().boxFolder(kUploadBox);
  for (const auto& folder : shape.folders) fs::create_directories(uploadFolder.string() + folder);
  for (std::size_t i = 0; i < shape.files.size(); ++i) {
    writeFile(uploadFolder.string() + shape.files[i].first + "/" + shape.files[i].second, contentOf(i));
  }
  requests = lineCount(accessLog);
  const Engine::Pass upload = engine.pass(kUploadBox);
  const std::size_t uploadRequests = lineCount(accessLog) - requests;

  // The loop: the folders, then per file the content and the resource, into another box.
  double uploadLoop = 0;
  {
    CurlLoop loop(caFile, token);
    std::map<std::string, std::string> folderIds;  // path -> id
    const auto start = Clock::now();
    for (const auto& folder : shape.folders) {
      const auto slash = folder.rfind('/');
      json body = {{"ext", ""}, {"name", folder.substr(slash + 1)}, {"type", 1}};
      if (slash != 0) body["parent_id"] = folderIds.at(folder.substr(0, slash));
      folderIds[folder] = std::to_string(loop.postJson(api + "/spheres/" + kLoopBox + "/boxresources", body).at("id").get<long long>());
    }
    for (std::size_t i = 0; i < shape.files.size(); ++i) {
      const auto& [folder, name] = shape.files[i];
      std::ifstream in(uploadFolder.string() + folder + "/" + name, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const json stored = loop.postUpload(api + "/upload/box_resource", {{"sphere_id", kLoopBox}, {"parent_id", ""}}, name, content);
      const std::string stem = name.substr(0, name.rfind('.'));
      loop.postJson(api + "/spheres/" + kLoopBox + "/boxresources",
                    {{"ext", "txt"}, {"name", stem}, {"type", 2}, {"parent_id", folderIds.at(folder)},
                     {"url", stored.at("url")}, {"cloudfile_id", std::to_string(stored.at("id").get<long long>())}});
    }
    uploadLoop = seconds(Clock::now() - start);
  }
  std::snprintf(line, sizeof line, "upload 10k: %.0f files/s, pass %.1f s, curl loop %.1f s, ratio %.2f, store writes %zu",
                static_cast<double>(shape.files.size()) / upload.seconds, upload.seconds, uploadLoop,
                upload.seconds / uploadLoop, upload.storeWrites);
  report(line);
  std::fprintf(stderr, "upload: %zu files, %zu requests in the pass\n", shape.files.size(), uploadRequests);
  curl_global_cleanup();
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "full pass bench failed: %s\n", error.what());
  return 1;
}
