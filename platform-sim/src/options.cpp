/*
 * Turns the command line into an Options value, or throws std::invalid_argument with text for the
 * user. One loop collects the raw values and the checks run after it, so flags may come in any
 * order and the last of a repeated flag counts. The listen address is then split into host and
 * port, limited to loopback names and normalised.
 */
#include "options.hpp"

#include <fstream>
#include <stdexcept>

namespace tessary::sim {

std::string usage() {
  return "usage: tessary-platform-sim --listen 127.0.0.1:PORT --data DIR --seed FILE\n"
         "         [--broker tcp://127.0.0.1:PORT] [--admin-token TOKEN | --admin-token-file PATH]\n"
         "         --public-url https://localhost:8443\n";
}

Options parse_options(int argc, char** argv) {
  Options options;
  std::string listen;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    // Help travels by the same exception as an error. It is tested before the check for a value,
    // so it works as the last argument.
    if (flag == "--help" || flag == "-h") throw std::invalid_argument(usage());
    if (i + 1 >= argc) throw std::invalid_argument("missing value after " + flag);
    const std::string value = argv[++i];
    if (flag == "--listen") {
      listen = value;
    } else if (flag == "--data") {
      options.data_dir = value;
    } else if (flag == "--seed") {
      options.seed_file = value;
    } else if (flag == "--broker") {
      options.broker_uri = value;
    } else if (flag == "--admin-token") {
      options.admin_token = value;
    } else if (flag == "--admin-token-file") {
      std::ifstream in(value);
      if (!in) throw std::invalid_argument("cannot read " + value);
      // Takes the first line without its newline. It fills the same field as --admin-token, so
      // whichever of the two flags comes later wins.
      std::getline(in, options.admin_token);
    } else if (flag == "--public-url") {
      options.public_url = value;
    } else {
      throw std::invalid_argument("unknown option " + flag + "\n" + usage());
    }
  }
  // The last colon is the separator, so an IPv6 host keeps its own: [::1]:8080 splits into [::1]
  // and 8080.
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) throw std::invalid_argument("--listen HOST:PORT is required");
  options.host = listen.substr(0, colon);
  try {
    options.port = std::stoi(listen.substr(colon + 1));
  } catch (const std::exception&) {
    throw std::invalid_argument("bad port in --listen " + listen);
  }
  if (options.port < 0 || options.port > 65535) throw std::invalid_argument("bad port in --listen " + listen);
  // A stand-in for tests: never reachable from outside the machine.
  if (options.host != "127.0.0.1" && options.host != "localhost" && options.host != "::1" &&
      options.host != "[::1]") {
    throw std::invalid_argument("--listen must name a loopback address");
  }
  if (options.host == "localhost") options.host = "127.0.0.1";
  if (options.host == "[::1]") options.host = "::1";
  if (options.data_dir.empty()) throw std::invalid_argument("--data DIR is required");
  if (options.public_url.empty()) throw std::invalid_argument("--public-url URL is required");
  while (!options.public_url.empty() && options.public_url.back() == '/') options.public_url.pop_back();
  return options;
}

}  // namespace tessary::sim
