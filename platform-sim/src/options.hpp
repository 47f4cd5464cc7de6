#pragma once
// Command line of tessary-platform-sim.
#include <filesystem>
#include <string>

namespace tessary::sim {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::filesystem::path data_dir;
  std::filesystem::path seed_file;
  std::string broker_uri;
  std::string admin_token;
  std::string public_url;
};

// Throws std::invalid_argument with a message for the user.
Options parse_options(int argc, char** argv);
std::string usage();

}  // namespace tessary::sim
