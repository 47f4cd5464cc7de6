/*
 * Spawns the program as a child process with an environment built here, learns its port and token
 * from a file the child writes, and then sends it commands as HTTP POSTs to the loopback address.
 * The process id is the shared state: a start sets it, whatever reaps the child puts it back to
 * -1, and the other calls test it first. A start has to succeed before a command is sent, because
 * port and token belong to that one run.
 */
#include "integration/support/headless_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace tessary::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A file that cannot be opened gives an empty string, which the wait in start() treats as "not
// written yet".
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reaps the child within `limit`; false when it is still running.
bool reap(pid_t pid, std::chrono::milliseconds limit) {
  // waitpid has no time limit of its own, so it is polled without blocking, on a clock that
  // changes of the wall time do not move.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so it counts as ended; 0 means still
    // running.
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

HeadlessProgram::HeadlessProgram(fs::path home) : home_(std::move(home)) {
  for (const char* folder : {"Documents", ".config", ".local/share", ".local/state", ".cache"}) {
    fs::create_directories(home_ / folder);
  }
}

HeadlessProgram::~HeadlessProgram() {
  if (pid_ > 0) kill();
}

fs::path HeadlessProgram::binary() { return fs::path(TESSARY_BINARY_DIR) / "host" / "tessary-drive"; }

fs::path HeadlessProgram::logFile() const { return home_ / ".local/state/com.tessary.drive/Tessary Drive.log"; }

std::uintmax_t HeadlessProgram::logSize() const {
  // A log that does not exist yet counts as 0 bytes, so the result can be taken before a run and
  // passed to log() after it.
  std::error_code error;
  const auto size = fs::file_size(logFile(), error);
  return error ? 0 : size;
}

std::string HeadlessProgram::log(std::uintmax_t from) const {
  const std::string text = readAll(logFile());
  // substr throws when the start lies past the end, hence the test. With 100 bytes, 40 gives the
  // last 60 and 100 or more gives an empty string.
  return from < text.size() ? text.substr(from) : std::string();
}

void HeadlessProgram::start() {
  if (pid_ > 0) throw std::runtime_error("the program is already running");
  const fs::path tokenFile = home_ / "ui.json";
  // An address file left by an earlier run has to go first, or the wait below would take its old
  // port and token for those of the new process.
  fs::remove(tokenFile);

  // Its own home and folders; the session's bus and keyring so that sign-in records are kept.
  std::vector<std::string> environment = {
      "HOME=" + home_.string(),
      "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
      "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
      "XDG_STATE_HOME=" + (home_ / ".local/state").string(),
      "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
  };
  // Variables that are unset here stay unset in the child; the rest of the test's own environment
  // is not passed on.
  for (const char* keep : {"PATH", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "GNOME_KEYRING_CONTROL", "LANG"}) {
    if (const char* value = std::getenv(keep)) environment.push_back(std::string(keep) + "=" + value);
  }
  std::vector<char*> envp;
  // The pointers lead into the strings of `environment`, so nothing may be added to it from here
  // on.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::vector<std::string> arguments = {binary().string(), "--headless", "--token-file", tokenFile.string()};
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = outputFile().string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Standard error copies the descriptor opened just before, so these two actions must keep their
  // order.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno.
  if (spawned != 0) throw std::runtime_error("cannot start " + binary().string() + ": " + std::strerror(spawned));
  pid_ = pid;
  ++starts_;

  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has just reaped the child, so its id may be given to another process and must not
      // be signalled later.
      pid_ = -1;
      throw std::runtime_error("tessary-drive ended before it listened; its output:\n" + readAll(outputFile()));
    }
    std::error_code error;
    if (fs::exists(tokenFile, error)) {
      // The file can be seen half written. Parsing without exceptions gives a discarded value
      // then, and the loop tries again.
      const json address = json::parse(readAll(tokenFile), nullptr, false);
      if (!address.is_discarded() && address.contains("port") && address.contains("token")) {
        port_ = address["port"].get<int>();
        token_ = address["token"].get<std::string>();
        return;
      }
    }
    if (Clock::now() > deadline) {
      kill();
      throw std::runtime_error("tessary-drive did not write its address in 60 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void HeadlessProgram::kill() {
  // The guard matters: kill(2) with -1 signals whatever processes the user may signal, and with 0
  // the caller's own group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap(pid_, std::chrono::seconds(30));
  pid_ = -1;
}

void HeadlessProgram::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (!reap(pid_, std::chrono::seconds(20))) {
    ::kill(pid_, SIGKILL);
    reap(pid_, std::chrono::seconds(30));
  }
  pid_ = -1;
}

bool HeadlessProgram::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Asking also reaps a child that ended by itself, after which start() may be called again.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

json HeadlessProgram::call(const std::string& command, const json& args) {
  if (pid_ <= 0) throw std::runtime_error(command + ": the program is not running");
  HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port_) + "/ipc";
  request.headers = {"Content-Type: application/json", "X-Tessary-Token: " + token_};
  request.body = json{{"cmd", command}, {"args", args}}.dump();
  request.timeout = std::chrono::seconds(120);
  const HttpAnswer answer = http(request);
  if (answer.status != 200) {
    throw std::runtime_error(command + ": HTTP " + std::to_string(answer.status) + " " + answer.error + " " + answer.body);
  }
  const json reply = answer.json();
  // A reply without "ok" counts as refused, and an accepted one without "value" gives null.
  // CommandRefused is a runtime_error too, so a caller that tells them apart must catch it first.
  if (!reply.value("ok", false)) throw CommandRefused(command + ": " + reply.value("error", std::string("?")));
  return reply.value("value", json());
}

}  // namespace tessary::testing
