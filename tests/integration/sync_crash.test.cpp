// A pass killed at any point converges: the program runs one full pass in a process of its own
// (tessary-sync-once), the test kills it with SIGKILL part-way, starts it again and kills it
// again further on; then a normal pass on the same store file and box folder must leave both
// sides equal, nothing duplicated or deleted on the platform, no conflicts, and no
// half-downloaded file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "integration/support/engine_fixture.hpp"
#include "core/sync/model/resource_node_json.hpp"

extern char** environ;

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A first download or upload: 300 files in 20 folders.
constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 15;
// Changes to an agreed box (which costs a first pass to reach): 144 files in 12 folders.
constexpr int kChangedFolders = 12;
constexpr int kChangedFilesPerFolder = 12;

// Where the program is killed, one run after the other, as fractions of the pass's items done
// on the receiving side: each run continues from what the previous one left, then a normal pass
// finishes the work.
const double kKillPoints[] = {0.1, 0.5, 0.9};

std::string folderPath(int folder) {
  char name[32];
  std::snprintf(name, sizeof name, "/Folder %02d", folder);
  return name;
}

std::string fileName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "note %03d", index);
  return name;
}

// Small contents of different sizes, each unique.
std::string contentOf(int index, const std::string& flavour = "first") {
  return flavour + " content of file " + std::to_string(index) + "\n" + std::string(40 + (index * 37) % 500, 'a' + index % 26);
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// How many entries of `target` the other side already has identically, as a fraction of the
// entries that differed when the pass started.
double doneFraction(const TreeSummary& target, const TreeSummary& start, const TreeSummary& now) {
  std::size_t toDo = 0, done = 0;
  for (const auto& [path, item] : target) {
    const auto before = start.find(path);
    if (before != start.end() && before->second == item) continue;
    ++toDo;
    const auto current = now.find(path);
    if (current != now.end() && current->second == item) ++done;
  }
  return toDo == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(toDo);
}

struct ToolRun {
  bool killed = false;       // still running when the kill point came
  double doneAtKill = 0;     // progress seen at the kill
  int exitStatus = -1;       // when it ended on its own
  std::string output;        // its standard output and the end of its log
};

class Crash : public EngineTest {
 protected:
  static fs::path tool() { return fs::path(TESSARY_BINARY_DIR) / "tests" / "tools" / "tessary-sync-once"; }

  // Starts the program's pass in its own process on the fixture's store file and Documents,
  // and kills it once `progress` reaches `killPoint`. The fixture's engine stays idle
  // meanwhile (its pending store writes flushed first, so it never writes over the tool's).
  ToolRun runToolUntil(double killPoint, const std::function<double()>& progress) {
    engine_->kept().flush();
    const fs::path tokenFile = home_ / "token";
    {
      const std::string& token = *context_.auth.data.accessToken;
      const int fd = ::open(tokenFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, token.data(), token.size()) != static_cast<ssize_t>(token.size())) {
        throw std::runtime_error("cannot write " + tokenFile.string());
      }
      ::close(fd);
    }
    const fs::path out = home_ / "tool.out", err = home_ / "tool.err";

    const std::vector<std::string> arguments = {tool().string(),
                                                "--documents", (home_ / "Documents").string(),
                                                "--store", (home_ / "config" / ".sync").string(),
                                                "--box", kBox,
                                                "--name", kBoxName,
                                                "--token-file", tokenFile.string(),
                                                "--login", "demo"};
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + tool().string() + ": " + std::strerror(spawned));

    ToolRun run;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int status = 0;
    for (;;) {
      // Another process's progress can only be looked at: a short sleep between looks.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      const double done = progress();
      if (done >= killPoint || Clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        run.doneAtKill = done;
        if (!run.killed) run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    const std::string log = readAll(err);
    run.output = readAll(out) + "\n... " + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    return run;
  }

  // Runs the program once per kill point, killing each run at its point. A run that ends on
  // its own before its point must have finished the work cleanly; the later points are moot.
  void crashAtEachKillPoint(const std::function<double()>& progress) {
    for (const double point : kKillPoints) {
      const ToolRun run = runToolUntil(point, progress);
      if (run.killed) {
        EXPECT_GE(run.doneAtKill, point);
        continue;
      }
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      EXPECT_NE(run.output.find("\"status\":\"SYNCED\""), std::string::npos)
          << "a pass after a kill ended before " << point << " of the work, not synchronised:\n" << run.output;
      break;
    }
  }

  // The fault that stretches the pass, so that each kill point lands while it runs.
  void slowDown(const char* method, const char* pathPrefix) {
    fault({{"method", method}, {"path_prefix", pathPrefix}, {"count", -1}, {"delay_ms", 5}});
  }

  // The recovery: the program started again on the same files, one normal pass.
  void recover() {
    stack_->admin("DELETE", "/faults");
    restartEngine();
    syncOnce();
  }

  std::size_t platformItems() const {
    return stack_->admin("GET", std::string("/spheres/") + kBox + "/tree").at("items").size();
  }

  // Names a download writes to before its content is complete.
  std::vector<std::string> leftoverDownloads() const {
    // Also called while the program writes the folder: entries may vanish under the walk.
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(boxFolder(), error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(".~lock.tessary-", 0) == 0) found.push_back(it->path().string());
    }
    return found;
  }

  void expectConverged(const TreeSummary& expectedPlatform, std::size_t expectedItems) {
    const TreeSummary platform = platformTree();
    EXPECT_EQ(differences(expectedPlatform, platform), "") << "the platform, against what it held before the passes";
    EXPECT_EQ(platformItems(), expectedItems) << "the platform gained or lost items";
    EXPECT_EQ(differences(platform, localTree()), "") << "the box folder, against the platform";
    const auto operations = boxOperations();
    EXPECT_TRUE(operations.conflicted.empty()) << sync::toJson(operations).dump(1);
    EXPECT_EQ(operations.errorCount(), 0u) << sync::toJson(operations).dump(1);
    EXPECT_EQ(box().status, sync::SyncStatus::SYNCED);
    EXPECT_EQ(leftoverDownloads(), std::vector<std::string>{});
  }

  // Files in folders on the platform, as alice; their ids in order.
  std::vector<std::int64_t> makeRemoteBox(int folders, int filesPerFolder) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < folders * filesPerFolder; ++i) {
      ids.push_back(remoteFile(folderPath(i / filesPerFolder) + "/" + fileName(i) + ".txt", contentOf(i)));
    }
    return ids;
  }
};

TEST_F(Crash, FirstDownloadKilledRepeatedlyConvergesWithoutDuplicates) {
  makeRemoteBox(kFolders, kFilesPerFolder);
  const TreeSummary platform = platformTree();
  const std::size_t items = platformItems();
  ASSERT_EQ(items, static_cast<std::size_t>(kFolders * (kFilesPerFolder + 1)));
  slowDown("GET", "/files");

  // Each kill lands while a file is being downloaded (its temporary file exists).
  crashAtEachKillPoint([&] { return leftoverDownloads().empty() ? 0.0 : doneFraction(platform, {}, localTree()); });

  recover();
  expectConverged(platform, items);
}

TEST_F(Crash, FirstUploadKilledRepeatedlyLeavesEachFileOnceOnThePlatform) {
  for (int i = 0; i < kFolders * kFilesPerFolder; ++i) {
    writeLocal(folderPath(i / kFilesPerFolder) + "/" + fileName(i) + ".txt", contentOf(i));
  }
  const TreeSummary local = localTree();
  ASSERT_EQ(local.size(), static_cast<std::size_t>(kFolders * (kFilesPerFolder + 1)));
  slowDown("POST", "/api/upload/box_resource");

  crashAtEachKillPoint([&] { return doneFraction(local, {}, platformTree()); });

  recover();
  expectConverged(local, local.size());
  for (int i = 0; i < kFolders * kFilesPerFolder; i += 37) {
    EXPECT_EQ(readLocal(folderPath(i / kFilesPerFolder) + "/" + fileName(i) + ".txt"), contentOf(i));
  }
}

TEST_F(Crash, PassApplyingRemoteRenamesMovesAndEditsKilledRepeatedlyConverges) {
  const std::vector<std::int64_t> ids = makeRemoteBox(kChangedFolders, kChangedFilesPerFolder);
  syncOnce();
  ASSERT_EQ(localTree(), platformTree());
  const TreeSummary synced = localTree();

  // Another user reorganises most of the box: a quarter renamed, a quarter moved to the next
  // folder, a quarter with new content of another size, and one folder renamed.
  for (int i = 0; i < kChangedFolders * kChangedFilesPerFolder; ++i) {
    const int folder = i / kChangedFilesPerFolder;
    switch (i % 4) {
      case 0: remoteRename(ids[i], "renamed " + std::to_string(i)); break;
      case 1: remoteMove(ids[i], folderPath((folder + 1) % kChangedFolders)); break;
      case 2: remoteContent(ids[i], contentOf(i, "second, longer")); break;
      default: break;
    }
  }
  remoteRename(remoteId(folderPath(kChangedFolders - 1)), "Folder renamed");
  const TreeSummary platform = platformTree();
  const std::size_t items = platformItems();
  ASSERT_EQ(items, synced.size());
  slowDown("GET", "/files");
  slowDown("GET", "/api/boxresources/");

  crashAtEachKillPoint([&] { return doneFraction(platform, synced, localTree()); });

  recover();
  expectConverged(platform, items);
}

// Downloads killed before their records were stored, then another user moves and renames the
// files while the program is down: the local copies hold the platform's bytes, so the next pass
// takes the moves without a conflict and without sending the old places up again.
TEST_F(Crash, DownloadsKilledBeforeTheirRecordThenMovedOnThePlatformConverge) {
  const std::vector<std::int64_t> ids = makeRemoteBox(kChangedFolders, kChangedFilesPerFolder);
  syncOnce();
  ASSERT_EQ(localTree(), platformTree());
  const TreeSummary synced = localTree();
  for (std::size_t i = 0; i < ids.size(); ++i) remoteContent(ids[i], contentOf(static_cast<int>(i), "edited"));
  const TreeSummary edited = platformTree();
  slowDown("GET", "/files");

  const ToolRun run = runToolUntil(0.5, [&] { return doneFraction(edited, synced, localTree()); });
  ASSERT_TRUE(run.killed) << run.output;
  stack_->admin("DELETE", "/faults");
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const int folder = static_cast<int>(i) / kChangedFilesPerFolder;
    remoteMove(ids[i], folderPath((folder + 1) % kChangedFolders));
    remoteRename(ids[i], "moved " + std::to_string(i));
  }
  const TreeSummary platform = platformTree();
  const std::size_t items = platformItems();

  recover();
  expectConverged(platform, items);
}

}  // namespace
}  // namespace tessary::testing
