/*
 * Turns the program's arguments into a CommandLine and supplies the version and help texts.
 * Parsing scans the arguments first for --help, then for --version, and only then reads them one
 * by one, so an unknown option beside either of those two raises no error. Mistakes leave as
 * std::invalid_argument with a message meant for the user.
 */
#include "host/command_line.hpp"

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "tessary/build_config.hpp"

namespace tessary::host {

namespace {

std::uint16_t parse_port(const std::string& text) {
  std::size_t used = 0;
  // Stays -1 when std::stoi throws, for text without a number or one too large for int, so the
  // range check below rejects it.
  int value = -1;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // std::stoi stops at the first character it cannot use, so the whole text must have been
  // consumed: "80a" uses 2 of 3 characters and is refused. "70000" is read in full but fails the
  // range, which also keeps the cast below lossless.
  if (used != text.size() || text.empty() || value < 1 || value > 65535) {
    throw std::invalid_argument("--port needs a port number from 1 to 65535, not \"" + text + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string version_line() {
  return std::string(build_config::product_name) + " " + std::string(build_config::version);
}

std::string help_text() {
  return "usage: tessary-drive --headless [--port N] [--token-file PATH]\n"
         "       tessary-drive [--hidden]\n"
         "\n"
         "  --headless         serve the page and its commands on 127.0.0.1, without window or tray\n"
         "  --port N           headless: listen on port N (default: a free port)\n"
         "  --token-file PATH  headless: also write the page's address and token to PATH (mode 0600)\n"
         "  --hidden           start with the window hidden; the tray icon brings it back\n"
         "  --version          print the version and exit\n"
         "  --help             print this help and exit\n"
         "\n"
         "One program runs per user: a second start shows the running program's window and exits\n"
         "(with --hidden it only exits; headless, it says the program already runs and exits with 1).\n";
}

CommandLine parse_command_line(int argc, char** argv) {
  // Leaves out argv[0], the program's name; argc must be at least 1.
  const std::vector<std::string> args(argv + 1, argv + argc);
  CommandLine line;
  for (const std::string& arg : args) {
    if (arg == "--help") return {CommandLine::Mode::help, false, {}};
  }
  for (const std::string& arg : args) {
    if (arg == "--version") return {CommandLine::Mode::version, false, {}};
  }
  bool port_or_token = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Accepts "--port 8080" and "--port=8080". The first form advances i, so the loop does not
    // read the value as an option; the value is taken whatever it looks like, so "--port --hidden"
    // fails in parse_port. nullopt means that arg is a different option.
    const auto value_of = [&](std::string_view name) -> std::optional<std::string> {
      if (arg == name) {
        if (i + 1 >= args.size()) throw std::invalid_argument(std::string(name) + " needs a value");
        return args[++i];
      }
      if (arg.starts_with(std::string(name) + "=")) return arg.substr(name.size() + 1);
      return std::nullopt;
    };
    if (arg == "--headless") {
      line.mode = CommandLine::Mode::headless;
    } else if (arg == "--hidden") {
      line.hidden = true;
    } else if (auto port = value_of("--port")) {
      line.headless.port = parse_port(*port);
      port_or_token = true;
    } else if (auto file = value_of("--token-file")) {
      // Reached by "--token-file=" or an empty argument; an empty port is refused by parse_port
      // instead.
      if (file->empty()) throw std::invalid_argument("--token-file needs a path");
      line.headless.token_file = std::filesystem::path(*file);
      port_or_token = true;
    } else {
      throw std::invalid_argument("unknown option \"" + arg + "\"");
    }
  }
  // Checked after the loop so that the order is free: "--port 8080 --headless" is valid. When an
  // option is repeated, the last value stands.
  if (port_or_token && line.mode != CommandLine::Mode::headless) {
    throw std::invalid_argument("--port and --token-file go with --headless");
  }
  return line;
}

}  // namespace tessary::host
