// Process entry of tessary-drive: the desktop program, or with --headless the same page and
// commands served on 127.0.0.1 without a window.
#include <string_view>

#include "core/platform/env.hpp"
#include "core/platform/log.hpp"
#include "core/platform/paths.hpp"
#include "host/desktop_app.hpp"
#include "host/headless_server.hpp"
#include "host/keep_awake.hpp"

int main(int argc, char** argv) {
  namespace platform = tessary::platform;
  // Before any thread exists: the constants replace whatever the launching environment held.
  platform::env::write_environment();
  tessary::host::keep_awake::request();
  platform::log::open(platform::paths::log_file());

  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--headless") return tessary::host::run_headless(argc, argv);
  }
  // Without --headless the arguments are ignored.
  tessary::host::run_desktop();
}
