// stack/start and stack/stop in a state folder of their own: what runs, where it listens,
// that starting twice is harmless, that stopping leaves no process, and that a start that
// fails takes back what it started.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "integration/support/local_stack.hpp"

namespace {

namespace fs = std::filesystem;
using tessary::testing::HttpRequest;
using tessary::testing::run_stack_script;
using tessary::testing::StackLock;
using ::testing::HasSubstr;

const fs::path binary_dir{TESSARY_BINARY_DIR};
const fs::path seed = fs::path{TESSARY_SOURCE_DIR} / "platform-sim" / "seeds" / "test.json";

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Alive means present and not a zombie: a zombie has exited and only waits for its parent.
bool alive(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return false;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0) return line.find('Z') == std::string::npos;
  }
  return false;
}

std::set<pid_t> children_of(pid_t parent) {
  std::set<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.insert(std::stoi(name));
  }
  return children;
}

// Every process of the stack: the recorded pids and their children (nginx's worker).
std::set<pid_t> stack_processes(const fs::path& state) {
  std::set<pid_t> pids;
  for (const char* name : {"mosquitto", "sim", "nginx"}) {
    auto text = read_file(state / "run" / (std::string(name) + ".pid"));
    if (text.empty()) continue;
    pid_t pid = std::stoi(text);
    pids.insert(pid);
    for (pid_t child : children_of(pid)) pids.insert(child);
  }
  return pids;
}

// Local addresses ("127.0.0.1:8443", "[::]:1883") of the listening TCP sockets held by pids.
std::set<std::string> listening_addresses(const std::set<pid_t>& pids) {
  std::set<std::string> inodes;
  for (pid_t pid : pids) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      auto target = fs::read_symlink(fd.path(), error);
      auto text = target.string();
      if (!error && text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
    }
  }
  std::set<std::string> addresses;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A" || !inodes.contains(inode)) continue;  // 0A: LISTEN
      auto colon = local.find(':');
      auto hex_address = local.substr(0, colon);
      int port = std::stoi(local.substr(colon + 1), nullptr, 16);
      if (hex_address.size() == 8) {
        in_addr address{static_cast<in_addr_t>(std::stoul(hex_address, nullptr, 16))};
        addresses.insert(std::string(inet_ntoa(address)) + ":" + std::to_string(port));
      } else {
        addresses.insert("[" + hex_address + "]:" + std::to_string(port));
      }
    }
  }
  return addresses;
}

class StackLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tessary-stack-lifecycle.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    state_ = pattern;
  }
  void TearDown() override {
    run_stack_script("stop", {"--state", state_.string()});
    fs::remove_all(state_);
  }

  tessary::testing::ScriptRun start() {
    return run_stack_script("start", {"--state", state_.string(), "--build", binary_dir.string(),
                                      "--seed", seed.string()},
                            environment_);
  }

  StackLock lock_;  // the ports are fixed: one stack on the machine at a time
  fs::path state_;
  std::map<std::string, std::string> environment_ = tessary::testing::test_stack_environment();
};

TEST_F(StackLifecycle, StartsOnLoopbackOnlyAndStopLeavesNoProcess) {
  auto first = start();
  ASSERT_EQ(first.exit_code, 0) << first.output;
  auto pids = stack_processes(state_);
  // Three recorded processes plus nginx's worker.
  ASSERT_GE(pids.size(), 4u) << first.output;
  for (pid_t pid : pids) EXPECT_TRUE(alive(pid)) << pid;

  auto addresses = listening_addresses(pids);
  EXPECT_THAT(addresses, ::testing::IsSupersetOf({"127.0.0.1:8443", "127.0.0.1:8883"}));
  for (const auto& address : addresses) EXPECT_THAT(address, ::testing::StartsWith("127.0.0.1:"));

  // The client's default build trusts the copy in the build folder: it must verify the front.
  HttpRequest request;
  request.url = "https://localhost:8443/healthz";
  request.ca_file = (binary_dir / "certs" / "tessary_drive.crt.pem").string();
  auto health = tessary::testing::http(request);
  EXPECT_EQ(health.status, 200) << health.error;

  // Starting again finds everything running and starts nothing new.
  auto second = start();
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_THAT(second.output, HasSubstr("already running"));
  EXPECT_EQ(stack_processes(state_), pids);

  auto stop = run_stack_script("stop", {"--state", state_.string()});
  ASSERT_EQ(stop.exit_code, 0) << stop.output;
  for (pid_t pid : pids) EXPECT_FALSE(alive(pid)) << "process " << pid << " survived stack/stop";
  EXPECT_FALSE(fs::exists(state_ / "run" / "nginx.pid"));

  auto again = run_stack_script("stop", {"--state", state_.string()});
  EXPECT_EQ(again.exit_code, 0) << again.output;
}

TEST_F(StackLifecycle, FailedStartStopsWhatItStarted) {
  // Something else holds the TLS port: nginx cannot start, and the broker and the simulator
  // that were started before it must not be left behind.
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  int yes = 1;
  ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8443);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);

  auto run = start();
  ::close(blocker);
  EXPECT_NE(run.exit_code, 0);
  EXPECT_THAT(run.output, HasSubstr("8443"));
  for (const char* name : {"mosquitto", "sim", "nginx"}) {
    EXPECT_FALSE(fs::exists(state_ / "run" / (std::string(name) + ".pid"))) << name;
  }
  // It reports what it stopped; those processes are gone and their ports free again.
  std::set<std::string> stopped;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    auto at = line.find("stopped ");
    auto pid_at = line.find("(pid ");
    if (at == std::string::npos || pid_at == std::string::npos) continue;
    stopped.insert(line.substr(at + 8, line.find(' ', at + 8) - at - 8));
    EXPECT_FALSE(alive(std::stoi(line.substr(pid_at + 5)))) << line;
  }
  EXPECT_EQ(stopped, (std::set<std::string>{"mosquitto", "sim"})) << run.output;
  environment_ = tessary::testing::test_stack_environment();
  auto retry = start();
  EXPECT_EQ(retry.exit_code, 0) << retry.output;
}

}  // namespace
