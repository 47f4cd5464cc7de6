#pragma once
#include <string>

#include "host/headless_options.hpp"

namespace tessary::host {

// What the command line asks for.
struct CommandLine {
  enum class Mode { desktop, headless, version, help };
  Mode mode = Mode::desktop;
  bool hidden = false;          // desktop: start with the window hidden (the session's autostart)
  HeadlessOptions headless;     // with --headless
};

// Options: --headless, --port N, --token-file PATH (also --port=N, --token-file=PATH; both only
// with --headless), --hidden, --version, --help. --version and --help win over the rest.
// Throws std::invalid_argument with one line for the user on anything else.
CommandLine parse_command_line(int argc, char** argv);

// The options, one per line, for --help and after a mistake.
std::string help_text();

// "Tessary Drive 1.2.0".
std::string version_line();

}  // namespace tessary::host
