#include "host/process_exit.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/platform/log.hpp"

namespace tessary::host {

void exit_now(int status) {
  platform::log::close();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace tessary::host
