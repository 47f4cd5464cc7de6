// scripts/demo stopped the way a service manager or `timeout` stops it (SIGTERM to the script
// alone) ends the program and the local stack, not only the script.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/support/local_stack.hpp"

extern "C" char** environ;

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether the process runs (a zombie waiting for its parent has ended).
bool running(pid_t pid) {
  // The line reads "pid (name) state ...". The name may itself hold spaces or parentheses, so the
  // last ')' is the one to find. In "42 (nginx) S 1" it is at index 9 and the state at index 11.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The children of `parent` whose command name is `name`.
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename().string();
    // /proc also holds entries that are not processes; only all-digit names are pids.
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read, so it is skipped, not reported.
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Past the name come the state and then the parent's pid, so plain extraction works from here.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // The kernel cuts this name to 15 characters; a longer `name` would never match.
    if (ppid == parent && line.substr(open + 1, close - open - 1) == name) found.push_back(std::stoi(pid_text));
  }
  return found;
}

// Gives 0 when the file is missing or holds no number, which callers must reject.
pid_t read_pid(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Owns one run of scripts/demo. demo_ is a child of the test and program_ a child of the script; 0
// means there is none to clean up.
class DemoScript : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // The pid and a random number keep runs side by side out of each other's folder.
    dir_ = fs::temp_directory_path() / ("tessary-demo-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(dir_ / "home" / "Documents");
  }
  void TearDown() override {
    if (demo_ > 0 && running(demo_)) {
      ::kill(demo_, SIGKILL);
      ::waitpid(demo_, nullptr, 0);
    }
    // Not a child of the test, so it can be killed but not waited for.
    if (program_ > 0 && running(program_)) ::kill(program_, SIGKILL);
    // A killed script cannot stop its stack, so this does. It has to come before the folder is
    // removed, because the stack's state is inside it.
    run_stack_script("stop", {"--state", (dir_ / "stack").string()});
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Starts scripts/demo in headless mode (no display) in a throwaway home.
  void start() {
    // A map, so the settings below replace inherited values instead of adding a second entry of
    // the same name.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      // Split at the first '=', since a value may contain more: A=b=c gives A and b=c.
      const auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    const fs::path home = dir_ / "home";
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_STATE_HOME"] = (home / ".local/state").string();
    env["XDG_DATA_HOME"] = (home / ".local/share").string();
    env["XDG_CACHE_HOME"] = (home / ".cache").string();
    env["XDG_DOCUMENTS_DIR"] = (home / "Documents").string();
    env["TESSARY_BUILD_DIR"] = TESSARY_BINARY_DIR;
    env["TESSARY_DEMO_STACK_STATE"] = (dir_ / "stack").string();
    for (const auto& [key, value] : test_stack_environment()) env[key] = value;

    std::vector<std::string> entries;
    for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once entries is complete; growing the vector would move the strings
    // and leave them dangling.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string script = std::string(TESSARY_SOURCE_DIR) + "/scripts/demo";
    const std::string token_file = (dir_ / "token.json").string();
    const std::string log = (dir_ / "demo.log").string();
    std::vector<std::string> args = {script, "--token-file", token_file};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in order: stdout must already be the log when stderr is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    ASSERT_EQ(::posix_spawn(&demo_, script.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Set-up (a no-op build when the tree is built), the stack, then the program listening.
    const auto deadline = std::chrono::steady_clock::now() + 600s;
    while (!fs::exists(token_file)) {
      // Without this, a script that failed at once would be waited for until the deadline. Nobody
      // has reaped it yet, so it is a zombie, which running() counts as ended.
      ASSERT_TRUE(running(demo_)) << "scripts/demo ended early:\n" << output();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << output();
      std::this_thread::sleep_for(200ms);
    }
    const auto programs = children_named(demo_, "tessary-drive");
    // Exactly one, so that program_ is certain to be the process checked after the signal.
    ASSERT_EQ(programs.size(), 1u) << output();
    program_ = programs.front();
  }

  std::string output() const {
    std::ifstream in(dir_ / "demo.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The demo's exit status, or -1 when it did not end within the bound.
  int wait_for_demo(std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(demo_, &status, WNOHANG) == demo_) {
        // Once reaped, the pid may be given to another process, so TearDown must not signal it.
        demo_ = 0;
        // Death by a signal is reported as a shell does: SIGTERM is 15, giving 143, so a script
        // that does not handle it fails the test's expected 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(100ms);
    }
    return -1;
  }

  fs::path dir_;
  pid_t demo_ = 0;
  pid_t program_ = 0;
};

TEST_F(DemoScript, SigtermStopsTheProgramAndTheLocalStack) {
  StackLock lock;  // the stack's ports are the machine's
  // A failed ASSERT inside start() only leaves start(); this ends the test as well.
  ASSERT_NO_FATAL_FAILURE(start());
  // The pids are read and seen running before the signal, so their absence afterwards proves they
  // were stopped.
  std::vector<pid_t> stack;
  for (const char* name : {"sim", "mosquitto", "nginx"}) {
    const pid_t pid = read_pid(dir_ / "stack" / "run" / (std::string(name) + ".pid"));
    ASSERT_GT(pid, 0) << name;
    ASSERT_TRUE(running(pid)) << name;
    stack.push_back(pid);
  }

  ASSERT_EQ(::kill(demo_, SIGTERM), 0);
  EXPECT_EQ(wait_for_demo(60s), 0) << output();

  // Once the script has ended, nothing it started runs any more.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (running(program_) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(running(program_)) << "the program outlived scripts/demo\n" << output();
  // Only the program gets extra time; the loop above does not wait for these.
  for (const pid_t pid : stack) EXPECT_FALSE(running(pid)) << "stack process " << pid << " still runs\n" << output();
}

}  // namespace
}  // namespace tessary::testing
