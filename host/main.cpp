// Process entry of tessary-drive: the desktop program, or with --headless the same page and
// commands served on 127.0.0.1 without a window.
#include <iostream>
#include <stdexcept>

#include "core/platform/env.hpp"
#include "core/platform/log.hpp"
#include "core/platform/paths.hpp"
#include "host/command_line.hpp"
#include "host/desktop_app.hpp"
#include "host/headless_server.hpp"
#include "host/keep_awake.hpp"
#include "host/single_instance.hpp"

int main(int argc, char** argv) {
  namespace host = tessary::host;
  namespace platform = tessary::platform;
  host::CommandLine line;
  try {
    line = host::parse_command_line(argc, argv);
  } catch (const std::invalid_argument& mistake) {
    std::cerr << "tessary-drive: " << mistake.what() << "\n" << host::help_text();
    return 2;
  }
  // Answered before anything starts: no log file, no environment, no keep-awake request.
  if (line.mode == host::CommandLine::Mode::version) {
    std::cout << host::version_line() << std::endl;
    return 0;
  }
  if (line.mode == host::CommandLine::Mode::help) {
    std::cout << host::help_text() << std::flush;
    return 0;
  }

  // Before the log, the store or any engine: a second start only hands over to the first.
  const auto start = line.mode == host::CommandLine::Mode::headless ? host::single_instance::Start::headless
                     : line.hidden ? host::single_instance::Start::desktop_hidden
                                   : host::single_instance::Start::desktop;
  if (const auto status = host::single_instance::claim(start)) return *status;

  // Before any thread exists: the constants replace whatever the launching environment held.
  platform::env::write_environment();
  host::keep_awake::request();
  platform::log::open(platform::paths::log_file());

  if (line.mode == host::CommandLine::Mode::headless) return host::run_headless(argc, argv);
  host::run_desktop(line.hidden);
}
