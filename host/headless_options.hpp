#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessary::host {

// What the command line asks of headless mode (--port, --token-file).
struct HeadlessOptions {
  std::optional<std::uint16_t> port;  // none: the system picks a free port
  std::optional<std::filesystem::path> token_file;
};

}  // namespace tessary::host
