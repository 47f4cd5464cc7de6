#pragma once
// What the whole-pass benches share: their settings from the environment, their process's
// resident sizes, counts of the stack's access log, and the engine's log kept off the figures.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tessary::bench {

// A setting the bench's script exports; `script` names it in the failure.
inline std::string requiredEnv(const char* name, const char* script) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set (run " + script + ")");
  return value;
}

inline double seconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

// A "VmRSS:"/"VmHWM:" line of this process, in KiB.
inline long statusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return 0;
}

// CPU time this process has used so far (all threads, user and system), in seconds.
inline double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto both = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return both(usage.ru_utime) + both(usage.ru_stime);
}

// Lines of a file (requests in an access log).
inline std::size_t lineCount(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::size_t lines = 0;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) lines += buffer[i] == '\n';
  }
  return lines;
}

// The engine logs to standard output: that goes to `log`; the returned stream is the real
// standard output, for the figures.
inline FILE* figuresAside(const std::filesystem::path& log) {
  std::fflush(stdout);
  FILE* figures = fdopen(::dup(STDOUT_FILENO), "w");
  const int fd = ::open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  return figures;
}

}  // namespace tessary::bench
