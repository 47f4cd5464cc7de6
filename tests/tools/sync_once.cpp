// tessary-sync-once: one full pass of one box in a process of its own, on given files.
//
//   tessary-sync-once --documents DIR --store FILE --box ID --name NAME --token-file FILE --login LOGIN
//
// Loads the store file, adds the box (IN_PROGRESS) when the store has none, runs one full pass
// (rights refreshed first), writes the store and prints one JSON line on standard output:
//   {"status": "SYNCED", "errorCount": 0, "storeWrites": 3, "ms": 1234}
// and exits 0. A failed pass prints {"status": "failed", "failure": {...}} and exits 1; a bad
// command line exits 2. The engine's log goes to standard error, so standard output holds only
// that line. Crash tests kill it mid-pass; benchmarks time it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/failure.hpp"
#include "core/platform/call_context.hpp"
#include "core/platform/env.hpp"
#include "core/platform/runtime.hpp"
#include "core/sync/state/box_state.hpp"
#include "core/sync/control/sync_engine.hpp"
#include "core/sync/model/resource_node_json.hpp"

namespace {

using namespace tessary;
using nlohmann::json;

constexpr const char* kUsage =
    "usage: tessary-sync-once --documents DIR --store FILE --box ID --name NAME --token-file FILE --login LOGIN\n";

const char* statusName(sync::SyncStatus status) {
  switch (status) {
    case sync::SyncStatus::UNSYNCED: return "UNSYNCED";
    case sync::SyncStatus::IN_PROGRESS: return "IN_PROGRESS";
    case sync::SyncStatus::SYNCED: return "SYNCED";
    case sync::SyncStatus::ERROR: return "ERROR";
  }
  return "UNKNOWN";
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The line goes to the standard output the process started with; the log took fd 1 over.
void printLine(int fd, const json& line) {
  const std::string text = line.dump() + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    options[name.substr(2)] = argv[++i];
  }
  for (const char* required : {"documents", "store", "box", "name", "token-file", "login"}) {
    if (options[required].empty()) {
      std::fprintf(stderr, "missing --%s\n%s", required, kUsage);
      return 2;
    }
  }
  std::ifstream tokenFile(options["token-file"]);
  std::stringstream tokenText;
  tokenText << tokenFile.rdbuf();
  const std::string token = trimmed(tokenText.str());
  if (!tokenFile || token.empty()) {
    std::fprintf(stderr, "no token in %s\n", options["token-file"].c_str());
    return 2;
  }

  // The engine logs to standard output; keep that for the result line and send the log to
  // standard error.
  const int resultFd = ::dup(STDOUT_FILENO);
  std::fflush(stdout);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);

  const std::string box = options["box"];
  platform::env::write_environment();
  platform::CallContext context;
  context.auth.data.accessToken = token;
  context.auth.data.login = options["login"];
  context.auth.data.isAuthenticated = true;
  context.log = platform::LogContext{platform::make_process_id(box), "SyncControl"};

  int exitCode = 0;
  platform::Runtime runtime(4);
  {
    sync::SyncEngine engine(sync::EngineLocations{options["store"], options["documents"]});
    try {
      engine.control().loadStoredState();
      if (!engine.state().getBox(box)) {
        sync::BoxState state;
        state.name = options["name"];
        state.status = sync::SyncStatus::IN_PROGRESS;
        engine.kept().putBox(box, state);
      }
      const std::size_t writesBefore = engine.store().writeCount();
      const auto start = std::chrono::steady_clock::now();
      engine.control().forceBoxSync(box, context);
      engine.kept().flush();
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      const sync::BoxState state = engine.state().getBox(box).value_or(sync::BoxState{});
      const std::size_t errors = engine.state().getBoxOperations(box).value_or(sync::BoxOperations{}).errorCount();
      printLine(resultFd, {{"status", statusName(state.status)},
                           {"errorCount", errors},
                           {"storeWrites", engine.store().writeCount() - writesBefore},
                           {"ms", ms}});
    } catch (const Failure& failure) {
      engine.kept().flush();
      printLine(resultFd, {{"status", "failed"}, {"failure", sync::FailureRecord::of(failure).toJson()}});
      exitCode = 1;
    } catch (const std::exception& error) {
      engine.kept().flush();
      printLine(resultFd, {{"status", "failed"}, {"failure", sync::FailureRecord::of(error).toJson()}});
      exitCode = 1;
    }
  }
  runtime.join();
  return exitCode;
}
