#pragma once
// The real program (`tessary-drive --headless`) in a process of its own, in a given home, driven
// through its /ipc endpoint as the page drives it. Tests kill it with SIGKILL and start it again
// on the same files.
//
//   HeadlessProgram program(home);
//   program.start();
//   program.call("auth_sign_in", {{"login", "demo"}, {"password", "demo"}});
//   program.kill();     // SIGKILL, reaped
//   program.start();    // same home: its store file, box folders and log as the last run left them
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "integration/support/local_stack.hpp"

namespace tessary::testing {

// A command the program answered with {"ok": false}; what() is its error text.
class CommandRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HeadlessProgram {
 public:
  // `home` gets the program's HOME, Documents and XDG folders (made when missing).
  explicit HeadlessProgram(std::filesystem::path home);
  ~HeadlessProgram();
  HeadlessProgram(const HeadlessProgram&) = delete;
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;

  static std::filesystem::path binary();

  // Starts the program and waits (60 s at most) until it wrote its address; throws otherwise.
  void start();
  // SIGKILL, then reaped. Nothing of the program runs afterwards.
  void kill();
  // SIGTERM, reaped (SIGKILL after 20 s).
  void stop();
  bool running();

  // One /ipc call; the answer's value, or CommandRefused with its error text. Throws
  // std::runtime_error when the exchange itself fails.
  nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object());

  std::filesystem::path documents() const { return home_ / "Documents"; }
  std::filesystem::path logFile() const;
  // The program's log from byte `from` on (the whole log by default).
  std::string log(std::uintmax_t from = 0) const;
  std::uintmax_t logSize() const;
  // Standard output and error of every run, appended.
  std::filesystem::path outputFile() const { return home_ / "program.out"; }
  int starts() const { return starts_; }

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  int starts_ = 0;
};

}  // namespace tessary::testing
